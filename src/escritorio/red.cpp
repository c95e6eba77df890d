/*
 * Answers the primary network kind by its name, or null when the platform reports none.
 */
#include "escritorio/red.hpp"

#include "comun/json.hpp"

namespace zova {

Resultado<Json> red_tipo(plataforma::Red& red) {
    auto t = red.primaria();
    return Json{{"tipo", t ? Json(plataforma::nombre_de(*t)) : Json(nullptr)}};
}

}  // namespace zova
