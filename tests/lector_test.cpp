// The document reader: the command's own checks against an in-memory reader, and the Linux reader
// (poppler and tesseract) on a PDF and a picture made here.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "automatizacion/lector.hpp"
#include "comun/proceso.hpp"
#include "hogar_temporal.hpp"
#include "pdf_prueba.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;
using prueba::pdf_con_textos;

std::string png_de(std::uint32_t w, std::uint32_t h) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += char((v >> s) & 0xFF);
    return b + std::string(13, '\0');
}

// A little-endian TIFF with one directory per page (width and height as LONG), each pointing at the
// next, the last at `ultimo` (0 ends the chain; anything else points back into the file).
std::string tiff_de(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& paginas, std::uint32_t ultimo = 0) {
    auto u16 = [](std::string& b, std::uint32_t v) { b += char(v & 0xFF), b += char(v >> 8); };
    auto u32 = [&](std::string& b, std::uint32_t v) { u16(b, v & 0xFFFF), u16(b, v >> 16); };
    std::string b("II*\0", 4);
    u32(b, 8);
    for (std::size_t i = 0; i < paginas.size(); ++i) {
        u16(b, 2);
        for (auto [tag, v] : {std::pair{256u, paginas[i].first}, std::pair{257u, paginas[i].second}}) {
            u16(b, tag), u16(b, 4), u32(b, 1), u32(b, v);
        }
        u32(b, i + 1 < paginas.size() ? std::uint32_t(b.size() + 4) : ultimo);
    }
    return b;
}

// The boxes of a HEIF file that say what it holds: its brands and one size property per picture.
std::string heic_de(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& imagenes,
                    const std::string& marca = "heic") {
    auto u32 = [](std::uint32_t v) {
        std::string b;
        for (int s = 24; s >= 0; s -= 8) b += char((v >> s) & 0xFF);
        return b;
    };
    auto caja = [&](const std::string& tipo, const std::string& cuerpo) {
        return u32(std::uint32_t(8 + cuerpo.size())) + tipo + cuerpo;
    };
    std::string ipco;
    for (auto [w, h] : imagenes) ipco += caja("ispe", u32(0) + u32(w) + u32(h));
    const std::string meta =
        u32(0) + caja("hdlr", u32(0) + u32(0) + "pict" + std::string(13, '\0')) + caja("iprp", caja("ipco", ipco));
    return caja("ftyp", marca + u32(0) + "mif1" + marca) + caja("meta", meta);
}

