/*
 * Tests the template filling of rellenar.hpp with JSON field values: valor_a_texto and
 * buscar_marcadores on their own, then rellenar_docx, rellenar_pptx and rellenar_xlsx on packages
 * built with the fixture. Markers are {{name}} with optional inner spaces. A {{#list}}…{{/list}}
 * section repeats a table row or sheet row once per list item, and fields an item lacks fall back
 * to the top-level fields. Each result carries the package bytes, warnings in avisos and counters
 * in aportado. Most tests finish by running comprobar on the output.
 */
#include <gtest/gtest.h>

#include <regex>

#include "fixture_sobre.hpp"
#include "comun/json.hpp"
#include "ooxml/sobre/rellenar.hpp"

using namespace zova;
using namespace zova::prueba_sobre;

namespace {

// Dereferences the parse result unchecked, so every literal passed here must be valid JSON.
Json campos(const char* texto) { return *json_leer(texto); }

std::string p(const std::string& runs) { return "<w:p>" + runs + "</w:p>"; }
// props goes before w:t, so it acts as the run's properties.
std::string r(const std::string& texto, const std::string& props = "") {
    return "<w:r>" + props + "<w:t>" + texto + "</w:t></w:r>";
}
// Bold run properties, used to make two adjacent runs format differently.
const std::string kNegrita = "<w:rPr><w:b/></w:rPr>";

}  // namespace

TEST(RellenarValores, ValuesBecomeTextAndOthersLeaveTheMarker) {
    // Booleans become Sí/No and strings lose their quotes. "2.50" prints as 2.5 but "2.0" stays
    // 2.0, and null, arrays and objects give no text, so the marker stays.
    const std::vector<std::pair<const char*, std::optional<std::string>>> casos = {
        {"true", "Sí"},         {"false", "No"},       {"3", "3"},
        {"2.50", "2.5"},        {"2.0", "2.0"},        {"\"hola\"", "hola"},
        {"null", std::nullopt}, {"[1]", std::nullopt}, {"{}", std::nullopt},
    };
    for (auto& [json, esperado] : casos) {
        Json v = *json_leer(json);
        EXPECT_EQ(valor_a_texto(&v), esperado) << json;
    }
    EXPECT_EQ(valor_a_texto(nullptr), std::nullopt);

    Json c = campos(R"({"a":"A","n":null})");
    ListaNombres llenos, faltan;
    ContextoCampos ctx{&c, &c};
    // Inner spaces are trimmed ({{ a }} fills as a). A null value leaves its marker in place, and
    // the section pair {{#s}}{{/s}} disappears from the text. The unclosed {{ is left as plain
    // text.
    EXPECT_EQ(buscar_marcadores("x{{ a }}y{{n}}{{n}} {{#s}}{{/s}} {{b}}{{ sin cierre", ctx, llenos, faltan),
              "xAy{{n}}{{n}}  {{b}}{{ sin cierre");
    EXPECT_EQ(llenos.nombres(), std::vector<std::string>{"a"});
    // Each name is listed once however often it appears; the section s is in neither list, and the
    // missing b joins n.
    EXPECT_EQ(faltan.nombres(), (std::vector<std::string>{"n", "b"}));
}

