/*
 * Tests the DOCX writer by building DocxSpec values, writing them with escribir_docx and opening
 * the resulting package into a map of parts. Most checks look at the body XML between <w:body> and
 * <w:sectPr>, at which parts and relationships exist, and at the footnotes part. They also check
 * the warnings and conserved-state fields on the DocumentoFabricado. By default no composition is
 * used; template tests swap lambdas into Compositores to see what the writer passes to
 * portada_de_base and componer_word, and how it falls back when they fail. When python-docx is
 * installed, an independent reader also opens the output.
 */
#include <gtest/gtest.h>

#include "comun/base.hpp"
#include "comun/paquete.hpp"
#include "lectores_externos.hpp"
#include "ooxml/docx.hpp"

using namespace zova;
using namespace zova::prueba;

namespace {

// Reports a failed package read as a non-fatal failure and returns an empty map, so the test keeps
// running and its later part lookups fail instead.
MapaPartes abrir(const std::string& bytes) {
    auto m = leer_paquete_ooxml(bytes);
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : MapaPartes{};
}

// Takes the text from the end of "<w:body>" (8 characters) up to the first "<w:sectPr>". If that
// tag is absent, find returns npos and substr runs to the end of the part.
std::string cuerpo_de(const MapaPartes& m) {
    std::string d = m.at("word/document.xml");
    auto a = d.find("<w:body>") + 8;
    return d.substr(a, d.find("<w:sectPr>") - a);
}

// Defaults to sin_composicion, so templates are not composed. On failure it returns an empty
// DocumentoFabricado, whose empty bytes then fail in abrir.
DocumentoFabricado escribir(const DocxSpec& s, const Compositores& c = sin_composicion()) {
    auto r = escribir_docx(s, c);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : DocumentoFabricado{};
}

// The run the writer emits for an empty text segment, as after a note marker that ends the
// paragraph.
const std::string kRunVacio = R"(<w:r><w:t xml:space="preserve"></w:t></w:r>)";
// The text is inserted unescaped, so callers pass text already escaped, as
// MarcadoresQueNoSonNotasQuedanComoTexto does with escapar_xml.
std::string run(const std::string& t) { return R"(<w:r><w:t xml:space="preserve">)" + t + "</w:t></w:r>"; }
// The run that stands for a footnote reference; id is the footnote's w:id in footnotes.xml.
std::string ref(int id) {
    return R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id=")" +
           std::to_string(id) + R"("/></w:r>)";
}

// One spec that covers every block kind: a two-line title, a subtitle with "&", a paragraph with
// two note markers, bullets, a table with a multi-line header and a short row, a page break and a
// level-3 heading.
DocxSpec spec_completa() {
    DocxSpec s;
    s.titulo = "Informe\nanual";
    s.subtitulo = "Gerencia & finanzas";
    Parrafo p{"Ventas [1] y costos [2]"};
    p.notas = {"Fuente: contabilidad", "Incluye <impuestos>"};
    p.negrita = true;
    // Multi-line titles and cells are probed by their first line: no false "missing" item.
    s.bloques = {Titulo{1, "Resumen\nejecutivo"},
                 p,
                 Vinetas{{"uno", "dos"}},
                 Tabla{{"Región\ny zona", "Total"}, {{"Norte", "10"}, {"Sur\nlejano"}}},
                 SaltoPagina{},
                 Titulo{3, "Cierre"}};
    return s;
}

}  // namespace

