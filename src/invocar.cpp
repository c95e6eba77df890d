// zova-invocar: runs the commands that need no window from the command line.
//
//   zova-invocar NAME 'JSON-ARGS'   one call; the answer (or the error text) as JSON on stdout,
//                                   exit 0 on success and 1 on failure.
//   zova-invocar                    JSON lines {"cmd": NAME, "args": {...}} on stdin, one line out per
//                                   call, {"ok": ANSWER} or {"err": TEXT}, all in one process.
// Events the commands emit go to stderr as {"event": NAME, "payload": ...} lines.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "comun/json.hpp"
#include "despachador.hpp"
#include "invocar_opciones.hpp"
#include "plataforma/linux/llavero_secret.hpp"

using namespace zova;

int main(int argc, char** argv) {
    std::vector<std::string> resto;
    auto opciones = leer_opciones_invocar(argc, argv, resto);
    if (!opciones) {
        std::fprintf(stderr, "zova-invocar: %s\n", opciones.error().c_str());
        return 2;
    }
    plataforma::PortapapelesMemoria portapapeles;
    plataforma::EmisorFuncion emisor([](const std::string& nombre, const Json& carga) {
        Json linea = Json::object();
        linea["event"] = nombre;
        linea["payload"] = carga;
        std::string t = json_texto(linea) + "\n";
        std::fwrite(t.data(), 1, t.size(), stderr);
        std::fflush(stderr);
    });
    AppState estado;
    // The real keyring unless a test asks for one kept in this process only.
    plataforma::LlaveroMemoria llavero_memoria;
    plataforma::LlaveroSecretService llavero_sistema;
    const char* llavero_pedido = std::getenv("ZOVA_LLAVERO");
    bool en_memoria = llavero_pedido && std::string(llavero_pedido) == "memoria";
    Servicios servicios{.portapapeles = portapapeles,
                        .emisor = emisor,
                        .estado = estado,
                        .llavero = en_memoria ? static_cast<plataforma::Llavero&>(llavero_memoria)
                                              : static_cast<plataforma::Llavero&>(llavero_sistema)};

    if (!resto.empty()) {
        Json args = Json::object();
        if (resto.size() > 1) {
            auto leido = json_leer(resto[1]);
            if (!leido) {
                std::fprintf(stderr, "zova-invocar: argumentos no válidos: %s\n", leido.error().c_str());
                return 2;
            }
            args = *leido;
        }
        auto r = invocar(resto[0], args, servicios);
        std::string salida = r ? json_texto(*r) : json_texto(Json(r.error()));
        std::printf("%s\n", salida.c_str());
        return r ? 0 : 1;
    }

    std::string linea;
    while (std::getline(std::cin, linea)) {
        if (linea.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json salida = Json::object();
        auto leido = json_leer(linea);
        if (!leido || !leido->is_object() || !leido->contains("cmd") || !(*leido)["cmd"].is_string()) {
            salida["err"] = "línea no válida: se esperaba {\"cmd\": NOMBRE, \"args\": {...}}";
        } else {
            Json args = leido->contains("args") ? (*leido)["args"] : Json::object();
            auto r = invocar((*leido)["cmd"].get<std::string>(), args, servicios);
            if (r) salida["ok"] = *r;
            else salida["err"] = r.error();
        }
        std::string t = json_texto(salida) + "\n";
        std::fwrite(t.data(), 1, t.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
