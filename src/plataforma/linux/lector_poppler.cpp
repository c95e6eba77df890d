// The document reader on Linux: poppler-utils for a PDF's own text and its pages as images,
// libheif's converter for HEIC photos, tesseract for recognition. Every file lives in a private temporary folder
// removed at the end, every tool runs from an argument list with the time left, one page is rendered and recognised at
// a time and each image is deleted before the next.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "automatizacion/lector.hpp"
#include "automatizacion/puente.hpp"
#include "comun/base.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"
#include "plataforma/lector.hpp"

namespace zova::plataforma {

namespace {

namespace fs = std::filesystem;
using reloj = std::chrono::steady_clock;

// A page is rendered at two pixels per point, its longer side never past this many pixels.
constexpr double kEscala = 2.0;
// No rendered page side exceeds this many pixels, however large the page is in points.
constexpr int kLadoMaximo = 5000;
// The pixel side used when pdfinfo gave no usable size for a page.
constexpr int kLadoSinMedida = 1700;
// Output cap, in bytes, for the tools that produce text: pdftotext and tesseract.
constexpr std::size_t kTopeTexto = 32u << 20;
// Output cap, in bytes, for the tools whose output is only inspected or used in messages.
constexpr std::size_t kTopeDiagnostico = 1u << 20;
// Visible characters a page must average for the PDF's own text to be used: ten pages read need
// 200.
constexpr std::size_t kMinimoPorPagina = 20;
constexpr const char* kNoSeAbreLaImagen = "no se pudo abrir la imagen";

// Owns a 0700 folder under the system temporary folder and removes it, with everything in it, when
// it goes out of scope.
class CarpetaTemporal {
public:
    CarpetaTemporal() {
        std::error_code ec;
        std::string plantilla = (fs::temp_directory_path(ec) / "zova-lector-XXXXXX").string();
        // mkdtemp replaces the Xs in place, hence the writable buffer; on failure errno is kept
        // for falla_os.
        if (::mkdtemp(plantilla.data())) ruta_ = plantilla;  // mkdtemp makes it 0700
        else error_ = errno;
    }
    ~CarpetaTemporal() {
        std::error_code ec;
        // The error code overload keeps the destructor from throwing.
        if (!ruta_.empty()) fs::remove_all(ruta_, ec);
    }
    CarpetaTemporal(const CarpetaTemporal&) = delete;
    CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;
    bool valida() const { return !ruta_.empty(); }
    int error() const { return error_; }
    const fs::path& ruta() const { return ruta_; }

private:
    fs::path ruta_;
    int error_ = 0;
};

// The time-out text; later steps recognise a time-out by comparing against it.
std::string vencido() { return texto_sin_respuesta(kNombrePuenteLector); }

// Runs a tool within what is left until `limite`; a passed deadline is the reader's time-out text.
Resultado<Salida> correr(Orden orden, reloj::time_point limite, std::size_t tope) {
    // Truncating to milliseconds means less than one millisecond left already counts as expired.
    const auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - reloj::now());
    if (resta.count() <= 0) return falla(vencido());
    // One OpenMP thread per tool and a fixed UTF-8 locale, added to every run.
    orden.variables.emplace_back("OMP_THREAD_LIMIT", "1");
    orden.variables.emplace_back("LC_ALL", "C.UTF-8");
    auto r = ejecutar(orden, resta, tope);
    if (!r) return r;
    // A run the limit cut short gives the same time-out text as one never started.
    if (r->vencida) return falla(vencido());
    return r;
}

// Success means a normal exit with status 0; being killed by a signal never counts.
bool exito(const Salida& s) { return !s.por_senal && s.codigo == 0; }

Hecho escribir_archivo(const fs::path& ruta, std::string_view bytes) { return escribir_atomico(ruta, bytes, 0600); }

// Form feeds separate pages in the tools' output; they become line breaks.
std::string sin_saltos_de_pagina(std::string texto) {
    std::replace(texto.begin(), texto.end(), '\f', '\n');
    return texto;
}

// Counts UTF-8 code points left after removing whitespace: every byte that is not a continuation
// byte (10xxxxxx) starts one, so "añ b" counts 3.
std::size_t caracteres_visibles(std::string_view texto) {
    std::size_t n = 0;
    for (unsigned char c : sin_blancos_unicode(texto))
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

struct Tesseract {
    bool hay = false;
    std::string version;
    std::vector<std::string> idiomas;  // its own codes: "spa", "eng"…
    std::string detalle;
};

// Finds whether tesseract runs, its version and languages; any failure is kept as text in detalle
// with hay false.
Tesseract sondear_tesseract(reloj::time_point limite) {
    Tesseract t;
    auto v = correr(Orden{"tesseract", {"--version"}}, limite, kTopeDiagnostico);
    if (!v) {
        t.detalle = "no se encontró tesseract en este equipo: " + v.error();
        return t;
    }
    // The version may be printed on either stream; it is the second word of the first line.
    std::string primera = v->salida.empty() ? v->error : v->salida;
    primera = primera.substr(0, primera.find('\n'));
    auto partes = palabras_unicode(primera);
    t.version = partes.size() > 1 ? std::string(partes[1]) : std::string();
    auto l = correr(Orden{"tesseract", {"--list-langs"}}, limite, kTopeDiagnostico);
    if (!l) {
        t.detalle = "tesseract no pudo listar sus idiomas: " + l.error();
        return t;
    }
    // Both streams are read, since the list may come on either; the header line has spaces and is
    // skipped, as is "osd", which is not a language.
    std::istringstream in(l->salida + "\n" + l->error);
    for (std::string linea; std::getline(in, linea);) {
        std::string_view s = recortar_blancos(linea);
        if (s.empty() || s.find(' ') != std::string_view::npos || s == "osd") continue;
        // Each code is kept once, in the order listed.
        if (std::find(t.idiomas.begin(), t.idiomas.end(), s) == t.idiomas.end()) t.idiomas.emplace_back(s);
    }
    t.hay = true;
    return t;
}

std::string idioma_publico(const std::string& codigo) {
    if (codigo == "spa") return "es-ES";
    if (codigo == "eng") return "en-US";
    return codigo;
}

// Spanish first, then English; without either, tesseract's own default.
std::vector<std::string> argumentos_idioma(const Tesseract& t) {
    // Both installed gives "-l spa+eng"; only English gives "-l eng"; neither gives no option.
    std::string lista;
    for (const char* c : {"spa", "eng"})
        if (std::find(t.idiomas.begin(), t.idiomas.end(), c) != t.idiomas.end())
            lista += (lista.empty() ? "" : "+") + std::string(c);
    if (lista.empty()) return {};
    return {"-l", lista};
}

Resultado<std::string> reconocer(const Tesseract& t, const fs::path& imagen, reloj::time_point limite) {
    // "stdout" as the output name makes tesseract print the text instead of writing a file.
    std::vector<std::string> a = {imagen.string(), "stdout"};
    auto idioma = argumentos_idioma(t);
    a.insert(a.end(), idioma.begin(), idioma.end());
    auto r = correr(Orden{"tesseract", a}, limite, kTopeTexto);
    if (!r) return r.falla();
    // Output cut at the cap counts as a failure, and the message carries at most 300 characters of
    // tesseract's errors.
    if (!exito(*r) || r->salida_cortada) {
        const std::string e = utf8_con_reemplazo(r->error);
        return falla("el reconocimiento de texto falló: " + texto_para_diagnostico(recortar_blancos(e), 300));
    }
    std::string texto = sin_saltos_de_pagina(utf8_con_reemplazo(r->salida));
    return std::string(recortar_blancos(texto));
}

Resultado<Tesseract> tesseract_listo(reloj::time_point limite) {
    Tesseract t = sondear_tesseract(limite);
    if (!t.hay) {
        // The probe folds its errors into detalle, so a time-out is found there by substring and
        // reported as the bare time-out text.
        if (t.detalle.find(vencido()) != std::string::npos) return falla(vencido());
        return falla("no hay reconocimiento de texto en este equipo (" + t.detalle + ")");
    }
    return t;
}

// "Pages:" of pdfinfo, or nullopt when the file is not a PDF it can open.
std::optional<std::uint64_t> contar_paginas(const std::string& info) {
    std::istringstream in(info);
    for (std::string linea; std::getline(in, linea);)
        if (linea.rfind("Pages:", 0) == 0) {
            char* fin = nullptr;
            // strtoull skips the spaces after "Pages:": "Pages:   12" gives 12, and a line with no
            // digits gives 0.
            const auto n = std::strtoull(linea.c_str() + 6, &fin, 10);
            return n;
        }
    return std::nullopt;
}

// "Page    3 size: 612 x 792 pts" → the longer side in points, per page.
std::vector<double> lados_de_pagina(const std::string& info, std::uint64_t paginas) {
    std::vector<double> lados(paginas, 0.0);
    std::istringstream in(info);
    for (std::string linea; std::getline(in, linea);) {
        if (linea.rfind("Page ", 0) != 0 || linea.find(" size:") == std::string::npos) continue;
        unsigned long n = 0;
        double w = 0, h = 0;
        // Lines for pages outside 1..paginas are ignored; a page with no line keeps 0, which
        // lado_en_pixeles turns into kLadoSinMedida.
        if (std::sscanf(linea.c_str(), "Page %lu size: %lf x %lf", &n, &w, &h) == 3 && n >= 1 && n <= paginas)
            lados[n - 1] = std::max(w, h);
    }
    return lados;
}

// What a picture written here says of itself: its kind and size, from its first bytes.
std::optional<CabeceraImagen> leer_cabecera(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    // At most 64 bytes are read; a shorter file yields only what it has.
    std::string bytes(64, '\0');
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(f.gcount()));
    return cabecera_imagen(bytes);
}

int lado_en_pixeles(double puntos) {
    // Zero, negative, NaN or infinite sizes give the fallback side.
    if (!(puntos > 0) || !std::isfinite(puntos)) return kLadoSinMedida;
    // 792 points gives 1584 pixels, 3000 points gives 6000 clamped to 5000, and anything positive
    // gives at least 1.
    return static_cast<int>(std::clamp(std::ceil(puntos * kEscala), 1.0, double(kLadoMaximo)));
}

// tesseract cannot open HEIC: libheif's converter turns each of the file's pictures into a PNG
// beside it ("foto.png", or "foto-1.png", "foto-2.png"… for several), in file order. The command
// checked every picture's declared size; what the decoder actually produced is checked again here,
// before anything is recognised. At most `maximo` pictures are kept.
Resultado<std::vector<fs::path>> convertir_heic(const fs::path& heic, const fs::path& tmp, std::uint32_t maximo,
                                                reloj::time_point limite) {
    // The output name "foto.png" tells heif-convert where to write; with several pictures it
    // numbers them itself.
    auto r = correr(Orden{"heif-convert", {"--quiet", heic.string(), (tmp / "foto.png").string()}}, limite,
                    kTopeDiagnostico);
    if (!r) {
        // A time-out passes through as is; any other run failure means the converter could not be
        // started.
        if (r.error() == vencido()) return r.falla();
        return falla(std::string(kNoSeAbreLaImagen) + ": no se encontró heif-convert en este equipo (" + r.error() +
                     ")");
    }
    std::vector<std::pair<unsigned long, fs::path>> fotos;
    std::error_code ec;
    // Scans the whole temporary folder, which also holds the written HEIC; only converter outputs
    // match the names below.
    for (fs::directory_iterator d(tmp, ec), fin; !ec && d != fin; d.increment(ec)) {
        const std::string nombre = d->path().filename().string();
        if (nombre == "foto.png") fotos.emplace_back(0, d->path());
        unsigned long n = 0;
        char cola[8] = {};
        // The rebuilt name must match exactly: "foto-2.png" gives 2, while "foto-02.png" or
        // "foto-2.pngx" are left out.
        if (std::sscanf(nombre.c_str(), "foto-%lu.%4s", &n, cola) == 2 && std::string_view(cola) == "png" &&
            nombre == "foto-" + std::to_string(n) + ".png")
            fotos.emplace_back(n, d->path());
    }
    if (ec) return falla_os(ec.value());
    // The exit status is checked after listing, and either a failed run or no pictures at all ends
    // with the same message.
    if (!exito(*r) || fotos.empty()) return falla(kNoSeAbreLaImagen);
    // Pairs sort by number, so "foto.png" (0) comes first, then foto-1, foto-2 and so on.
    std::sort(fotos.begin(), fotos.end());
    std::vector<fs::path> out;
    for (const auto& [n, foto] : fotos) {
        auto cabecera = leer_cabecera(foto);
        if (!cabecera || cabecera->extension != "png") return falla(kNoSeAbreLaImagen);
        // Every picture's header and size are checked, including those past `maximo`, which are
        // only left out of the list.
        if (!cabe_en_el_reconocimiento(*cabecera)) return falla(texto_imagen_demasiado_grande(*cabecera));
        if (out.size() < maximo) out.push_back(foto);
    }
    return out;
}

class LectorPoppler final : public LectorDocumentos {
public:
    Resultado<Json> leer(const PeticionLectura& p, reloj::time_point limite) override {
        // Each call gets its own folder, removed on return with every file written into it.
        CarpetaTemporal tmp;
        if (!tmp.valida()) return falla_os(tmp.error());
        if (p.op == "imagen") return leer_imagen(p, tmp.ruta(), limite);
        return leer_pdf(p, tmp.ruta(), limite);
    }

