/*
 * Tests the xlsx writer by building an XlsxSpec of sheets, declared formula cells and optionally a
 * template, then writing it with escribir_xlsx_con or escribir_xlsx. Each test unpacks the package
 * with leer_paquete_ooxml and compares the text of parts such as the worksheets, workbook.xml, its
 * relationships and styles.xml, along with the warnings (avisos) and the template report
 * (conservado). The helpers below fix the region kCol and write without composition, so most tests
 * can compare exact cell XML. When python3 with openpyxl is present, some tests also load the
 * workbook there and check what a real reader sees; otherwise those checks are skipped. The free
 * functions nombres_de_hojas, letras_columna and es_formula are also tested directly.
 */
#include <gtest/gtest.h>

#include "comun/base.hpp"
#include "comun/paquete.hpp"
#include "lectores_externos.hpp"
#include "ooxml/xlsx.hpp"

using namespace zova;
using namespace zova::prueba;

namespace {

// Under this region the tests read ',' as the decimal mark, '.' as the thousands separator and
// dates as day first: "$ 1.234,50" becomes 1234.5 and "01/02/2026" becomes 1 February 2026.
const Region kCol{',', '.', true};

// A failed write records a non-fatal failure with the error text and returns an empty
// DocumentoFabricado, so the calling test keeps running and fails on its own checks.
DocumentoFabricado escribir(const XlsxSpec& s, const std::optional<std::string>& plantilla = std::nullopt) {
    auto r = escribir_xlsx_con(s, kCol, plantilla, sin_composicion());
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : DocumentoFabricado{};
}

// Maps each part path to its text; the result is dereferenced unchecked, so this is only given
// bytes the writer produced.
MapaPartes abrir(const std::string& bytes) { return *leer_paquete_ooxml(bytes); }

// With encabezado set, row 1 is treated as a header: it gets style 1, stays text and is frozen.
Hoja hoja(std::string nombre, std::vector<std::vector<std::string>> filas, bool encabezado = false) {
    Hoja h;
    h.nombre = std::move(nombre);
    h.filas = std::move(filas);
    h.encabezado = encabezado;
    return h;
}

// operator[] on the map yields an empty string if the first worksheet part is absent.
std::string hoja1(const XlsxSpec& s) { return abrir(escribir(s).bytes)["xl/worksheets/sheet1.xml"]; }

// The XML of one cell in sheet 1.
std::string celda(const std::string& texto, bool encabezado = false, std::vector<std::string> formulas = {}) {
    XlsxSpec s;
    s.hojas = {hoja("H", {{texto}}, encabezado)};
    s.formulas = std::move(formulas);
    auto x = hoja1(s);
    // The substring runs from the first cell to the end of the first row; with a one-cell sheet
    // that is exactly the XML of A1.
    auto a = x.find("<c ");
    return x.substr(a, x.find("</row>") - a);
}

}  // namespace

