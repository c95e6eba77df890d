#include "comun/narraciones.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"

namespace fs = std::filesystem;

namespace zova {

namespace {

constexpr const char* kClaveNoValida = "nombre de audio no válido";

fs::path ruta_de(const std::string& clave) { return dir_narraciones() / (clave + ".mp3"); }

// A stored narration, read without following a link or waiting on a special file; a file larger
// than any narration saved here is not one of ours.
std::optional<std::string> leer_entero(const std::string& clave) {
    auto dir = abrir_carpeta_runtime(dir_narraciones().filename().string(), false);
    if (!dir) return std::nullopt;
    auto leido = leer_acotado_en(dir->get(), clave + ".mp3", ruta_de(clave).string(), kNarracionMaxBytes);
    if (!leido || leido->cortada) return std::nullopt;
    return std::move(leido->datos);
}

// An unsigned decimal with an optional leading "+"; nothing else.
std::optional<std::uint64_t> numero_rango(std::string_view t) {
    if (!t.empty() && t[0] == '+') t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

}  // namespace

bool validar_clave_audio(std::string_view clave) {
    if (clave.empty() || clave.size() > 64) return false;
    return std::all_of(clave.begin(), clave.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

fs::path dir_narraciones() { return dir_runtime() / "narraciones"; }

Resultado<Json> audio_guardar(const std::string& clave, const std::string& b64) {
    auto dir = abrir_carpeta_runtime(dir_narraciones().filename().string());
    if (!dir) return dir.falla();
    if (!validar_clave_audio(clave)) return falla(kClaveNoValida);
    auto bytes = base64_decodificar(b64);
    if (!bytes) return falla("audio ilegible");
    if (bytes->size() > kNarracionMaxBytes) return falla("audio demasiado grande");
    // Atomic so that a reader (the scheme, native playback) never sees half a narration.
    auto w = escribir_privado_en(dir->get(), clave + ".mp3", *bytes);
    if (!w) return w.falla();
    podar_narraciones(dir_narraciones());
    return Json(nullptr);
}

Resultado<Json> audio_leer(const std::string& clave) {
    if (!validar_clave_audio(clave)) return Json(nullptr);
    auto b = leer_entero(clave);
    if (!b) return Json(nullptr);
    return Json(base64_codificar(*b));
}

Resultado<Json> audio_ruta(const std::string& clave) {
    if (!validar_clave_audio(clave)) return Json(nullptr);
    std::error_code ec;
    fs::path p = ruta_de(clave);
    if (!fs::exists(p, ec)) return Json(nullptr);
    return Json(p.string());
}

void podar_narraciones(const fs::path& carpeta) {
    struct Entrada {
        fs::path ruta;
        struct timespec fecha;
        std::uint64_t tamano;
    };
    auto antes = [](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
    };
    std::vector<Entrada> entradas;
    std::error_code ec;
    fs::directory_iterator it(carpeta, ec), fin;
    if (ec) return;
    for (; it != fin; it.increment(ec)) {
        if (ec) return;
        // The entry itself, whatever its kind: a link's own time and size, never its target's.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        entradas.push_back({it->path(), st.st_mtim, static_cast<std::uint64_t>(st.st_size)});
    }
    struct timespec corte {};
    ::clock_gettime(CLOCK_REALTIME, &corte);
    corte.tv_sec -= kNarracionesVidaS;
    // Only files and links go: a folder someone put here is never emptied recursively.
    auto borrar = [](const fs::path& p) { (void)::unlink(p.c_str()); };
    std::vector<Entrada> quedan;
    for (auto& e : entradas) {
        if (antes(e.fecha, corte)) borrar(e.ruta);
        else quedan.push_back(std::move(e));
    }
    std::uint64_t total = 0;
    for (auto& e : quedan) total += e.tamano;
    if (total <= kNarracionesTecho) return;
    std::stable_sort(quedan.begin(), quedan.end(),
                     [&](const Entrada& a, const Entrada& b) { return antes(a.fecha, b.fecha); });
    for (auto& e : quedan) {
        if (total <= kNarracionesTecho) break;
        borrar(e.ruta);
        total = e.tamano > total ? 0 : total - e.tamano;
    }
}

std::optional<RangoBytes> rango_pedido(std::optional<std::string_view> cabecera, std::uint64_t tamano) {
    if (!cabecera) return std::nullopt;
    std::string_view v = *cabecera;
    for (char c : v)
        if (!((c >= ' ' && c <= '~') || c == '\t')) return std::nullopt;
    constexpr std::string_view kUnidad = "bytes=";
    if (v.substr(0, kUnidad.size()) != kUnidad) return std::nullopt;
    std::string_view resto = v.substr(kUnidad.size());
    if (resto.find(',') != std::string_view::npos || tamano == 0) return std::nullopt;
    auto guion = resto.find('-');
    if (guion == std::string_view::npos) return std::nullopt;
    std::string_view ti = resto.substr(0, guion), tf = resto.substr(guion + 1);
    std::optional<std::uint64_t> a, b;
    if (!ti.empty() && !(a = numero_rango(ti))) return std::nullopt;
    if (!tf.empty() && !(b = numero_rango(tf))) return std::nullopt;
    RangoBytes r;
    if (a && b) {
        r = {*a, std::min(*b, tamano - 1)};
    } else if (a) {
        r = {*a, tamano - 1};
    } else if (b) {
        r = {tamano - std::min(*b, tamano), tamano - 1};
    } else {
        return std::nullopt;
    }
    if (r.primero >= tamano || r.ultimo < r.primero) return std::nullopt;
    return r;
}

RespuestaNarracion servir_narracion(std::string_view ruta, std::optional<std::string_view> rango) {
    RespuestaNarracion out;
    auto q = ruta.find('?');
    if (q != std::string_view::npos) ruta = ruta.substr(0, q);
    if (ruta.empty()) ruta = "/";
    std::string_view ultimo = ruta.substr(ruta.rfind('/') + 1);
    constexpr std::string_view kMp3 = ".mp3";
    if (ultimo.size() >= kMp3.size() && ultimo.substr(ultimo.size() - kMp3.size()) == kMp3)
        ultimo.remove_suffix(kMp3.size());
    std::string clave(ultimo);
    if (!validar_clave_audio(clave)) {
        out.estado = 400;
        return out;
    }
    auto datos = leer_entero(clave);
    if (!datos) {
        out.estado = 404;
        return out;
    }
    const std::uint64_t tam = datos->size();
    out.cabeceras = {{"Content-Type", "audio/mpeg"}, {"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", "*"}};
    if (auto r = rango_pedido(rango, tam)) {
        out.estado = 206;
        out.cuerpo = datos->substr(r->primero, r->ultimo - r->primero + 1);
        out.cabeceras.emplace_back("Content-Range", "bytes " + std::to_string(r->primero) + "-" +
                                                        std::to_string(r->ultimo) + "/" + std::to_string(tam));
    } else {
        out.estado = 200;
        out.cuerpo = std::move(*datos);
    }
    out.cabeceras.emplace_back("Content-Length", std::to_string(out.cuerpo.size()));
    return out;
}

}  // namespace zova
