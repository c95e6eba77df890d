#pragma once
// The one JSON value type of the native side, its reader and its writer.
//
// Members keep the order in which they were inserted: answers built from a record insert them in the
// record's order; answers assembled as a generic map go through `json_ordenar_miembros` (byte order).
// Unsigned, signed and floating numbers stay apart: "-0" and "1.0" read as doubles, so they are
// written back as "-0.0" and "1.0".
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "comun/resultado.hpp"

namespace zova {

using Json = nlohmann::ordered_json;

// Reads one JSON document. Duplicate members: the last value wins. Failure texts describe the
// problem and its line and column ("expected value at line 1 column 1").
Resultado<Json> json_leer(std::string_view texto);

// Compact text: no white space, non-ASCII kept as UTF-8, numbers in the shortest round-trip layout
// ("100.0", "1e16", "1.5e-7", "-0.0"); non-finite numbers are written as null.
std::string json_texto(const Json& v);

// The layout of one double as `json_texto` writes it.
std::string json_numero(double d);

// Reorders an object's members (recursively when `profundo`) by the bytes of their names.
void json_ordenar_miembros(Json& v, bool profundo = false);

// A short description of a value's kind for reader messages ("string \"x\"", "integer `5`", ...).
std::string json_descripcion(const Json& v);

}  // namespace zova
