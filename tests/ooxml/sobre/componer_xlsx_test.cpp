/*
 * Tests grafting a spreadsheet made by escribir_xlsx onto an Excel template through componer_xlsx.
 * A template sheet whose name matches a generated sheet, ignoring case, is refilled below its
 * sample header and reuses the sample's styles. Generated sheets without a match are appended
 * after the template's sheets and take its page settings. The writer's cell formats are merged
 * into the template's styles, so their indices shift by the template's count. The helpers
 * analizar_muestra, mover_formula and posicion_celda are also checked alone, and results are read
 * by string search and by a Python script passed to comprobar.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "comun/base.hpp"
#include "fixture_sobre.hpp"
#include "ooxml/especificacion.hpp"
#include "ooxml/sobre/xlsx.hpp"
#include "ooxml/xlsx.hpp"

using namespace zova;
using namespace zova::prueba_sobre;

namespace {

// Template styles: 3 fonts, 2 fills, 1 border, 4 cell formats (2 header, 3 body).
const std::string kEstilosPlantilla = estilos_xlsx(
    R"(<fonts count="3"><font><sz val="11"/></font><font><b/><sz val="12"/></font><font><i/><sz val="10"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border/></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/><xf numFmtId="0" fontId="2" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)");

// VENTAS: a title in rows 1-2, the header at row 4 from column B, two sample rows.
const std::string kVentas = hoja(
    R"(<row r="1"><c r="B1" t="inlineStr"><is><t>Informe de ventas</t></is></c></row>)"
    R"(<row r="2"><c r="B2" t="inlineStr"><is><t>Acme</t></is></c></row>)"
    R"(<row r="4"><c r="B4" s="2" t="inlineStr"><is><t>Mes</t></is></c><c r="C4" s="2" t="inlineStr"><is><t>Importe</t></is></c></row>)"
    R"(<row r="5"><c r="B5" s="3"><v>1</v></c><c r="C5" s="3"><v>2</v></c></row>)"
    R"(<row r="6"><c r="B6" s="1"><v>3</v></c></row>)",
    R"(<dimension ref="B1:C6"/>)",
    R"(<pageMargins left="0.5" right="0.5" top="1" bottom="1" header="0.3" footer="0.3"/><pageSetup orientation="landscape" r:id="rIdImp"/>)");

// Builds a plain workbook with the writer alone; formulas lists the cells, in Sheet!Cell form,
// whose text is written as a formula. If writing fails, the current test fails and empty bytes are
// returned.
std::string plano(const std::vector<Hoja>& hojas, std::vector<std::string> formulas = {}) {
    XlsxSpec s;
    s.hojas = hojas;
    s.formulas = std::move(formulas);
    auto d = escribir_xlsx(s);
    EXPECT_TRUE(d.ok());
    return d.ok() ? d->bytes : std::string();
}

}  // namespace

TEST(ComponerXlsx, NamesakeFilledAfterTheSampleOthersGraftedWithThePageSettings) {
    // The template sheet VENTAS matches the generated "Ventas" despite the case; Notas has no
    // counterpart and must come through untouched.
    auto plantilla = xlsx_base({{"VENTAS", kVentas}, {"Notas", hoja(R"(<row r="1"><c r="A1"><v>7</v></c></row>)")}},
                               kEstilosPlantilla);
    // A header plus three rows; Total is the fourth row, so its formula sits at B4 in the writer's
    // own layout, which is why "Ventas!B4" is passed.
    Hoja ventas{"Ventas",
                {{"Mes", "Importe"}, {"Enero", "1.234,50 €"}, {"Febrero", "10"}, {"Total", "=SUMA(B2:B3)"}},
                true,
                {}};
    Hoja extra{"Extra", {{"a"}}, false, {}};
    auto libro = plano({ventas, extra}, {"Ventas!B4"});
    auto r = componer_xlsx(plantilla, libro);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->avisos.empty()) << r->avisos[0];
    auto m = abrir(r->bytes);
    std::string h = m["xl/worksheets/sheet1.xml"];
    // The template's dimension element is dropped rather than left stating the old B1:C6 range.
    EXPECT_EQ(h.find("<dimension"), std::string::npos);
    EXPECT_NE(h.find("Informe de ventas"), std::string::npos);
    // The header keeps the template's start at B4 and its style 2.
    EXPECT_NE(h.find(R"(<row r="4"><c r="B4" s="2" t="inlineStr">)"), std::string::npos) << h;
    EXPECT_NE(h.find(R"(<row r="6"><c r="B6" s="1")"), std::string::npos) << h;  // samples alternate 3, 1, 3...
    // Three data rows after the row-4 header fill rows 5, 6 and 7, cycling through the sample's
    // body styles.
    EXPECT_NE(h.find(R"(<row r="7"><c r="B7" s="3")"), std::string::npos) << h;
    EXPECT_NE(h.find(R"(<c r="C5" s="9"><v>1234.5</v>)"), std::string::npos)
        << h;  // derived: sample 3 with 264, after 4 + 5
    // =SUMA(B2:B3) moves one column right and three rows down, because the sample starts at B4
    // instead of A1, and SUMA becomes SUM, giving SUM(C5:C6).
    EXPECT_NE(h.find("<f>SUM(C5:C6)</f>"), std::string::npos) << h;
    EXPECT_EQ(m["xl/worksheets/sheet2.xml"], hoja(R"(<row r="1"><c r="A1"><v>7</v></c></row>)"));  // untouched
    // The extra sheet comes last, with the template's page settings but not its printer relationship.
    std::string libro_xml = m["xl/workbook.xml"];
    // Extra is the third sheet, so it gets sheetId 3 and the relationship id rIdZova3.
    EXPECT_NE(libro_xml.find(R"(<sheet name="Extra" sheetId="3" r:id="rIdZova3"/></sheets>)"), std::string::npos)
        << libro_xml;
    std::string ex = m["xl/worksheets/sheet3.xml"];
    EXPECT_NE(ex.find(R"(<pageSetup orientation="landscape"/>)"), std::string::npos) << ex;
    // B4 is bold through style 2 and font 1, B5 is italic through style 3 and font 2, "1.234,50 €"
    // becomes 1234.5, and C7 holds the moved formula.
    std::string salida =
        comprobar(r->bytes, "xlsx",
                  "v = libro['VENTAS']\n"
                  "print(v['C5'].value, v['C5'].number_format, v['B4'].font.b, v['B5'].font.i, v['C7'].value)");
    EXPECT_EQ(salida, "1234.5 #,##0.00 True True =SUM(C5:C6)\n");
}

TEST(ComponerXlsx, BlockedSheetsGoToADataSheetAndSamplelessOnesStartAtA1) {
    // A table relationship on sheet1 stops the Datos sheet from being replaced.
    MapaPartes extra{{"xl/worksheets/_rels/sheet1.xml.rels", rels(rel("rIdT", "table", "../tables/table1.xml"))},
                     {"xl/tables/table1.xml",
                      std::string(DECLARACION_XML) + "<table " + kNsS + R"( id="1" name="T" ref="A1:B2"/>)"}};
    auto plantilla =
        xlsx_base({{"Datos", hoja("")}, {"Resumen", hoja(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")}},
                  kEstilosPlantilla, extra, "", override_("xl/tables/table1.xml", "spreadsheetml.table+xml"));
    // "datos" matches Datos ignoring case; the template's Resumen has a single row, which is too
    // little to serve as a sample.
    auto libro = plano({Hoja{"datos", {{"x", "1"}}, false, {}}, Hoja{"Resumen", {{"y"}}, true, {}}});
    auto r = componer_xlsx(plantilla, libro);
    ASSERT_TRUE(r.ok()) << r.error();
    // Warnings come in sheet order: the blocked Datos first, then the sampleless Resumen.
    EXPECT_EQ(
        r->avisos,
        (std::vector<std::string>{
            "la hoja «Datos» de la plantilla no se sustituye porque tiene tablas: los datos van en «Datos (datos)»",
            "la hoja «Resumen» no traía muestra: los datos van desde A1 con el estilo de la IA"}));
    auto m = abrir(r->bytes);
    // The blocked sheet stays byte for byte as it was.
    EXPECT_EQ(m["xl/worksheets/sheet1.xml"], hoja(""));
    EXPECT_NE(m["xl/workbook.xml"].find(R"x(name="Datos (datos)")x"), std::string::npos);
    // The writer's header format 1 lands after the template's four.
    EXPECT_NE(m["xl/worksheets/sheet2.xml"].find(R"(<c r="A1" s="5")"), std::string::npos)
        << m["xl/worksheets/sheet2.xml"];
    // The merged styles part still has a fonts collection with a count.
    std::string estilos = m["xl/styles.xml"];
    EXPECT_NE(estilos.find(R"(<fonts count=")"), std::string::npos);
    // Resumen's A1 header is bold even though no template sample styled it.
    comprobar(r->bytes, "xlsx", "assert libro['Resumen']['A1'].font.b, libro['Resumen']['A1'].font");

    EXPECT_EQ(componer_xlsx(xlsx_base({{"A", hoja("")}}, ""), libro).ok(), true);  // empty styles text still reads
    // Removing styles.xml outright, unlike leaving it empty, makes composition fail.
    MapaPartes sin_estilos = abrir(xlsx_base({{"A", hoja("")}}));
    sin_estilos.erase("xl/styles.xml");
    EXPECT_EQ(componer_xlsx(empaquetar(sin_estilos), libro).error(), "la plantilla no tiene estilos");
}

TEST(ComponerXlsx, SampleAnalysisAndFormulaMoves) {
    auto mu = analizar_muestra(kVentas);
    ASSERT_TRUE(mu.has_value());
    // The header row is 1-based (row 4), while the start column is 0-based (B is 1).
    EXPECT_EQ(mu->fila_encabezado, 4u);
    EXPECT_EQ(mu->columna_inicio, 1u);
    EXPECT_EQ(mu->estilo_encabezado, "2");
    // Body styles are listed in the order of the sample rows 5 and 6, which is the order they
    // cycle in.
    EXPECT_EQ(mu->estilos_cuerpo, (std::vector<std::string>{"3", "1"}));
    // A single row with no body row below it gives no sample.
    EXPECT_EQ(analizar_muestra(hoja(R"(<row r="1"><c r="A1"><v>1</v></c></row>)")), std::nullopt);
    // A row without an r attribute is not analysed.
    EXPECT_EQ(analizar_muestra(hoja(R"(<row><c r="A1"><v>1</v></c><c r="B1"><v>1</v></c></row>)")), std::nullopt);

    // mover_formula(f, 1, 3) adds one to columns and three to rows: A2 becomes B5, $A$2 becomes
    // $B$5 with its dollars kept, and AB10 becomes AC13. A reference on another sheet, text in
    // quotes and the digits in LOG10 stay as they are.
    const std::vector<std::pair<std::string, std::string>> casos = {
        {"SUM(A2:A9)", "SUM(B5:B12)"},  {"$A$2*2", "$B$5*2"},
        {"Hoja1!A2+A2", "Hoja1!A2+B5"}, {"\"A1\"&LOG10(A1)", "\"A1\"&LOG10(B4)"},
        {"AB10+1", "AC13+1"},
    };
    for (auto& [f, esperado] : casos) EXPECT_EQ(mover_formula(f, 1, 3), esperado) << f;
    // AA is column 26 counted from zero; the row stays 1-based.
    EXPECT_EQ(posicion_celda("AA10"), (std::pair<std::uint32_t, std::uint32_t>{26, 10}));
    // Text with no column letters is not a cell.
    EXPECT_EQ(posicion_celda("10"), std::nullopt);
}

TEST(ComponerXlsx, ASampleDateStyleGoesOnlyToDates) {
    // Formats: 0 plain, 1 bold header, 2 the sample's date (built-in 14), 3 a custom date code.
    const std::string estilos = estilos_xlsx(
        R"(<numFmts count="1"><numFmt numFmtId="170" formatCode="dd&quot;/&quot;mm&quot;/&quot;yyyy"/></numFmts>)"
        R"(<fonts count="2"><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
        R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
        R"(<borders count="1"><border/></borders>)"
        R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
        R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
        R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>)"
        R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)"
        R"(<xf numFmtId="170" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs>)");
    // The sample's date column uses style 2 in row 2 and style 3 in row 3; the amounts in column B
    // use the default style.
    const std::string muestra = hoja(
        R"(<row r="1"><c r="A1" s="1" t="inlineStr"><is><t>Fecha</t></is></c><c r="B1" s="1" t="inlineStr"><is><t>Importe</t></is></c></row>)"
        R"(<row r="2"><c r="A2" s="2"><v>46000</v></c><c r="B2"><v>1</v></c></row>)"
        R"(<row r="3"><c r="A3" s="3"><v>46001</v></c><c r="B3"><v>2</v></c></row>)");
    // Row 3's amount is a formula, and the note column has no sample cell, so neither should take
    // a date style.
    Hoja datos{"Datos",
               {{"Fecha", "Importe", "Nota"}, {"31/12/2026", "120", "uno"}, {"1/1/2027", "=SUMA(B2:B2)", "dos"}},
               true,
               {}};
    auto r = componer_xlsx(xlsx_base({{"Datos", muestra}}, estilos), plano({datos}, {"Datos!B3"}));
    ASSERT_TRUE(r.ok()) << r.error();
    std::string salida =
        comprobar(r->bytes, "xlsx",
                  "h = libro['Datos']\n"
                  "print(h['A2'].is_date, h['B2'].is_date, h['B2'].value, h['C2'].is_date, h['A3'].is_date,"
                  " h['B3'].is_date, h['A3'].number_format)");
    // Column A dates take their row's sample date style, so row 3 shows custom format 170; B and C
    // cells, the formula included, stay non-dates and 120 stays a number.
    EXPECT_EQ(salida, "True False 120 False True False dd\"/\"mm\"/\"yyyy\n");
}

TEST(ComponerXlsx, ATemplateWithEmptySelfClosingCollectionsGetsTheFormatsItsCellsUse) {
    // openpyxl writes an empty list of number formats as <numFmts count="0"/>.
    char carpeta[] = "/tmp/zova-plantilla-XXXXXX";
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template path is a writable
    // char array.
    ASSERT_NE(mkdtemp(carpeta), nullptr);
    const std::string ruta = std::string(carpeta) + "/plantilla.xlsx";
    // Builds a template with openpyxl whose header is row 3 with two sample rows beneath, plus a
    // second sheet; stderr is merged into the captured output for the failure message.
    auto [st, out] = correr("/usr/bin/python3 -c " +
                            comillas("import openpyxl\nfrom openpyxl.styles import Font\n"
                                     "wb = openpyxl.Workbook()\nws = wb.active\nws.title = 'Ventas'\n"
                                     "ws['A1'] = 'Informe'\nws.append([])\n"
                                     "ws.append(['Mes', 'Importe', 'Fecha', 'Margen'])\n"
                                     "for c in ws[3]: c.font = Font(bold=True)\n"
                                     "ws.append(['x', 1, 2, 3])\nws.append(['y', 4, 5, 6])\n"
                                     "wb.create_sheet('Notas')['A1'] = 'n'\nwb.save('" +
                                     ruta + "')") +
                            " 2>&1");
    ASSERT_EQ(st, 0) << out;
    std::ifstream f(ruta, std::ios::binary);
    const std::string plantilla((std::istreambuf_iterator<char>(f)), {});
    // The folder is removed as soon as the bytes are read, before any assertion can return early.
    std::filesystem::remove_all(carpeta);
    // This confirms the precondition; without the self-closed empty numFmts the test would not
    // cover its case.
    ASSERT_NE(parte(plantilla, "xl/styles.xml").find(R"(<numFmts count="0"/>)"), std::string::npos);

    XlsxSpec s;
    // es_CO reads dots as thousands separators and commas as decimal marks, so "$ 1.234.567,50"
    // gives 1234567.5 and "12,5 %" gives 0.125.
    s.region = "es_CO";
    // The template goes in base64 inside the spec, so escribir_xlsx does the composition itself.
    s.plantilla_b64 = base64_codificar(plantilla);
    s.hojas = {Hoja{"Ventas",
                    {{"Mes", "Importe", "Fecha", "Margen"},
                     {"Enero", "$ 1.234.567,50", "15/03/2026", "12,5 %"},
                     {"Febrero", "$ 10", "1/4/2026", "3 %"}},
                    true,
                    {}},
               Hoja{"Otra", {{"$ 2,5", "31/12/2026", "50 %"}}, false, {}}};
    auto d = escribir_xlsx(s);
    ASSERT_TRUE(d.ok()) << d.error();
    // Composition reports no preservation problems and no warnings.
    EXPECT_TRUE(d->conservado.problemas.empty()) << d->conservado.problemas[0];
    EXPECT_EQ(d->avisos, std::vector<std::string>{});
    // With the header at row 3, Ventas data starts at row 4; date cells print as 'fecha' with
    // their format.
    std::string salida = comprobar(d->bytes, "xlsx",
                                   "for h, celdas in (('Ventas', ('B4', 'C4', 'D4', 'B5')), ('Otra', ('A1', 'B1', "
                                   "'C1'))):\n"
                                   "    print([(libro[h][c].value if not libro[h][c].is_date else 'fecha', "
                                   "libro[h][c].number_format) for c in celdas])");
    EXPECT_EQ(salida,
              "[(1234567.5, '#,##0.00'), ('fecha', 'mm-dd-yy'), (0.125, '0.00%'), (10, '#,##0.00')]\n"
              "[(2.5, '#,##0.00'), ('fecha', 'mm-dd-yy'), (0.5, '0.00%')]\n");
}