// The expected lines show how the writer maps content. Each line of the title is its own Title
// paragraph. The subtitle becomes Heading 2. Note markers vanish from the paragraph text, leaving
// "Ventas  y costos ". A cell keeps its line break inside one cell, and the short "Sur" row is
// padded with an empty cell.
TEST(EscribirDocx, LectoresIndependientesAbrenElDocumento) {
    auto d = escribir(spec_completa());
    paquete_valido(d.bytes, "docx");
    if (!hay_python("docx")) GTEST_SKIP() << "sin python3-docx";
    auto s = python_sobre(d.bytes, "docx", R"PY(
import sys, docx, zipfile
d = docx.Document(sys.argv[1])
for p in d.paragraphs: print(p.style.name, '|', p.text)
for t in d.tables:
    for r in t.rows: print('FILA', [c.text for c in r.cells])
z = zipfile.ZipFile(sys.argv[1])
print('NOTAS', 'Fuente: contabilidad' in z.read('word/footnotes.xml').decode())
)PY");
    ASSERT_EQ(s.estado, 0) << s.texto;
    for (const char* linea : {"Title | Informe", "Title | anual", "Heading 2 | Gerencia & finanzas",
                              "Heading 1 | Resumen", "Normal | Ventas  y costos ", "List Paragraph | uno",
                              "Heading 3 | Cierre", "FILA ['Región\\ny zona', 'Total']", "Heading 1 | ejecutivo",
                              "FILA ['Norte', '10']", "FILA ['Sur\\nlejano', '']", "NOTAS True"})
        EXPECT_NE(s.texto.find(linea), std::string::npos) << linea << "\n" << s.texto;
    // On mismatch the message shows the first entry of faltantes.
    EXPECT_EQ(d.aportado.pedidos, 5u);
    EXPECT_EQ(d.aportado.escritos, 5u) << (d.aportado.faltantes.empty() ? "" : d.aportado.faltantes[0]);
    EXPECT_TRUE(d.avisos.empty());
    EXPECT_TRUE(d.conservado.problemas.empty());
}

// A spec with no notes yields exactly these six parts, listed in the order the map yields them.
// There is no footnotes content type and no rId3 relationship, yet styles.xml still defines both
// footnote styles.
TEST(EscribirDocx, SoloBloquesSonSeisPartesSinNotas) {
    DocxSpec s;
    s.bloques = {Parrafo{"primero"}};
    auto m = abrir(escribir(s).bytes);
    std::vector<std::string> nombres;
    for (auto& [n, b] : m) nombres.push_back(n);
    EXPECT_EQ(nombres, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                                 "word/document.xml", "word/numbering.xml", "word/styles.xml"}));
    EXPECT_EQ(cuerpo_de(m), "<w:p>" + run("primero") + "</w:p>");
    EXPECT_EQ(m["[Content_Types].xml"].find("footnotes"), std::string::npos);
    EXPECT_EQ(m["word/_rels/document.xml.rels"].find("rId3"), std::string::npos);
    EXPECT_NE(m["word/styles.xml"].find(R"(w:styleId="FootnoteText")"), std::string::npos);
    EXPECT_NE(m["word/styles.xml"].find(R"(w:styleId="FootnoteReference")"), std::string::npos);
}

// Only two notes exist, so [1] and [2] become references 1 and 2 while [3] stays literal text. A
// note's text is written after a leading space, hence " dos". The footnotes part is linked as
// rId3.
TEST(EscribirDocx, MarcadoresDeNota) {
    DocxSpec s;
    Parrafo p{"Ventas [1] y costos [2][3]"};
    p.notas = {"uno", "dos"};
    s.bloques = {p};
    auto m = abrir(escribir(s).bytes);
    EXPECT_EQ(cuerpo_de(m), "<w:p>" + run("Ventas ") + ref(1) + run(" y costos ") + ref(2) + kRunVacio + run("[3]") +
                                kRunVacio + "</w:p>");
    auto notas = m["word/footnotes.xml"];
    EXPECT_NE(notas.find(R"(<w:footnote w:id="1">)"), std::string::npos);
    EXPECT_NE(notas.find(R"(<w:footnote w:id="2">)"), std::string::npos);
    EXPECT_NE(notas.find(R"(<w:t xml:space="preserve"> dos</w:t>)"), std::string::npos);
    EXPECT_NE(m["word/_rels/document.xml.rels"].find(R"(Id="rId3")"), std::string::npos);
}