TEST(RellenarWord, MarkersSplitOverRunsAreFilledOnlyWhenTheFormattingMatches) {
    // "{{no" + "mb" + "re}}" spans three runs with no properties, so they are joined; {{apellido}}
    // is split between a bold and a plain run, so it is left as text.
    std::string cuerpo = p(r("Hola {{no") + r("mb") + r("re}}, ")) +  // same formatting: joined
                         p(r("{{ap", kNegrita) + r("ellido}}")) +     // different: stays as text
                         p("<w:r><w:tab/><w:t>{{cargo}}</w:t></w:r>" + r(" {{activo}} {{x}} {{x}}")) +
                         p(r("Nota &amp; {{monto}}"));
    auto res =
        rellenar_docx(docx_base(cuerpo), campos(R"({"nombre":"Ana <B>","apellido":"Ruiz","cargo":"jefa","activo":false,
                                        "monto":2.50,"x":null})"));
    ASSERT_TRUE(res.ok()) << res.error();
    std::string doc = parte(res->bytes, "word/document.xml");
    // The joined run takes xml:space="preserve" and the value is XML-escaped: <B> becomes
    // &lt;B&gt;.
    EXPECT_NE(doc.find(R"(<w:t xml:space="preserve">Hola Ana &lt;B&gt;, </w:t>)"), std::string::npos) << doc;
    EXPECT_NE(doc.find("{{ap"), std::string::npos);
    // The w:tab sibling stays in its run; only the text element is rewritten.
    EXPECT_NE(doc.find(R"(<w:r><w:tab/><w:t xml:space="preserve">jefa</w:t></w:r>)"), std::string::npos) << doc;
    EXPECT_NE(doc.find(" No {{x}} {{x}}"), std::string::npos);
    // An entity already in the text stays escaped while 2.50 is written as 2.5.
    EXPECT_NE(doc.find("Nota &amp; 2.5"), std::string::npos);
    EXPECT_EQ(res->aportado.pedidos, 6u);
    EXPECT_EQ(res->aportado.escritos, 4u);  // nombre, cargo, activo, monto
    EXPECT_EQ(res->aportado.faltantes, std::vector<std::string>{"x"});
    EXPECT_EQ(res->avisos, std::vector<std::string>{"quedaron marcadores sin valor, visibles en el documento: x"});
    comprobar(res->bytes, "docx", "print('|'.join(q.text for q in documento.paragraphs))");
}

TEST(RellenarWord, MarkedTableRowsRepeatPerItemWithFallbackToTheFields) {
    // The section opens in the first cell, with the opening marker split over two plain runs, and
    // closes in the second cell, so the whole row is the unit that repeats.
    auto tabla = [](const std::string& marcador) {
        return "<w:tbl><w:tr><w:tc>" + p(r("Concepto")) + "</w:tc><w:tc>" + p(r("Cliente")) + "</w:tc></w:tr>" +
               "<w:tr><w:tc>" + p(r("{{#" + marcador + "}}{{con") + r("cepto}}")) + "</w:tc><w:tc>" +
               p(r("{{cliente}}{{/" + marcador + "}}")) + "</w:tc></w:tr></w:tbl>";
    };
    std::string base = docx_base(tabla("items") + tabla("vacia") + tabla("nada") + p(r("fin")));
    auto res = rellenar_docx(base, campos(R"({"cliente":"Acme","items":[{"concepto":"Uno"},
        {"concepto":"Dos","cliente":"Beta"}],"vacia":[]})"));
    ASSERT_TRUE(res.ok()) << res.error();
    std::string doc = parte(res->bytes, "word/document.xml");
    EXPECT_EQ(doc.find("{{"), std::string::npos) << doc;
    auto pos_uno = doc.find(">Uno<"), pos_dos = doc.find(">Dos<");
    ASSERT_NE(pos_uno, std::string::npos);
    ASSERT_NE(pos_dos, std::string::npos);
    // Rows come out in list order. Item one has no cliente and falls back to the top-level value,
    // so it sits between Uno and Dos; item two uses its own Beta.
    EXPECT_LT(pos_uno, doc.find(">Acme<"));
    EXPECT_LT(doc.find(">Acme<"), pos_dos);
    EXPECT_LT(pos_dos, doc.find(">Beta<"));
    // The empty list and the missing one lose their row; the header rows stay.
    std::size_t filas = 0;
    for (auto q = doc.find("<w:tr>"); q != std::string::npos; q = doc.find("<w:tr>", q + 1)) ++filas;
    // Three header rows plus one row for each of the two items; the counting relies on rows being
    // written as a bare <w:tr>.
    EXPECT_EQ(filas, 3u + 2u);
    // An absent list is reported with its section prefix #; an empty list counts as given.
    EXPECT_EQ(res->aportado.faltantes, std::vector<std::string>{"#nada"});
    EXPECT_EQ(res->aportado.escritos, 3u);  // items, concepto, cliente (vacia too, capped by pedidos = 3)
    comprobar(res->bytes, "docx", "assert len(documento.tables) == 3; assert len(documento.tables[0].rows) == 3");
}

