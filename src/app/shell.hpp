#pragma once
// The window shell: GTK3 + WebKitGTK. Owns the main thread from start to exit.
#include <functional>
#include <optional>
#include <string>

#include "canonical/firmas.hpp"
#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

// Opaque here so this header stays free of GTK and WebKit headers.
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace zova::shell {

struct Opciones {
    // Consulted before the command table; only the end-to-end test executable sets it.
    std::function<std::optional<Resultado<Json>>(const std::string& nombre, const Json& args)> comando_extra;
    // Test executables only: the web context once, before any view exists, and each new view before
    // it loads (a test's own certificate and gateway address; the shipped build sets neither).
    std::function<void(WebKitWebContext*)> preparar_contexto;
    std::function<void(WebKitWebView*)> preparar_vista;
    // Test executables only: keys that replace the build's (the shipped build keeps its own).
    LlavesConfiadas llaves;
};

// Starts the application and returns only when its event loop has ended (the process then exits).
int run(const Opciones& opciones = {});

}  // namespace zova::shell