// None of these markers is a valid note number within the two notes, so each one stays escaped
// text and no footnotes part is written.
TEST(EscribirDocx, MarcadoresQueNoSonNotasQuedanComoTexto) {
    for (std::string m : {"[0]", "[-1]", "[ 1]", "[1a]", "[]", "[+]", "[3]", "[[1]"}) {
        DocxSpec s;
        Parrafo p{"a" + m + "b"};
        p.notas = {"n1", "n2"};
        s.bloques = {p};
        auto paquete = abrir(escribir(s).bytes);
        EXPECT_FALSE(paquete.count("word/footnotes.xml")) << m;
        EXPECT_NE(cuerpo_de(paquete).find(run(escapar_xml(m))), std::string::npos) << m;
    }
    DocxSpec s;
    Parrafo p{"x [+2] y [1 sin cierre"};
    p.notas = {"n1", "n2"};
    s.bloques = {p};
    // "[+2]" picks the second note yet gets footnote id 1, because ids follow the order in which
    // references appear. The footnote holds " n2", and the unclosed "[1" stays text.
    auto m = abrir(escribir(s).bytes);
    EXPECT_EQ(cuerpo_de(m), "<w:p>" + run("x ") + ref(1) + run(" y [1 sin cierre") + "</w:p>");
    EXPECT_NE(m["word/footnotes.xml"].find("> n2<"), std::string::npos);
}

// Notes are not shared between paragraphs: each reference gets its own footnote, so the second
// paragraph's [1] becomes reference 2.
TEST(EscribirDocx, LaMismaNotaDosVecesDaDosNotas) {
    DocxSpec s;
    Parrafo a{"uno [1]"}, b{"dos [1]"};
    a.notas = b.notas = {"fuente"};
    s.bloques = {a, b};
    auto d = escribir(s);
    auto m = abrir(d.bytes);
    auto notas = m["word/footnotes.xml"];
    EXPECT_NE(notas.find(R"(w:id="1">)"), std::string::npos);
    EXPECT_NE(notas.find(R"(w:id="2">)"), std::string::npos);
    EXPECT_NE(cuerpo_de(m).find(ref(2)), std::string::npos);
    paquete_valido(d.bytes, "docx");
}

// w:sz is in half-points, with halves rounded up. For example, 10.25 pt gives 20.5, written as 21,
// and 10.75 pt gives 21.5, written as 22.
TEST(EscribirDocx, PropiedadesDeRun) {
    struct Caso {
        float tamano;
        std::string sz;
    };
    for (auto c : std::vector<Caso>{{11, "22"}, {10.5f, "21"}, {10.25f, "21"}, {10.75f, "22"}}) {
        Parrafo p;
        p.tamano_pt = c.tamano;
        EXPECT_EQ(run_docx(p, "t"),
                  R"(<w:r><w:rPr><w:sz w:val=")" + c.sz + R"("/></w:rPr><w:t xml:space="preserve">t</w:t></w:r>)");
    }
    // The font name is escaped in both w:ascii and w:hAnsi, followed by bold and then italic.
    Parrafo p;
    p.fuente = "A&B";
    p.negrita = p.cursiva = true;
    EXPECT_EQ(
        run_docx(p, ""),
        R"(<w:r><w:rPr><w:rFonts w:ascii="A&amp;B" w:hAnsi="A&amp;B"/><w:b/><w:i/></w:rPr><w:t xml:space="preserve"></w:t></w:r>)");
}

// Heading levels are clamped to the range 1 to 3: level 0 gives Heading1 and level 7 gives
// Heading3.
TEST(EscribirDocx, NivelesDeTituloSeAcotan) {
    DocxSpec s;
    s.bloques = {Titulo{0, "a"}, Titulo{7, "b"}};
    auto c = cuerpo_de(abrir(escribir(s).bytes));
    EXPECT_EQ(c, parrafo_estilo("Heading1", false, false, std::nullopt, "a") +
                     parrafo_estilo("Heading3", false, false, std::nullopt, "b"));
}

