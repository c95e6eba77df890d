/*
 * Covers the Office output side: writing a produced document and building its JSON answer, and the
 * raw-XML helpers that find elements, attributes and sheets. It also checks a package's links and
 * style ids, and measures and verifies Word, PowerPoint and Excel packages. The packages are built
 * here from maps of part names to text and zipped with empaquetar_partes, so every case controls
 * each part. Measuring reports what a package kept; verifying also counts requested content
 * against it and adds warnings. Large sheets are read in slices and must measure the same as when
 * read whole.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "comun/informe.hpp"
#include "comun/json.hpp"
#include "comun/paquete.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/medir.hpp"
#include "lectores_externos.hpp"

using namespace zova;
using zova::prueba::CarpetaTemporal;

namespace {

// Reads a whole file as bytes; a file that cannot be opened yields an empty string.
std::string leer(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Lists an object's keys in iteration order, so comparing the list checks the order of the
// answer's fields and not only their presence.
std::vector<std::string> claves(const Json& j) {
    std::vector<std::string> out;
    for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
    return out;
}

// Zips a map of parts into package bytes.
std::string zip(MapaPartes m) { return *empaquetar_partes(std::move(m)); }

// Opening tag of a relationships part in the package relationships namespace; callers append rel
// elements and the closing tag.
const std::string kRelsNs = std::string(R"(<Relationships xmlns=")") + std::string(NS_RELACIONES_PAQUETE) + R"(">)";
const std::string kTipoRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// One Relationship element whose Type is kTipoRel plus the short kind, e.g. rel("rId1", "image",
// "media/a.png"); the target is relative to the folder of the part the .rels file belongs to.
std::string rel(const std::string& id, const std::string& tipo, const std::string& destino) {
    return R"(<Relationship Id=")" + id + R"(" Type=")" + kTipoRel + tipo + R"(" Target=")" + destino + R"("/>)";
}

}  // namespace

// informe_ofimatica writes the bytes to the destination, creating the missing a and b folders, and
// answers with a JSON object whose keys follow a fixed order.
TEST(InformeOfimatica, NuevoDestinoCreaCarpetasYRespondeEnOrden) {
    CarpetaTemporal t;
    DocumentoFabricado d;
    d.bytes = "PK-bytes";
    // Filled out of order on purpose: the answer's order is the record's.
    d.conservado.problemas = {"p"};
    d.conservado.formato = "docx";
    d.aportado.faltantes = {"x"};
    d.aportado.pedidos = 2;
    auto destino = (t.dir() / "a" / "b" / "c.docx").string();
    auto r = informe_ofimatica(d, destino, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(leer(destino), "PK-bytes");
    // Top-level and nested keys come out in the record's order, not in the order they were set
    // above.
    EXPECT_EQ(claves(*r),
              (std::vector<std::string>{"ok", "path", "bytes", "conservado", "aportado", "avisos", "respaldo"}));
    EXPECT_EQ(claves((*r)["conservado"]),
              (std::vector<std::string>{"formato", "base", "membrete", "portada", "logo_pagina1", "logo_origen",
                                        "arte_contenido", "hojas_intactas", "banners", "impresion", "medios_huerfanos",
                                        "peso_bytes", "problemas"}));
    EXPECT_EQ(claves((*r)["aportado"]), (std::vector<std::string>{"pedidos", "escritos", "faltantes"}));
    EXPECT_TRUE((*r)["avisos"].is_array());
    EXPECT_TRUE((*r)["avisos"].empty());
    // With no backup path, respaldo is present as null rather than left out, and avisos is an
    // empty array.
    EXPECT_TRUE((*r)["respaldo"].is_null());
    // bytes is the length written: "PK-bytes" is 8.
    EXPECT_EQ((*r)["bytes"], 8u);
    EXPECT_EQ((*r)["path"], destino);

    // A backup path is echoed back unchanged.
    auto r2 = informe_ofimatica(d, destino, std::string("/x/.zova-respaldos/c-1.docx"));
    ASSERT_TRUE(r2);
    EXPECT_EQ((*r2)["respaldo"], "/x/.zova-respaldos/c-1.docx");
}

// A regular file standing where a folder is needed makes creating the parents fail; the error is
// the system message followed by its code in parentheses.
TEST(InformeOfimatica, CarpetaImposibleEsElTextoDelSistema) {
    CarpetaTemporal t;
    t.escribir("archivo", "x");
    auto r = informe_ofimatica(DocumentoFabricado{}, (t.dir() / "archivo" / "c.docx").string(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Not a directory (os error 20)");
}

// Runs the write in a forked child so the file-size limit applies only to that process.
TEST(InformeOfimatica, EscrituraFallidaDejaElArchivoAnterior) {
    CarpetaTemporal t;
    auto destino = t.escribir("informe.docx", "contenido anterior");
    // A child whose file-size limit makes the write fail half way.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE returns an error instead of killing the
    // child with that signal; soft and hard limits of 4 bytes stop the 100000-byte write part way.
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        DocumentoFabricado d;
        d.bytes.assign(100000, 'z');
        // The exit code carries the outcome: 0 if the write failed with a system error text, 1 if
        // it succeeded, 2 for any other error. _exit skips atexit handlers and stdio flushing, so
        // nothing the child inherited from the test runner runs again.
        auto r = informe_ofimatica(std::move(d), destino.string(), std::nullopt);
        ::_exit(r ? 1 : (r.error().find("(os error") != std::string::npos ? 0 : 2));
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    // Exit 0 means the child saw the failure; the destination still holding its earlier text shows
    // that a failed write leaves it as it was.
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_EQ(leer(destino), "contenido anterior");
    // No temporary file is left beside it.
    std::size_t n = 0;
    // Counts only regular files, so the single one found is the original.
    for (auto& e : std::filesystem::directory_iterator(t.dir())) n += e.is_regular_file();
    EXPECT_EQ(n, 1u);
}

// rango_elemento returns the [begin, end) offsets of the first element with the tag, from its
// start tag through the matching end tag. Nested elements of the same name are counted, so the
// outer close is the one matched. <w:tab/> is not taken for <w:t>, and a self-closing element is
// its own range. An unterminated start tag or a missing end tag gives nothing, and text after the
// element is excluded.
TEST(Navegacion, RangoElemento) {
    struct Caso {
        std::string xml, tag;
        std::optional<std::string> esperado;
    };
    std::vector<Caso> casos = {
        {"<w:document><w:body><w:p/><w:body a=\"1\"><w:p/></w:body><w:p/></w:body></w:document>", "w:body",
         "<w:body><w:p/><w:body a=\"1\"><w:p/></w:body><w:p/></w:body>"},
        {"<w:r><w:tab/><w:t>hola</w:t></w:r>", "w:t", "<w:t>hola</w:t>"},
        {"<w:r><w:t/></w:r>", "w:t", "<w:t/>"},
        {"<w:r><w:t", "w:t", std::nullopt},
        {"<a><b>sin cierre</a>", "b", std::nullopt},
        {"<w:tbl><w:tr><w:tc><w:tbl><w:tr/></w:tbl></w:tc></w:tr></w:tbl>x", "w:tbl",
         "<w:tbl><w:tr><w:tc><w:tbl><w:tr/></w:tbl></w:tc></w:tr></w:tbl>"},
    };
    for (const auto& c : casos) {
        auto r = rango_elemento(c.xml, c.tag);
        if (!c.esperado) {
            EXPECT_FALSE(r) << c.xml;
            continue;
        }
        ASSERT_TRUE(r) << c.xml;
        // The offsets index the input, so the substring must equal the expected element exactly.
        EXPECT_EQ(c.xml.substr(r->first, r->second - r->first), *c.esperado);
    }
}

// Self-closing numFmts, fonts, fills, borders and cellXfs become empty start and end pairs,
// keeping their attributes and any space before the slash. Children such as <font/> and other
// elements such as dxfs and cellStyleXfs are left as they are, and empty input stays empty.
TEST(Navegacion, LasColeccionesDeEstilosVaciasSeAbren) {
    const std::vector<std::pair<std::string, std::string>> casos = {
        {R"(<styleSheet><numFmts count="0"/><fonts count="1"><font/></fonts></styleSheet>)",
         R"(<styleSheet><numFmts count="0"></numFmts><fonts count="1"><font/></fonts></styleSheet>)"},
        {R"(<styleSheet><fonts count="0" /><fills/><borders count="0"/><cellXfs count="0"/></styleSheet>)",
         R"(<styleSheet><fonts count="0" ></fonts><fills></fills><borders count="0"></borders><cellXfs count="0"></cellXfs></styleSheet>)"},
        // Children and other elements are not collections of the merge.
        {R"(<styleSheet><fills count="1"><fill/></fills><dxfs count="0"/><cellStyleXfs count="0"/></styleSheet>)",
         R"(<styleSheet><fills count="1"><fill/></fills><dxfs count="0"/><cellStyleXfs count="0"/></styleSheet>)"},
        {"", ""},
    };
    for (const auto& [antes, despues] : casos) EXPECT_EQ(abrir_colecciones_de_estilos(antes), despues) << antes;
}

// valor_atributo matches the whole attribute name, so Target is found even after TargetMode. An
// unclosed quote gives nothing, and entities come back undecoded.
TEST(Navegacion, AtributosYDibujos) {
    EXPECT_EQ(valor_atributo(R"(<Relationship Id="rId1" TargetMode="External" Target="http://x"/>)", "Target"),
              "http://x");
    EXPECT_EQ(valor_atributo(R"(<a b="1)", "b"), std::nullopt);
    EXPECT_EQ(valor_atributo(R"(<a name="A&amp;B"/>)", "name"), "A&amp;B");
    // tiene_dibujo accepts both a slide picture and a Word drawing tag.
    EXPECT_TRUE(tiene_dibujo("<p:pic>"));
    EXPECT_TRUE(tiene_dibujo("<w:drawing>"));
    EXPECT_FALSE(tiene_dibujo("<w:p>"));
    // rels_de_parte puts the .rels file in a _rels folder beside the part.
    EXPECT_EQ(rels_de_parte("ppt/slides/slide1.xml"), "ppt/slides/_rels/slide1.xml.rels");
}

// hojas_de_libro keeps the workbook's sheet order and drops a sheet whose r:id has no relationship
// (rId9). Unlike valor_atributo it decodes entities in names, and it resolves each target from the
// workbook's folder into xl/.
TEST(Navegacion, HojasDeLibroSaltaLasSinRelacion) {
    MapaPartes m;
    m["xl/workbook.xml"] =
        R"(<workbook><sheets><sheet name="A&amp;B" sheetId="1" r:id="rId1"/><sheet name="Huérfana" sheetId="2" r:id="rId9"/><sheet name="C" sheetId="3" r:id="rId3"/></sheets></workbook>)";
    m["xl/_rels/workbook.xml.rels"] = kRelsNs + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                      rel("rId3", "worksheet", "worksheets/sheet3.xml") + "</Relationships>";
    auto hojas = hojas_de_libro(m);
    ASSERT_EQ(hojas.size(), 2u);
    EXPECT_EQ(hojas[0].nombre, "A&B");
    EXPECT_EQ(hojas[0].parte, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(hojas[1].nombre, "C");
    EXPECT_EQ(hojas[1].parte, "xl/worksheets/sheet3.xml");
}

// integridad_paquete reports a content-type override whose part is absent, shown without its
// leading slash. It also reports a relationship whose target, resolved from the source part's
// folder, is absent. Overrides come before relationships; word/document.xml exists, so it is not
// reported.
TEST(Medir, IntegridadNombraTiposYRelacionesRotas) {
    MapaPartes m;
    m["[Content_Types].xml"] =
        R"(<Types><Override PartName="/word/document.xml" ContentType="x"/><Override PartName="/word/comments.xml" ContentType="y"/></Types>)";
    m["word/document.xml"] = "<w:document/>";
    m["word/_rels/document.xml.rels"] = kRelsNs + rel("rId7", "image", "media/image9.png") + "</Relationships>";
    auto p = integridad_paquete(m);
    EXPECT_EQ(p, (std::vector<std::string>{
                     "[Content_Types] declara «word/comments.xml» y no existe",
                     "word/_rels/document.xml.rels: rId7 apunta a «word/media/image9.png» y no existe"}));
}

// Bytes that are not a zip give one problem but still fill what they can: peso_bytes is the input
// length (13 characters), formato stays docx and membrete is empty.
TEST(Medir, BytesQueNoSonZip) {
    auto c = medir_docx("no soy un zip");
    EXPECT_EQ(c.problemas, (std::vector<std::string>{"el archivo no es un paquete OOXML legible"}));
    EXPECT_EQ(c.peso_bytes, 13u);
    EXPECT_EQ(c.membrete, "");
    EXPECT_EQ(c.formato, "docx");
}

namespace {

// A Word package with the given body, section and header parts.
std::string docx_con(const std::string& cuerpo, const std::string& seccion, const MapaPartes& extra,
                     const std::string& rels) {
    // Extra parts are copied first, so the fixed content types, document and relationships
    // overwrite any part of the same name; the section follows the body inside w:body.
    MapaPartes m = extra;
    m["[Content_Types].xml"] = R"(<Types><Default Extension="xml" ContentType="application/xml"/></Types>)";
    m["word/document.xml"] = "<w:document><w:body>" + cuerpo + seccion + "</w:body></w:document>";
    m["word/_rels/document.xml.rels"] = kRelsNs + rels + "</Relationships>";
    return zip(std::move(m));
}

}  // namespace

// Both headers are related as rId1 and rId2. Each case chooses which header holds a drawing and
// supplies the section properties and the body. It then expects the header kind, a page-1 logo and
// a cover.
TEST(Medir, MembreteYLogoDeWord) {
    const std::string con_dibujo = "<w:hdr><w:p><w:r><w:drawing/></w:r></w:p></w:hdr>";
    const std::string sin_dibujo = "<w:hdr><w:p/></w:hdr>";
    const std::string rels = rel("rId1", "header", "header1.xml") + rel("rId2", "header", "header2.xml");
    struct Caso {
        std::string h1, h2, seccion, cuerpo, membrete;
        bool logo, portada;
    };
    std::vector<Caso> casos = {
        // default header with a picture, empty first-page header, title page
        {con_dibujo, sin_dibujo,
         R"(<w:sectPr><w:headerReference w:type="default" r:id="rId1"/><w:headerReference w:type="first" r:id="rId2"/><w:titlePg/></w:sectPr>)",
         "<w:p/>", "desde_2", false, false},
        {con_dibujo, sin_dibujo,
         R"(<w:sectPr><w:headerReference w:type="default" r:id="rId1"/><w:headerReference w:type="first" r:id="rId2"/><w:titlePg/></w:sectPr>)",
         "<w:p><w:r><w:drawing/></w:r></w:p>", "desde_2", true, false},
        // a first-page header picture only
        {sin_dibujo, con_dibujo,
         R"(<w:sectPr><w:headerReference w:type="default" r:id="rId1"/><w:headerReference w:type="first" r:id="rId2"/><w:titlePg/></w:sectPr>)",
         "<w:p/>", "solo_pagina_1", true, false},
        {con_dibujo, con_dibujo,
         R"(<w:sectPr><w:headerReference r:id="rId1"/><w:headerReference w:type="first" r:id="rId2"/></w:sectPr>)",
         "<w:p/>", "todas", true, false},
        {sin_dibujo, sin_dibujo, "<w:sectPr/>",
         R"(<w:p><w:r><w:drawing><wp:anchor behindDoc="1"/></w:drawing></w:r></w:p><w:p><w:r><w:br w:type="page"/></w:r></w:p>)",
         "ninguno", true, true},
        // the anchored picture after the first page break is not page 1
        {sin_dibujo, sin_dibujo, "<w:sectPr/>",
         R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p><w:p><w:r><w:drawing><wp:anchor behindDoc="1"/></w:drawing></w:r></w:p>)",
         "ninguno", false, false},
    };
    // With w:titlePg the first-page header covers page 1, so a picture only in the default header
    // gives desde_2 and no page-1 logo unless the body has one. A picture anchored behind text
    // before the first page break counts as both page-1 logo and cover.
    for (const auto& c : casos) {
        MapaPartes extra{{"word/header1.xml", c.h1}, {"word/header2.xml", c.h2}};
        auto m = medir_docx(docx_con(c.cuerpo, c.seccion, extra, rels));
        EXPECT_EQ(m.membrete, c.membrete) << c.seccion << c.cuerpo;
        EXPECT_EQ(m.logo_pagina1, c.logo) << c.seccion << c.cuerpo;
        EXPECT_EQ(m.portada, c.portada) << c.cuerpo;
        // logo_origen is base exactly when a page-1 logo was found; none of these packages has a
        // problem.
        EXPECT_EQ(m.logo_origen, c.logo ? "base" : "ninguno");
        EXPECT_TRUE(m.problemas.empty());
    }
}

TEST(Medir, MedioCuyoIdYaNoSeUsaEsHuerfano) {
    MapaPartes extra{
        {"word/media/image1.png", "png"}, {"word/media/image2.png", "png"}, {"word/media/suelto.png", "x"}};
    // Only rId1 is embedded in the body.
    auto bytes = docx_con(R"(<w:p><a:blip r:embed="rId1"/></w:p>)", "", extra,
                          rel("rId1", "image", "media/image1.png") + rel("rId2", "image", "media/image2.png"));
    auto m = medir_docx(bytes);
    // image2 is related but its id is gone from the document; suelto.png is related by nothing.
    EXPECT_EQ(m.medios_huerfanos, 2u);
}

// muestra_bloque picks the text sought for a block. That is the first line of a title, the text
// before a [n] marker with spaces trimmed, the first bullet, or the first header or cell trimmed
// to its first line. & stays escaped as &amp;. An empty list or table, a page break, or a
// paragraph starting with a marker gives nothing. Samples stop at 40 characters, not bytes: each
// ñandú plus a space is 6 characters, so six words make 36 and four more give ñand.
TEST(Medir, MuestraDeBloque) {
    struct Caso {
        Bloque b;
        std::optional<std::string> esperado;
    };
    std::vector<Caso> casos = {
        {Titulo{1, "Informe\nanual"}, "Informe"},
        {Parrafo{"Hola [1] mundo"}, "Hola"},
        {Parrafo{"Costos & gastos"}, "Costos &amp; gastos"},
        {Parrafo{"[1] solo nota"}, std::nullopt},
        {Vinetas{{}}, std::nullopt},
        {Vinetas{{"uno", "dos"}}, "uno"},
        {Tabla{{}, {{"celda\nsegunda línea", "b"}}}, "celda"},
        {Tabla{{"  Encabezado  "}, {}}, "Encabezado"},
        {Tabla{{}, {}}, std::nullopt},
        {SaltoPagina{}, std::nullopt},
        {Parrafo{std::string(50, 'a')}, std::string(40, 'a')},
        {Parrafo{"ñandú ñandú ñandú ñandú ñandú ñandú ñandú ñandú"}, "ñandú ñandú ñandú ñandú ñandú ñandú ñand"},
    };
    for (const auto& c : casos) EXPECT_EQ(muestra_bloque(c.b), c.esperado);
}

// Ventas matches by name, resumen matches RESUMEN regardless of case, and Falta is absent, so 2 of
// 3 are written. Only Ventas's sample equals its sheet text, so it alone is intact. The drawing
// and the &P header sit in the unrequested sheet Ventas (datos) yet give a banner and print setup,
// so those are counted over the whole workbook.
TEST(Medir, VerificarLibroAceptaDatosYMayusculas) {
    MapaPartes m;
    m["[Content_Types].xml"] = "<Types/>";
    m["xl/workbook.xml"] =
        R"X(<workbook><sheets><sheet name="Ventas" r:id="rId1"/><sheet name="Ventas (datos)" r:id="rId2"/><sheet name="RESUMEN" r:id="rId3"/></sheets></workbook>)X";
    m["xl/_rels/workbook.xml.rels"] = kRelsNs + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                      rel("rId2", "worksheet", "worksheets/sheet2.xml") +
                                      rel("rId3", "worksheet", "worksheets/sheet3.xml") + "</Relationships>";
    m["xl/worksheets/sheet1.xml"] = "<worksheet>muestra</worksheet>";
    m["xl/worksheets/sheet2.xml"] =
        R"(<worksheet><drawing r:id="rId1"/><headerFooter><oddHeader> &amp;P </oddHeader></headerFooter></worksheet>)";
    m["xl/worksheets/sheet3.xml"] = "<worksheet/>";
    auto d = verificar_xlsx(BaseOrigen::Kit, {"Ventas", "resumen", "Falta"}, zip(m), {}, true,
                            {{"Ventas", "<worksheet>muestra</worksheet>"}, {"RESUMEN", "<worksheet>otra</worksheet>"}});
    EXPECT_EQ(d.aportado.pedidos, 3u);
    EXPECT_EQ(d.aportado.escritos, 2u);
    EXPECT_EQ(d.aportado.faltantes, (std::vector<std::string>{"Falta"}));
    EXPECT_EQ(d.conservado.base, "kit");
    EXPECT_EQ(d.conservado.hojas_intactas, (std::vector<std::string>{"Ventas"}));
    EXPECT_EQ(d.conservado.banners, 1u);
    EXPECT_TRUE(d.conservado.impresion);
    EXPECT_FALSE(d.conservado.portada);
    // Three sheet relationships point at parts that exist; none is broken.
    EXPECT_TRUE(d.avisos.empty());
}

// The presentation lists one slide while four slide parts exist, and escritos is 4, so it counts
// slide parts. Five slides were made, so one is reported missing. Warnings passed in are carried
// through, and a default spec reports base ninguna.
TEST(Medir, VerificarPresentacionCuentaDiapositivasFaltantes) {
    MapaPartes m;
    m["[Content_Types].xml"] = "<Types/>";
    m["ppt/presentation.xml"] =
        R"(<p:presentation><p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst></p:presentation>)";
    m["ppt/_rels/presentation.xml.rels"] = kRelsNs + rel("rId2", "slide", "slides/slide1.xml") + "</Relationships>";
    for (int i = 1; i <= 4; ++i) m["ppt/slides/slide" + std::to_string(i) + ".xml"] = "<p:sld/>";
    PptxSpec spec;
    std::vector<DiapositivaHecha> hechas(5);
    auto d = verificar_pptx(spec, zip(m), {"previo"}, false, hechas, false);
    EXPECT_EQ(d.aportado.pedidos, 5u);
    EXPECT_EQ(d.aportado.escritos, 4u);
    EXPECT_EQ(d.aportado.faltantes, (std::vector<std::string>{"faltan 1 diapositiva(s)"}));
    EXPECT_EQ(d.conservado.arte_contenido, "0/0");
    EXPECT_EQ(d.conservado.base, "ninguna");
    EXPECT_EQ(d.avisos, (std::vector<std::string>{"previo"}));
}

// A page break has no sample, so two blocks are requested; Uno is in the body and Hola is not. The
// header relationship names a part that is absent, giving one broken reference.
TEST(Medir, VerificarWordCuentaReferenciasRotas) {
    DocxSpec spec;
    spec.bloques = {Titulo{1, "Uno"}, Parrafo{"Hola [1] mundo"}, SaltoPagina{}};
    auto bytes = docx_con("<w:p><w:t>Uno</w:t></w:p>", "", {}, rel("rId5", "header", "header9.xml"));
    auto d = verificar_docx(spec, bytes, {}, false);
    EXPECT_EQ(d.aportado.pedidos, 2u);
    EXPECT_EQ(d.aportado.faltantes, (std::vector<std::string>{"Hola"}));
    EXPECT_EQ(d.avisos, (std::vector<std::string>{"el archivo tiene 1 referencia(s) rota(s)"}));
}

namespace {

// A sheet of more than 1 MiB (read in 64 KiB slices when measured) holding `marca` so that it
// begins `antes` bytes before the seam of its third and fourth slices.
std::string hoja_grande(const std::string& marca, std::size_t antes = 5) {
    // The marker starts at 3*65536 - antes: with the default 5 it begins at byte 196603, so any
    // marker longer than 5 bytes crosses the seam at 196608.
    std::string t = "<worksheet><sheetData>";
    t.append(3 * 65536 - antes - t.size(), ' ');
    t += marca;
    while (t.size() < (1u << 20) + 1000) t += "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>";
    return t + "</sheetData></worksheet>";
}

// A two-sheet workbook: Ventas on sheet1 with the given text and Otra empty. con_rels gives sheet1
// its own image relationship and the media part it names. dos_nombres adds Copia on the same rId1
// as Ventas.
MapaPartes libro_de(const std::string& hoja1, bool con_rels = false, bool dos_nombres = false) {
    MapaPartes m;
    m["[Content_Types].xml"] = "<Types/>";
    m["xl/workbook.xml"] =
        dos_nombres
            ? R"(<workbook><sheets><sheet name="Ventas" r:id="rId1"/><sheet name="Copia" r:id="rId1"/><sheet name="Otra" r:id="rId2"/></sheets></workbook>)"
            : R"(<workbook><sheets><sheet name="Ventas" r:id="rId1"/><sheet name="Otra" r:id="rId2"/></sheets></workbook>)";
    m["xl/_rels/workbook.xml.rels"] = kRelsNs + rel("rId1", "worksheet", "worksheets/sheet1.xml") +
                                      rel("rId2", "worksheet", "worksheets/sheet2.xml") + "</Relationships>";
    m["xl/worksheets/sheet1.xml"] = hoja1;
    m["xl/worksheets/sheet2.xml"] = "<worksheet/>";
    if (con_rels) {
        m["xl/worksheets/_rels/sheet1.xml.rels"] =
            kRelsNs + rel("rId7", "image", "../media/a.png") + "</Relationships>";
        m["xl/media/a.png"] = "png";
    }
    return m;
}

}  // namespace

// Each case zips a workbook and measures it twice, in slices with medir_xlsx and from the whole
// parsed package with medir_xlsx_de. Both results must serialize the same and match the expected
// banners, print setup and intact sheets.
TEST(Medir, LibroConHojasGrandesLeidasEnTrozosMideComoElTextoEntero) {
    const std::string dibujo = hoja_grande(R"(<drawing r:id="rId1"/>)");
    const std::string pie = hoja_grande("<headerFooter><oddHeader> &amp;P </oddHeader></headerFooter>");
    // The marker starts 5 bytes before the seam and "<v>a" is 4 bytes, so 0xC3 is the last byte of
    // one slice and 0xB1 the first of the next.
    const std::string ene = hoja_grande("<v>a\xC3\xB1o</v>");  // "ñ" split by the seam
    struct Caso {
        const char* que;
        MapaPartes m;
        HojasMuestra muestras;
        std::uint64_t banners;
        bool impresion;
        std::vector<std::string> intactas;
    };
    // Intact needs byte-for-byte equality, so a changed last byte, a cut sample or an extra space
    // all fail it. A tag that only starts with headerFooter does not count, and a header of spaces
    // is no print setup. Two sheet entries on one part count the drawing twice, each compared with
    // its own sample. An invalid byte is replaced when read, so even an equal raw sample is not
    // intact.
    std::vector<Caso> casos = {
        {"dibujo en la costura", libro_de(dibujo), {}, 1, false, {}},
        {"pie con texto en la costura", libro_de(pie), {}, 0, true, {}},
        {"pie vacío",
         libro_de(hoja_grande("<headerFooter><oddHeader>  </oddHeader></headerFooter>")),
         {},
         0,
         false,
         {}},
        {"nombre parecido antes del pie",
         libro_de(hoja_grande("<headerFooterX/>") + "<headerFooter><oddFooter>p</oddFooter></headerFooter>"),
         {},
         0,
         true,
         {}},
        {"muestra igual", libro_de(dibujo), {{"Otra", "x"}, {"Ventas", dibujo}}, 1, false, {"Ventas"}},
        {"muestra que cambia el último byte",
         libro_de(dibujo),
         {{"Ventas", dibujo.substr(0, dibujo.size() - 1) + "!"}},
         1,
         false,
         {}},
        {"muestra más corta", libro_de(dibujo), {{"Ventas", dibujo.substr(0, 3 * 65536)}}, 1, false, {}},
        {"muestra más larga", libro_de(dibujo), {{"Ventas", dibujo + " "}}, 1, false, {}},
        {"ñ partida por la costura sigue siendo UTF-8", libro_de(ene), {{"Ventas", ene}}, 0, false, {"Ventas"}},
        {"UTF-8 inválido se lee entero con reemplazos",
         libro_de(dibujo + "\xFF"),
         {{"Ventas", dibujo + "\xFF"}},
         1,
         false,
         {}},
        {"hoja con relaciones propias", libro_de(dibujo, true), {{"Ventas", dibujo}}, 1, false, {"Ventas"}},
        {"dos hojas sobre la misma parte",
         libro_de(dibujo, false, true),
         {{"Copia", dibujo}, {"Ventas", "x"}},
         2,
         false,
         {"Copia"}},
    };
    for (auto& c : casos) {
        const std::string bytes = zip(c.m);
        const Conservado trozos = medir_xlsx(bytes, c.muestras);
        const Conservado entero = medir_xlsx_de(leer_paquete_ooxml(bytes), bytes.size(), c.muestras);
        EXPECT_EQ(conservado_json(trozos), conservado_json(entero)) << c.que;
        EXPECT_EQ(trozos.banners, c.banners) << c.que;
        EXPECT_EQ(trozos.impresion, c.impresion) << c.que;
        EXPECT_EQ(trozos.hojas_intactas, c.intactas) << c.que;
        EXPECT_TRUE(trozos.problemas.empty()) << c.que;
        // Verifying with a kit base reports the same kept data as measuring whole except for base,
        // and both requested sheets are written.
        auto d = verificar_xlsx(BaseOrigen::Kit, {"Ventas", "Otra"}, bytes, {}, true, c.muestras);
        Conservado verificado = entero;
        verificado.base = "kit";
        EXPECT_EQ(conservado_json(d.conservado), conservado_json(verificado)) << c.que;
        EXPECT_EQ(d.aportado.escritos, 2u) << c.que;
    }

    // A damaged large sheet makes the whole package unreadable, as when it is read whole.
    std::string bytes = zip(libro_de(dibujo));
    auto lector = ZipLector::abrir(bytes);
    ASSERT_TRUE(lector);
    const auto* e = lector->buscar("xl/worksheets/sheet1.xml");
    ASSERT_TRUE(e);
    // Finds sheet1's central directory record: each record starts with PK\x01\x02 and the file
    // name follows its 46-byte fixed part.
    std::size_t central = bytes.find(std::string("PK\x01\x02", 4));
    while (bytes.compare(central + 46, 24, "xl/worksheets/sheet1.xml") != 0)
        central = bytes.find(std::string("PK\x01\x02", 4), central + 4);
    // Flips one bit of the CRC-32 recorded at offset 16, and the package then fails to read whole.
    bytes[central + 16] ^= 1;
    ASSERT_FALSE(leer_paquete_ooxml(bytes));
    // An unreadable package gives only the unreadable-package problem, and verifying treats the
    // requested sheet as missing.
    EXPECT_EQ(medir_xlsx(bytes, {}).problemas, (std::vector<std::string>{std::string(AVISO_PAQUETE_ILEGIBLE)}));
    auto d = verificar_xlsx(BaseOrigen::Kit, {"Ventas"}, bytes, {}, true, {});
    EXPECT_EQ(d.aportado.faltantes, (std::vector<std::string>{"Ventas"}));
}

// Style ids are checked against the size of each list: one numFmt (164), one font, two fills, one
// border and four cellXfs (0 to 3). xf 1 asks for numFmt 264, font 1 and fill 2, and xf 3 asks for
// border 1. numFmt ids 0 and 14 pass without an entry. Sheet2's row asks for xf 4, while cells
// using xfs 1, 2 and 3 pass.
TEST(Medir, IdsDeEstiloQueNoNombranNadaSonProblemas) {
    const std::string estilos =
        R"(<styleSheet><numFmts count="1"><numFmt numFmtId="164" formatCode="0.0"/></numFmts>)"
        R"(<fonts count="1"><font/></fonts><fills count="2"><fill/><fill/></fills><borders count="1"><border/></borders>)"
        R"(<cellXfs count="4"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>)"
        R"(<xf numFmtId="264" fontId="1" fillId="2" borderId="0"/><xf numFmtId="164" fontId="0"/>)"
        R"(<xf numFmtId="14" fillId="1" borderId="1"/></cellXfs></styleSheet>)";
    MapaPartes m = libro_de(R"(<worksheet><sheetData><row r="1"><c r="A1" s="3"><v>1</v></c>)"
                            R"(<c r="B1" s="2"><v>1</v></c></row></sheetData></worksheet>)");
    m["xl/worksheets/sheet2.xml"] =
        R"(<worksheet><sheetData><row r="7" s="4" customFormat="1"><c r="A7" s="1"/></row></sheetData></worksheet>)";
    m["xl/styles.xml"] = estilos;
    auto d = verificar_xlsx(BaseOrigen::Ninguna, {"Ventas"}, zip(m), {}, false, {});
    EXPECT_EQ(d.conservado.problemas,
              (std::vector<std::string>{
                  "xl/styles.xml: el formato de celda 1 pide el formato de número 264 y no existe",
                  "xl/styles.xml: el formato de celda 1 pide la fuente 1 y no existe",
                  "xl/styles.xml: el formato de celda 1 pide el relleno 2 y no existe",
                  "xl/styles.xml: el formato de celda 3 pide el borde 1 y no existe",
                  "xl/worksheets/sheet2.xml: la fila 7 pide el formato de celda 4 y no existe",
              }));
    // Each style problem also counts as a broken reference, giving 5.
    EXPECT_EQ(d.avisos, std::vector<std::string>{"el archivo tiene 5 referencia(s) rota(s)"});

    // An empty list written self-closing defines nothing.
    m["xl/styles.xml"] = R"(<styleSheet><numFmts count="0"/><fonts count="1"><font/></fonts>)"
                         R"(<cellXfs count="1"><xf numFmtId="164" fontId="0"/></cellXfs></styleSheet>)";
    // Both sheets are emptied so the styles problem is the only one left.
    m["xl/worksheets/sheet1.xml"] = m["xl/worksheets/sheet2.xml"] = "<worksheet/>";
    // A self-closing numFmts holds no entries, so 164 is missing for xf 0.
    EXPECT_EQ(
        medir_xlsx(zip(m), {}).problemas,
        std::vector<std::string>{"xl/styles.xml: el formato de celda 0 pide el formato de número 164 y no existe"});

    // A large sheet read in slices: the cell tag split by a seam at any point is still seen.
    m["xl/styles.xml"] = R"(<styleSheet><cellXfs count="1"><xf numFmtId="0"/></cellXfs></styleSheet>)";
    // antes places the seam just after "<" (1), after "<c r=" (5), after "<c r="B2" t=" (12), or
    // after the start tag and "<v>" (25); each split must give the same problem as the whole read.
    for (std::size_t antes : {1u, 5u, 12u, 25u}) {
        m["xl/worksheets/sheet1.xml"] = hoja_grande(R"(<c r="B2" t="n" s="9"><v>1</v></c>)", antes);
        const std::string bytes = zip(m);
        const Conservado trozos = medir_xlsx(bytes, {});
        EXPECT_EQ(
            trozos.problemas,
            std::vector<std::string>{"xl/worksheets/sheet1.xml: la celda B2 pide el formato de celda 9 y no existe"})
            << antes;
        EXPECT_EQ(conservado_json(trozos), conservado_json(medir_xlsx_de(leer_paquete_ooxml(bytes), bytes.size(), {})))
            << antes;
    }
}
