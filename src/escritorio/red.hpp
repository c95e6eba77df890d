#pragma once
// The kind of network this computer uses now, for the spaces' "only over Wi-Fi" policy.
#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"
#include "plataforma/buses.hpp"

namespace zova {

// {tipo: "wifi" | "cableada" | "otra" | null}; null when nothing on this computer can tell.
Resultado<Json> red_tipo(plataforma::Red& red);

}  // namespace zova