TEST(RellenarWord, HeadersAndFootersAreFilledAndOtherPartsCopied) {
    const std::string d(DECLARACION_XML);
    MapaPartes extra{
        {"word/header1.xml", d + "<w:hdr " + kNsW + ">" + p(r("{{empresa}}")) + "</w:hdr>"},
        {"word/footer1.xml", d + "<w:ftr " + kNsW + ">" + p(r("pág {{empresa}}")) + "</w:ftr>"},
        {"word/footnotes.xml", d + "<w:footnotes " + kNsW + ">{{empresa}}</w:footnotes>"},
    };
    auto base = docx_base(p(r("x")), extra,
                          rel("rIdH", "header", "header1.xml") + rel("rIdF", "footer", "footer1.xml") +
                              rel("rIdN", "footnotes", "footnotes.xml"),
                          override_("word/header1.xml", "wordprocessingml.header+xml") +
                              override_("word/footer1.xml", "wordprocessingml.footer+xml") +
                              override_("word/footnotes.xml", "wordprocessingml.footnotes+xml"));
    auto res = rellenar_docx(base, campos(R"({"empresa":"Acme"})"));
    ASSERT_TRUE(res.ok());
    EXPECT_NE(parte(res->bytes, "word/header1.xml").find(">Acme<"), std::string::npos);
    EXPECT_NE(parte(res->bytes, "word/footer1.xml").find(">pág Acme<"), std::string::npos);
    // Footnotes are outside the filled parts, so their marker text stays and the part is
    // byte-identical to the base.
    EXPECT_EQ(parte(res->bytes, "word/footnotes.xml"), parte(base, "word/footnotes.xml"));
}

TEST(RellenarWord, AnUnreadableBaseIsTheError) {
    auto res = rellenar_docx("no es un zip", campos("{}"));
    ASSERT_FALSE(res.ok());
    // A base that cannot be opened is an error, with this fixed prefix followed by the reader's
    // message.
    EXPECT_TRUE(res.error().starts_with("la plantilla no es un archivo válido: ")) << res.error();
}

