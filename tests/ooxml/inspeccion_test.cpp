/*
 * Tests for the OOXML readers. Each test builds a small .docx or .xlsx package in memory from XML
 * strings, writes it into the scratch home kept by HogarOoxml, and compares the JSON answers of
 * ooxml_docx_leer, ooxml_xlsx_hojas, leer_rango_xlsx and buscar_xlsx with exact expected text or
 * with chosen fields. Some tests go through invocar_cli instead, or through invocar_cli_acotado,
 * which adds a memory bound. Python with python-docx and openpyxl, unzip and xmllint act as
 * independent readers of the same files, so these tools must be installed for those tests to pass.
 */
#include <gtest/gtest.h>

#include "comun/paquete.hpp"
#include "entorno_ooxml.hpp"
#include "ooxml/inspeccion.hpp"

using namespace zova;
using namespace zova::prueba_ooxml;
namespace fs = std::filesystem;

namespace {

// These attribute strings are spliced into root elements so that the w: and r: prefixes used in
// the test bodies resolve to their namespaces.
const std::string kW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
const std::string kRelNs = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";

// Builds the smallest WordprocessingML package the reader accepts: content types, root
// relationships pointing at word/document.xml, and the given body wrapped in w:document/w:body. An
// empty notas adds no footnotes part, no override and no document relationships, so the package
// then has no footnotes at all.
std::string docx(const std::string& cuerpo, const std::string& notas = "") {
    std::string d(DECLARACION_XML);
    MapaPartes m;
    m["[Content_Types].xml"] =
        d +
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)" +
        (notas.empty()
             ? ""
             : R"(<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>)") +
        "</Types>";
    // rels_raiz returns a pair, and only its second member, the relationships XML, is stored as
    // the part.
    m["_rels/.rels"] = rels_raiz("word/document.xml").second;
    m["word/document.xml"] = d + "<w:document " + kW + "><w:body>" + cuerpo + "</w:body></w:document>";
    if (!notas.empty()) {
        m["word/footnotes.xml"] = d + "<w:footnotes " + kW + ">" + notas + "</w:footnotes>";
        // The footnotes part is reached only through this relationship, rId1 with the footnotes
        // type, which is declared relative to word/.
        m["word/_rels/document.xml.rels"] =
            d +
            R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
            R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/></Relationships>)";
    }
    return *empaquetar_partes(std::move(m));
}

// Callers pass row markup verbatim, including deliberately odd rows, and it is placed inside
// sheetData unchanged.
std::string hoja_xml(const std::string& filas) {
    return std::string(DECLARACION_XML) +
           R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" + filas +
           "</sheetData></worksheet>";
}

// Sheets listed as (tab name, relationship id); relationships map ids to worksheet parts.
std::string xlsx(const std::vector<std::pair<std::string, std::string>>& pestanas,
                 const std::vector<std::tuple<std::string, std::string, std::string>>& hojas,  // id, target, xml
                 const std::string& compartidas) {
    // Tabs in pestanas only name relationship ids, while each hojas entry contributes a
    // content-type override, a worksheet relationship and the part itself. Tab order and part
    // numbering can therefore differ, and a tab whose id has no entry is left dangling.
    std::string d(DECLARACION_XML);
    MapaPartes m;
    std::string tipos =
        d +
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
        R"(<Override PartName="/xl/sharedStrings.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>)";
    std::string rels = d + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    for (auto& [id, destino, xml] : hojas) {
        // An absolute target such as "/xl/worksheets/sheet3.xml" loses its leading slash. A
        // relative one such as "worksheets/sheet1.xml" is resolved against xl/ and becomes
        // "xl/worksheets/sheet1.xml".
        std::string parte = destino[0] == '/' ? destino.substr(1) : "xl/" + destino;
        tipos += R"(<Override PartName="/)" + parte +
                 R"(" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
        rels += R"(<Relationship Id=")" + id +
                R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target=")" +
                destino + R"("/>)";
        m[parte] = xml;
    }
    // The shared-strings relationship is always written, so an empty compartidas still yields an
    // empty sst part.
    rels +=
        R"(<Relationship Id="rIdSS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/></Relationships>)";
    m["[Content_Types].xml"] = tipos + "</Types>";
    m["_rels/.rels"] = rels_raiz("xl/workbook.xml").second;
    m["xl/_rels/workbook.xml.rels"] = rels;
    std::string libro =
        d + R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )" + kRelNs + "><sheets>";
    // sheetId runs 1, 2, 3 in tab order and has no link to the relationship ids or part numbers. A
    // reader that matched tabs to parts by position or sheetId would pick the wrong sheet.
    int n = 1;
    for (auto& [nombre, id] : pestanas)
        libro += R"(<sheet name=")" + nombre + R"(" sheetId=")" + std::to_string(n++) + R"(" r:id=")" + id + R"("/>)";
    m["xl/workbook.xml"] = libro + "</sheets></workbook>";
    m["xl/sharedStrings.xml"] =
        d + R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + compartidas + "</sst>";
    return *empaquetar_partes(std::move(m));
}