// The sheet name "Informe: Q1" loses its colon to become "Informe Q1". The two declared
// references, one using the original name and one quoted with the cleaned name, both reach D2 and
// D3, so 2 are requested and 2 written. E3 "=1+1" and A4 are not declared, so openpyxl reads them
// as strings.
TEST(EscribirXlsx, OpenpyxlLeeTiposFormatosYFormulas) {
    XlsxSpec s;
    s.formulas = {"Informe: Q1!D2", "'Informe Q1'!D3"};
    s.hojas = {hoja("Informe: Q1",
                    {{"Producto", "Precio", "Margen", "Total", "Fecha"},
                     {"Café & té", "$ 1.234,50", "12,5 %", "=SUMA(B2:B3)", "31/12/2026"},
                     {"Pan", "3,5", "(10)", "=SI(B3>0;B3*1,5;0)", "=1+1"},
                     {"=HYPERLINK(\"http://x\")", "", "2025", "texto", "01/02/2026"}},
                    true),
               hoja("Resumen", {{"a"}})};
    auto d = escribir(s);
    EXPECT_TRUE(d.avisos.empty());
    EXPECT_EQ(d.aportado.pedidos, 2u);
    EXPECT_EQ(d.aportado.escritos, 2u);
    paquete_valido(d.bytes, "xlsx");
    // The package checks above still run when openpyxl is missing; only the reader comparison is
    // skipped.
    if (!hay_python("openpyxl")) GTEST_SKIP() << "sin python3-openpyxl";
    auto r = python_sobre(d.bytes, "xlsx", R"PY(
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
print(wb.sheetnames)
ws = wb.worksheets[0]
print(ws.freeze_panes)
for fila in ws.iter_rows():
    print([(c.value if not hasattr(c.value, 'isoformat') else c.value.isoformat(), c.data_type, c.number_format) for c in fila])
print(ws['A1'].font.b, ws['A1'].fill.fgColor.rgb)
)PY");
    ASSERT_EQ(r.estado, 0) << r.texto;
    // Each expected fragment only has to appear somewhere in the printed output. "(10)" reads as
    // -10, "12,5 %" as 0.125 with 0.00%, and the header gives the pane at A2 plus a bold, filled
    // A1.
    for (const char* esperado : {"['Informe Q1', 'Resumen']", "A2", "('Producto', 's', 'General')",
                                 "('Café & té', 's', 'General'), (1234.5, 'n', '#,##0.00'), (0.125, 'n', '0.00%'), "
                                 "('=SUM(B2:B3)', 'f', 'General'), ('2026-12-31T00:00:00', 'd', 'mm-dd-yy')",
                                 "(3.5, 'n', 'General'), (-10, 'n', 'General'), ('=IF(B3>0,B3*1.5,0)', 'f', "
                                 "'General'), ('=1+1', 's', 'General')",
                                 "('=HYPERLINK(\"http://x\")', 's', 'General'), ('', 's', 'General'), (2025, 'n', "
                                 "'General'), ('texto', 's', 'General'), ('2026-02-01T00:00:00', 'd', 'mm-dd-yy')",
                                 "True FF1F3864"})
        EXPECT_NE(r.texto.find(esperado), std::string::npos) << esperado << "\n" << r.texto;
}

TEST(EscribirXlsx, SoloLasCeldasDeclaradasSonFormulas) {
    // Undeclared text that starts with "=" is text, whatever it looks like.
    EXPECT_EQ(celda("=SUMA(A1:A2)"),
              R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">=SUMA(A1:A2)</t></is></c>)");
    // An apostrophe in text is escaped as &apos;, and the cell stays an inline string because
    // nothing declares it.
    EXPECT_EQ(celda("=cmd|' /C calc'!A0"),
              R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">=cmd|&apos; /C calc&apos;!A0</t></is></c>)");
    struct Caso {
        std::string texto, xml;
    };
    // All of these are declared through "h!a1" while the sheet is called "H", so sheet and cell
    // matching ignores case. Leading blanks are skipped, "==" leaves "1+1", and a lone "=" stays
    // text. ";" becomes ",", Spanish or lower-case function names become upper-case English names,
    // and sheet references are kept.
    std::vector<Caso> casos = {
        {"  =SUMA(A1:A2)", R"(<c r="A1"><f>SUM(A1:A2)</f></c>)"},
        {"==1+1", R"(<c r="A1"><f>1+1</f></c>)"},
        {"=", R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">=</t></is></c>)"},
        {"=SI(A2=\"a;b\";1;2)", R"(<c r="A1"><f>IF(A2=&quot;a;b&quot;,1,2)</f></c>)"},
        {"=suma(A1:A3)", R"(<c r="A1"><f>SUM(A1:A3)</f></c>)"},
        {"=vlookup(A1;B:C;2;0)", R"(<c r="A1"><f>VLOOKUP(A1,B:C,2,0)</f></c>)"},
        {"=AÑO(HOY())", R"(<c r="A1"><f>YEAR(TODAY())</f></c>)"},
        {"=Hoja2!A1*2", R"(<c r="A1"><f>Hoja2!A1*2</f></c>)"},
    };
    for (const auto& c : casos) EXPECT_EQ(celda(c.texto, false, {"h!a1"}), c.xml) << c.texto;
    // A declared formula in a header row keeps the header style s="1".
    EXPECT_EQ(celda("=SUMA(A1:A2)", true, {"H!A1"}), R"(<c r="A1" s="1"><f>SUM(A1:A2)</f></c>)");
}

// The function name appears twice, so two identical warnings are produced, one per occurrence. The
// cell keeps its original text as an inline string.
TEST(EscribirXlsx, FuncionDesconocidaQuedaTextoConUnAvisoPorNombre) {
    XlsxSpec s;
    s.hojas = {hoja("H", {{"x", "=FOO(1)+FOO(2)"}})};
    s.formulas = {"H!B1"};
    auto d = escribir(s);
    EXPECT_EQ(d.avisos, (std::vector<std::string>{"B1: no se reconoce la función «FOO», la celda quedó como texto",
                                                  "B1: no se reconoce la función «FOO», la celda quedó como texto"}));
    EXPECT_NE(abrir(d.bytes)["xl/worksheets/sheet1.xml"].find(
                  R"(<c r="B1" t="inlineStr"><is><t xml:space="preserve">=FOO(1)+FOO(2)</t></is></c>)"),
              std::string::npos);
}

