#pragma once
// Shell command lines and the fixed git operations that the agent runs on the person's computer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr const char* kComandoBloqueado = "comando bloqueado por el runtime (destructivo o con elevación)";
inline constexpr std::uint64_t kPlazoShellDefecto = 120;
inline constexpr std::uint64_t kPlazoShellMaximo = 600;
inline constexpr std::size_t kLimiteSalidaShell = 200'000;

// The runtime's own refusal list: a speed bump in front of the policy and the person's
// confirmation, not a sandbox.
bool comando_bloqueado(std::string_view comando);

// Answers ResultadoShell {exit_code, stdout, stderr, truncated}.
Resultado<Json> shell_exec(const PoliticaRutas& politica, const std::string& comando,
                           const std::optional<std::string>& cwd, std::optional<std::uint64_t> timeout_s);

inline constexpr std::size_t kLimiteSalidaGit = 40'000;
inline constexpr std::size_t kLimiteNotaGit = 2'000;
// A push that hangs on the network must not hold the command thread for ever.
inline constexpr std::uint64_t kPlazoGit = 120;
inline constexpr const char* kNombrePushInvalido =
    "Nombre de remoto o de rama no permitido: no puede empezar por «-» ni por «+» ni contener «:».";

// Answers ResultadoGit {op, output, note}.
Resultado<Json> git_exec(const PoliticaRutas& politica, const std::string& op, const Json& args);

}  // namespace zova
