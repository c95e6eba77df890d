/*
 * Tests injertar_hojas_xlsx, which grafts the sheets of a written workbook into a base workbook,
 * and desplazar_estilos, which shifts cell style indices. Each test builds the base and the
 * written workbook with the fixture builders and sometimes edits the part map to create odd cases:
 * a non-sequential sheetId, gaps in part numbering, a stray r prefix, a chart sheet namesake or a
 * missing workbook part. It then inspects the resulting parts, the warnings in avisos, and what
 * openpyxl reads. In these cases, a written sheet whose name differs only in case from a base
 * sheet replaces that sheet's data.
 */
#include <gtest/gtest.h>

#include "fixture_sobre.hpp"
#include "ooxml/sobre/xlsx.hpp"

using namespace zova;
using namespace zova::prueba_sobre;

namespace {

// n identical cell formats; with the default attributes each one points at index 0 of every style
// collection.
std::string xfs(int n, const std::string& attrs = R"(numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0")") {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<xf " + attrs + "/>";
    return s;
}

// A base of two sheets, Resumen (sheetId 1, sheet1.xml) and Datos (sheetId 4, sheet2.xml), seven
// cell formats and a calculation chain.
std::string base_dos_hojas() {
    // Seven cellXfs against one font, two fills and one border: the offset that grafted cell
    // styles receive is 7.
    std::string estilos = estilos_xlsx(
        R"(<fonts count="1"><font><sz val="11"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
        R"(<borders count="1"><border/></borders><cellXfs count="7">)" +
        xfs(7) + "</cellXfs>");
    // The calcChain comes with its relationship and override, so the test can see that the graft
    // drops all three.
    MapaPartes m = abrir(xlsx_base({{"Resumen", hoja(R"(<row r="1"><c r="A1"><f>1+1</f><v>2</v></c></row>)")},
                                    {"Datos", hoja(R"(<row r="1"><c r="A1"><v>9</v></c></row>)")}},
                                   estilos,
                                   {{"xl/calcChain.xml", std::string(DECLARACION_XML) + "<calcChain " + kNsS +
                                                             R"(><c r="A1" i="1"/></calcChain>)"}},
                                   rel("rIdCC", "calcChain", "calcChain.xml"),
                                   override_("xl/calcChain.xml", "spreadsheetml.calcChain+xml")));
    auto& libro = m["xl/workbook.xml"];
    // xlsx_base numbered the sheets 1 and 2; making the second sheetId 4 shows that a new sheet's
    // id follows the highest existing id (5), not the sheet count. 11 is the length of
    // sheetId="2".
    libro.replace(libro.find(R"(sheetId="2")"), 11, R"(sheetId="4")");
    return empaquetar(m);
}

// A written workbook: DATOS and Nuevo & Cía, five formats whose third is bold currency.
std::string escrito() {
    std::string estilos = estilos_xlsx(
        R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts>)"
        R"(<fonts count="2"><font><sz val="11"/></font><font><b/><sz val="11"/></font></fonts>)"
        R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
        R"(<borders count="1"><border/></borders><cellXfs count="5">)" +
        xfs(2) + R"(<xf numFmtId="164" fontId="1" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)" + xfs(2) +
        "</cellXfs>");
    // The second tab name is pre-escaped because xlsx_base pastes names into the XML unescaped.
    return xlsx_base({{"DATOS", hoja(R"(<row r="1"><c r="A1" s="2"><v>1234.5</v></c></row>)")},
                      {"Nuevo &amp; Cía", hoja(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>n</t></is></c></row>)")}},
                     estilos);
}

}  // namespace