TEST(EscribirXlsx, UnaComaEntreCifrasQueQuedaComoSeparadorSeAvisa) {
    // A comma is a decimal mark only in a formula that separates its arguments with ";". Where it
    // stays between two digits, the agent is told which cell to look at.
    const std::string aviso =
        ": la coma de «{}» quedó como separador de argumentos (la fórmula no usa «;»); si es "
        "un decimal, escríbelo con punto";
    struct Caso {
        std::string texto, formula;
        std::optional<std::string> coma;
    };
    // Without ";", "1,5" stays two arguments and is reported. With ";", the comma becomes a
    // decimal point and nothing is reported. "A1,5" is reported as "1,5" because the digit before
    // the comma comes from the reference. A comma followed by a space, or inside a string or a
    // quoted sheet name, is not reported.
    std::vector<Caso> casos = {
        {"=B1*1,5", "B1*1,5", "1,5"},
        {"=SI(B1>0;B1*1,5;0)", "IF(B1&gt;0,B1*1.5,0)", std::nullopt},
        {"=REDONDEAR(B1*12,75, 2)", "ROUND(B1*12,75, 2)", "12,75"},
        {"=SUMA(A1,5)", "SUM(A1,5)", "1,5"},
        {"=REDONDEAR(B1, 2)", "ROUND(B1, 2)", std::nullopt},
        {"=CONCATENAR(\"1,5\", B1)", "CONCATENATE(&quot;1,5&quot;, B1)", std::nullopt},
        {"='Hoja 1,5'!A1*2", "&apos;Hoja 1,5&apos;!A1*2", std::nullopt},
    };
    for (const auto& c : casos) {
        XlsxSpec s;
        s.hojas = {hoja("H", {{"x", "1", c.texto}})};
        s.formulas = {"H!C1"};
        auto d = escribir(s);
        EXPECT_NE(abrir(d.bytes)["xl/worksheets/sheet1.xml"].find("<c r=\"C1\"><f>" + c.formula + "</f></c>"),
                  std::string::npos)
            << c.texto;
        std::vector<std::string> esperados;
        // Builds the expected warning by putting the comma fragment in place of "{}" and prefixing
        // the cell C1; no fragment means no warning at all.
        if (c.coma) esperados.push_back("C1" + std::string(aviso).replace(aviso.find("{}"), 2, *c.coma));
        EXPECT_EQ(d.avisos, esperados) << c.texto;
    }
}

TEST(EscribirXlsx, LaReferenciaDeclaradaSigueALaHojaRenombrada) {
    XlsxSpec s;
    // "Cobro" and "cobro" differ only in case, so they count as a clash.
    s.hojas = {hoja("Cobro", {{"1"}}), hoja("cobro", {{"=1+2"}}), hoja("Cobro/Total", {{"=2+2"}})};
    // The second sheet becomes "cobro 2", the third "CobroTotal": both names reach the cell.
    s.formulas = {"COBRO 2!A1", "Cobro/Total!A1"};
    // "COBRO 2!A1" reaches sheet 2 through its new name, ignoring case, and "Cobro/Total!A1"
    // reaches sheet 3 through its original name.
    auto m = abrir(escribir(s).bytes);
    EXPECT_NE(m["xl/worksheets/sheet2.xml"].find("<f>1+2</f>"), std::string::npos);
    EXPECT_NE(m["xl/worksheets/sheet3.xml"].find("<f>2+2</f>"), std::string::npos);
    // The renamed sheet keeps its position: sheetId 2 and relationship rId2.
    EXPECT_NE(m["xl/workbook.xml"].find(R"(<sheet name="cobro 2" sheetId="2" r:id="rId2"/>)"), std::string::npos);
}

