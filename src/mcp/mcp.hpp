#pragma once
// Local tool servers: their folders under the runtime folder, the checked install of an approved
// artefact, the running processes and the one-line calls to them.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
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

struct ServidorMcp;
struct InstalacionMcp;

// The servers this process started, by key. Ending the table ends every server still in it, as
// leaving the process does.
struct ServidoresMcp {
    ServidoresMcp() = default;
    ServidoresMcp(const ServidoresMcp&) = delete;
    ServidoresMcp& operator=(const ServidoresMcp&) = delete;
    ~ServidoresMcp();

    std::mutex m;
    std::map<std::string, std::shared_ptr<ServidorMcp>> tabla;
};

// The one artefact being installed, from its begin to its finish.
struct InstalacionMcpEnCurso {
    InstalacionMcpEnCurso();
    InstalacionMcpEnCurso(const InstalacionMcpEnCurso&) = delete;
    InstalacionMcpEnCurso& operator=(const InstalacionMcpEnCurso&) = delete;
    ~InstalacionMcpEnCurso();

    std::mutex m;
    std::unique_ptr<InstalacionMcp> actual;
};

// What the tool-server commands keep between calls. The services hold one for the whole process.
struct EstadoMcp {
    ServidoresMcp servidores;
    InstalacionMcpEnCurso instalacion;
};

// dir_runtime joined with "mcp".
std::filesystem::path dir_mcp();
// 1 to 40 of a-z, 0-9 and "-".
Hecho validar_key_mcp(std::string_view key);
// Takes the server out of the table and ends it; an unknown key does nothing. Never fails.
void detener_servidor_mcp(ServidoresMcp& servidores, const std::string& key);

Resultado<Json> mcp_install_begin(EstadoMcp& estado, const std::string& key);
Resultado<Json> mcp_install_chunk(EstadoMcp& estado, const std::string& key, const std::string& b64);
// Answers ManifiestoMcp {bytes, key, sha256, version}.
Resultado<Json> mcp_install_finish(EstadoMcp& estado, const std::string& key, const std::string& sha256_esperado,
                                   const std::optional<std::string>& version);
Resultado<Json> mcp_remove(EstadoMcp& estado, const std::string& key);

// true when it started the server, false when it was already running.
Resultado<Json> mcp_start(EstadoMcp& estado, const std::string& key);
// The reply line as text (with its line feed), or "" for a message without an id.
Resultado<Json> mcp_call(EstadoMcp& estado, const std::string& key, const std::string& mensaje,
                         std::optional<std::uint64_t> timeout_s);
Resultado<Json> mcp_stop(EstadoMcp& estado, const std::string& key);
// A list of EstadoServidorMcp {key, version, sha256, corriendo}.
Resultado<Json> mcp_status(EstadoMcp& estado);

}  // namespace zova