TEST(InjertarHojas, NamesakeReplacedInPlaceOthersAddedAfterWithStylesCarried) {
    auto r = injertar_hojas_xlsx(base_dos_hojas(), escrito());
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(r->avisos.empty());
    auto m = abrir(r->bytes);
    std::string libro = m["xl/workbook.xml"];
    // DATOS replaces Datos in place, keeping the base's name, sheetId 4 and rId2. Nuevo & Cía is
    // appended after it with sheetId 5 and relationship id rIdZova3.
    EXPECT_NE(
        libro.find(
            R"(<sheet name="Datos" sheetId="4" r:id="rId2"/><sheet name="Nuevo &amp; Cía" sheetId="5" r:id="rIdZova3"/></sheets>)"),
        std::string::npos)
        << libro;
    // The cell's style 2 moves past the base's seven formats: 2 + 7 = 9.
    EXPECT_NE(m["xl/worksheets/sheet2.xml"].find(R"(<c r="A1" s="9"><v>1234.5</v></c>)"), std::string::npos);
    EXPECT_TRUE(m.count("xl/worksheets/sheet3.xml"));
    // The base chain is removed because grafting can leave it pointing at formula cells that no
    // longer exist.
    EXPECT_EQ(m.count("xl/calcChain.xml"), 0u);
    std::string estilos = m["xl/styles.xml"];
    // Every collection is appended to the base's: 7 + 5 xfs, 1 + 2 fonts, 2 + 2 fills, 1 + 1
    // borders.
    EXPECT_NE(estilos.find(R"(<cellXfs count="12">)"), std::string::npos) << estilos;
    EXPECT_NE(estilos.find(R"(<fonts count="3">)"), std::string::npos);
    EXPECT_NE(estilos.find(R"(<fills count="4">)"), std::string::npos);
    EXPECT_NE(estilos.find(R"(<borders count="2">)"), std::string::npos);
    // The written custom format 164 comes out as 264.
    EXPECT_NE(estilos.find(R"(<numFmts count="1"><numFmt numFmtId="264" formatCode="#,##0.00"/></numFmts><fonts)"),
              std::string::npos);
    // The bold currency format has its references moved too: font 1 + 1 base font = 2, fill 0 + 2
    // = 2, border 0 + 1 = 1.
    EXPECT_NE(estilos.find(R"(<xf numFmtId="264" fontId="2" fillId="2" borderId="1" xfId="0" applyNumberFormat="1"/>)"),
              std::string::npos)
        << estilos;
    std::string salida = comprobar(r->bytes, "xlsx",
                                   "c = libro['Datos']['A1']\n"
                                   "print(libro.sheetnames, c.value, c.font.b, c.number_format)");
    EXPECT_EQ(salida, "['Resumen', 'Datos', 'Nuevo & Cía'] 1234.5 True #,##0.00\n");
}

TEST(InjertarHojas, NumberingGapsTheRelationshipNamespaceAndMissingWorkbooks) {
    MapaPartes m = abrir(xlsx_base({{"A", hoja("")}, {"B", hoja("")}}));
    // Moving sheet2.xml to sheet3.xml leaves a gap in the numbering; 10 is the length of
    // "sheet2.xml" in the rels and content types.
    m["xl/worksheets/sheet3.xml"] = m["xl/worksheets/sheet2.xml"];
    m.erase("xl/worksheets/sheet2.xml");
    for (auto* parte : {"xl/_rels/workbook.xml.rels", "[Content_Types].xml"}) {
        auto& t = m[parte];
        t.replace(t.find("sheet2.xml"), 10, "sheet3.xml");
    }
    auto& libro = m["xl/workbook.xml"];
    // Removes the root's r declaration, leading space included (hence size + 1), and binds r to
    // another URI on the first sheet element only.
    libro.replace(libro.find(" " + kNsR), kNsR.size() + 1, "");
    libro.replace(libro.find(R"(r:id="rId1")"), 11, R"(xmlns:r="urn:x" r:id="rId1")");  // an r prefix elsewhere only
    auto r = injertar_hojas_xlsx(empaquetar(m), xlsx_base({{"C", hoja("")}}));
    ASSERT_TRUE(r.ok()) << r.error();
    auto hecho = abrir(r->bytes);
    // The new part is numbered after the highest existing one (3), not placed in the gap.
    EXPECT_TRUE(hecho.count("xl/worksheets/sheet4.xml"));
    // The result's root must declare r with the relationships namespace itself, instead of relying
    // on the local binding.
    EXPECT_TRUE(hecho["xl/workbook.xml"].find(std::string(
                    "<workbook xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"")) !=
                std::string::npos)
        << hecho["xl/workbook.xml"];

    MapaPartes sin_libro = abrir(xlsx_base({{"A", hoja("")}}));
    sin_libro.erase("xl/workbook.xml");
    auto escrito_bytes = xlsx_base({{"C", hoja("")}});
    // With no workbook part in the base there is nothing to graft into, so the result is the
    // written workbook byte for byte.
    auto igual = injertar_hojas_xlsx(empaquetar(sin_libro), escrito_bytes);
    ASSERT_TRUE(igual.ok());
    EXPECT_EQ(igual->bytes, escrito_bytes);
}

TEST(InjertarHojas, ANamesakeThatIsNotAWorksheetGetsADataSheetAndAWarning) {
    MapaPartes m = abrir(xlsx_base({{"Grafico", hoja("")}}));
    // The namesake's relationship points at a chart sheet.
    m["xl/chartsheets/sheet1.xml"] = std::string(DECLARACION_XML) + "<chartsheet " + kNsS + "/>";
    // The sheet's part moves to chartsheets; 21 and 13 are the lengths of "worksheets/sheet1.xml"
    // and "worksheet+xml".
    m.erase("xl/worksheets/sheet1.xml");
    for (auto* parte : {"xl/_rels/workbook.xml.rels", "[Content_Types].xml"}) {
        auto& t = m[parte];
        t.replace(t.find("worksheets/sheet1.xml"), 21, "chartsheets/sheet1.xml");
    }
    auto& tipos = m["[Content_Types].xml"];
    tipos.replace(tipos.find("worksheet+xml"), 13, "chartsheet+xml");
    // "grafico" matches "Grafico" ignoring case, but the target has no cells, so the data goes to
    // a new sheet named with a " (datos)" suffix and a warning is added.
    auto r = injertar_hojas_xlsx(empaquetar(m),
                                 xlsx_base({{"grafico", hoja(R"(<row r="1"><c r="A1"><v>3</v></c></row>)")}}));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->avisos,
              std::vector<std::string>{
                  "la hoja «Grafico» de la base no tiene celdas que sustituir: los datos van en «Grafico (datos)»"});
    EXPECT_NE(abrir(r->bytes)["xl/workbook.xml"].find(R"x(name="Grafico (datos)")x"), std::string::npos);
}

TEST(InjertarHojas, StyleShiftReadsUnparsableValuesAsZero) {
    // Only the exact s attribute is shifted: "+3" parses as 3 and becomes 10, "x" reads as 0 and
    // becomes 7, and cs is left alone.
    EXPECT_EQ(desplazar_estilos(R"(<c s="2"/><c s="+3"/><c s="x"/><c cs="1"/>)", 7),
              R"(<c s="9"/><c s="10"/><c s="7"/><c cs="1"/>)");
    EXPECT_EQ(desplazar_estilos(R"(<c s="2"/>)", 0), R"(<c s="2"/>)");
}
