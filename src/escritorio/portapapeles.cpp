/*
 * Connects the clipboard commands to the platform clipboard: a read answers the text as a JSON
 * string, a write answers null, and platform failures pass through.
 */
#include "escritorio/portapapeles.hpp"

#include "comun/json.hpp"

namespace zova {

Resultado<Json> clipboard_read(plataforma::Portapapeles& portapapeles) {
    auto texto = portapapeles.leer();
    if (!texto) return texto.falla();
    return Json(*texto);
}

Resultado<Json> clipboard_write(plataforma::Portapapeles& portapapeles, const std::string& texto) {
    auto r = portapapeles.escribir(texto);
    if (!r) return r.falla();
    return Json(nullptr);
}

}  // namespace zova