// The fixture workbook: tabs Resumen, Ventas, A&B whose parts are numbered in another order.
std::string libro_reordenado() {
    // Ventas is the second tab but lives in sheet1. Its rows cover a shared string, an inline
    // string, a formula with a cached value, a boolean, a self-closed row 2, a blank cell, a
    // whitespace-only string, a row with no r attribute, a shared string split into runs, and row
    // 6 with only empty cells. Rows 2 and 6 are expected to vanish.
    std::string ventas = hoja_xml(
        R"(<row r="1" spans="1:4"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>Inline</t></is></c>)"
        R"(<c r="C1"><f>SUM(1,2)</f><v>3</v></c><c r="D1" t="b"><v>1</v></c></row>)"
        R"(<row r="2" spans="1:2"/>)"
        R"(<row r="3"><c r="A3"/><c r="B3"><v>7</v></c><c r="C3" t="inlineStr"><is><t>   </t></is></c></row>)"
        R"(<row><c r="A4"><v>4</v></c></row>)"
        R"(<row r="5"><c r="A5" t="s"><v>1</v></c></row>)"
        R"(<row r="6"><c r="A6"/><c r="B6"/></row>)");
    // Resumen is the first tab, but its part is sheet2, reached through rId2.
    std::string resumen = hoja_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Resumen A1</t></is></c></row>)");
    std::string ayb = hoja_xml(R"(<row r="2"><c r="B2" t="s"><v>0</v></c></row>)");
    // The tab name is escaped in the workbook XML, so readers must report it as "A&B". Its part
    // uses an absolute target.
    return xlsx({{"Resumen", "rId2"}, {"Ventas", "rId1"}, {"A&amp;B", "rId3"}},
                {{"rId1", "worksheets/sheet1.xml", ventas},
                 {"rId2", "worksheets/sheet2.xml", resumen},
                 {"rId3", "/xl/worksheets/sheet3.xml", ayb}},
                R"(<si><t>Total general</t></si><si><r><t>Ri</t></r><r><t xml:space="preserve">co</t></r></si>)");
}

// Runs the snippet with python3 -c, with stderr merged into stdout. A nonzero exit fails the test
// without stopping it, and the output is still returned for the caller's own check.
std::string py(const std::string& codigo) {
    auto [st, out] = correr("/usr/bin/python3 -c " + comillas(codigo) + " 2>&1");
    EXPECT_EQ(st, 0) << out;
    return out;
}

}  // namespace

// Paragraph two mixes a style, tab stops, two fonts, three runs, a tab and a footnote reference.
// Paragraph three is self-closed and paragraph four is open but empty.
TEST(OoxmlDocx, ParagraphsRunsFootnotesAndSizesAreRead) {
    HogarOoxml h;
    std::string cuerpo =
        R"(<w:p><w:r><w:t>Uno</w:t></w:r></w:p>)"
        R"(<w:p w:rsidR="00A1"><w:pPr><w:pStyle w:val="Titulo1"/><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr>)"
        R"(<w:r><w:rPr><w:rFonts w:ascii="Georgia" w:hAnsi="Georgia"/><w:sz w:val="22"/></w:rPr><w:t>Ho</w:t></w:r>)"
        R"(<w:r><w:rPr><w:sz w:val="22"/></w:rPr><w:t xml:space="preserve">la </w:t></w:r>)"
        R"(<w:r><w:rPr><w:rFonts w:ascii="Arial"/><w:sz w:val="24"/></w:rPr><w:tab/><w:t>&amp;lt; y</w:t></w:r>)"
        R"(<w:r><w:footnoteReference w:id="1"/></w:r></w:p>)"
        R"(<w:p w:rsidR="00A2"/>)"
        R"(<w:p></w:p>)"
        R"(<w:p><w:r><w:rPr><w:sz w:val="21"/><w:rFonts w:ascii="Georgia"/></w:rPr><w:t>fin</w:t></w:r></w:p>)";
    // The two notes typed as separators, with ids -1 and 0, must be skipped. Note 1 carries
    // surrounding spaces, which the expected text trims.
    std::string notas =
        R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:t>x</w:t></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:id="1"><w:p><w:r><w:t xml:space="preserve"> Fuente: DANE </w:t></w:r></w:p></w:footnote>)";
    std::string ruta = h.escribir("informe.docx", docx(cuerpo, notas));

    // Sizes come from w:sz in half-points: 22 gives 11.0, 24 gives 12.0 and 21 gives 10.5. Fonts
    // come from w:ascii, in first-seen order with no repeats. The self-closed paragraph is absent,
    // while the open empty one appears with empty text. "&amp;lt;" is unescaped once, to "&lt;".
    // The five words counted are Uno, Hola, &lt;, y and fin.
    auto r = ooxml_docx_leer(h.politica, ruta);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        json_texto(*r),
        R"({"fuentes":["Georgia","Arial"],"notas_al_pie":[{"id":1,"texto":"Fuente: DANE"}],"palabras":5,)"
        R"("parrafos":[{"estilo":null,"fuentes":[],"notas":0,"tamanos_pt":[],"texto":"Uno"},)"
        R"({"estilo":"Titulo1","fuentes":["Georgia","Arial"],"notas":1,"tamanos_pt":[11.0,12.0],"texto":"Hola &lt; y"},)"
        R"({"estilo":null,"fuentes":[],"notas":0,"tamanos_pt":[],"texto":""},)"
        R"({"estilo":null,"fuentes":["Georgia"],"notas":0,"tamanos_pt":[10.5],"texto":"fin"}],)"
        R"("tamanos_pt":[11.0,12.0,10.5],"texto":"Uno\nHola &lt; y\nfin\n","truncado":false})");

    // python-docx, an independent reader, sees the same texts in the same package (it also lists the
    // self-closed paragraph, which holds nothing, and renders the tab).
    std::string salida =
        py("import docx\nd=docx.Document('" + ruta + "')\nprint('|'.join(p.text for p in d.paragraphs if p.text))");
    // Where the reader drops the w:tab, python-docx renders it as a tab character. The filter on
    // p.text hides the empty paragraphs on that side.
    EXPECT_EQ(salida, "Uno|Hola \t&lt; y|fin\n");
}

