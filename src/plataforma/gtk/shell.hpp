#pragma once
// The window shell: GTK3 + WebKitGTK. Owns the main thread from start to exit.
#include <functional>
#include <optional>
#include <string>

#include "comun/json.hpp"
#include "comun/resultado.hpp"

namespace zova::shell {

struct Opciones {
    // Consulted before the command table; only the end-to-end test executable sets it.
    std::function<std::optional<Resultado<Json>>(const std::string& nombre, const Json& args)> comando_extra;
};

// Starts the application and returns only when its event loop has ended (the process then exits).
int run(const Opciones& opciones = {});

}  // namespace zova::shell
