/*
 * Declares the clipboard commands; each takes the platform clipboard by reference and answers JSON
 * or the platform's failure.
 */
#pragma once
// The clipboard commands.
#include <string>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"
#include "plataforma/portapapeles.hpp"

namespace zova {

Resultado<Json> clipboard_read(plataforma::Portapapeles& portapapeles);
Resultado<Json> clipboard_write(plataforma::Portapapeles& portapapeles, const std::string& texto);

}  // namespace zova