TEST(EscribirXlsx, TiposDeCelda) {
    struct Caso {
        std::string texto, xml;
    };
    // Style 2 is an amount, style 3 a percentage and style 4 a date; plain numbers get no style.
    // 31/12/2026 becomes serial 46387. "45 %" is stored as 0.45, and "COP 1.000.000" as an amount
    // of 1000000.
    std::vector<Caso> casos = {
        {"45 %", R"(<c r="A1" s="3"><v>0.45</v></c>)"},
        {"$ 1.234,50", R"(<c r="A1" s="2"><v>1234.5</v></c>)"},
        {"COP 1.000.000", R"(<c r="A1" s="2"><v>1000000</v></c>)"},
        {"31/12/2026", R"(<c r="A1" s="4"><v>46387</v></c>)"},
        {"0,15", R"(<c r="A1"><v>0.15</v></c>)"},
        {"3", R"(<c r="A1"><v>3</v></c>)"},
        {"", R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve"></t></is></c>)"},
        {"a<b", R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">a&lt;b</t></is></c>)"},
    };
    for (const auto& c : casos) EXPECT_EQ(celda(c.texto), c.xml) << c.texto;
    // Header rows are not typed: "2025" stays text there, with only the header style.
    EXPECT_EQ(celda("2025", true), R"(<c r="A1" s="1" t="inlineStr"><is><t xml:space="preserve">2025</t></is></c>)");
}

TEST(EscribirXlsx, NombresDeHoja) {
    auto nombres = [](std::vector<std::string> ns) {
        std::vector<Hoja> hs;
        for (auto& n : ns) hs.push_back(hoja(n, {}));
        return nombres_de_hojas(hs);
    };
    // Characters not allowed in sheet names (":", "/", "*", "?") are removed, and names are cut to
    // 31 characters.
    EXPECT_EQ(nombres({"Informe: Q1/Q2"}), (std::vector<std::string>{"Informe Q1Q2"}));
    EXPECT_EQ(nombres({std::string(40, 'n')}), (std::vector<std::string>{std::string(31, 'n')}));
    // Names left empty become "Hoja1", and clashes add " 2". The third one then clashes with both
    // "Hoja1" and "Hoja1 2" and becomes "Hoja1 2 3".
    EXPECT_EQ(nombres({"*?:", "", "  "}), (std::vector<std::string>{"Hoja1", "Hoja1 2", "Hoja1 2 3"}));
    // Duplicates are found ignoring case; the first spelling wins and later ones get " 2".
    EXPECT_EQ(nombres({"Datos", "DATOS", "Ventas", "Ventas"}),
              (std::vector<std::string>{"Datos", "DATOS 2", "Ventas", "Ventas 2"}));
    std::string enes;
    for (int i = 0; i < 40; ++i) enes += "ñ";
    EXPECT_EQ(nombres({enes}), (std::vector<std::string>{enes.substr(0, 62)}));  // 31 characters, 62 bytes
    // Adding the suffix to a 31-character name cuts the base to 28: 28 X plus " 2" makes 30
    // characters.
    EXPECT_EQ(nombres({std::string(31, 'x'), std::string(31, 'X')}),
              (std::vector<std::string>{std::string(31, 'x'), std::string(28, 'X') + " 2"}));
}

TEST(EscribirXlsx, AnchosDeColumna) {
    XlsxSpec s;
    Hoja h = hoja("H", {});
    // Given widths are bounded: 1 is raised to 2.00, 300 is lowered to 255.00, and 12 is kept.
    h.anchos = {1, 300, 12};
    s.hojas = {h};
    EXPECT_NE(
        hoja1(s).find(
            R"(<cols><col min="1" max="1" width="2.00" customWidth="1"/><col min="2" max="2" width="255.00" customWidth="1"/><col min="3" max="3" width="12.00" customWidth="1"/></cols><sheetData></sheetData>)"),
        std::string::npos);
    // Measured widths: 24 characters give 26, a single character gives the minimum of 8, and 100
    // characters are held at 60. The shorter "ñandú" in row 2 does not widen column A.
    s.hojas = {hoja("H", {{std::string(24, 'a'), "b", std::string(100, 'c')}, {"ñandú"}})};
    EXPECT_NE(
        hoja1(s).find(
            R"(<cols><col min="1" max="1" width="26.00" customWidth="1"/><col min="2" max="2" width="8.00" customWidth="1"/><col min="3" max="3" width="60.00" customWidth="1"/></cols>)"),
        std::string::npos);
    // A sheet with no rows and no widths gets no <cols>, and without a header it gets no
    // sheetViews either.
    s.hojas = {hoja("H", {})};
    auto x = hoja1(s);
    EXPECT_EQ(x.find("<cols>"), std::string::npos);
    EXPECT_NE(x.find("<sheetData></sheetData></worksheet>"), std::string::npos);
    EXPECT_EQ(x.find("sheetViews"), std::string::npos);
}