TEST(CabeceraImagen, reconoce_las_imagenes_por_sus_bytes_y_nada_mas) {
    struct Caso {
        std::string nombre, bytes, extension;
        std::uint64_t w, h;
    };
    std::string jpeg("\xFF\xD8\xFF\xE0\x00\x04\x00\x00\xFF\xC0\x00\x11\x08\x01\x2C\x02\x58\x03", 18);
    jpeg += std::string(16, '\0');
    std::string tiff("II*\0\x08\0\0\0\x02\0\x00\x01\x03\0\x01\0\0\0\x20\0\0\0\x01\x01\x04\0\x01\0\0\0\x10\0\0\0", 34);
    std::string webp = std::string("RIFF\0\0\0\0WEBPVP8X", 16) + std::string(8, '\0');
    webp += std::string("\x1F\x00\x00\x0F\x00\x00", 6);
    const Caso casos[] = {
        {"png", png_de(640, 480), "png", 640, 480},
        {"gif", std::string("GIF89a\x20\x03\x58\x02", 10), "gif", 800, 600},
        {"bmp", "BM" + std::string(16, '\0') + std::string("\x10\0\0\0\xF0\xFF\xFF\xFF", 8), "bmp", 16, 16},
        {"jpeg", jpeg, "jpg", 600, 300},
        {"tiff", tiff, "tif", 32, 16},
        {"webp", webp, "webp", 32, 16},
        {"tiff de varias páginas: cuenta la mayor", tiff_de({{16, 16}, {30'000, 30'000}, {20, 20}}), "tif", 30'000,
         30'000},
        {"tiff cuyas páginas vuelven al principio", tiff_de({{16, 16}, {30'000, 30'000}}, 8), "", 0, 0},
        {"tiff con una página sin tamaño", tiff_de({{16, 16}, {0, 30'000}}), "", 0, 0},
        {"tiff que sigue fuera del archivo", tiff_de({{16, 16}}, 1u << 30), "", 0, 0},
        {"heic de varias imágenes: cuenta la mayor", heic_de({{512, 512}, {4032, 3024}, {320, 240}}), "heic", 4032,
         3024},
        {"heic con una imagen sin tamaño", heic_de({{512, 512}, {0, 3024}}), "", 0, 0},
        {"heic sin imágenes", heic_de({}), "", 0, 0},
        {"avif no es heic", heic_de({{64, 64}}, "avif"), "", 0, 0},
        {"heic cortado", heic_de({{64, 64}}).substr(0, 60), "", 0, 0},
        {"una lista de rutas", "/etc/passwd\n/home/a/secreto.png\n", "", 0, 0},
        {"png cortado", png_de(10, 10).substr(0, 20), "", 0, 0},
        {"png sin tamaño", png_de(0, 10), "", 0, 0},
        {"vacío", "", "", 0, 0},
    };
    for (const auto& c : casos) {
        auto r = cabecera_imagen(c.bytes);
        ASSERT_EQ(r.has_value(), !c.extension.empty()) << c.nombre;
        if (!r) continue;
        EXPECT_EQ(r->extension, c.extension) << c.nombre;
        EXPECT_EQ(r->ancho, c.w) << c.nombre;
        EXPECT_EQ(r->alto, c.h) << c.nombre;
    }
}

TEST(MaxPaginas, solo_un_entero_positivo_cambia_las_40_paginas) {
    const std::pair<std::optional<double>, std::uint32_t> casos[] = {
        {std::nullopt, 40}, {0.0, 40}, {-3.0, 40}, {2.5, 40}, {12.0, 12}, {200.0, 200}, {500.0, 200}, {1e300, 200}};
    for (const auto& [entrada, esperado] : casos)
        EXPECT_EQ(max_paginas(entrada), esperado) << (entrada ? std::to_string(*entrada) : "none");
}

class Lector : public prueba::HogarConComandos {
protected:
    void SetUp() override {
        HogarConComandos::SetUp();
        if (const char* t = std::getenv("TMPDIR")) tmpdir_previo_ = t;
        fs::create_directories(home() / "tmp");
        ::setenv("TMPDIR", (home() / "tmp").c_str(), 1);
    }
    void TearDown() override {
        if (tmpdir_previo_) ::setenv("TMPDIR", tmpdir_previo_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        HogarConComandos::TearDown();
    }
    plataforma::LectorMemoria memoria;
    std::optional<std::string> tmpdir_previo_;
};

TEST_F(Lector, la_guardia_va_antes_que_la_operacion_y_la_operacion_antes_que_leer) {
    escribir(home() / "fuera" / "a.pdf", "x");
    auto fuera =
        doc_ocr(memoria, s.estado.politica, (home() / "fuera" / "a.pdf").string(), "docx", std::nullopt, std::nullopt);
    ASSERT_FALSE(fuera);
    EXPECT_EQ(fuera.error().find("operación"), std::string::npos) << fuera.error();

    auto op = doc_ocr(memoria, s.estado.politica, "~/Documents/no-existe.pdf", "docx", std::nullopt, std::nullopt);
    ASSERT_FALSE(op);
    EXPECT_EQ(op.error(), "operación de lectura no permitida: docx");
    EXPECT_FALSE(memoria.ultima());
}

TEST_F(Lector, el_lector_recibe_el_archivo_las_paginas_y_la_opcion_de_reconocer) {
    escribir(docs() / "a.pdf", "%PDF-1.4 contenido");
    memoria.responder(Json{{"procedencia", "lector-del-sistema"}});
    auto r = doc_ocr(memoria, s.estado.politica, "~/Documents/a.pdf", "pdf", true, 500.0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["procedencia"], "lector-del-sistema");
    auto p = memoria.ultima();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->contenido, "%PDF-1.4 contenido");
    EXPECT_EQ(p->ruta, (docs() / "a.pdf").string());
    EXPECT_EQ(p->max_paginas, 200u);
    EXPECT_TRUE(p->forzar_ocr);
}

TEST_F(Lector, solo_una_imagen_de_verdad_y_de_tamano_razonable_llega_al_reconocimiento) {
    escribir(docs() / "lista.png", "/etc/passwd\n");
    auto texto = doc_ocr(memoria, s.estado.politica, "~/Documents/lista.png", "imagen", std::nullopt, std::nullopt);
    ASSERT_FALSE(texto);
    EXPECT_EQ(texto.error(), "no se pudo abrir la imagen");

    escribir(docs() / "enorme.png", png_de(100'000, 100'000));
    auto enorme = doc_ocr(memoria, s.estado.politica, "~/Documents/enorme.png", "imagen", std::nullopt, std::nullopt);
    ASSERT_FALSE(enorme);
    EXPECT_EQ(enorme.error(), "la imagen es demasiado grande para reconocer su texto (100000 × 100000 píxeles)");
    EXPECT_FALSE(memoria.ultima());

    // Every page of a TIFF counts, not only the first.
    escribir(docs() / "paginas.tif", tiff_de({{16, 16}, {30'000, 30'000}}));
    auto paginas = doc_ocr(memoria, s.estado.politica, "~/Documents/paginas.tif", "imagen", std::nullopt, std::nullopt);
    ASSERT_FALSE(paginas);
    EXPECT_EQ(paginas.error(), "la imagen es demasiado grande para reconocer su texto (30000 × 30000 píxeles)");
    EXPECT_FALSE(memoria.ultima());

    // And every picture a HEIC photo holds.
    escribir(docs() / "rafaga.heic", heic_de({{640, 480}, {30'000, 30'000}}));
    auto rafaga = doc_ocr(memoria, s.estado.politica, "~/Documents/rafaga.heic", "imagen", std::nullopt, std::nullopt);
    ASSERT_FALSE(rafaga);
    EXPECT_EQ(rafaga.error(), "la imagen es demasiado grande para reconocer su texto (30000 × 30000 píxeles)");
    EXPECT_FALSE(memoria.ultima());

    escribir(docs() / "foto.dat", png_de(64, 64));
    ASSERT_TRUE(doc_ocr(memoria, s.estado.politica, "~/Documents/foto.dat", "imagen", std::nullopt, std::nullopt));
    EXPECT_EQ(memoria.ultima()->extension, "png");
}

bool hay(const char* programa) {
    auto r = ejecutar(Orden{programa, {"-v"}}, std::chrono::seconds(20), 4096);
    return r.ok();
}

TEST_F(Lector, un_pdf_con_texto_propio_se_lee_sin_reconocer) {
    if (!hay("pdfinfo")) GTEST_SKIP() << "poppler-utils is not installed";
    auto& real = plataforma::lector_del_sistema();
    escribir(docs() / "dos.pdf", pdf_con_textos({"Primera pagina del informe", "Segunda pagina del informe"}));
    auto r = doc_ocr(real, s.estado.politica, "~/Documents/dos.pdf", "pdf", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["procedencia"], "lector-del-sistema");
    EXPECT_EQ((*r)["paginas"], 2);
    EXPECT_FALSE(r->contains("pages"));
    EXPECT_NE((*r)["text"].get<std::string>().find("Segunda pagina del informe"), std::string::npos);

    escribir(docs() / "roto.pdf", "%PDF-1.4 no es un pdf");
    auto roto = doc_ocr(real, s.estado.politica, "~/Documents/roto.pdf", "pdf", std::nullopt, std::nullopt);
    ASSERT_FALSE(roto);
    EXPECT_EQ(roto.error(), "no se pudo abrir el PDF");
    EXPECT_TRUE(fs::is_empty(home() / "tmp")) << "nothing of either run is left behind";
}

TEST_F(Lector, una_pagina_escaneada_en_espanol_se_reconoce_con_sus_tildes) {
    if (!hay("pdftoppm") || !hay("tesseract")) GTEST_SKIP() << "poppler-utils or tesseract is not installed";
    auto& real = plataforma::lector_del_sistema();
    Json estado = doc_ocr_estado(real);
    ASSERT_EQ(estado["disponible"], true) << estado;
    EXPECT_TRUE(estado["motor"].get<std::string>().starts_with("Tesseract")) << estado;
    EXPECT_NE(std::find(estado["idiomas"].begin(), estado["idiomas"].end(), "es-ES"), estado["idiomas"].end())
        << estado;

    // Too little text of its own for one page: the page is rendered and recognised.
    escribir(docs() / "escaneo.pdf", pdf_con_textos({"Canci\363n del a\361o"}));
    auto r = doc_ocr(real, s.estado.politica, "~/Documents/escaneo.pdf", "pdf", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["procedencia"], "ocr-local");
    ASSERT_EQ((*r)["pages"].size(), 1u);
    EXPECT_EQ((*r)["pages"][0]["page"], 1);
    EXPECT_NE((*r)["text"].get<std::string>().find("Canción del año"), std::string::npos) << (*r)["text"];

    // The same page as a picture, under a name that does not say what it is.
    const fs::path base = home() / "render";
    auto png = ejecutar(
        Orden{"pdftoppm", {"-r", "144", "-singlefile", "-png", (docs() / "escaneo.pdf").string(), base.string()}},
        std::chrono::seconds(60), 4096);
    ASSERT_TRUE(png && png->codigo == 0);
    fs::rename(home() / "render.png", docs() / "foto");
    auto img = doc_ocr(real, s.estado.politica, "~/Documents/foto", "imagen", std::nullopt, std::nullopt);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)["procedencia"], "ocr-local");
    EXPECT_FALSE(img->contains("paginas"));
    EXPECT_NE((*img)["text"].get<std::string>().find("Canción del año"), std::string::npos) << (*img)["text"];
    EXPECT_TRUE(fs::is_empty(home() / "tmp")) << "every page image and copy is removed";
}

TEST_F(Lector, una_foto_heic_se_convierte_y_cada_imagen_se_reconoce_en_orden) {
    if (!hay("pdftoppm") || !hay("tesseract") || !hay("heif-enc") || !hay("heif-convert"))
        GTEST_SKIP() << "poppler-utils, tesseract or libheif-examples is not installed";
    // Two pictures of text, made here and put into one HEIC file.
    std::vector<std::string> pngs;
    for (const std::string texto : {"Canci\363n del a\361o", "Segunda foto"}) {
        const fs::path pdf = home() / ("p" + std::to_string(pngs.size()) + ".pdf");
        escribir(pdf, pdf_con_textos({texto}));
        const fs::path base = home() / ("p" + std::to_string(pngs.size()));
        auto r = ejecutar(Orden{"pdftoppm", {"-r", "144", "-singlefile", "-png", pdf.string(), base.string()}},
                          std::chrono::seconds(60), 4096);
        ASSERT_TRUE(r && r->codigo == 0);
        pngs.push_back(base.string() + ".png");
    }
    auto enc = ejecutar(Orden{"heif-enc", {"-q", "90", pngs[0], pngs[1], "-o", (docs() / "foto.heic").string()}},
                        std::chrono::seconds(120), 1 << 16);
    ASSERT_TRUE(enc && enc->codigo == 0) << (enc ? enc->error : enc.error());

    auto r = doc_ocr(plataforma::lector_del_sistema(), s.estado.politica, "~/Documents/foto.heic", "imagen",
                     std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["procedencia"], "ocr-local");
    const std::string texto = (*r)["text"];
    const auto primera = texto.find("Canción del año"), segunda = texto.find("Segunda foto");
    ASSERT_NE(primera, std::string::npos) << texto;
    ASSERT_NE(segunda, std::string::npos) << texto;
    EXPECT_LT(primera, segunda) << texto;
    EXPECT_NE(texto.find("\n\n", primera), std::string::npos) << texto;
    EXPECT_TRUE(fs::is_empty(home() / "tmp")) << "the copy and every converted picture are removed";

    // Bytes that only claim to be a HEIC photo: the converter refuses them.
    escribir(docs() / "falsa.heic", heic_de({{64, 64}}));
    auto falsa = doc_ocr(plataforma::lector_del_sistema(), s.estado.politica, "~/Documents/falsa.heic", "imagen",
                         std::nullopt, std::nullopt);
    ASSERT_FALSE(falsa);
    EXPECT_EQ(falsa.error(), "no se pudo abrir la imagen");
}

TEST_F(Lector, sin_el_conversor_una_foto_heic_no_se_abre_y_se_dice_por_que) {
    if (!hay("tesseract")) GTEST_SKIP() << "tesseract is not installed";
    // Recognition is there, the converter is not.
    fs::create_directories(home() / "solo-tesseract");
    fs::create_symlink("/usr/bin/tesseract", home() / "solo-tesseract" / "tesseract");
    const std::string previo = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (home() / "solo-tesseract").c_str(), 1);
    escribir(docs() / "foto.heic", heic_de({{64, 64}}));
    auto r = doc_ocr(plataforma::lector_del_sistema(), s.estado.politica, "~/Documents/foto.heic", "imagen",
                     std::nullopt, std::nullopt);
    ::setenv("PATH", previo.c_str(), 1);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("no se pudo abrir la imagen: no se encontró heif-convert en este equipo"))
        << r.error();
    EXPECT_TRUE(fs::is_empty(home() / "tmp"));
}

TEST_F(Lector, sin_tesseract_el_estado_lo_dice_y_no_falla) {
    const std::string previo = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (home() / "vacio").c_str(), 1);
    Json e = doc_ocr_estado(plataforma::lector_del_sistema());
    ::setenv("PATH", previo.c_str(), 1);
    EXPECT_EQ(e["disponible"], false);
    EXPECT_TRUE(e["motor"].is_null());
    EXPECT_EQ(e["idiomas"], Json::array());
    EXPECT_TRUE(e["detalle"].get<std::string>().starts_with("no se encontró tesseract en este equipo")) << e;
}

}  // namespace
}  // namespace zova
