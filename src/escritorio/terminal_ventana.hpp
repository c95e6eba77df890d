#pragma once
// The cloud servers' terminal windows: one native window per server, seeded with the server's identifier
// and name through a script that runs before the page's own.
#include <string>

#include "comun/json.hpp"
#include "comun/resultado.hpp"
#include "plataforma/escritorio.hpp"

namespace zova {

inline constexpr const char* kDocumentoTerminal = "terminal.html";

// "terminal-" and the identifier with ASCII letters and digits kept and every other byte written as "_" and
// two hex digits, so identifiers that differ only in punctuation never share a window.
std::string etiqueta_terminal(const std::string& env_id);

// The value as a JSON string literal in which no "<" remains, so no value can close a script element.
std::string json_para_script(const std::string& valor);

std::string guion_terminal(const std::string& env_id, const std::string& titulo);

Resultado<Json> abrir_terminal(plataforma::Escritorio& e, const std::string& env_id, const std::string& titulo);

}  // namespace zova