// The widest row sets the column count at three, each 3120 dxa wide. Body rows are padded to three
// cells, while the two-cell header is not.
TEST(EscribirDocx, TablaConFilasDesiguales) {
    DocxSpec s;
    s.bloques = {Tabla{{"A", "B"}, {{"1"}, {"2", "3", "4"}}}};
    auto c = cuerpo_de(abrir(escribir(s).bytes));
    auto contar = [&](const std::string& t) {
        std::size_t n = 0;
        for (auto p = c.find(t); p != std::string::npos; p = c.find(t, p + 1)) ++n;
        return n;
    };
    EXPECT_EQ(contar(R"(<w:tcW w:w="3120" w:type="dxa"/>)"), 8u);  // 2 header cells, 3 + 3 body cells
    // Starts searching after the header's closing </w:tr>, so this is the first body row; its
    // missing cells are empty cells of the same width.
    auto primera_fila = c.substr(c.find("<w:tr>", c.find("</w:tr>")));
    primera_fila = primera_fila.substr(0, primera_fila.find("</w:tr>"));
    EXPECT_NE(primera_fila.find(celda_docx(3120, "", false, std::nullopt)), std::string::npos);
    EXPECT_NE(c.find(R"(<w:shd w:val="clear" w:color="auto" w:fill="1F3864"/>)"), std::string::npos);
    EXPECT_NE(c.find(R"(<w:color w:val="FFFFFF"/><w:b/>)"), std::string::npos);
    // A table is followed by an empty paragraph; the 14 characters are "</w:tbl><w:p/>".
    EXPECT_EQ(c.substr(c.size() - 14), "</w:tbl><w:p/>");
    EXPECT_NE(c.find(R"(<w:tblGrid><w:gridCol w:w="3120"/><w:gridCol w:w="3120"/><w:gridCol w:w="3120"/></w:tblGrid>)"),
              std::string::npos);
    // A multi-line cell gets one paragraph per line.
    EXPECT_EQ(celda_docx(100, "a\nb", false, std::nullopt),
              R"(<w:tc><w:tcPr><w:tcW w:w="100" w:type="dxa"/></w:tcPr><w:p>)" + run("a") + "</w:p><w:p>" + run("b") +
                  "</w:p></w:tc>");
}

// An empty table writes no XML at all, adds exactly one warning and still leaves a valid package.
TEST(EscribirDocx, TablaVaciaNoSeEscribeYAvisa) {
    DocxSpec s;
    s.bloques = {Parrafo{"antes"}, Tabla{}, Parrafo{"después"}};
    auto d = escribir(s);
    auto c = cuerpo_de(abrir(d.bytes));
    EXPECT_EQ(c.find("<w:tbl>"), std::string::npos);
    EXPECT_EQ(d.avisos, (std::vector<std::string>{AVISO_TABLA_VACIA}));
    paquete_valido(d.bytes, "docx");
}

// A subtitle with no title becomes a Heading2 paragraph at the top of the body. A page break is a
// paragraph whose only run holds a page-type w:br.
TEST(EscribirDocx, SaltoDePaginaYTitulosPorLinea) {
    DocxSpec s;
    s.subtitulo = "solo subtítulo";
    s.bloques = {Parrafo{"a"}, SaltoPagina{}, Parrafo{"b"}};
    auto c = cuerpo_de(abrir(escribir(s).bytes));
    EXPECT_EQ(c, parrafo_estilo("Heading2", false, false, std::nullopt, "solo subtítulo") + "<w:p>" + run("a") +
                     R"(</w:p><w:p><w:r><w:br w:type="page"/></w:r></w:p><w:p>)" + run("b") + "</w:p>");
    // A trailing line feed produces a last, empty paragraph in the same style.
    EXPECT_EQ(parrafos_por_linea("x\n", "Title", false, std::nullopt),
              parrafo_estilo("Title", false, false, std::nullopt, "x") +
                  parrafo_estilo("Title", false, false, std::nullopt, ""));
}