// python-docx writes style ids without spaces, so "Heading 1" and "List Bullet" are read back as
// Heading1 and ListBullet. The six words are Informe, anual, Ventas, crecieron, Segundo and
// párrafo.
TEST(OoxmlDocx, ReadsWhatPythonDocxWritesWithStylesAndSizes) {
    HogarOoxml h;
    std::string ruta = (h.docs() / "de_python.docx").string();
    py("import docx\nfrom docx.shared import Pt\nd=docx.Document()\nd.add_heading('Informe anual', level=1)\n"
       "p=d.add_paragraph()\nr=p.add_run('Ventas crecieron')\nr.font.size=Pt(10.5)\nr.font.name='Georgia'\n"
       "d.add_paragraph('')\nd.add_paragraph('Segundo párrafo', style='List Bullet')\nd.save('" +
       ruta + "')");
    // invocar_cli runs the named command with JSON arguments and returns its exit status with the
    // parsed answer.
    auto [st, v] = invocar_cli(h.home(), "ooxml_docx_leer", Json{{"path", ruta}});
    ASSERT_EQ(st, 0) << v;
    // The empty paragraph python-docx writes is self-closed, so it is not listed.
    ASSERT_EQ(v["parrafos"].size(), 3u) << v;
    EXPECT_EQ(v["parrafos"][0]["estilo"], "Heading1");
    EXPECT_EQ(v["parrafos"][0]["texto"], "Informe anual");
    EXPECT_EQ(v["parrafos"][1]["tamanos_pt"], Json::array({10.5}));
    EXPECT_EQ(v["parrafos"][1]["fuentes"], Json::array({"Georgia"}));
    EXPECT_EQ(v["parrafos"][2]["estilo"], "ListBullet");
    EXPECT_EQ(v["texto"], "Informe anual\nVentas crecieron\nSegundo párrafo\n");
    EXPECT_EQ(v["palabras"], 6);
    EXPECT_EQ(v["notas_al_pie"], Json::array());
}

// The tests expect an error sentence for each way of failing, not just a false result.
TEST(OoxmlDocx, FailuresSayWhatWentWrong) {
    HogarOoxml h;
    auto falta = ooxml_docx_leer(h.politica, (h.docs() / "no-existe.docx").string());
    ASSERT_FALSE(falta);
    EXPECT_EQ(falta.error(), "no se pudo abrir el documento: No such file or directory (os error 2)");

    // A valid spreadsheet package and a file that is not a zip at all both end in the same
    // missing-part sentence.
    auto libro = ooxml_docx_leer(h.politica, h.escribir("libro.docx", libro_reordenado()));
    ASSERT_FALSE(libro);
    EXPECT_EQ(libro.error(), "no es un .docx legible (falta word/document.xml)");
    auto texto = ooxml_docx_leer(h.politica, h.escribir("texto.docx", "hola"));
    ASSERT_FALSE(texto);
    EXPECT_EQ(texto.error(), "no es un .docx legible (falta word/document.xml)");

    // A path outside the allowed folders is refused by the policy before any reading happens.
    auto fuera = ooxml_docx_leer(h.politica, "/etc/passwd");
    ASSERT_FALSE(fuera);
    // rfind with position 0 checks only that the message starts with this prefix.
    EXPECT_EQ(fuera.error().rfind("«/etc/passwd» está fuera de las carpetas", 0), 0u) << fuera.error();

    // A document part that claims 300 MB is refused by the reader's cap, with a sentence.
    std::string grande = docx("<w:p><w:r><w:t>x</w:t></w:r></w:p>");
    // This searches for the ZIP central-directory header signature. The loop moves from one header
    // to the next until the file name, which starts 46 bytes into the header, is
    // word/document.xml.
    size_t central = grande.find(std::string("PK\x01\x02", 4));
    while (grande.compare(central + 46, 17, "word/document.xml") != 0)
        central = grande.find(std::string("PK\x01\x02", 4), central + 4);
    // 300 << 20 is 314,572,800 bytes, which is 300 MiB.
    std::uint32_t trescientos = 300u << 20;
    // The bytes are written little-endian into the uncompressed-size field, 24 bytes into that
    // header. The stored data is left untouched, so only the declared size can trigger the 256 MB
    // refusal.
    for (int i = 0; i < 4; ++i) grande[central + 24 + i] = char((trescientos >> (8 * i)) & 0xFF);
    auto tope = ooxml_docx_leer(h.politica, h.escribir("grande.docx", grande));
    ASSERT_FALSE(tope);
    EXPECT_EQ(tope.error(), "la parte «word/document.xml» pasa de 256 MB descomprimida; no se abre");
}

