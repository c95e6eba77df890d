#include "comun/almacen.hpp"

#include <sys/stat.h>

#include "comun/base.hpp"
#include "comun/fsops.hpp"

namespace zova {

namespace {
// Entries are written at most kMaxContenidoCache bytes long; a file far beyond that was not
// written by the store and is not read whole.
constexpr std::uint64_t kLecturaCache = 64ull << 20;
}  // namespace

std::optional<std::filesystem::path> validar_nombre_cache(std::string_view nombre) {
    if (nombre.empty() || nombre.size() > 40) return std::nullopt;
    for (char c : nombre) {
        bool valido = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
        if (!valido) return std::nullopt;
    }
    return dir_runtime() / "cache" / (std::string(nombre) + ".json");
}

Resultado<Json> cache_get(std::string_view nombre) {
    auto ruta = validar_nombre_cache(nombre);
    if (!ruta) return Json(nullptr);
    auto leido = leer_archivo_acotado(*ruta, kLecturaCache);
    if (!leido || leido->cortada || !es_utf8_valido(leido->datos)) return Json(nullptr);
    return Json(std::move(leido->datos));
}

Resultado<Json> cache_set(std::string_view nombre, std::string_view contenido) {
    if (contenido.size() > kMaxContenidoCache) return falla("caché demasiado grande");
    auto ruta = validar_nombre_cache(nombre);
    if (!ruta) return falla("nombre de caché no válido");
    auto carpeta = crear_carpeta_privada(ruta->parent_path());
    if (!carpeta) return carpeta.falla();
    auto escrito = escribir_atomico(*ruta, contenido, 0600);
    if (!escrito) return escrito.falla();
    // An entry left readable by an older version is tightened too.
    (void)::chmod(ruta->c_str(), 0600);
    return Json(nullptr);
}

Resultado<Json> stop_all(Servicios& s) {
    {
        std::lock_guard l(s.estado.m);
        s.estado.ultimo_stop = ahora_segundos();
    }
    (void)s.emisor.emitir("zova://stop", nullptr);  // a window that cannot be told is not an error
    return Json(nullptr);
}

}  // namespace zova
