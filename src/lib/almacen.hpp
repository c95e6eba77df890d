#pragma once
// The interface's local key-value store (one file per key under the runtime folder) and the stop command.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "comun/resultado.hpp"
#include "comun/estado_app.hpp"
#include "plataforma/eventos.hpp"

namespace zova {

// The largest entry the store keeps, in bytes.
inline constexpr std::size_t kMaxContenidoCache = 524'288;

// The entry's file for a name of 1 to 40 characters from A-Z a-z 0-9 "-" "_", or nothing.
std::optional<std::filesystem::path> validar_nombre_cache(std::string_view nombre);

// The entry's text, or null when the name is invalid or the entry cannot be read as UTF-8.
Resultado<Json> cache_get(std::string_view nombre);
Resultado<Json> cache_set(std::string_view nombre, std::string_view contenido);

// Records the moment of the stop request and tells every window to stop.
Resultado<Json> stop_all(AppState& estado, plataforma::Emisor& emisor);

}  // namespace zova