// The sheet names are listed in tab order, even though the parts are numbered in a different
// order.
TEST(OoxmlXlsx, SheetsAreFoundThroughRelationshipsNotTabPosition) {
    HogarOoxml h;
    std::string ruta = h.escribir("reordenado.xlsx", libro_reordenado());
    auto hojas = ooxml_xlsx_hojas(h.politica, ruta);
    ASSERT_TRUE(hojas) << hojas.error();
    EXPECT_EQ(json_texto(*hojas), R"({"hojas":["Resumen","Ventas","A&B"]})");

    // The sheet name is matched regardless of case. "resumen" must reach sheet2 through rId2, not
    // the first part.
    auto resumen = leer_rango_xlsx(h.politica, ruta, "resumen", std::nullopt, std::nullopt);
    ASSERT_TRUE(resumen) << resumen.error();
    EXPECT_EQ(json_texto(*resumen),
              R"({"filas":[{"celdas":[{"col":"A","fila":1,"ref":"A1","valor":"Resumen A1"}],"fila":1}],)"
              R"("hoja":"Resumen","total_filas":1,"truncado":false})");

    // openpyxl, an independent reader, agrees on which sheet holds what.
    EXPECT_EQ(
        py("import openpyxl\nwb=openpyxl.load_workbook('" + ruta +
           "')\nprint(wb.sheetnames, wb['Resumen']['A1'].value, wb['Ventas']['A1'].value, wb['A&B']['B2'].value)"),
        "['Resumen', 'Ventas', 'A&B'] Resumen A1 Total general Total general\n");

    // The lowercase "a&b" reaches the tab whose workbook name is escaped, through its absolute
    // target.
    auto ayb = leer_rango_xlsx(h.politica, ruta, "a&b", std::nullopt, std::nullopt);
    ASSERT_TRUE(ayb) << ayb.error();
    EXPECT_EQ((*ayb)["filas"][0]["celdas"][0]["valor"], "Total general");
}

// The sheet name is trimmed and matched without regard to case. Bounds of 0 and 0 still return all
// four rows.
TEST(OoxmlXlsx, CellsOfEveryKindAndRowsWithoutNumbers) {
    HogarOoxml h;
    std::string ruta = h.escribir("ventas.xlsx", libro_reordenado());
    auto v = leer_rango_xlsx(h.politica, ruta, "  VENTAS ", 0, 0);
    ASSERT_TRUE(v) << v.error();
    // The formula cell yields its cached value "3" and the boolean yields "1". Shared string 1
    // joins its runs into "Rico". Blank and whitespace-only cells are dropped, and rows left with
    // no cells do not count toward total_filas.
    EXPECT_EQ(json_texto(*v),
              R"({"filas":[{"celdas":[{"col":"A","fila":1,"ref":"A1","valor":"Total general"},)"
              R"({"col":"B","fila":1,"ref":"B1","valor":"Inline"},{"col":"C","fila":1,"ref":"C1","valor":"3"},)"
              R"({"col":"D","fila":1,"ref":"D1","valor":"1"}],"fila":1},)"
              R"({"celdas":[{"col":"B","fila":3,"ref":"B3","valor":"7"}],"fila":3},)"
              R"({"celdas":[{"col":"A","fila":4,"ref":"A4","valor":"4"}],"fila":4},)"
              R"({"celdas":[{"col":"A","fila":5,"ref":"A5","valor":"Rico"}],"fila":5}],)"
              R"("hoja":"Ventas","total_filas":4,"truncado":false})");

    // The bounds are inclusive, so rows 3 through 4 give two rows. total_filas still reports the
    // whole sheet.
    auto rango = leer_rango_xlsx(h.politica, ruta, "Ventas", 3, 4);
    ASSERT_TRUE(rango);
    EXPECT_EQ((*rango)["filas"].size(), 2u);
    EXPECT_EQ((*rango)["total_filas"], 4);
    // A start after the end gives an empty list, not an error.
    auto vacio = leer_rango_xlsx(h.politica, ruta, "Ventas", 5, 3);
    ASSERT_TRUE(vacio);
    EXPECT_TRUE((*vacio)["filas"].empty());

    // The error lists every tab in workbook order.
    auto no_hay = leer_rango_xlsx(h.politica, ruta, "Compras", std::nullopt, std::nullopt);
    ASSERT_FALSE(no_hay);
    EXPECT_EQ(no_hay.error(), "no hay ninguna hoja «Compras». Las que hay: Resumen, Ventas, A&B");
}

