#pragma once
// The interface's local key-value store (one file per key under the runtime folder) and the stop command.
#include "comun/json.hpp"
#include "comun/resultado.hpp"
#include "servicios.hpp"

namespace zova {

// Records the moment of the stop request and tells every window to stop.
Resultado<Json> stop_all(Servicios& s);

}  // namespace zova
