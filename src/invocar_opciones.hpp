#pragma once
// Options of zova-invocar that set process-wide test settings before any command runs.
#include <string>
#include <vector>

#include "comun/resultado.hpp"

namespace zova {

// Consumes the leading "--name value" options; what is left (command name and arguments) goes to `resto`.
Hecho leer_opciones_invocar(int argc, char** argv, std::vector<std::string>& resto);

}  // namespace zova