TEST(EscribirXlsx, EncabezadoCongelado) {
    XlsxSpec s;
    s.hojas = {hoja("H", {{"A", "B"}, {"2025", "x"}}, true)};
    auto x = hoja1(s);
    // The header row is frozen with a one-row split and the scroll area starting at A2.
    EXPECT_NE(
        x.find(
            R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)"),
        std::string::npos);
    EXPECT_NE(x.find(R"(<row r="1"><c r="A1" s="1" t="inlineStr">)"), std::string::npos);
    EXPECT_NE(x.find(R"(<c r="B1" s="1" t="inlineStr">)"), std::string::npos);
    // Row 2 is not a header, so "2025" there becomes a number.
    EXPECT_NE(x.find(R"(<c r="A2"><v>2025</v></c>)"), std::string::npos);
}

TEST(EscribirXlsx, TresHojasYSusRelaciones) {
    XlsxSpec s;
    s.hojas = {hoja("a", {}), hoja("b", {}), hoja("c", {})};
    // Sheet n gets the part sheetn.xml, sheetId n and relationship rIdn, for n from 1 to 3.
    auto m = abrir(escribir(s).bytes);
    for (int n = 1; n <= 3; ++n) {
        auto i = std::to_string(n);
        EXPECT_TRUE(m.count("xl/worksheets/sheet" + i + ".xml"));
        EXPECT_NE(m["xl/workbook.xml"].find(R"(sheetId=")" + i + R"(" r:id="rId)" + i + "\""), std::string::npos);
        EXPECT_NE(
            m["xl/_rels/workbook.xml.rels"].find(
                R"(Id="rId)" + i +
                R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet)" +
                i + ".xml\""),
            std::string::npos);
    }
    // The styles relationship takes the next id after the three sheets, rId4.
    EXPECT_NE(
        m["xl/_rels/workbook.xml.rels"].find(
            R"(Id="rId4" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml")"),
        std::string::npos);
}

TEST(EscribirXlsx, LibroSinHojasEsUnError) {
    auto r = escribir_xlsx_con(XlsxSpec{}, kCol, std::nullopt, sin_composicion());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "el libro necesita al menos una hoja");
}

// Zero-based column index to letters with no zero digit: 25 is Z, 26 AA, and 701 = 26·26+25 gives
// ZZ, so 702 rolls over to AAA.
TEST(EscribirXlsx, LetrasDeColumna) {
    std::vector<std::pair<std::size_t, std::string>> casos = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}};
    for (auto& [n, l] : casos) EXPECT_EQ(letras_columna(n), l);
}

// escribir_xlsx takes the region from the spec. Under en_US, "1,234" is read with a thousands
// comma as 1234, and dates are read month first.
TEST(EscribirXlsx, RegionDeLaEspecificacion) {
    XlsxSpec s;
    s.region = "en_US";
    s.hojas = {hoja("H", {{"1,234", "01/02/2026"}})};
    auto r = escribir_xlsx(s);
    ASSERT_TRUE(r);
    auto x = abrir(r->bytes)["xl/worksheets/sheet1.xml"];
    EXPECT_NE(x.find(R"(<c r="A1"><v>1234</v></c>)"), std::string::npos);
    EXPECT_NE(x.find(R"(<c r="B1" s="4"><v>46024</v></c>)"), std::string::npos);  // 2 January 2026
}

