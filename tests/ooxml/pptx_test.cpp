/*
 * Tests the PowerPoint writer by building specs, writing them with escribir_pptx, opening the
 * result into a map of part names to XML text and searching that text for exact fragments. Helpers
 * build a real greyscale PNG with zlib, so logo placement can be checked against known pixel
 * sizes. mazo_existente rewrites a freshly written deck so that appending has to avoid the deck's
 * slide numbers, ids and media names. Template tests inject a composer through Compositores and
 * check what the writer keeps from its result. Most tests end with estructura_valida: a package
 * check and, when python3 exists, an external structure script.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include "comun/base.hpp"
#include "comun/paquete.hpp"
#include "lectores_externos.hpp"
#include "ooxml/pptx.hpp"

using namespace zova;
using namespace zova::prueba;

namespace {

// Appends v as four bytes, most significant first, the byte order PNG uses for chunk lengths,
// image sizes and CRCs.
void be32(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes one PNG chunk: the data length, then the four-letter type and the data, then a CRC-32
// taken over type plus data only. The length counts neither the type nor the CRC.
void trozo(std::string& png, const char* tipo, const std::string& datos) {
    be32(png, static_cast<std::uint32_t>(datos.size()));
    // tipo is read as exactly four chars, so it must be a four-letter chunk name.
    std::string td = std::string(tipo, 4) + datos;
    png += td;
    be32(png, static_cast<std::uint32_t>(
                  ::crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()))));
}

// A real grey PNG of w by h pixels.
std::string png(std::uint32_t w, std::uint32_t h) {
    std::string out("\x89PNG\r\n\x1a\n", 8), ihdr;
    be32(ihdr, w);
    be32(ihdr, h);
    // IHDR holds width, height and then these five one-byte fields, thirteen bytes in all.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    trozo(out, "IHDR", ihdr);
    std::string crudo;
    // Each scanline starts with a filter-type byte of 0 followed by w sample bytes of 0x80. A
    // 1000x100 image therefore gives 100 × 1001 = 100100 raw bytes before compression.
    for (std::uint32_t y = 0; y < h; ++y) crudo += '\0' + std::string(w, '\x80');
    // compressBound sizes a buffer large enough for any input of that length. compress then lowers
    // largo to the real compressed length, and the resize trims the unused tail.
    uLongf largo = compressBound(static_cast<uLong>(crudo.size()));
    std::string z(largo, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &largo, reinterpret_cast<const Bytef*>(crudo.data()),
             static_cast<uLong>(crudo.size()));
    z.resize(largo);
    trozo(out, "IDAT", z);
    // IEND carries no data, so its chunk is a zero length, the type and a CRC.
    trozo(out, "IEND", "");
    return out;
}

// Dereferences the reader's result directly, so the bytes must form a readable package.
MapaPartes abrir(const std::string& b) { return *leer_paquete_ooxml(b); }

// A failed write is recorded as a test failure with the writer's message, but an empty document is
// still returned. Later lookups then find nothing instead of the test aborting.
DocumentoFabricado escribir(const PptxSpec& s, const Compositores& c = sin_composicion()) {
    auto r = escribir_pptx(s, c);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : DocumentoFabricado{};
}

// The defaults make a plain content slide with no bullets and no notes.
Diapositiva diapositiva(std::string titulo, std::vector<std::string> vinetas = {},
                        std::optional<std::string> notas = {}, RolDiapositiva rol = RolDiapositiva::Contenido) {
    return Diapositiva{std::move(titulo), std::move(vinetas), std::move(notas), rol};
}

// Runs the package check first. Without python3 the rest of the check is skipped; otherwise the
// external script must print exactly OK.
void estructura_valida(const std::string& bytes) {
    paquete_valido(bytes, "pptx");
    if (!hay_programa("/usr/bin/python3")) GTEST_SKIP() << "sin python3";
    EXPECT_EQ(python_sobre(bytes, "pptx", kGuionEstructura).texto, "OK\n");
}

// The cover title has an ampersand to test escaping, and the logo is ten times wider than tall.
// The three slides cover the non-cover roles: Agenda has notes, Sección none and Gracias only
// whitespace. Only Agenda, slide 2 after the cover, should therefore get a notes part.
PptxSpec completa() {
    PptxSpec s;
    s.titulo = "Plan & metas";
    s.subtitulo = "2026";
    s.marca = Marca{};
    s.marca->logo_png_b64 = base64_codificar(png(1000, 100));
    s.diapositivas = {diapositiva("Agenda", {"uno", "dos <tres>"}, "decir algo"),
                      diapositiva("Sección", {}, std::nullopt, RolDiapositiva::Seccion),
                      diapositiva("Gracias", {"fin"}, " \n ", RolDiapositiva::Cierre)};
    return s;
}

std::size_t contar(const std::string& t, const std::string& s) {
    std::size_t n = 0;
    // Searching again from p+1 rather than past the match also counts overlapping occurrences.
    for (auto p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
    return n;
}

}  // namespace

TEST(EscribirPptx, MazoNuevoConPortadaBandaLogoYNotas) {
    auto d = escribir(completa());
    auto m = abrir(d.bytes);
    // Four slides are asked for and written: the cover made from titulo and subtitulo, plus the
    // three in diapositivas.
    EXPECT_EQ(d.aportado.pedidos, 4u);
    EXPECT_EQ(d.aportado.escritos, 4u);
    EXPECT_TRUE(d.avisos.empty());
    EXPECT_EQ(d.conservado.logo_origen, "kit");
    EXPECT_TRUE(d.conservado.logo_pagina1);
    EXPECT_EQ(d.conservado.arte_contenido, "0/3");
    auto portada = m["ppt/slides/slide1.xml"];
    EXPECT_NE(portada.find(R"(name="Banda"/>)"), std::string::npos);
    // The band spans the full slide width. It sits flush with the bottom edge, since 6583680 +
    // 274320 = 6858000, the slide height.
    EXPECT_NE(portada.find(R"(<a:off x="0" y="6583680"/><a:ext cx="12192000" cy="274320"/>)"), std::string::npos);
    EXPECT_NE(portada.find(R"(<a:blip r:embed="rId100"/>)"), std::string::npos);
    // The logo height is fixed at 685800. At 10:1 the width would be 6858000, so it is clamped to
    // 4500000; LogoAltoSeEnsanchaAlMinimo checks the lower clamp.
    EXPECT_NE(portada.find(R"(<a:ext cx="4500000" cy="685800"/>)"), std::string::npos);  // 1000x100 capped
    EXPECT_NE(portada.find("Plan &amp; metas"), std::string::npos);
    EXPECT_EQ(m["ppt/media/logo.png"], png(1000, 100));
    // The blip's rId100 must resolve in the cover's own rels part.
    EXPECT_NE(m["ppt/slides/_rels/slide1.xml.rels"].find(R"(Id="rId100")"), std::string::npos);
    // Notes: only the slide whose text is not blank, and their master.
    EXPECT_TRUE(m.count("ppt/notesSlides/notesSlide2.xml"));
    // Slide 4 (Gracias) had " \n " as notes, which counts as blank, so it gets no notes part and
    // no relationship to one.
    EXPECT_FALSE(m.count("ppt/notesSlides/notesSlide4.xml"));
    EXPECT_EQ(m["ppt/slides/_rels/slide4.xml.rels"].find("notesSlide"), std::string::npos);
    EXPECT_TRUE(m.count("ppt/notesMasters/notesMaster1.xml"));
    EXPECT_NE(m["ppt/notesSlides/_rels/notesSlide2.xml.rels"].find("notesMasters/notesMaster1.xml"), std::string::npos);
    // Slide ids start at 256, and the first listed slide's relationship is rId2.
    EXPECT_NE(m["ppt/presentation.xml"].find(R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/>)"), std::string::npos);
    // The notes page size is the slide size with its two axes swapped.
    EXPECT_NE(m["ppt/presentation.xml"].find(
                  R"(<p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="12192000"/>)"),
              std::string::npos);
    // The closing slide: centred title, items without bullets at y 3400000 of height H - 4000000.
    auto cierre = m["ppt/slides/slide4.xml"];
    // The title box has x 838200 and width 10515600 = 12192000 − 2 × 838200, the same margin on
    // both sides.
    EXPECT_NE(cierre.find(R"(<a:off x="838200" y="2130425"/><a:ext cx="10515600" cy="1143000"/>)"), std::string::npos);
    EXPECT_NE(cierre.find(R"(sz="4000" b="1")"), std::string::npos);
    // The height 2858000 = 6858000 − 4000000, where 6858000 is the H of the comment above.
    EXPECT_NE(cierre.find(R"(<a:off x="838200" y="3400000"/><a:ext cx="10515600" cy="2858000"/>)"), std::string::npos);
    EXPECT_EQ(cierre.find("buChar"), std::string::npos);
    // Agenda is slide 2 and has two items, each carrying its own bullet character.
    EXPECT_EQ(contar(m["ppt/slides/slide2.xml"], "<a:buChar"), 2u);
    estructura_valida(d.bytes);
}

// A 10x1000 logo at height 685800 would be about 6858 wide, so its width is raised to the 200000
// minimum.
TEST(EscribirPptx, LogoAltoSeEnsanchaAlMinimo) {
    PptxSpec s;
    s.titulo = "T";
    s.marca = Marca{};
    s.marca->logo_png_b64 = base64_codificar(png(10, 1000));
    auto m = abrir(escribir(s).bytes);
    EXPECT_NE(m["ppt/slides/slide1.xml"].find(R"(<a:ext cx="200000" cy="685800"/>)"), std::string::npos);
}

// With no title, the cover still gets a Título placeholder. Its only paragraph is empty and keeps
// the 4400 size in endParaRPr. The subtitle run is grey 595959 and names the theme's minor font.
TEST(EscribirPptx, SoloSubtituloDaTituloVacio) {
    PptxSpec s;
    s.subtitulo = "sub";
    auto m = abrir(escribir(s).bytes);
    EXPECT_NE(m["ppt/slides/slide1.xml"].find(R"(name="Título"/>)"), std::string::npos);
    EXPECT_NE(
        m["ppt/slides/slide1.xml"].find(R"(<a:lstStyle/><a:p><a:pPr/><a:endParaRPr sz="4400"/></a:p></p:txBody>)"),
        std::string::npos);
    EXPECT_NE(m["ppt/slides/slide1.xml"].find(
                  R"(<a:srgbClr val="595959"/></a:solidFill><a:latin typeface="+mn-lt"/></a:rPr><a:t>sub</a:t>)"),
              std::string::npos);
}

// With neither title nor subtitle no cover is made, so the logo and band have no slide to go on
// and no media part is written. Whitespace-only notes create neither notes parts nor notes content
// types.
TEST(EscribirPptx, SinPortadaNiLogo) {
    PptxSpec s;
    s.marca = Marca{};
    s.marca->logo_png_b64 = base64_codificar(png(20, 20));
    s.diapositivas = {diapositiva("única", {}, "  \n\t")};
    auto d = escribir(s);
    auto m = abrir(d.bytes);
    EXPECT_EQ(m["ppt/slides/slide1.xml"].find("Banda"), std::string::npos);
    EXPECT_FALSE(m.count("ppt/media/logo.png"));
    EXPECT_EQ(partes_con_prefijo(m, "ppt/notes").size(), 0u);
    EXPECT_EQ(m["[Content_Types].xml"].find("notes"), std::string::npos);
    EXPECT_EQ(d.conservado.logo_origen, "ninguno");
    EXPECT_EQ(d.conservado.arte_contenido, "0/0");
    estructura_valida(d.bytes);
}

// The write fails only with no cover text and no slides at all: LogoAltoSeEnsanchaAlMinimo writes
// a deck from a title alone.
TEST(EscribirPptx, SinDiapositivasEsUnError) {
    auto r = escribir_pptx(PptxSpec{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "la presentación necesita al menos una diapositiva");
}

TEST(EscribirPptx, Ayudantes) {
    // leer_atributo_entero parses signed integers. It returns nullopt for an empty value, for
    // trailing non-digits and for a value too large for its result type.
    EXPECT_EQ(leer_atributo_entero(R"(<p:sldSz cx="9144000" cy="-5")", "cx"), 9144000);
    EXPECT_EQ(leer_atributo_entero(R"(<p:sldSz cx="9144000" cy="-5")", "cy"), -5);
    EXPECT_EQ(leer_atributo_entero(R"(cx="")", "cx"), std::nullopt);
    EXPECT_EQ(leer_atributo_entero(R"(cx="1a")", "cx"), std::nullopt);
    EXPECT_EQ(leer_atributo_entero(R"(cx="99999999999999999999")", "cx"), std::nullopt);
    EXPECT_EQ(tamano_diapositiva(R"(<p:sldSz cx="9144000" cy="6858000" type="screen4x3"/>)"),
              std::make_pair(std::int64_t{9144000}, std::int64_t{6858000}));
    // quitar_overrides drops each Override whose PartName starts with the given prefix and keeps
    // the rest in order.
    EXPECT_EQ(
        quitar_overrides(
            R"(<Types><Override PartName="/ppt/slides/slide1.xml" ContentType="a"/><Override PartName="/ppt/theme/theme1.xml" ContentType="b"/></Types>)",
            "/ppt/slides/"),
        R"(<Types><Override PartName="/ppt/theme/theme1.xml" ContentType="b"/></Types>)");
    // elegir_layout reads the type attribute of the named part: title gives 3, blank 1 and obj 0,
    // while a name missing from the map gives 2.
    MapaPartes m{{"a", R"(<p:sldLayout type="title">)"}, {"b", R"(type="blank")"}, {"c", R"(type="obj")"}};
    EXPECT_EQ(elegir_layout(m, "a"), 3);
    EXPECT_EQ(elegir_layout(m, "b"), 1);
    EXPECT_EQ(elegir_layout(m, "c"), 0);
    EXPECT_EQ(elegir_layout(m, "falta"), 2);
}

namespace {

// A deck of ours, then changed so that its numbering and ids are awkward to append to: four slide
// parts with one not listed, slide id 1005 and relationship rIdZova5 already taken, a logo.png of
// its own.
std::string mazo_existente(bool con_notas, bool sin_lista = false) {
    // Written without a title, so there is no cover. The three slides are slide1 to slide3, with
    // ids 256 to 258 and relationships rId2 to rId4.
    PptxSpec s;
    s.diapositivas = {diapositiva("uno", {}, con_notas ? std::optional<std::string>("n") : std::nullopt),
                      diapositiva("dos"), diapositiva("tres")};
    auto m = abrir(escribir(s).bytes);
    // slide4 copies slide3 and its rels and is declared in the content types below, but it is
    // never listed in presentation.xml. The next free slide number is therefore 5, although only
    // three slides are listed.
    m["ppt/slides/slide4.xml"] = m["ppt/slides/slide3.xml"];
    m["ppt/slides/_rels/slide4.xml.rels"] = m["ppt/slides/_rels/slide3.xml.rels"];
    auto& pres = m["ppt/presentation.xml"];
    // Each replace length equals the length of the matched text: 8 for id="258", 11 for
    // r:id="rId4" and 9 for Id="rId4". The third slide's id and relationship become 1005 and
    // rIdZova5 in both presentation.xml and its rels, so the two stay consistent.
    pres.replace(pres.find(R"(id="258")"), 8, R"(id="1005")");
    pres.replace(pres.find(R"(r:id="rId4")"), 11, R"(r:id="rIdZova5")");
    auto& rels = m["ppt/_rels/presentation.xml.rels"];
    rels.replace(rels.find(R"(Id="rId4")"), 9, R"(Id="rIdZova5")");
    // logo.png is taken by a different 3x3 image, so the writer must choose another media name for
    // its own logo.
    m["ppt/media/logo.png"] = png(3, 3);
    m["[Content_Types].xml"].replace(
        m["[Content_Types].xml"].find("</Types>"), 8,
        R"(<Override PartName="/ppt/slides/slide4.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/></Types>)");
    if (sin_lista) {
        auto a = pres.find("<p:sldIdLst>");
        // Erases from the list's opening tag through its 13-character closing tag.
        pres.erase(a, pres.find("</p:sldIdLst>") + 13 - a);
    }
    return *empaquetar_partes(m);
}

}  // namespace

// Runs with and without an existing notes slide, to check that the new notes slide number follows
// the deck's.
TEST(EscribirPptx, AnexarNoChocaConLosIdsDelMazo) {
    for (bool con_notas : {true, false}) {
        PptxSpec s = completa();
        s.existente_b64 = base64_codificar(mazo_existente(con_notas));
        auto d = escribir(s);
        EXPECT_TRUE(d.avisos.empty()) << (d.avisos.empty() ? "" : d.avisos[0]);
        EXPECT_EQ(d.conservado.base, "ninguna");
        EXPECT_EQ(d.aportado.escritos, 4u);
        auto m = abrir(d.bytes);
        // The four new slides take numbers 5 to 8, after the unlisted slide4.
        EXPECT_TRUE(m.count("ppt/slides/slide5.xml"));
        EXPECT_TRUE(m.count("ppt/slides/slide8.xml"));
        EXPECT_EQ(m["ppt/media/logo.png"], png(3, 3));  // the deck's own stays
        EXPECT_EQ(m["ppt/media/zova_logo.png"], png(1000, 100));
        EXPECT_NE(m["ppt/slides/_rels/slide5.xml.rels"].find(R"(Target="../media/zova_logo.png")"), std::string::npos);
        auto pres = m["ppt/presentation.xml"];
        // New ids continue after the largest existing id, 1005. The relationship id rIdZova5 is
        // already taken, so the first new slide gets rIdZova5_2 and the next one rIdZova6.
        EXPECT_NE(pres.find(R"(<p:sldId id="1006" r:id="rIdZova5_2"/>)"), std::string::npos) << pres;
        EXPECT_NE(pres.find(R"(<p:sldId id="1007" r:id="rIdZova6"/>)"), std::string::npos);
        // slide6 is the second appended slide, the first entry of diapositivas after the cover.
        EXPECT_NE(m["ppt/slides/slide6.xml"].find("Agenda"), std::string::npos);
        // With con_notas the deck already has notesSlide1, so the new notes slide is 2; otherwise
        // it is 1.
        EXPECT_TRUE(m.count("ppt/notesSlides/notesSlide" + std::string(con_notas ? "2" : "1") + ".xml"));
        // Exactly one notes master remains after appending, whether or not the deck had one
        // before.
        EXPECT_EQ(partes_con_prefijo(m, "ppt/notesMasters/notesMaster").size(), 1u);
        estructura_valida(d.bytes);
    }
}

// When the deck has no sldIdLst, the writer creates one and places it directly before sldSz.
TEST(EscribirPptx, AnexarSinListaLaCreaAntesDelTamano) {
    PptxSpec s;
    s.diapositivas = {diapositiva("nueva")};
    s.existente_b64 = base64_codificar(mazo_existente(false, true));
    auto m = abrir(escribir(s).bytes);
    EXPECT_NE(
        m["ppt/presentation.xml"].find(R"(<p:sldIdLst><p:sldId id="1005" r:id="rIdZova5_2"/></p:sldIdLst><p:sldSz)"),
        std::string::npos);
}

TEST(EscribirPptx, AnexarAUnMazoRotoAvisaYSaleNuevo) {
    // Incompressible filler keeps the package over the 512 bytes a template needs.
    std::string relleno;
    std::uint32_t x = 1;
    // Each step of this linear congruential generator wraps modulo 2^32 and keeps the top byte.
    for (int i = 0; i < 800; ++i) relleno += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    MapaPartes m{{"[Content_Types].xml", "<Types/>"}, {"otro.bin", relleno}};
    PptxSpec s;
    s.diapositivas = {diapositiva("x")};
    s.existente_b64 = base64_codificar(*empaquetar_partes(m));
    auto d = escribir(s);
    // The append failure becomes a warning that wraps the reader's message, and a new deck is
    // written instead.
    EXPECT_EQ(d.avisos, (std::vector<std::string>{"no se pudo anexar a la presentación existente (la presentación está "
                                                  "incompleta (falta presentation.xml))"}));
    EXPECT_EQ(d.conservado.base, "ninguna");
    estructura_valida(d.bytes);
}

// The default composers cannot compose a template. The template is dropped with a warning, and the
// write still succeeds.
TEST(EscribirPptx, PlantillaSinComposicionAvisa) {
    PptxSpec s;
    s.diapositivas = {diapositiva("x")};
    s.plantilla_b64 = base64_codificar(mazo_existente(false));
    auto d = escribir(s);
    EXPECT_EQ(
        d.avisos,
        (std::vector<std::string>{"la plantilla no se pudo usar (sin composición): la presentación sale sin ella"}));
}

TEST(EscribirPptx, EscribeEnLaPlantillaCompuesta) {
    for (bool arte : {true, false}) {
        Compositores c = sin_composicion();
        std::string plantilla = mazo_existente(true);
        // The composer receives the template bytes plus two strings it ignores. It narrows the
        // slide width to 9144000 and leaves the height unchanged.
        c.componer_pptx = [&](std::string_view bytes, std::string_view,
                              std::string_view) -> Resultado<PlantillaCompuesta> {
            auto m = abrir(std::string(bytes));
            // 13 is the length of cx="12192000".
            m["ppt/presentation.xml"].replace(m["ppt/presentation.xml"].find(R"(cx="12192000")"), 13,
                                              R"(cx="9144000")");
            // The composer's warning must come through unchanged as the only warning.
            PlantillaCompuesta p{*empaquetar_partes(m), {"aviso de composición"}, {}, {}, {}};
            p.layout_por_rol[RolDiapositiva::Seccion] = "ppt/slideLayouts/slideLayout1.xml";
            // Sets whether the template already supplies art for the cover role, which decides the
            // band and logo checks below.
            p.arte_por_rol[RolDiapositiva::Portada] = arte;
            p.colores_por_rol[RolDiapositiva::Portada] = {"112233", "445566"};
            return p;
        };
        PptxSpec s = completa();
        s.plantilla_b64 = base64_codificar(plantilla);
        // BaseOrigen::Kit is reported back as conservado.base "kit".
        s.base_origen = BaseOrigen::Kit;
        auto d = escribir(s, c);
        EXPECT_EQ(d.avisos, (std::vector<std::string>{"aviso de composición"}));
        EXPECT_EQ(d.conservado.base, "kit");
        auto m = abrir(d.bytes);
        // Exactly four slide parts remain, the number written from completa, although the template
        // brought four of its own.
        EXPECT_EQ(partes_con_prefijo(m, "ppt/slides/slide").size(), 4u);
        // The cover title takes its colour from colores_por_rol.
        EXPECT_NE(m["ppt/slides/slide1.xml"].find(R"(<a:srgbClr val="112233"/>)"), std::string::npos);
        // 7467600 = 9144000 − 2 × 838200: the cover title spans the narrower template width with
        // the usual margins.
        EXPECT_NE(m["ppt/slides/slide1.xml"].find(R"(<a:ext cx="7467600" cy="1470025"/>)"),
                  std::string::npos);  // 4:3 width
        // When the template supplies cover art, the writer adds no band, writes no zova_logo.png
        // and reports no logo origin.
        EXPECT_EQ(m["ppt/slides/slide1.xml"].find("Banda") == std::string::npos, arte);
        // The template's own logo.png is kept unchanged.
        EXPECT_EQ(m["ppt/media/logo.png"], png(3, 3));
        EXPECT_EQ(m.count("ppt/media/zova_logo.png"), arte ? 0u : 1u);
        // Slide ids and relationship ids in a composed template follow this scheme, unlike the
        // appended deck above.
        EXPECT_NE(m["ppt/presentation.xml"].find(R"(<p:sldId id="901" r:id="rId9001"/>)"), std::string::npos);
        EXPECT_EQ(d.conservado.logo_origen, arte ? "ninguno" : "kit");
        estructura_valida(d.bytes);
    }
}

// A composed result lacking presentation.xml is rejected with a warning, and a new deck is
// written.
TEST(EscribirPptx, PlantillaCompuestaSinPresentacionSaleNueva) {
    Compositores c = sin_composicion();
    c.componer_pptx = [](std::string_view, std::string_view, std::string_view) -> Resultado<PlantillaCompuesta> {
        MapaPartes m{{"[Content_Types].xml", "<Types/>"}};
        return PlantillaCompuesta{*empaquetar_partes(m), {}, {}, {}, {}};
    };
    PptxSpec s;
    s.diapositivas = {diapositiva("x")};
    s.plantilla_b64 = base64_codificar(mazo_existente(false));
    auto d = escribir(s, c);
    EXPECT_EQ(d.avisos,
              (std::vector<std::string>{"la plantilla no se pudo usar (la plantilla de PowerPoint está incompleta "
                                        "(falta presentation.xml)): la presentación sale sin ella"}));
    estructura_valida(d.bytes);
}

TEST(EscribirPptx, LasPaginasDeNotasTienenMarcosYElPatronLaFuenteDeLaMarca) {
    PptxSpec s = completa();
    s.marca->fuente_cuerpo = "Lato";
    s.marca->fuente_titulos = "Georgia";
    auto d = escribir(s);
    estructura_valida(d.bytes);
    // Every placeholder of the notes master has a frame of its own, and the notes slides use them.
    auto salida = python_sobre(d.bytes, "pptx", R"PY(
import sys, zipfile, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
P = '{http://schemas.openxmlformats.org/presentationml/2006/main}'
A = '{http://schemas.openxmlformats.org/drawingml/2006/main}'
nm = ET.fromstring(z.read('ppt/notesMasters/notesMaster1.xml'))
for sp in nm.iter(P + 'sp'):
    ph = sp.find('.//' + P + 'ph')
    ext = sp.find('.//' + A + 'ext')
    print(ph.get('type'), int(ext.get('cx')) > 0 and int(ext.get('cy')) > 0)
ns = ET.fromstring(z.read('ppt/notesSlides/notesSlide2.xml'))
print(sorted(ph.get('type') for ph in ns.iter(P + 'ph')))
sm = ET.fromstring(z.read('ppt/slideMasters/slideMaster1.xml'))
print([(e.tag[len(P):], e.find('.//' + A + 'latin').get('typeface')) for e in sm.find(P + 'txStyles')])
)PY");
    // Both notes-master placeholders, slide image and body, have positive sizes, and the notes
    // slide uses exactly those two. The master's title style names the heading font, while the
    // body and other styles name the body font.
    EXPECT_EQ(salida.texto,
              "sldImg True\nbody True\n['body', 'sldImg']\n"
              "[('titleStyle', 'Georgia'), ('bodyStyle', 'Lato'), ('otherStyle', 'Lato')]\n");
}

TEST(EscribirPptx, CadaTextoUsaLaFuenteDeLaMarcaPorElTema) {
    // Text boxes are not placeholders: other suites give them no master text style, so a run that
    // names no font shows the suite's default. Each run names the theme's heading or body font.
    PptxSpec s = completa();
    s.marca->fuente_titulos = "DejaVu Serif";
    s.marca->fuente_cuerpo = "DejaVu Sans Mono";
    auto d = escribir(s);
    estructura_valida(d.bytes);
    // Follows each slide's rels to its layout, then master, then theme. It maps +mj-lt and +mn-lt
    // to that theme's major and minor Latin fonts and prints one line per text run.
    auto salida = python_sobre(d.bytes, "pptx", R"PY(
import sys, zipfile, posixpath, re, xml.etree.ElementTree as ET
z = zipfile.ZipFile(sys.argv[1])
P = '{http://schemas.openxmlformats.org/presentationml/2006/main}'
A = '{http://schemas.openxmlformats.org/drawingml/2006/main}'
def destino(parte, tipo):
    rels = posixpath.join(posixpath.dirname(parte), '_rels', posixpath.basename(parte) + '.rels')
    t = z.read(rels).decode()
    d = re.search(r'Type="[^"]*/' + tipo + r'" Target="([^"]+)"', t).group(1)
    return posixpath.normpath(posixpath.join(posixpath.dirname(parte), d))
n = 1
while 'ppt/slides/slide%d.xml' % n in z.namelist():
    parte = 'ppt/slides/slide%d.xml' % n
    tema = ET.fromstring(z.read(destino(destino(destino(parte, 'slideLayout'), 'slideMaster'), 'theme')))
    fuentes = {'+mj-lt': tema.find('.//' + A + 'majorFont/' + A + 'latin').get('typeface'),
               '+mn-lt': tema.find('.//' + A + 'minorFont/' + A + 'latin').get('typeface')}
    for sp in ET.fromstring(z.read(parte)).iter(P + 'sp'):
        for r in sp.iter(A + 'r'):
            latin = r.find(A + 'rPr/' + A + 'latin')
            cara = None if latin is None else latin.get('typeface')
            print(n, sp.find('.//' + P + 'cNvPr').get('name'), fuentes.get(cara, cara))
    n += 1
)PY");
    // Slide 3, the section slide, has only its title. Slides 2 and 4 print one body line per
    // bullet run.
    EXPECT_EQ(salida.texto,
              "1 Título DejaVu Serif\n1 Subtítulo DejaVu Sans Mono\n"
              "2 Título DejaVu Serif\n2 Contenido DejaVu Sans Mono\n2 Contenido DejaVu Sans Mono\n"
              "3 Título DejaVu Serif\n"
              "4 Título DejaVu Serif\n4 Contenido DejaVu Sans Mono\n");
}