// 250 rows hold 10, 20, …, 2500 in column A. A read without a range stops at 200 rows and sets
// truncado. Starting at 201 returns the last 50 rows untruncated.
TEST(OoxmlXlsx, LongSheetsAreCappedAndRangesApply) {
    HogarOoxml h;
    std::string filas;
    for (int i = 1; i <= 250; ++i)
        filas += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\"><v>" +
                 std::to_string(i * 10) + "</v></c></row>";
    std::string ruta =
        h.escribir("largo.xlsx", xlsx({{"Datos", "rId1"}}, {{"rId1", "worksheets/sheet1.xml", hoja_xml(filas)}}, ""));
    auto todo = leer_rango_xlsx(h.politica, ruta, "Datos", std::nullopt, std::nullopt);
    ASSERT_TRUE(todo) << todo.error();
    EXPECT_EQ((*todo)["filas"].size(), 200u);
    EXPECT_EQ((*todo)["truncado"], true);
    EXPECT_EQ((*todo)["total_filas"], 250);
    auto cola = leer_rango_xlsx(h.politica, ruta, "Datos", 201, std::nullopt);
    ASSERT_TRUE(cola);
    EXPECT_EQ((*cola)["filas"].size(), 50u);
    EXPECT_EQ((*cola)["truncado"], false);
    EXPECT_EQ((*cola)["filas"][0]["fila"], 201);

    // A search that would find 250 rows answers the first 60.
    auto muchos = buscar_xlsx(h.politica, ruta, "0", std::nullopt, std::nullopt);
    ASSERT_TRUE(muchos);
    EXPECT_EQ((*muchos)["coincidencias"].size(), 60u);
    EXPECT_EQ((*muchos)["coincidencias"][59]["ref"], "A60");
}

// The query " TOTAL " is trimmed and lowercased, then found as a substring. It matches Ventas A1
// and A&B B2, both shared string 0, in tab order.
TEST(OoxmlXlsx, SearchMatchesTrimmedLowerCasedCells) {
    HogarOoxml h;
    std::string ruta = h.escribir("buscar.xlsx", libro_reordenado());
    auto parcial = buscar_xlsx(h.politica, ruta, " TOTAL ", std::nullopt, false);
    ASSERT_TRUE(parcial) << parcial.error();
    ASSERT_EQ((*parcial)["coincidencias"].size(), 2u);
    auto& primera = (*parcial)["coincidencias"][0];
    EXPECT_EQ(primera["hoja"], "Ventas");
    EXPECT_EQ(primera["ref"], "A1");
    EXPECT_EQ(primera["fila"], 1);
    // Four entries, the same count as the four non-blank cells of row 1.
    EXPECT_EQ(primera["contexto"].size(), 4u);
    // Keys serialize in alphabetical order, so the match object begins with contexto.
    EXPECT_EQ(json_texto(primera).substr(0, 13), R"({"contexto":[)");
    EXPECT_EQ((*parcial)["coincidencias"][1]["hoja"], "A&B");

    // An exact search compares the whole trimmed, lowercased cell. "total" does not equal "total
    // general".
    auto exacta = buscar_xlsx(h.politica, ruta, "total", std::nullopt, true);
    ASSERT_TRUE(exacta);
    EXPECT_TRUE((*exacta)["coincidencias"].empty());
    auto exacta2 = buscar_xlsx(h.politica, ruta, "total GENERAL", std::string("ventas"), true);
    ASSERT_TRUE(exacta2);
    EXPECT_EQ((*exacta2)["coincidencias"].size(), 1u);
    // A sheet filter naming no tab yields no matches rather than the error that leer_rango_xlsx
    // gives.
    auto otra_hoja = buscar_xlsx(h.politica, ruta, "total", std::string("Nada"), std::nullopt);
    ASSERT_TRUE(otra_hoja);
    EXPECT_TRUE((*otra_hoja)["coincidencias"].empty());
}

// move_sheet puts Resumen first. The row of Nones leaves row 3 blank, so Datos counts rows 1, 2
// and 4.
TEST(OoxmlXlsx, ReadsWhatOpenpyxlWritesThroughTheCommandLine) {
    HogarOoxml h;
    std::string ruta = (h.docs() / "openpyxl.xlsx").string();
    py("import openpyxl\nwb=openpyxl.Workbook()\nws=wb.active\nws.title='Datos'\nws.append(['Cliente','Monto'])\n"
       "ws.append(['Ñandú S.A.', 1234.5])\nws.append([None, None])\nws.append(['Total', '=SUM(B2:B2)'])\n"
       "r=wb.create_sheet('Resumen')\nr['C3']='listo'\nwb.move_sheet('Resumen', offset=-1)\nwb.save('" +
       ruta + "')");
    auto [st1, hojas] = invocar_cli(h.home(), "ooxml_xlsx_hojas", Json{{"path", ruta}});
    ASSERT_EQ(st1, 0) << hojas;
    EXPECT_EQ(hojas["hojas"], Json::array({"Resumen", "Datos"}));
    auto [st2, datos] =
        invocar_cli(h.home(), "ooxml_xlsx_leer", Json{{"path", ruta}, {"hoja", "datos"}, {"desde", nullptr}});
    ASSERT_EQ(st2, 0) << datos;
    EXPECT_EQ(datos["total_filas"], 3);
    EXPECT_EQ(datos["filas"][1]["celdas"][0]["valor"], "Ñandú S.A.");
    EXPECT_EQ(datos["filas"][1]["celdas"][1]["valor"], "1234.5");
    EXPECT_EQ(datos["filas"][2]["fila"], 4);
    // The lowercase query matches a cell that starts with an uppercase non-ASCII letter.
    auto [st3, hallado] = invocar_cli(h.home(), "ooxml_xlsx_buscar", Json{{"path", ruta}, {"texto", "ñandú"}});
    ASSERT_EQ(st3, 0) << hallado;
    ASSERT_EQ(hallado["coincidencias"].size(), 1u);
    EXPECT_EQ(hallado["coincidencias"][0]["ref"], "A2");
    auto [st4, resumen] = invocar_cli(h.home(), "ooxml_xlsx_leer", Json{{"path", ruta}, {"hoja", "Resumen"}});
    ASSERT_EQ(st4, 0) << resumen;
    EXPECT_EQ(resumen["filas"][0]["celdas"][0]["ref"], "C3");

    // A negative desde is rejected while the arguments are parsed. The status is 1 and the answer
    // is the parser's message text.
    auto [st5, error] =
        invocar_cli(h.home(), "ooxml_xlsx_leer", Json{{"path", ruta}, {"hoja", "Datos"}, {"desde", -1}});
    EXPECT_EQ(st5, 1);
    EXPECT_EQ(error, "invalid args `desde` for command `ooxml_xlsx_leer`: invalid value: integer `-1`, expected u32");
}

