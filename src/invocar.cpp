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
#include <optional>
#include <string>

#include "comun/json.hpp"
#include "despachador.hpp"
#include "invocar_opciones.hpp"
#include "plataforma/linux/insignia_dbus.hpp"
#include "plataforma/linux/llavero_secret.hpp"

using namespace zova;

int main(int argc, char** argv) {
    std::vector<std::string> resto;
    LlavesConfiadas llaves;
    auto opciones = leer_opciones_invocar(argc, argv, resto, llaves);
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
    // The launcher count is the one window facility that needs no window: it is the application's entry.
    plataforma::InsigniaLauncherEntry insignia;
    servicios.escritorio.insignia = &insignia;
    servicios.llaves = std::move(llaves);

    if (!resto.empty()) {
        DocJson args = json_doc(Json::object());
        if (resto.size() > 1) {
            auto leido = json_leer_doc(std::move(resto[1]));
            if (!leido) {
                std::fprintf(stderr, "zova-invocar: argumentos no válidos: %s\n", leido.error().c_str());
                return 2;
            }
            args = std::move(*leido);
        }
        auto r = invocar(resto[0], args.raiz(), servicios);
        std::string salida = r ? json_texto(*r) : json_texto(Json(r.error()));
        std::printf("%s\n", salida.c_str());
        return r ? 0 : 1;
    }

    // Lines of many megabytes: read through the stream's own buffer, not a byte at a time.
    std::ios::sync_with_stdio(false);
    std::string linea;
    while (std::getline(std::cin, linea)) {
        if (linea.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json salida = Json::object();
        // The line is read in place: a large document spec is never copied into values.
        auto leido = json_leer_doc(std::move(linea));
        std::optional<VistaJson> cmd;
        if (leido && leido->raiz().es_objeto()) cmd = leido->raiz().buscar("cmd");
        if (!cmd || !cmd->es_cadena()) {
            salida["err"] = "línea no válida: se esperaba {\"cmd\": NOMBRE, \"args\": {...}}";
        } else {
            static const DocJson kSinArgumentos = json_doc(Json::object());
            auto args = leido->raiz().buscar("args");
            auto r = invocar(cmd->cadena(), args ? *args : kSinArgumentos.raiz(), servicios);
            if (r) salida["ok"] = *r;
            else salida["err"] = r.error();
        }
        linea.clear();
        std::string t = json_texto(salida) + "\n";
        std::fwrite(t.data(), 1, t.size(), stdout);
        std::fflush(stdout);
    }
    return 0;
}