    Json estado() override {
        // The probe gets thirty seconds of its own, since estado receives no limit.
        const Tesseract t = sondear_tesseract(reloj::now() + std::chrono::seconds(30));
        Json out = Json::object();
        if (!t.hay) {
            out["disponible"] = false;
            out["motor"] = nullptr;
            out["idiomas"] = Json::array();
            out["detalle"] = t.detalle;
            return out;
        }
        Json idiomas = Json::array();
        for (const auto& c : t.idiomas) idiomas.push_back(idioma_publico(c));
        out["disponible"] = true;
        out["motor"] = t.version.empty() ? std::string("Tesseract") : "Tesseract " + t.version;
        out["idiomas"] = idiomas;
        const bool con_espanol = std::find(t.idiomas.begin(), t.idiomas.end(), "spa") != t.idiomas.end();
        // The warning appears only when some languages are installed but Spanish is not among
        // them.
        if (!idiomas.empty() && !con_espanol)
            out["detalle"] = "este equipo no declara español: las tildes pueden salir mal";
        else out["detalle"] = nullptr;
        return out;
    }

private:
    Resultado<Json> leer_imagen(const PeticionLectura& p, const fs::path& tmp, reloj::time_point limite) {
        // tesseract is probed first, so a computer without it fails before anything is written.
        auto t = tesseract_listo(limite);
        if (!t) return t.falla();
        const fs::path imagen = tmp / ("imagen." + p.extension);
        if (auto w = escribir_archivo(imagen, p.contenido); !w) return w.falla();
        std::string texto;
        if (p.extension == "heic") {
            // A max_paginas of 0 keeps a single picture.
            auto fotos = convertir_heic(imagen, tmp, p.max_paginas ? p.max_paginas : 1, limite);
            if (!fotos) return fotos.falla();
            for (const auto& foto : *fotos) {
                auto parte = reconocer(*t, foto, limite);
                std::error_code ec;
                // Each PNG is removed right after recognition, before the result is checked.
                fs::remove(foto, ec);
                if (!parte) return parte.falla();
                // Pictures with no text add nothing; the others are joined by a blank line.
                if (!parte->empty()) texto += (texto.empty() ? "" : "\n\n") + *parte;
            }
        } else {
            auto r = reconocer(*t, imagen, limite);
            if (!r) return r.falla();
            texto = std::move(*r);
        }
        Json out = Json::object();
        out["procedencia"] = "ocr-local";
        out["text"] = texto;
        return out;
    }

