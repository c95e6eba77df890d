#include "automatizacion/lector.hpp"

#include <cmath>
#include <set>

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

constexpr std::size_t kPaginasTiff = 10'000;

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

// Every page of the file counts: tesseract reads them all, so the largest one is the file's size. A
// page without a readable size, or a chain of pages that loops, runs past the file or is longer than
// anything worth reading, makes the whole file unreadable.
std::optional<CabeceraImagen> tiff(std::string_view b) {
    const bool le = b[0] == 'I';
    auto u16 = [&](std::size_t i) { return le ? le16(b, i) : be16(b, i); };
    auto u32 = [&](std::size_t i) { return le ? le32(b, i) : be32(b, i); };
    std::optional<CabeceraImagen> mayor;
    std::set<std::size_t> vistos;
    for (std::size_t ifd = u32(4); ifd != 0;) {
        if (ifd < 8 || ifd + 2 > b.size() || vistos.size() >= kPaginasTiff || !vistos.insert(ifd).second)
            return std::nullopt;
        const std::size_t n = u16(ifd);
        const std::size_t fin = ifd + 2 + 12 * n;
        std::uint64_t w = 0, h = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t e = ifd + 2 + 12 * k;
            if (e + 12 > b.size()) break;
            const auto tag = u16(e), tipo = u16(e + 2);
            const std::uint64_t v = tipo == 3 ? u16(e + 8) : tipo == 4 ? u32(e + 8) : 0;
            if (tag == 256) w = v;
            if (tag == 257) h = v;
        }
        auto pagina = con("tif", w, h);
        if (!pagina) return std::nullopt;
        if (!mayor || double(pagina->ancho) * double(pagina->alto) > double(mayor->ancho) * double(mayor->alto))
            mayor = pagina;
        ifd = fin + 4 <= b.size() ? u32(fin) : 0;  // a file cut after its last page's entries
    }
    return mayor;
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

// One ISO base media box inside [i, limite): its type and where its body starts and ends.
struct Caja {
    std::string_view tipo;
    std::size_t cuerpo = 0, fin = 0;
};

std::optional<Caja> caja_en(std::string_view b, std::size_t i, std::size_t limite) {
    if (limite > b.size() || i + 8 > limite) return std::nullopt;
    std::uint64_t tam = be32(b, i);
    std::size_t cabecera = 8;
    if (tam == 1) {
        if (i + 16 > limite) return std::nullopt;
        tam = (std::uint64_t(be32(b, i + 8)) << 32) | be32(b, i + 12);
        cabecera = 16;
    } else if (tam == 0) {
        tam = limite - i;  // to the end of what holds it
    }
    if (tam < cabecera || tam > limite - i) return std::nullopt;
    return Caja{b.substr(i + 4, 4), i + cabecera, i + static_cast<std::size_t>(tam)};
}

// The first box of `tipo` among the boxes in [desde, hasta).
std::optional<Caja> buscar_caja(std::string_view b, std::size_t desde, std::size_t hasta, std::string_view tipo) {
    for (auto c = caja_en(b, desde, hasta); c; c = caja_en(b, c->fin, hasta))
        if (c->tipo == tipo) return c;
    return std::nullopt;
}

bool marca_heic(std::string_view m) {
    for (std::string_view h : {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"})
        if (m == h) return true;
    return false;
}

// A HEIF file of HEVC pictures, by its brands. It may hold several pictures (bursts, the tiles of a
// grid, thumbnails): each one's size is in an "ispe" property, and the largest is the file's size.
std::optional<CabeceraImagen> heic(std::string_view b) {
    auto ftyp = caja_en(b, 0, b.size());
    if (!ftyp || ftyp->tipo != "ftyp" || ftyp->fin - ftyp->cuerpo < 8) return std::nullopt;
    bool es_heic = marca_heic(b.substr(ftyp->cuerpo, 4));
    for (std::size_t i = ftyp->cuerpo + 8; i + 4 <= ftyp->fin; i += 4) es_heic = es_heic || marca_heic(b.substr(i, 4));
    if (!es_heic) return std::nullopt;
    auto meta = buscar_caja(b, ftyp->fin, b.size(), "meta");
    if (!meta || meta->cuerpo + 4 > meta->fin) return std::nullopt;
    auto iprp = buscar_caja(b, meta->cuerpo + 4, meta->fin, "iprp");  // meta carries a version first
    if (!iprp) return std::nullopt;
    auto ipco = buscar_caja(b, iprp->cuerpo, iprp->fin, "ipco");
    if (!ipco) return std::nullopt;
    std::optional<CabeceraImagen> mayor;
    for (auto c = caja_en(b, ipco->cuerpo, ipco->fin); c; c = caja_en(b, c->fin, ipco->fin)) {
        if (c->tipo != "ispe") continue;
        if (c->cuerpo + 12 > c->fin) return std::nullopt;
        auto imagen = con("heic", be32(b, c->cuerpo + 4), be32(b, c->cuerpo + 8));
        if (!imagen) return std::nullopt;
        if (!mayor || double(imagen->ancho) * double(imagen->alto) > double(mayor->ancho) * double(mayor->alto))
            mayor = imagen;
    }
    return mayor;
}

}  // namespace

bool cabe_en_el_reconocimiento(const CabeceraImagen& c) { return c.ancho <= kTopePixelesImagen / c.alto; }

std::string texto_imagen_demasiado_grande(const CabeceraImagen& c) {
    return "la imagen es demasiado grande para reconocer su texto (" + std::to_string(c.ancho) + " × " +
           std::to_string(c.alto) + " píxeles)";
}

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
    if (b.size() >= 16 && b.substr(4, 4) == "ftyp") return heic(b);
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
        if (!cabe_en_el_reconocimiento(*c)) return falla(texto_imagen_demasiado_grande(*c));
        p.extension = c->extension;
    }
    p.contenido = std::move(leido->datos);
    return lector.leer(p, limite);
}

Json doc_ocr_estado(plataforma::LectorDocumentos& lector) { return lector.estado(); }

}  // namespace zova