TEST(EscribirXlsx, PlantillaSinComposicionDaSuPaleta) {
    // The template: a workbook of ours in other colours, with a theme part.
    XlsxSpec t;
    // The template is a workbook written with a different primary colour and given an added theme
    // part, then repackaged. It must be over 512 bytes to be tried as a template at all.
    t.marca = Marca{};
    t.marca->primario = "#00FF00";
    t.hojas = {hoja("Plantilla", {{"x"}}, true)};
    auto tm = abrir(escribir(t).bytes);
    tm["xl/theme/theme1.xml"] =
        std::string(DECLARACION_XML) +
        R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="T"><a:themeElements/></a:theme>)";
    auto plantilla = *empaquetar_partes(tm);
    ASSERT_GT(plantilla.size(), 512u);

    XlsxSpec s;
    s.hojas = {hoja("Datos", {{"A", "B"}, {"1", "2"}, {"$ 1.000,50", "31/12/2026"}, {"15 %", "x"}}, true)};
    // Kit as the base origin is what conservado.base later reports as "kit".
    s.base_origen = BaseOrigen::Kit;
    auto d = escribir(s, plantilla);
    EXPECT_EQ(d.avisos,
              (std::vector<std::string>{
                  "no se pudo escribir dentro de la plantilla (sin composición): el libro sale con su paleta"}));
    EXPECT_EQ(d.conservado.base, "kit");
    EXPECT_TRUE(d.conservado.problemas.empty());
    auto m = abrir(d.bytes);
    auto estilos = m["xl/styles.xml"];
    EXPECT_NE(estilos.find(R"(<fonts count="3">)"), std::string::npos);
    EXPECT_NE(estilos.find(R"(<fills count="4">)"), std::string::npos);
    // The writer's palette styles go after the template's own entries. Because of that, each cell
    // format index is four higher than in a workbook written without a template: header 1→5,
    // amount 2→6, date 4→8. Nothing in the sheet uses s="1".
    EXPECT_NE(estilos.find(R"(<cellXfs count="9">)"), std::string::npos);
    EXPECT_NE(
        estilos.find(
            R"(<xf numFmtId="0" fontId="2" fillId="3" borderId="0" xfId="0" applyFont="1" applyFill="1"/><xf numFmtId="165" )"),
        std::string::npos);
    EXPECT_NE(
        estilos.find(
            R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="#,##0.00"/><numFmt numFmtId="165" formatCode="#,##0.00"/></numFmts>)"),
        std::string::npos);
    EXPECT_NE(
        m["xl/worksheets/sheet1.xml"].find(R"(<c r="A3" s="6"><v>1000.5</v></c><c r="B3" s="8"><v>46387</v></c>)"),
        std::string::npos);
    EXPECT_NE(m["xl/worksheets/sheet1.xml"].find(R"(<c r="A1" s="5" t="inlineStr">)"), std::string::npos);
    EXPECT_EQ(m["xl/worksheets/sheet1.xml"].find(R"( s="1")"), std::string::npos);
    // The template's theme part is carried into the output and linked from the workbook
    // relationships.
    EXPECT_TRUE(m.count("xl/theme/theme1.xml"));
    EXPECT_NE(m["xl/_rels/workbook.xml.rels"].find(R"(Target="theme/theme1.xml")"), std::string::npos);
    paquete_valido(d.bytes, "xlsx");
    if (hay_python("openpyxl")) {
        auto r = python_sobre(d.bytes, "xlsx", R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(ws['A1'].font.b, ws['A1'].fill.fgColor.rgb, ws['A2'].value, ws['A3'].number_format, ws['B3'].number_format, ws['A4'].number_format)
)PY");
        // openpyxl sees the writer's header fill FF1F3864, not the template's primary colour,
        // together with the amount, date and percentage formats.
        EXPECT_EQ(r.texto, "True FF1F3864 1 #,##0.00 mm-dd-yy 0.00%\n");
        // kGuionEstructura is an external check that prints "OK" when the package passes it.
        EXPECT_EQ(python_sobre(d.bytes, "xlsx", kGuionEstructura).texto, "OK\n");
    }
}

TEST(EscribirXlsx, PlantillaQueNoEsPaqueteSeIgnoraSinAviso) {
    XlsxSpec s;
    s.hojas = {hoja("H", {{"1"}})};
    // "PK" followed by 600 bytes is long enough to be tried. It cannot be read as a package, so
    // the plain workbook goes out with a single warning.
    s.plantilla_b64 = base64_codificar("PK" + std::string(600, 'x'));
    s.region = "es_CO";
    auto r = escribir_xlsx(s);
    ASSERT_TRUE(r);
    // Over 512 bytes and "PK": a template to try; unreadable, so the plain workbook goes out.
    EXPECT_EQ(r->avisos.size(), 1u);
    EXPECT_TRUE(r->conservado.problemas.empty());
    // A short "PK" blob is below the size at which a template is tried, so it is dropped without
    // any warning and the base is "ninguna".
    s.plantilla_b64 = base64_codificar("PK corto");
    r = escribir_xlsx(s);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->avisos.empty());
    EXPECT_EQ(r->conservado.base, "ninguna");
}

