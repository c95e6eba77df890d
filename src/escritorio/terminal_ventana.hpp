#pragma once
// The cloud servers' terminal windows: one native window per server, seeded with the server's identifier
// and name through a script that runs before the page's own.
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"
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

// The content policy the shell sends with the document at `ruta` (its path, "/index.html"). The terminal
// page's emulator lays its rows out with style elements it writes itself, so that page alone may apply inline
// styles; scripts stay as strict as everywhere.
std::string politica_de_documento(std::string_view ruta);

Resultado<Json> abrir_terminal(plataforma::Escritorio& e, const std::string& env_id, const std::string& titulo);

}  // namespace zova