TEST(RellenarPptx, SlidesAreFilledAndNotesLeftAlone) {
    const std::string d(DECLARACION_XML);
    auto sp = [](const std::string& runs) {
        return "<p:sp><p:txBody><a:bodyPr/><a:p>" + runs + "</a:p></p:txBody></p:sp>";
    };
    MapaPartes m;
    m["[Content_Types].xml"] = tipos(override_("ppt/presentation.xml", "presentationml.presentation.main+xml") +
                                     override_("ppt/slides/slide1.xml", "presentationml.slide+xml") +
                                     override_("ppt/notesSlides/notesSlide1.xml", "presentationml.notesSlide+xml"));
    m["_rels/.rels"] = rels_raiz("ppt/presentation.xml").second;
    m["ppt/presentation.xml"] = d + "<p:presentation " + kNsP + " " + kNsR +
                                R"(><p:sldIdLst><p:sldId id="256" r:id="rId1"/></p:sldIdLst></p:presentation>)";
    m["ppt/_rels/presentation.xml.rels"] = rels(rel("rId1", "slide", "slides/slide1.xml"));
    // The title marker is split over two runs with identical properties (lang="es"), so the runs
    // are joined; the second shape's marker has no value.
    m["ppt/slides/slide1.xml"] =
        d + "<p:sld " + kNsA + " " + kNsP + "><p:cSld><p:spTree>" +
        sp(R"(<a:r><a:rPr lang="es"/><a:t>{{ti</a:t></a:r><a:r><a:rPr lang="es"/><a:t>tulo}}</a:t></a:r>)") +
        sp("<a:r><a:t>{{falta}}</a:t></a:r>") + "</p:spTree></p:cSld></p:sld>";
    // Target climbs from ppt/slides to the sibling notesSlides folder, the path the checker
    // resolves and expects to exist.
    m["ppt/slides/_rels/slide1.xml.rels"] = rels(rel("rIdN", "notesSlide", "../notesSlides/notesSlide1.xml"));
    m["ppt/notesSlides/notesSlide1.xml"] = d + "<p:notes " + kNsA + " " + kNsP + "><a:t>{{titulo}}</a:t></p:notes>";
    auto base = empaquetar(m);
    auto res = rellenar_pptx(base, campos(R"({"titulo":"Plan 2026"})"));
    ASSERT_TRUE(res.ok());
    std::string s = parte(res->bytes, "ppt/slides/slide1.xml");
    // Only one run with the original properties remains, holding the whole value.
    EXPECT_NE(s.find(R"(<a:r><a:rPr lang="es"/><a:t>Plan 2026</a:t></a:r>)"), std::string::npos) << s;
    // The notes part is compared with the text put into the map, so even its {{titulo}} marker
    // must survive.
    EXPECT_EQ(parte(res->bytes, "ppt/notesSlides/notesSlide1.xml"), m["ppt/notesSlides/notesSlide1.xml"]);
    EXPECT_EQ(res->avisos,
              std::vector<std::string>{"quedaron marcadores sin valor, visibles en la presentación: falta"});
    // pptx is neither branch of the checker script, so only the structure check runs.
    comprobar(res->bytes, "pptx");
}

TEST(RellenarXlsx, CellValuesBecomeNumbersOnlyWhenTheyReadAsOne) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"-12", R"(<c r="C7" s="3"><v>-12</v></c>)"},
        {"1,5", R"(<c r="C7" s="3"><v>1.5</v></c>)"},
        {"12.0", R"(<c r="C7" s="3"><v>12</v></c>)"},
        {"1.234,56", R"(<c r="C7" s="3" t="inlineStr"><is><t xml:space="preserve">1.234,56</t></is></c>)"},
        {"", R"(<c r="C7" s="3" t="inlineStr"><is><t xml:space="preserve"></t></is></c>)"},
        {"a&b", R"(<c r="C7" s="3" t="inlineStr"><is><t xml:space="preserve">a&amp;b</t></is></c>)"},
    };
    // The cell is rebuilt at row 7, keeping column C and style 3 and dropping t="s". "-12" and
    // "1,5" (comma decimal) read as numbers and "12.0" is written as 12. "1.234,56", the empty
    // string and "a&b" stay escaped inline strings.
    for (auto& [valor, esperado] : casos)
        EXPECT_EQ(reescribir_celda_xlsx(R"(<c r="C2" s="3" t="s">)", valor, 7), esperado) << valor;
    // A tag with no reference gets column A on the given row.
    EXPECT_EQ(reescribir_celda_xlsx("<c>", "x", 2),
              R"(<c r="A2" t="inlineStr"><is><t xml:space="preserve">x</t></is></c>)");
}

