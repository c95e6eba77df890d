#include "lib/almacen.hpp"

#include <fcntl.h>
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
        bool valido =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!valido) return std::nullopt;
    }
    return dir_runtime() / "cache" / (std::string(nombre) + ".json");
}

Resultado<Json> cache_get(std::string_view nombre) {
    auto ruta = validar_nombre_cache(nombre);
    if (!ruta) return Json(nullptr);
    // A link or special file planted in the store is never followed nor waited on.
    auto dir = abrir_carpeta_runtime("cache", false);
    if (!dir) return Json(nullptr);
    auto leido = leer_acotado_en(dir->get(), ruta->filename().string(), ruta->string(), kLecturaCache);
    if (!leido || leido->cortada || !es_utf8_valido(leido->datos)) return Json(nullptr);
    return Json(std::move(leido->datos));
}

Resultado<Json> cache_set(std::string_view nombre, std::string_view contenido) {
    if (contenido.size() > kMaxContenidoCache) return falla("caché demasiado grande");
    auto ruta = validar_nombre_cache(nombre);
    if (!ruta) return falla("nombre de caché no válido");
    auto dir = abrir_carpeta_runtime("cache");
    if (!dir) return dir.falla();
    const std::string archivo = ruta->filename().string();
    // An entry left readable by an older version is tightened too.
    auto escrito = escribir_privado_en(dir->get(), archivo, contenido);
    if (!escrito) return escrito.falla();
    return Json(nullptr);
}

Resultado<Json> stop_all(AppState& estado, plataforma::Emisor& emisor) {
    {
        std::lock_guard l(estado.m);
        estado.ultimo_stop = ahora_segundos();
    }
    (void)emisor.emitir("zova://stop", nullptr);  // a window that cannot be told is not an error
    return Json(nullptr);
}

}  // namespace zova
