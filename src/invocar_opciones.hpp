#pragma once
// Options of zova-invocar that set test settings before any command runs.
#include <string>
#include <vector>

#include "canonical/firmas.hpp"
#include "comun/resultado.hpp"

namespace zova {

// Consumes the leading "--name value" options into `llaves`; what is left (command name and
// arguments) goes to `resto`.
Hecho leer_opciones_invocar(int argc, char** argv, std::vector<std::string>& resto, LlavesConfiadas& llaves);

}  // namespace zova
