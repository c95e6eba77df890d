#pragma once
// The scripted-automation bridge: a stored script run by the system's interpreter, one JSON request on
// its standard input, one JSON answer on its standard output. Values never enter the script's text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"
#include "plataforma/guiones.hpp"

namespace zova {

// The stored scripts are Python: bin/<name>.py.
inline constexpr std::string_view kExtensionScript = ".py";
inline constexpr std::string_view kNombrePuenteOffice = "Office";
// A script printing without end must fail with a text, not exhaust memory.
inline constexpr std::size_t kTopeRespuestaPuente = 16u << 20;

// Makes sure bin/<nombre>.py under the runtime folder holds exactly `bytes` (the folder is private;
// a different file is replaced whole by a temporary and a rename, so a concurrent first call never
// reads half a script). Answers the file's path or the system's text.
Resultado<std::filesystem::path> escribir_script_puente(std::string_view nombre, std::string_view bytes);

// One request through the script, with the deadline counted from the start of the child. The child
// leads its own process group, and the whole group is killed at the deadline.
Resultado<Json> correr_puente(const plataforma::InterpreteGuiones& interprete, const std::filesystem::path& script,
                              std::string_view nombre_puente, std::string_view op, const Json& args,
                              std::chrono::milliseconds plazo);

// The stored scripts, fixed text carried by the program.
std::string_view script_office();

// office.py written, then run with the bridge name "Office".
Resultado<Json> puente_office(const plataforma::InterpreteGuiones& interprete, std::string_view op, const Json& args,
                              std::chrono::milliseconds plazo);

}  // namespace zova