TEST(EscribirXlsx, PlantillaMinimaRecibeLosFormatosQueUsanLasCeldas) {
    // A template with a single cell format and no number formats: the amount, percentage and date
    // cells must not name formats it lacks.
    XlsxSpec t;
    t.hojas = {hoja("P", {{"x"}})};
    auto tm = abrir(escribir(t).bytes);
    tm["xl/styles.xml"] =
        std::string(DECLARACION_XML) +
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><fonts count="1"><font><sz val="10"/><name val="Arial"/></font></fonts><fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
    std::string relleno;
    // Comment-only padding that pushes the package past 512 bytes so it is treated as a template;
    // the numbers only vary the text.
    for (int i = 0; i < 40; ++i) relleno += "<!-- " + std::to_string(i * 7919) + " -->";
    tm["xl/relleno.xml"] = relleno;
    auto plantilla = *empaquetar_partes(tm);
    ASSERT_GT(plantilla.size(), 512u);
    XlsxSpec s;
    s.hojas = {hoja("Datos", {{"T"}, {"$ 5"}, {"5 %"}, {"01/01/2026"}}, true)};
    auto d = escribir(s, plantilla);
    auto m = abrir(d.bytes);
    auto estilos = m["xl/styles.xml"];
    // The amount format 164 is added in a new numFmts list that is placed before fonts, as
    // styles.xml element order requires.
    EXPECT_NE(
        estilos.find(
            R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts><fonts count="2">)"),
        std::string::npos);
    // One template format plus four added ones gives count 5. The header, amount, percentage and
    // date cells use indices 1 to 4.
    EXPECT_NE(estilos.find(R"(<cellXfs count="5">)"), std::string::npos);
    auto x = m["xl/worksheets/sheet1.xml"];
    for (const char* c :
         {R"(<c r="A1" s="1" t="inlineStr">)", R"(<c r="A2" s="2">)", R"(<c r="A3" s="3">)", R"(<c r="A4" s="4">)"})
        EXPECT_NE(x.find(c), std::string::npos) << c;
    paquete_valido(d.bytes, "xlsx");
    if (hay_python("openpyxl")) {
        auto r = python_sobre(d.bytes, "xlsx", R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(ws['A1'].font.b, ws['A2'].number_format, ws['A3'].number_format, ws['A4'].number_format)
)PY");
        EXPECT_EQ(r.texto, "True #,##0.00 0.00% mm-dd-yy\n");
    }
}

TEST(EscribirXlsx, LaPaletaEntraEnListasVaciasQueSeCierranSolas) {
    // The palette graft onto a template whose empty number-format list is written self-closing, as
    // openpyxl writes it: the amount format goes inside that list, not into a second one.
    XlsxSpec t;
    t.hojas = {hoja("P", {{"x"}})};
    auto tm = abrir(escribir(t).bytes);
    tm["xl/styles.xml"] =
        std::string(DECLARACION_XML) +
        R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="0"/><fonts count="1"><font><sz val="10"/><name val="Arial"/></font></fonts><fills count="2"><fill><patternFill/></fill><fill><patternFill patternType="gray125"/></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
    // The same padding as above, so this package is also tried as a template.
    for (int i = 0; i < 40; ++i) tm["xl/relleno.xml"] += "<!-- " + std::to_string(i * 7919) + " -->";
    auto plantilla = *empaquetar_partes(tm);
    XlsxSpec s;
    s.hojas = {hoja("Datos", {{"T"}, {"$ 5"}, {"5 %"}, {"01/01/2026"}}, true)};
    auto d = escribir(s, plantilla);
    // gtest evaluates the streamed message only when the expectation fails, so problems[0] is read
    // only when the list is non-empty.
    EXPECT_TRUE(d.conservado.problemas.empty()) << d.conservado.problemas[0];
    auto estilos = abrir(d.bytes)["xl/styles.xml"];
    EXPECT_NE(estilos.find(R"(<numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts><fonts)"),
              std::string::npos)
        << estilos;
    // The first and last "<numFmts" are at the same position, so exactly one list exists.
    EXPECT_EQ(estilos.find("<numFmts"), estilos.rfind("<numFmts"));
    paquete_valido(d.bytes, "xlsx");
    if (hay_python("openpyxl")) {
        auto r = python_sobre(d.bytes, "xlsx", R"PY(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(ws['A2'].number_format, ws['A3'].number_format, ws['A4'].number_format)
)PY");
        EXPECT_EQ(r.texto, "#,##0.00 0.00% mm-dd-yy\n");
    }
}