TEST(EscribirDocx, FechaLargaEnUtc) {
    // 31 December 2026, 23:30 five hours behind UTC is 1 January 2027, 04:30 UTC.
    EXPECT_EQ(fecha_larga_de(1798777800), "1 de enero de 2027");
    // 1772668800 is exactly 20517 days of 86400 seconds, so it falls at midnight UTC and tests a
    // day boundary.
    EXPECT_EQ(fecha_larga_de(1772668800), "5 de marzo de 2026");
    EXPECT_EQ(fecha_larga_de(0), "1 de enero de 1970");
}

namespace {

// A usable template: any package over 512 bytes that starts with "PK".
std::string plantilla_b64() {
    DocxSpec base;
    base.bloques = {Parrafo{std::string(2000, 'x')}};
    auto r = escribir_docx(base);
    return base64_codificar(r->bytes);
}

}  // namespace

// Without a composer the template is dropped with one warning. The body is still written with its
// own styles, and conservado.base records "ninguna".
TEST(EscribirDocx, PlantillaSinComposicionSaleSinEllaConAviso) {
    DocxSpec s = spec_completa();
    s.plantilla_b64 = plantilla_b64();
    auto d = escribir(s);
    ASSERT_EQ(d.avisos.size(), 1u);
    EXPECT_EQ(d.avisos[0], "la plantilla no se pudo usar (sin composición): el documento sale sin ella");
    EXPECT_NE(cuerpo_de(abrir(d.bytes)).find(R"(<w:pStyle w:val="Title"/>)"), std::string::npos);
    EXPECT_EQ(d.conservado.base, "ninguna");
}

// portada_de_base returns one paragraph, so a cover is wanted. The test checks that componer_word
// gets the title, subtitle and a non-empty date as cover data.
TEST(EscribirDocx, PortadaDeLaBaseSeGuardaAunqueLaComposicionFalle) {
    DocxSpec s;
    s.titulo = "Título";
    s.subtitulo = "Sub";
    s.bloques = {Parrafo{"cuerpo"}};
    s.plantilla_b64 = plantilla_b64();
    std::optional<DatosPortada> recibida;
    Compositores c = sin_composicion();
    c.portada_de_base = [](std::string_view) { return std::optional<std::vector<std::string>>{{"<w:p/>"}}; };
    c.componer_word = [&](std::string_view, std::string_view, const TemaMarca&, const std::optional<DatosPortada>& p,
                          bool, bool) -> Resultado<PaqueteCompuesto> {
        recibida = p;
        return falla("base rota");
    };
    auto d = escribir(s, c);
    ASSERT_TRUE(recibida);
    EXPECT_EQ(recibida->titulo, "Título");
    EXPECT_EQ(recibida->subtitulo, "Sub");
    EXPECT_FALSE(recibida->fecha.empty());
    // After the composition fails, the fallback body holds only the body paragraph, and the
    // warning carries the composer's message in parentheses.
    EXPECT_EQ(cuerpo_de(abrir(d.bytes)), "<w:p>" + run("cuerpo") + "</w:p>");
    EXPECT_EQ(d.avisos,
              (std::vector<std::string>{"la plantilla no se pudo usar (base rota): el documento sale sin ella"}));

    // Without a wanted cover the title goes into the body handed to the composition.
    s.portada = false;
    // With portada false, no cover data is passed, and the body given to the composer must start
    // with the Title paragraph (rfind at position 0 is a starts-with check).
    recibida.reset();
    std::string cuerpo_recibido;
    c.componer_word = [&](std::string_view, std::string_view cuerpo, const TemaMarca&,
                          const std::optional<DatosPortada>& p, bool, bool) -> Resultado<PaqueteCompuesto> {
        recibida = p;
        cuerpo_recibido = std::string(cuerpo);
        return falla("x");
    };
    escribir(s, c);
    EXPECT_FALSE(recibida);
    EXPECT_EQ(cuerpo_recibido.rfind(parrafo_estilo("Title", false, false, std::nullopt, "Título"), 0), 0u);
}

