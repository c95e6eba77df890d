#pragma once
// Local tool servers: their folders under the runtime folder, the checked install of an approved
// artefact, the running processes and the one-line calls to them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::uint64_t kTopeArtefactoMcp = 209'715'200;
inline constexpr std::size_t kTopeLineaMcp = 2'097'152;
inline constexpr std::uint64_t kPlazoMcpDefecto = 30;
inline constexpr std::uint64_t kPlazoMcpMaximo = 120;

// dir_runtime joined with "mcp".
std::filesystem::path dir_mcp();
// 1 to 40 of a-z, 0-9 and "-".
Hecho validar_key_mcp(std::string_view key);
// Takes the server out of the table and ends it; an unknown key does nothing. Never fails.
void detener_servidor_mcp(const std::string& key);

Resultado<Json> mcp_install_begin(const std::string& key);
Resultado<Json> mcp_install_chunk(const std::string& key, const std::string& b64);
// Answers ManifiestoMcp {bytes, key, sha256, version}.
Resultado<Json> mcp_install_finish(const std::string& key, const std::string& sha256_esperado,
                                   const std::optional<std::string>& version);
Resultado<Json> mcp_remove(const std::string& key);

// true when it started the server, false when it was already running.
Resultado<Json> mcp_start(const std::string& key);
// The reply line as text (with its line feed), or "" for a message without an id.
Resultado<Json> mcp_call(const std::string& key, const std::string& mensaje, std::optional<std::uint64_t> timeout_s);
Resultado<Json> mcp_stop(const std::string& key);
// A list of EstadoServidorMcp {key, version, sha256, corriendo}.
Resultado<Json> mcp_status();

}  // namespace zova