// The workbook check rejects a .docx package by the absence of xl/workbook.xml.
TEST(OoxmlXlsx, FailuresSayWhatWentWrong) {
    HogarOoxml h;
    auto falta = ooxml_xlsx_hojas(h.politica, (h.docs() / "no.xlsx").string());
    ASSERT_FALSE(falta);
    EXPECT_EQ(falta.error(), "no se pudo abrir el libro: No such file or directory (os error 2)");
    auto docx_no = ooxml_xlsx_hojas(h.politica, h.escribir("doc.xlsx", docx("<w:p/>")));
    ASSERT_FALSE(docx_no);
    EXPECT_EQ(docx_no.error(), "no es un .xlsx legible (falta xl/workbook.xml)");
    // A tab whose relationship leads nowhere cannot be opened; searching skips it.
    std::string roto =
        xlsx({{"Fantasma", "rId9"}, {"Real", "rId1"}},
             {{"rId1", "worksheets/sheet1.xml", hoja_xml(R"(<row r="1"><c r="A1"><v>5</v></c></row>)")}}, "");
    std::string ruta = h.escribir("roto.xlsx", roto);
    // Reading the tab whose rId9 has no relationship fails. The search below skips that tab and
    // still finds A1 in Real.
    auto fantasma = leer_rango_xlsx(h.politica, ruta, "Fantasma", std::nullopt, std::nullopt);
    ASSERT_FALSE(fantasma);
    EXPECT_EQ(fantasma.error(), "la hoja no se pudo abrir");
    auto busca = buscar_xlsx(h.politica, ruta, "5", std::nullopt, true);
    ASSERT_TRUE(busca);
    EXPECT_EQ((*busca)["coincidencias"].size(), 1u);
}

// leer_hoja_xlsx receives the sheet XML and the shared strings directly. Index 9 is out of range
// and is dropped. " 0 " with spaces resolves to "cero". A whitespace-only value is dropped. The
// index "x" is not a number, which leaves row 8 empty and unlisted.
TEST(OoxmlLectura, SharedStringsOutOfRangeAndBlankCellsAreDropped) {
    auto filas = leer_hoja_xlsx(R"(<row r="7"><c r="A7" t="s"><v>9</v></c><c r="B7" t="s"><v> 0 </v></c>)"
                                R"(<c r="C7"><v>  </v></c></row><row r="8"><c r="A8" t="s"><v>x</v></c></row>)",
                                {"cero"});
    ASSERT_EQ(filas.size(), 1u);
    ASSERT_EQ(filas[0].celdas.size(), 1u);
    EXPECT_EQ(filas[0].celdas[0].ref, "B7");
    EXPECT_EQ(filas[0].celdas[0].valor, "cero");
}