TEST(RellenarXlsx, RepeatedRowsMoveTheRowsBelowAndDropTheCalcChain) {
    // Row 5 is a section across four cells: B5 points at shared string 1 ("123"), C5 has only a
    // style, and D5 closes the section. Row 9 has shared string 2 with a marker and a formula over
    // D5:D7.
    std::string filas =
        R"(<row r="1" spans="1:2" s="4" customFormat="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>{{ cliente }}</t></is></c></row>)"
        R"(<row r="5" ht="20"><c r="A5" t="inlineStr"><is><t>{{#lineas}}{{concepto}}</t></is></c>)"
        R"(<c r="B5" t="s"><v>1</v></c><c r="C5" s="2"/><c r="D5" t="inlineStr"><is><t>{{importe}}{{/lineas}}</t></is></c></row>)"
        R"(<row r="9" ht="15.5"><c r="A9" t="s"><v>2</v></c><c r="B9"><f>SUM(D5:D7)</f><v>0</v></c></row>)";
    std::string sst =
        std::string(DECLARACION_XML) + "<sst " + kNsS +
        R"( count="3" uniqueCount="3"><si><t>Cliente:</t></si><si><t>123</t></si><si><t>Total {{moneda}}</t></si></sst>)";
    std::string otra = hoja(R"(<row r="2" s="2" customFormat="1" hidden="1"><c r="A2"><v>1</v></c></row>)");
    auto base =
        xlsx_base({{"Factura", hoja(filas, R"(<dimension ref="A1:D9"/>)")}, {"Otra", otra}},
                  estilos_xlsx(std::regex_replace(kEstilosMinimos, std::regex("<cellXfs count=\"1\">(<xf [^>]*/>)"),
                                                  "<cellXfs count=\"3\">$1$1$1")),
                  {{"xl/sharedStrings.xml", sst},
                   {"xl/calcChain.xml",
                    std::string(DECLARACION_XML) + "<calcChain " + kNsS + R"(><c r="B9" i="1"/></calcChain>)"}},
                  rel("rIdSS", "sharedStrings", "sharedStrings.xml") + rel("rIdCC", "calcChain", "calcChain.xml"),
                  override_("xl/sharedStrings.xml", "spreadsheetml.sharedStrings+xml") +
                      override_("xl/calcChain.xml", "spreadsheetml.calcChain+xml"));
    auto res = rellenar_xlsx(base, campos(R"({"cliente":"Acme","moneda":"EUR","lineas":[
        {"concepto":"Uno","importe":"10"},{"concepto":"Dos","importe":"1,5"},{"concepto":"Tres"}]})"));
    ASSERT_TRUE(res.ok()) << res.error();
    std::string h = parte(res->bytes, "xl/worksheets/sheet1.xml");
    // The dimension is removed, since rows are added.
    EXPECT_EQ(h.find("<dimension"), std::string::npos);
    // Row 1 is rewritten without its spans, s and customFormat attributes; its marker becomes an
    // inline string.
    EXPECT_NE(
        h.find(
            R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t xml:space="preserve">Acme</t></is></c></row>)"),
        std::string::npos)
        << h;
    // In the repeated rows the shared string "123" is written inline as the number 123. The
    // style-only cell C6 is copied as is, and "1,5" becomes 1.5.
    EXPECT_NE(
        h.find(
            R"(<row r="6"><c r="A6" t="inlineStr"><is><t xml:space="preserve">Dos</t></is></c><c r="B6"><v>123</v></c><c r="C6" s="2"/><c r="D6"><v>1.5</v></c></row>)"),
        std::string::npos)
        << h;
    // The third item has no importe, so the marker stays visible as text.
    EXPECT_NE(h.find(R"(<c r="D7" t="inlineStr"><is><t xml:space="preserve">{{importe}}</t></is></c>)"),
              std::string::npos);
    // Three items turn row 5 into rows 5 to 7, so row 9 moves down by 2 to 11. It gains
    // customHeight="1", and its shared string is filled inline, while the formula text is left
    // unchanged, hence the warning.
    EXPECT_NE(
        h.find(
            R"(<row r="11" ht="15.5" customHeight="1"><c r="A11" t="inlineStr"><is><t xml:space="preserve">Total EUR</t></is></c><c r="B11"><f>SUM(D5:D7)</f>)"),
        std::string::npos)
        << h;
    // The shared strings part is filled too, not only the cells that use it.
    EXPECT_NE(parte(res->bytes, "xl/sharedStrings.xml").find(R"(<t xml:space="preserve">Total EUR</t>)"),
              std::string::npos);
    // A sheet without markers keeps every byte, row styles included.
    EXPECT_EQ(parte(res->bytes, "xl/worksheets/sheet2.xml"), otra);
    EXPECT_EQ(res->avisos, (std::vector<std::string>{
                               "hay fórmulas debajo de filas repetidas: revisa que sus rangos sigan apuntando bien",
                               "quedaron marcadores sin valor, visibles en el libro: importe"}));
    // The calcChain part and its relationship are both removed.
    EXPECT_EQ(abrir(res->bytes).count("xl/calcChain.xml"), 0u);
    EXPECT_EQ(parte(res->bytes, "xl/_rels/workbook.xml.rels").find("calcChain"), std::string::npos);
    std::string salida = comprobar(res->bytes, "xlsx",
                                   "h = libro['Factura']\n"
                                   "print(h['A7'].value, h['B6'].value, h['A11'].value, h['B11'].value)");
    EXPECT_EQ(salida, "Tres 123 Total EUR =SUM(D5:D7)\n");
}

