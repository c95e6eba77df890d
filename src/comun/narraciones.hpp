#pragma once
// The narration store (one MP3 per key under the runtime folder), its pruning, its three commands
// and the answers of the "zovavoz" scheme that serves it to the web view.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::uint64_t kNarracionMaxBytes = 4194304;
inline constexpr std::uint64_t kNarracionesTecho = 209715200;
inline constexpr std::int64_t kNarracionesVidaS = 2592000;

// 1 to 64 characters of A-Z, a-z, 0-9, "_" and "-".
bool validar_clave_audio(std::string_view clave);

// dir_runtime/narraciones
std::filesystem::path dir_narraciones();

Resultado<Json> audio_guardar(const std::string& clave, const std::string& b64);
Resultado<Json> audio_leer(const std::string& clave);
Resultado<Json> audio_ruta(const std::string& clave);

// Keeps the folder to 30 days and 200 MiB, oldest first; swallows every error.
void podar_narraciones(const std::filesystem::path& carpeta);

// A byte range of a file of `tamano` bytes: first and last byte, inclusive.
struct RangoBytes {
    std::uint64_t primero = 0, ultimo = 0;
};
// The one range a "Range" header asks of a file, or nullopt when the whole file is to be served
// (no header, another unit, several ranges, a malformed or unsatisfiable range).
std::optional<RangoBytes> rango_pedido(std::optional<std::string_view> cabecera, std::uint64_t tamano);

// One answer of the scheme: status, headers in order, body.
struct RespuestaNarracion {
    int estado = 500;
    std::vector<std::pair<std::string, std::string>> cabeceras;
    std::string cuerpo;
};
// `ruta` is the request's path (a query is dropped), `rango` the raw "Range" header value if any.
RespuestaNarracion servir_narracion(std::string_view ruta, std::optional<std::string_view> rango);

}  // namespace zova