TEST(OoxmlLectura, PackageAccessHelpers) {
    // Duplicate and empty values are dropped, and first-seen order is kept.
    EXPECT_EQ(valores_atributo(R"(<a x="1" x="2" x="1" x=""/>)", R"(x=")"), (std::vector<std::string>{"1", "2"}));
    // Every t element counts, including one with attributes. A self-closed t adds nothing, and
    // entities are unescaped once.
    EXPECT_EQ(texto_de_etiqueta("<t>a&amp;lt;</t><t/><t x='1'>b</t>", "t"), "a&lt;b");
    // Decimal and hex character references become UTF-8. A reference produced by unescaping &amp;
    // stays literal, and so do &#0;, a surrogate, and a reference with no semicolon.
    EXPECT_EQ(texto_de_etiqueta("<t>&#209;and&#xFA; &amp;#65; &#0; &#xD800; &#12</t>", "t"),
              "\xC3\x91"
              "and\xC3\xBA &#65; &#0; &#xD800; &#12");
    // w:tab adds nothing, text inside table cells is kept, and the preserved leading space
    // survives.
    EXPECT_EQ(
        texto_docx(R"(<w:r><w:tab/><w:t>a</w:t><w:tbl><w:tc><w:t xml:space="preserve"> b</w:t></w:tc></w:tbl></w:r>)"),
        "a b");
    // The non-text b.bin part is not returned, nor is a missing part, nor anything from input that
    // is not a zip.
    std::string z = *zip_escribir({{"a.xml", "hola"}, {"b.bin", "\xFF\xFE"}});
    EXPECT_EQ(leer_parte_zip(z, "a.xml"), "hola");
    EXPECT_FALSE(leer_parte_zip(z, "b.bin"));
    EXPECT_FALSE(leer_parte_zip(z, "c.xml"));
    EXPECT_FALSE(leer_parte_zip("no zip", "a.xml"));
}

// Both packages are built by the same helpers the other tests use. unzip -t checks the archive's
// integrity, then every extracted part must pass xmllint.
TEST(OoxmlLectura, PackagesWrittenByTheCoreAreWellFormedForOtherTools) {
    HogarOoxml h;
    for (auto [nombre, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"d.docx",
              docx("<w:p><w:r><w:t>a &amp; b</w:t></w:r></w:p>", R"(<w:footnote w:id="1"><w:p/></w:footnote>)")},
             {"l.xlsx", libro_reordenado()}}) {
        std::string ruta = h.escribir(nombre, bytes);
        auto [st, out] = correr("unzip -tq " + comillas(ruta) + " 2>&1");
        EXPECT_EQ(st, 0) << out;
        fs::path destino = h.home() / (nombre + ".partes");
        auto [st2, out2] = correr("unzip -q " + comillas(ruta) + " -d " + comillas(destino.string()) + " 2>&1");
        ASSERT_EQ(st2, 0) << out2;
        int partes = 0;
        for (auto& e : fs::recursive_directory_iterator(destino)) {
            if (!e.is_regular_file()) continue;
            ++partes;
            auto [st3, out3] = correr("xmllint --noout " + comillas(e.path().string()) + " 2>&1");
            EXPECT_EQ(st3, 0) << e.path() << out3;
        }
        // The .docx with notes has five parts and the workbook seven, so a count under four means
        // parts went missing.
        EXPECT_GE(partes, 4) << nombre;
    }
}

// Here the separators take ids 0 and 1, which a regular note could hold in other files. Only the
// w:type attribute can tell them apart, so only note 2 remains.
TEST(OoxmlDocx, SeparatorNotesAreSkippedByTheirTypeWhateverTheirIds) {
    HogarOoxml h;
    std::string cuerpo = R"(<w:p><w:r><w:t>Uno</w:t></w:r><w:r><w:footnoteReference w:id="2"/></w:r></w:p>)";
    std::string notas =
        R"(<w:footnote w:id="0" w:type="separator"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:id="1" w:type="continuationSeparator"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:id="2"><w:p><w:r><w:t>Nota</w:t></w:r></w:p></w:footnote>)";
    auto r = ooxml_docx_leer(h.politica, h.escribir("otra.docx", docx(cuerpo, notas)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json_texto((*r)["notas_al_pie"]), R"([{"id":2,"texto":"Nota"}])");
}

TEST(OoxmlXlsx, RowsAndParagraphsWrittenEitherWayAreReadInOrder) {
    // Each spelling alone, and both mixed: a reader that looked for one spelling and then the other
    // must still take them in document order.
    HogarOoxml h;
    // The rows are spelled three ways: with no attributes, with r, and with a newline before r. A
    // rowBreaks element shares the "row" prefix and must not count as a fourth row.
    std::string filas = R"(<row><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row>)"
                        R"(<row
 r="3"><c r="A3"><v>3</v></c></row><rowBreaks/>)";
    std::string ruta =
        h.escribir("f.xlsx", xlsx({{"H", "rId1"}}, {{"rId1", "worksheets/sheet1.xml", hoja_xml(filas)}}, ""));
    auto r = leer_rango_xlsx(h.politica, ruta, "H", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["total_filas"].get<std::size_t>(), 3u);
    EXPECT_EQ((*r)["filas"][2]["celdas"][0]["valor"].get<std::string>(), "3");

    // The paragraphs mix <w:p>, <w:p> with attributes, and a self-closed <w:p/>. The text must
    // keep the order a, b, c.
    std::string cuerpo =
        R"(<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p w:rsidR="1"><w:r><w:t>b</w:t></w:r></w:p><w:p/><w:p>)"
        R"(<w:r><w:t>c</w:t></w:r></w:p>)";
    auto d = ooxml_docx_leer(h.politica, h.escribir("p.docx", docx(cuerpo)));
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ((*d)["texto"].get<std::string>(), "a\nb\nc\n");
}