TEST(RellenarXlsx, ListsOfOneOrNoneAndMissingSections) {
    std::string filas = R"(<row r="2"><c r="A2" t="inlineStr"><is><t>{{#l}}{{v}}{{/l}}</t></is></c></row>)"
                        R"(<row r="3"><c r="A3" t="inlineStr"><is><t>{{#m}}x{{/m}}</t></is></c></row>)"
                        R"(<row r="4"><c r="A4"><f>1+1</f></c></row>)";
    auto uno = rellenar_xlsx(xlsx_base({{"H", hoja(filas)}}), campos(R"({"l":[{"v":"a"}]})"));
    ASSERT_TRUE(uno.ok());
    std::string h = parte(uno->bytes, "xl/worksheets/sheet1.xml");
    // One item replaces its one row, so nothing below moves and there is no formula warning.
    EXPECT_NE(h.find(R"(<row r="4"><c r="A4"><f>1+1</f></c></row>)"), std::string::npos) << h;  // offset stays 0
    EXPECT_EQ(uno->aportado.faltantes, std::vector<std::string>{"#m"});
    EXPECT_EQ(uno->avisos, std::vector<std::string>{"quedaron marcadores sin valor, visibles en el libro: #m"});
    EXPECT_EQ(uno->aportado.escritos, 1u);  // capped by the one field asked for

    auto ninguno = rellenar_xlsx(xlsx_base({{"H", hoja(filas)}}), campos(R"({"l":[],"m":[]})"));
    ASSERT_TRUE(ninguno.ok());
    h = parte(ninguno->bytes, "xl/worksheets/sheet1.xml");
    // Both section rows are removed and the formula row moves from 4 to 2, which triggers the
    // formula warning.
    EXPECT_NE(h.find(R"(<sheetData><row r="2"><c r="A2"><f>1+1</f></c></row></sheetData>)"), std::string::npos) << h;
    EXPECT_EQ(
        ninguno->avisos,
        std::vector<std::string>{"hay fórmulas debajo de filas repetidas: revisa que sus rangos sigan apuntando bien"});
    comprobar(ninguno->bytes, "xlsx");
}

TEST(RellenarXlsx, AMarkerWrittenWithNumericReferencesFillsAsItReads) {
    std::string filas = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>{{a&#241;o}}</t></is></c></row>)";
    // The marker's numeric character reference is resolved before lookup, so it matches the key
    // written with the literal character; the numeric string value is written as a number.
    auto r = rellenar_xlsx(xlsx_base({{"H", hoja(filas)}}), campos(R"({"año":"2026"})"));
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r->aportado.faltantes.empty());
    std::string h = parte(r->bytes, "xl/worksheets/sheet1.xml");
    EXPECT_NE(h.find("<v>2026</v>"), std::string::npos) << h;
    comprobar(r->bytes, "xlsx");
}