TEST(EscribirXlsx, LasConstantesBooleanasSeTraducenComoPalabrasEnteras) {
    struct Caso {
        std::string texto, formula;
    };
    // FALSO and VERDADERO are translated whether written as constants, as calls with "()" or in
    // lower case.
    std::vector<Caso> casos = {
        {"=BUSCARV(A2;B:C;2;FALSO)", "VLOOKUP(A2,B:C,2,FALSE)"},
        {"=SI(verdadero;1;0)", "IF(TRUE,1,0)"},
        {"=Y(FALSO();VERDADERO())", "AND(FALSE(),TRUE())"},
        // Inside strings, sheet names and longer names they stay as written.
        {"=SI(A1=\"FALSO\";1;0)", "IF(A1=&quot;FALSO&quot;,1,0)"},
        {"=FALSO!A1+'VERDADERO'!B2", "FALSO!A1+&apos;VERDADERO&apos;!B2"},
        {"=FALSOS+VERDADERO_2", "FALSOS+VERDADERO_2"},
    };
    for (const auto& c : casos)
        EXPECT_EQ(celda(c.texto, false, {"H!A1"}), R"(<c r="A1"><f>)" + c.formula + "</f></c>") << c.texto;
}

TEST(EscribirXlsx, UnaColumnaDeFormulasSeMideComoNumero) {
    XlsxSpec s;
    // The column is sized as a number column, 14.00, even though the formula text is long.
    s.hojas = {hoja("H", {{"1"}, {"=SUMA(A1:A1;A1:A1;A1:A1;A1:A1;A1:A1;A1:A1;A1:A1;A1:A1)"}})};
    s.formulas = {"H!A2"};
    EXPECT_NE(hoja1(s).find(R"(<col min="1" max="1" width="14.00" customWidth="1"/>)"), std::string::npos) << hoja1(s);
}

TEST(EscribirXlsx, UnaHojaGrandeHechaEnBloquesSaleEnOrdenYEntera) {
    // Enough cells for the rows to be made on several cores and handed over in blocks.
    constexpr std::size_t kFilas = 6000, kCols = 10;
    std::vector<std::vector<std::string>> filas(kFilas);
    std::string esperado;
    for (std::size_t r = 0; r < kFilas; ++r) {
        const std::string n = std::to_string(r + 1);
        esperado += "<row r=\"" + n + "\">";
        for (std::size_t c = 0; c < kCols; ++c) {
            const std::string ref = letras_columna(c) + n;
            // A1, A3000 and A6000 hold calls to unknown functions. They stay text and produce
            // warnings that must come out in row order, even though the rows are built in blocks.
            if (c == 0 && (r == 0 || r == 2999 || r == kFilas - 1)) {
                filas[r].push_back("=FOO" + n + "(1)");
                esperado +=
                    "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">=FOO" + n + "(1)</t></is></c>";
                continue;
            }
            const std::string v = std::to_string((r * kCols + c) % 997);
            filas[r].push_back(v);
            esperado += "<c r=\"" + ref + "\"><v>" + v + "</v></c>";
        }
        esperado += "</row>";
    }
    XlsxSpec s;
    s.hojas = {hoja("H", std::move(filas))};
    s.formulas = {"H!A1", "H!A3000", "H!A6000"};
    auto d = escribir(s);
    const std::string x = abrir(d.bytes)["xl/worksheets/sheet1.xml"];
    // 11 is the length of "<sheetData>", so the substring covers only the rows.
    const auto a = x.find("<sheetData>") + 11;
    // The whole sheet body must match byte for byte, showing that no row is lost, repeated or
    // reordered.
    EXPECT_TRUE(x.substr(a, x.find("</sheetData>") - a) == esperado);
    const std::string aviso = ": no se reconoce la función «FOO";
    EXPECT_EQ(d.avisos, (std::vector<std::string>{"A1" + aviso + "1», la celda quedó como texto",
                                                  "A3000" + aviso + "3000», la celda quedó como texto",
                                                  "A6000" + aviso + "6000», la celda quedó como texto"}));
}

TEST(EscribirXlsx, EsFormulaMiraElPrimerCaracterTrasLosBlancos) {
    struct Caso {
        std::string texto;
        bool formula;
    };
    // Spaces and tabs before the "=" are skipped. A "=" with nothing but blanks after it, or with
    // any other non-blank character before it, is not a formula.
    std::vector<Caso> casos = {
        {"=A1", true}, {" =A1", true}, {"\t=B2*2", true}, {"\xC2\xA0=1+2", true},  // no-break space first
        {"=", false},  {"= ", false},  {"", false},       {"x=1", false},         {"1=1", false}, {"\xC3\xB1=", false},
    };
    for (const auto& c : casos) EXPECT_EQ(es_formula(c.texto), c.formula) << c.texto;
}