    Resultado<Json> leer_pdf(const PeticionLectura& p, const fs::path& tmp, reloj::time_point limite) {
        const fs::path pdf = tmp / "documento.pdf";
        if (auto w = escribir_archivo(pdf, p.contenido); !w) return w.falla();
        auto info = correr(Orden{"pdfinfo", {pdf.string()}}, limite, kTopeDiagnostico);
        if (!info) return info.falla();
        // A failed pdfinfo and output without a "Pages:" line both mean the PDF cannot be opened.
        const auto total = exito(*info) ? contar_paginas(info->salida) : std::nullopt;
        if (!total) return falla("no se pudo abrir el PDF");
        // A max_paginas of 0 means 60: a 100-page PDF with max_paginas 40 reads 40 pages, with 0
        // it reads 60.
        const std::uint64_t leidas = std::min<std::uint64_t>(*total, p.max_paginas ? p.max_paginas : 60);

        if (!p.forzar_ocr) {
            auto texto = correr(Orden{"pdftotext", {"-enc", "UTF-8", pdf.string(), "-"}}, limite, kTopeTexto);
            if (!texto) return texto.falla();
            if (exito(*texto)) {
                std::string t = utf8_con_reemplazo(texto->salida);
                // When the output hit the byte cap, the text is cut at a quarter of that many
                // characters.
                if (texto->salida_cortada) t = std::string(prefijo_en_caracteres(t, kTopeTexto / 4));
                t = sin_saltos_de_pagina(std::move(t));
                // The threshold counts only the pages that would be read; with zero pages it is 0
                // and any text passes.
                if (caracteres_visibles(t) >= kMinimoPorPagina * leidas) {
                    Json out = Json::object();
                    out["procedencia"] = "lector-del-sistema";
                    out["paginas"] = *total;
                    out["text"] = std::string(recortar_blancos(t));
                    return out;
                }
            }
        }

        auto t = tesseract_listo(limite);
        if (!t) return t.falla();
        std::vector<double> lados(leidas, 0.0);
        if (leidas) {
            // The second pdfinfo, limited to the pages to be read, prints one size line per page.
            auto medidas = correr(Orden{"pdfinfo", {"-f", "1", "-l", std::to_string(leidas), pdf.string()}}, limite,
                                  kTopeDiagnostico);
            if (!medidas) return medidas.falla();
            lados = lados_de_pagina(medidas->salida, leidas);
        }
        Json paginas = Json::array();
        std::string todo;
        const fs::path base = tmp / "pagina";
        const fs::path png = tmp / "pagina.png";
        for (std::uint64_t i = 1; i <= leidas; ++i) {
            const std::string n = std::to_string(i);
            // -singlefile writes "pagina.png" with no page number, which is why that fixed path is
            // read and removed; -scale-to sets the longer side in pixels.
            auto r = correr(Orden{"pdftoppm",
                                  {"-f", n, "-l", n, "-singlefile", "-gray", "-scale-to",
                                   std::to_string(lado_en_pixeles(lados[i - 1])), "-png", pdf.string(), base.string()}},
                            limite, kTopeDiagnostico);
            if (!r) return r.falla();
            std::string texto;
            // A page pdftoppm cannot render still appears in pages, with empty text.
            if (exito(*r)) {
                auto rec = reconocer(*t, png, limite);
                std::error_code ec;
                fs::remove(png, ec);
                if (!rec) return rec.falla();
                texto = *rec;
            }
            if (!texto.empty()) todo += (todo.empty() ? "" : "\n\n") + texto;
            // Pages are numbered from 1; paginas reports the PDF's total while pages holds only
            // those read.
            paginas.push_back(Json{{"page", i}, {"text", texto}});
        }
        Json out = Json::object();
        out["procedencia"] = "ocr-local";
        out["paginas"] = *total;
        out["pages"] = paginas;
        out["text"] = todo;
        return out;
    }
};

}  // namespace

LectorDocumentos& lector_del_sistema() {
    // One reader for the process, created on first use.
    static LectorPoppler lector;
    return lector;
}

}  // namespace zova::plataforma
