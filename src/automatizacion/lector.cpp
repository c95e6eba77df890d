#include "automatizacion/lector.hpp"

#include <cmath>

#include "comun/fsops.hpp"
#include "comun/politica.hpp"

namespace zova {

namespace {

std::uint32_t be16(std::string_view b, std::size_t i) {
    return (std::uint32_t(std::uint8_t(b[i])) << 8) | std::uint8_t(b[i + 1]);
}
std::uint32_t be32(std::string_view b, std::size_t i) { return (be16(b, i) << 16) | be16(b, i + 2); }
std::uint32_t le16(std::string_view b, std::size_t i) {
    return std::uint8_t(b[i]) | (std::uint32_t(std::uint8_t(b[i + 1])) << 8);
}
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | (le16(b, i + 2) << 16); }
std::uint32_t le24(std::string_view b, std::size_t i) {
    return le16(b, i) | (std::uint32_t(std::uint8_t(b[i + 2])) << 16);
}

std::optional<CabeceraImagen> con(std::string ext, std::uint64_t w, std::uint64_t h) {
    if (!w || !h) return std::nullopt;
    return CabeceraImagen{std::move(ext), w, h};
}

std::optional<CabeceraImagen> jpeg(std::string_view b) {
    std::size_t i = 2;
    while (i + 9 < b.size()) {
        if (std::uint8_t(b[i]) != 0xFF) return std::nullopt;
        const std::uint8_t m = std::uint8_t(b[i + 1]);
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) return con("jpg", be16(b, i + 7), be16(b, i + 5));
        if (m == 0xD9 || m == 0xDA) return std::nullopt;
        i += 2 + be16(b, i + 2);
    }
    return std::nullopt;
}

std::optional<CabeceraImagen> tiff(std::string_view b) {
    const bool le = b[0] == 'I';
    auto u16 = [&](std::size_t i) { return le ? le16(b, i) : be16(b, i); };
    auto u32 = [&](std::size_t i) { return le ? le32(b, i) : be32(b, i); };
    const std::size_t ifd = u32(4);
    if (ifd + 2 > b.size()) return std::nullopt;
    const std::size_t n = u16(ifd);
    std::uint64_t w = 0, h = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t e = ifd + 2 + 12 * k;
        if (e + 12 > b.size()) break;
        const auto tag = u16(e), tipo = u16(e + 2);
        const std::uint64_t v = tipo == 3 ? u16(e + 8) : tipo == 4 ? u32(e + 8) : 0;
        if (tag == 256) w = v;
        if (tag == 257) h = v;
    }
    return con("tif", w, h);
}

std::optional<CabeceraImagen> webp(std::string_view b) {
    if (b.size() < 30) return std::nullopt;
    const std::string_view trozo = b.substr(12, 4);
    if (trozo == "VP8X") return con("webp", 1 + le24(b, 24), 1 + le24(b, 27));
    if (trozo == "VP8 ") return con("webp", le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
    if (trozo == "VP8L") {
        const std::uint32_t v = le32(b, 21);
        return con("webp", 1 + (v & 0x3FFF), 1 + ((v >> 14) & 0x3FFF));
    }
    return std::nullopt;
}

}  // namespace

std::optional<CabeceraImagen> cabecera_imagen(std::string_view b) {
    if (b.size() >= 24 && b.starts_with("\x89PNG\r\n\x1a\n") && b.substr(12, 4) == "IHDR")
        return con("png", be32(b, 16), be32(b, 20));
    if (b.size() >= 12 && b.starts_with("\xFF\xD8\xFF")) return jpeg(b);
    if (b.size() >= 10 && (b.starts_with("GIF87a") || b.starts_with("GIF89a")))
        return con("gif", le16(b, 6), le16(b, 8));
    if (b.size() >= 26 && b.starts_with("BM")) {
        const auto alto = static_cast<std::int32_t>(le32(b, 22));
        return con("bmp", le32(b, 18), static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(alto))));
    }
    if (b.size() >= 8 && (b.starts_with(std::string_view("II*\0", 4)) || b.starts_with(std::string_view("MM\0*", 4))))
        return tiff(b);
    if (b.size() >= 16 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return webp(b);
    return std::nullopt;
}

std::uint32_t max_paginas(std::optional<double> paginas) {
    if (!paginas || !(*paginas >= 1) || std::floor(*paginas) != *paginas) return kPaginasPorDefecto;
    return *paginas >= kPaginasMaximas ? kPaginasMaximas : static_cast<std::uint32_t>(*paginas);
}

Resultado<Json> doc_ocr(plataforma::LectorDocumentos& lector, const std::string& path, const std::string& op,
                        std::optional<bool> forzar_ocr, std::optional<double> paginas) {
    const auto limite = std::chrono::steady_clock::now() + kPlazoLector;
    auto g = guardia_ruta(path);
    if (!g) return g.falla();
    if (op != "pdf" && op != "imagen") return falla("operación de lectura no permitida: " + op);
    // The guard's answer is opened without following links, so what is read is what was judged.
    auto u = guardia_ubicar(path, UsoRuta::leer);
    if (!u) return u.falla();
    auto leido = leer_acotado_en(u->carpeta.get(), u->nombre, u->ruta, kTopeArchivoLector);
    if (!leido) return leido.falla();
    if (leido->cortada)
        return falla("el archivo supera " + std::to_string(kTopeArchivoLector >> 20) + " MB y no se puede leer");

    plataforma::PeticionLectura p;
    p.op = op;
    p.ruta = u->ruta;
    p.max_paginas = max_paginas(paginas);
    p.forzar_ocr = forzar_ocr.value_or(false);
    if (op == "imagen") {
        // tesseract reads any text file it is given as a list of images to open: only a real
        // picture, checked here, ever reaches it.
        auto c = cabecera_imagen(leido->datos);
        if (!c) return falla("no se pudo abrir la imagen");
        if (c->ancho > kTopePixelesImagen / c->alto)
            return falla("la imagen es demasiado grande para reconocer su texto (" + std::to_string(c->ancho) + " × " +
                         std::to_string(c->alto) + " píxeles)");
        p.extension = c->extension;
    }
    p.contenido = std::move(leido->datos);
    return lector.leer(p, limite);
}

Json doc_ocr_estado(plataforma::LectorDocumentos& lector) { return lector.estado(); }

}  // namespace zova