// The stub composer wraps the body it receives in a minimal package. Optionally that package
// includes a footnotes part with a separator (-1) and notes 1 and 2 of its own.
TEST(EscribirDocx, DocumentoCompuestoConNotasLasResuelveTodas) {
    // A base with its own notes (ids 1 and 2): ours are moved past them and every reference resolves.
    const std::string ns =
        R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
    for (bool base_con_notas : {true, false}) {
        Compositores c = sin_composicion();
        c.componer_word = [&](std::string_view, std::string_view cuerpo, const TemaMarca&,
                              const std::optional<DatosPortada>&, bool, bool) -> Resultado<PaqueteCompuesto> {
            MapaPartes m;
            m["[Content_Types].xml"] =
                std::string(DECLARACION_XML) +
                R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)" +
                (base_con_notas
                     ? R"(<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/>)"
                     : "") +
                "</Types>";
            m["_rels/.rels"] = rels_raiz("word/document.xml").second;
            m["word/document.xml"] = std::string(DECLARACION_XML) + "<w:document " + ns + "><w:body>" +
                                     std::string(cuerpo) + "<w:sectPr/></w:body></w:document>";
            std::string rels = std::string(DECLARACION_XML) + R"(<Relationships xmlns=")" +
                               std::string(NS_RELACIONES_PAQUETE) + R"(">)";
            if (base_con_notas) {
                rels +=
                    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/>)";
                m["word/footnotes.xml"] =
                    std::string(DECLARACION_XML) + "<w:footnotes " + ns +
                    R"(><w:footnote w:type="separator" w:id="-1"><w:p/></w:footnote><w:footnote w:id="1"><w:p/></w:footnote><w:footnote w:id="2"><w:p/></w:footnote></w:footnotes>)";
            }
            m["word/_rels/document.xml.rels"] = rels + "</Relationships>";
            // The composed package's warnings become the document's warnings, which is why
            // d.avisos holds exactly "aviso de la base".
            return PaqueteCompuesto{*empaquetar_partes(m), {"aviso de la base"}};
        };
        DocxSpec s;
        Parrafo p{"a [1] b [2]"};
        p.notas = {"primera", "segunda"};
        s.bloques = {p};
        s.plantilla_b64 = plantilla_b64();
        s.base_origen = BaseOrigen::Equipo;
        auto d = escribir(s, c);
        EXPECT_EQ(d.avisos, (std::vector<std::string>{"aviso de la base"}));
        EXPECT_EQ(d.conservado.base, "equipo");
        EXPECT_TRUE(d.conservado.problemas.empty());
        auto m = abrir(d.bytes);
        const std::string& notas = m["word/footnotes.xml"];
        const std::string& doc = m["word/document.xml"];
        // If the base already uses ids 1 and 2, the writer renumbers its two notes to 3 and 4;
        // otherwise they keep 1 and 2.
        int a = base_con_notas ? 3 : 1;
        EXPECT_NE(doc.find(R"(<w:footnoteReference w:id=")" + std::to_string(a) + R"("/>)"), std::string::npos)
            << base_con_notas;
        EXPECT_NE(doc.find(R"(<w:footnoteReference w:id=")" + std::to_string(a + 1) + R"("/>)"), std::string::npos);
        EXPECT_NE(notas.find(R"(<w:footnote w:id=")" + std::to_string(a) +
                             R"("><w:p><w:pPr><w:pStyle w:val="FootnoteText"/>)"),
                  std::string::npos);
        EXPECT_NE(notas.find("> segunda<"), std::string::npos);
        // The base's own note 2 is kept unchanged next to the renumbered ones.
        if (base_con_notas) { EXPECT_NE(notas.find(R"(<w:footnote w:id="2"><w:p/>)"), std::string::npos); }
        paquete_valido(d.bytes, "docx");
        // kGuionEstructura prints "OK" when python-docx finds the structure sound.
        if (hay_python("docx")) {
            auto r = python_sobre(d.bytes, "docx", kGuionEstructura);
            EXPECT_EQ(r.texto, "OK\n");
        }
    }
}