// Twenty paragraphs of 400 KiB make about 8,000 KiB of text from a package that compresses to
// little.
TEST(OoxmlLectura, AnswersStopAtWholeParagraphsOrRowsPastTheTextCap) {
    HogarOoxml h;
    // Small packages whose text grows far past the cap once read (the parts compress to little).
    const std::string largo(400 * 1024, 'a');
    std::string cuerpo;
    for (int i = 0; i < 20; ++i) cuerpo += "<w:p><w:r><w:t>" + largo + "</w:t></w:r></w:p>";
    auto r = ooxml_docx_leer(h.politica, h.escribir("largo.docx", docx(cuerpo)));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["truncado"], true);
    const auto& parrafos = (*r)["parrafos"];
    EXPECT_GT(parrafos.size(), 0u);
    EXPECT_LT(parrafos.size(), 20u);
    // Each paragraph that is kept is whole. The answer stops before a paragraph that would pass
    // kMaxTextoLeido, so none is cut short.
    for (const auto& p : parrafos) EXPECT_EQ(p["texto"].get<std::string>().size(), largo.size());
    EXPECT_LE((*r)["texto"].get<std::string>().size(), kMaxTextoLeido);

    auto corto = ooxml_docx_leer(h.politica, h.escribir("corto.docx", docx("<w:p><w:r><w:t>hola</w:t></w:r></w:p>")));
    ASSERT_TRUE(corto);
    EXPECT_EQ((*corto)["truncado"], false);

    // Forty rows of 400 KiB inline strings each. Both reading and searching must stop partway and
    // report truncado.
    std::string filas;
    for (int i = 1; i <= 40; ++i)
        filas += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) +
                 "\" t=\"inlineStr\"><is><t>total " + largo + "</t></is></c></row>";
    const std::string ruta =
        h.escribir("largo.xlsx", xlsx({{"H", "rId1"}}, {{"rId1", "worksheets/sheet1.xml", hoja_xml(filas)}}, ""));
    auto leido = leer_rango_xlsx(h.politica, ruta, "H", std::nullopt, std::nullopt);
    ASSERT_TRUE(leido) << leido.error();
    EXPECT_EQ((*leido)["truncado"], true);
    EXPECT_GT((*leido)["filas"].size(), 0u);
    EXPECT_LT((*leido)["filas"].size(), 40u);
    auto hallado = buscar_xlsx(h.politica, ruta, "total", std::nullopt, std::nullopt);
    ASSERT_TRUE(hallado) << hallado.error();
    EXPECT_EQ((*hallado)["truncado"], true);
    EXPECT_LT((*hallado)["coincidencias"].size(), 40u);
    EXPECT_GT((*hallado)["coincidencias"].size(), 0u);
}

TEST(OoxmlLectura, ALongSharedStringIsPaidForEachTimeACellNamesIt) {
    // A few KB on disk: one 20 MB shared string named by 5,000 cells, after three short rows. Read
    // naively each reference is a copy (100 GB); every answer must stop at the text cap instead,
    // inside an address space of 1 GiB.
    HogarOoxml h;
    // Shared string 0 is over 20 MiB. Rows 1 to 3 name string 1, "hola corta". Rows 4 to 53 hold
    // 100 cells each naming string 0, giving 5,000 references.
    std::string largo = "hola {{campo}} " + std::string(20u << 20, 'a');
    std::string filas;
    for (int i = 1; i <= 3; ++i)
        filas += "<row r=\"" + std::to_string(i) + "\"><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>1</v></c></row>";
    for (int i = 4; i < 4 + 50; ++i) {
        filas += "<row r=\"" + std::to_string(i) + "\">";
        for (int c = 0; c < 100; ++c)
            filas += "<c r=\"" + std::string(1, static_cast<char>('A' + c % 26)) + std::to_string(i) +
                     "\" t=\"s\"><v>0</v></c>";
        filas += "</row>";
    }
    const std::string ruta =
        h.escribir("compartida.xlsx", xlsx({{"H", "rId1"}}, {{"rId1", "worksheets/sheet1.xml", hoja_xml(filas)}},
                                           "<si><t>" + largo + "</t></si><si><t>hola corta</t></si>"));
    // The repeated text compresses so well that the package stays under 200 KiB.
    ASSERT_LT(fs::file_size(ruta), 200u * 1024);
    // The bound is given in KiB, so 1 << 20 KiB caps the child process at 1 GiB of address space.
    constexpr unsigned long kTope = 1ul << 20;  // KiB

    auto [st1, leido] = invocar_cli_acotado(h.home(), "ooxml_xlsx_leer", Json{{"path", ruta}, {"hoja", "H"}}, kTope);
    ASSERT_EQ(st1, 0) << leido;
    EXPECT_EQ(leido["truncado"], true);
    // total_filas still counts all 53 rows. The returned rows stop after the three short ones,
    // because the first long row would pass the cap.
    EXPECT_EQ(leido["total_filas"], 53);
    ASSERT_EQ(leido["filas"].size(), 3u);
    EXPECT_EQ(leido["filas"][2]["celdas"][0]["valor"], "hola corta");

    auto [st2, hallado] =
        invocar_cli_acotado(h.home(), "ooxml_xlsx_buscar", Json{{"path", ruta}, {"texto", "hola"}}, kTope);
    ASSERT_EQ(st2, 0) << hallado;
    EXPECT_EQ(hallado["truncado"], true);
    // Only the three short rows match before the search stops at the cap.
    EXPECT_EQ(hallado["coincidencias"].size(), 3u);

    // Filling a template from this workbook is refused because its cells would copy more than 8 MB
    // of text. The destination file must not be created.
    auto [st3, relleno] = invocar_cli_acotado(h.home(), "fabricar_sobre",
                                              Json{{"formato", "xlsx"},
                                                   {"modo", "rellenar"},
                                                   {"contenido", Json{{"campos", Json{{"campo", "x"}}}}},
                                                   {"destino", (h.docs() / "relleno.xlsx").string()},
                                                   {"basePath", ruta}},
                                              kTope);
    EXPECT_EQ(st3, 1);
    EXPECT_EQ(relleno, "rellenar el libro copiaría más de 8 MB de texto de sus celdas: no se rellena");
    EXPECT_FALSE(fs::exists(h.docs() / "relleno.xlsx"));
}
