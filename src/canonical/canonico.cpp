/*
 * Sorts members of a copy, leaving the caller's value untouched, then prints.
 */
#include "canonical/canonico.hpp"

#include "comun/json.hpp"

namespace zova {

std::string json_canonico(const Json& valor) {
    Json copia = valor;
    json_ordenar_miembros(copia, true);
    return json_texto(copia);
}

}  // namespace zova
