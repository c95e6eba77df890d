#pragma once
// The one command handler: every call from the interface is routed here by its exact name.
#include <string_view>

#include "argumentos.hpp"
#include "comun/json.hpp"
#include "comun/resultado.hpp"
#include "servicios.hpp"

namespace zova {

using Respuesta = Resultado<Json>;

struct Comando {
    std::string_view nombre;
    // Finishes on its own task instead of the command thread (updates and choosers).
    bool asincrono;
    // Extracts the arguments (throwing ErrorArgumento) and runs the body.
    Respuesta (*entrada)(const Args&, Servicios&);
};

// The command with exactly this name, or nullptr. Case-sensitive, no trimming, no allocation.
const Comando* buscar_comando(std::string_view nombre);

// Runs one command's entry routine: the argument error, the body's failure or its answer.
Respuesta ejecutar(const Comando& c, VistaJson args, Servicios& s);
Respuesta ejecutar(const Comando& c, const Json& args, Servicios& s);

// The whole road of one call, including the shell's refusal of an unknown name.
Respuesta invocar(std::string_view nombre, VistaJson args, Servicios& s);
Respuesta invocar(std::string_view nombre, const Json& args, Servicios& s);

}  // namespace zova
