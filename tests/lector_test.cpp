// The document reader: the command's own checks against an in-memory reader, and the Linux reader
// (poppler and tesseract) on a PDF and a picture made here.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "automatizacion/lector.hpp"
#include "comun/proceso.hpp"
#include "hogar_temporal.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;

// A PDF with one page per text, each line drawn in 28-point Helvetica (WinAnsi: "\361" is ñ).
std::string pdf_con_textos(const std::vector<std::string>& paginas) {
    std::vector<std::string> objetos;
    const std::size_t n = paginas.size();
    std::string kids;
    for (std::size_t i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
    objetos.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objetos.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(n) + " >>");
    objetos.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < n; ++i) {
        objetos.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 200] /Resources << /Font << /F1 3 0 R >> >> "
            "/Contents " +
            std::to_string(5 + 2 * i) + " 0 R >>");
        const std::string flujo = "BT /F1 28 Tf 30 100 Td (" + paginas[i] + ") Tj ET";
        objetos.push_back("<< /Length " + std::to_string(flujo.size()) + " >>\nstream\n" + flujo + "\nendstream");
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> posiciones;
    for (std::size_t i = 0; i < objetos.size(); ++i) {
        posiciones.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objetos[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objetos.size() + 1) + "\n0000000000 65535 f \n";
    for (auto p : posiciones) {
        char linea[32];
        std::snprintf(linea, sizeof linea, "%010zu 00000 n \n", p);
        pdf += linea;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objetos.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string png_de(std::uint32_t w, std::uint32_t h) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) b += char((v >> s) & 0xFF);
    return b + std::string(13, '\0');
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
    auto fuera = doc_ocr(memoria, (home() / "fuera" / "a.pdf").string(), "docx", std::nullopt, std::nullopt);
    ASSERT_FALSE(fuera);
    EXPECT_EQ(fuera.error().find("operación"), std::string::npos) << fuera.error();

    auto op = doc_ocr(memoria, "~/Documents/no-existe.pdf", "docx", std::nullopt, std::nullopt);
    ASSERT_FALSE(op);
    EXPECT_EQ(op.error(), "operación de lectura no permitida: docx");
    EXPECT_FALSE(memoria.ultima());
}

TEST_F(Lector, el_lector_recibe_el_archivo_las_paginas_y_la_opcion_de_reconocer) {
    escribir(docs() / "a.pdf", "%PDF-1.4 contenido");
    memoria.responder(Json{{"procedencia", "lector-del-sistema"}});
    auto r = doc_ocr(memoria, "~/Documents/a.pdf", "pdf", true, 500.0);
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
    auto texto = doc_ocr(memoria, "~/Documents/lista.png", "imagen", std::nullopt, std::nullopt);
    ASSERT_FALSE(texto);
    EXPECT_EQ(texto.error(), "no se pudo abrir la imagen");

    escribir(docs() / "enorme.png", png_de(100'000, 100'000));
    auto enorme = doc_ocr(memoria, "~/Documents/enorme.png", "imagen", std::nullopt, std::nullopt);
    ASSERT_FALSE(enorme);
    EXPECT_EQ(enorme.error(), "la imagen es demasiado grande para reconocer su texto (100000 × 100000 píxeles)");
    EXPECT_FALSE(memoria.ultima());

    escribir(docs() / "foto.dat", png_de(64, 64));
    ASSERT_TRUE(doc_ocr(memoria, "~/Documents/foto.dat", "imagen", std::nullopt, std::nullopt));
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
    auto r = doc_ocr(real, "~/Documents/dos.pdf", "pdf", std::nullopt, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["procedencia"], "lector-del-sistema");
    EXPECT_EQ((*r)["paginas"], 2);
    EXPECT_FALSE(r->contains("pages"));
    EXPECT_NE((*r)["text"].get<std::string>().find("Segunda pagina del informe"), std::string::npos);

    escribir(docs() / "roto.pdf", "%PDF-1.4 no es un pdf");
    auto roto = doc_ocr(real, "~/Documents/roto.pdf", "pdf", std::nullopt, std::nullopt);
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
    auto r = doc_ocr(real, "~/Documents/escaneo.pdf", "pdf", std::nullopt, std::nullopt);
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
    auto img = doc_ocr(real, "~/Documents/foto", "imagen", std::nullopt, std::nullopt);
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)["procedencia"], "ocr-local");
    EXPECT_FALSE(img->contains("paginas"));
    EXPECT_NE((*img)["text"].get<std::string>().find("Canción del año"), std::string::npos) << (*img)["text"];
    EXPECT_TRUE(fs::is_empty(home() / "tmp")) << "every page image and copy is removed";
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
