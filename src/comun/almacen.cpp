#include "comun/almacen.hpp"

#include "comun/base.hpp"

namespace zova {

Resultado<Json> stop_all(Servicios& s) {
    {
        std::lock_guard l(s.estado.m);
        s.estado.ultimo_stop = ahora_segundos();
    }
    (void)s.emisor.emitir("zova://stop", nullptr);  // a window that cannot be told is not an error
    return Json(nullptr);
}

}  // namespace zova
