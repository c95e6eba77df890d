/*
 * Moves page messages off the window's thread. correr_mensaje queues each message on the single
 * command thread, which parses it, forwards emits to the emitter, and runs invokes either in place
 * or, for commands marked asynchronous, on a detached thread. Every answer returns to the main
 * loop through al_principal before responder touches WebKit.
 */
#include "app/hilo_comandos.hpp"

#include <thread>

#include "despachador.hpp"
#include "app/aplicacion.hpp"

namespace zova::shell {

namespace {

// Builds the job for one invoke. The options' comando_extra hook may answer first; otherwise a
// known command runs, and an unknown one fails as not found.
std::function<void()> trabajo_de(Aplicacion& app, const Comando* c, std::string nombre, Json args, Respuestaria r) {
    return [app = &app, nombre = std::move(nombre), args = std::move(args), r, c]() {
        std::optional<Resultado<Json>> res;
        if (app->opciones.comando_extra) res = app->opciones.comando_extra(nombre, args);
        if (!res) res = c ? ejecutar(*c, args, app->servicios) : Resultado<Json>(falla(comando_no_encontrado(nombre)));
        al_principal([r, res = std::move(*res)] { responder(r, res); });
    };
}

void encolar(Aplicacion& app, std::function<void()> t) {
    {
        std::lock_guard l(app.m);
        app.cola.push_back(std::move(t));
    }
    app.cv.notify_one();
}

void contestar(Respuestaria r, Resultado<Json> res) {
    al_principal([r, res = std::move(res)] { responder(r, res); });
}

}  // namespace

void correr_mensaje(Aplicacion& app, std::string texto, Respuestaria r) {
    encolar(app, [app = &app, texto = std::move(texto), r]() mutable {
        auto msg = json_leer(texto);
        // Frees the message text as soon as it is parsed, rather than holding it for the whole
        // command.
        std::string().swap(texto);
        if (!msg || !msg->is_object() || !msg->contains("tipo")) return contestar(r, falla("mensaje no válido"));
        Json& m = *msg;
        if (m["tipo"] == "emit" && m.contains("event") && m["event"].is_string()) {
            auto emitido =
                app->emisor.emitir(m["event"].get<std::string>(), m.contains("payload") ? m["payload"] : Json(nullptr));
            if (!emitido) return contestar(r, emitido.falla());
            return contestar(r, Json(nullptr));
        }
        if (m["tipo"] != "invoke" || !m.contains("cmd") || !m["cmd"].is_string())
            return contestar(r, falla("mensaje no válido"));
        std::string nombre = m["cmd"].get<std::string>();
        const Comando* c = buscar_comando(nombre);
        // An unknown name that de_otro_anfitrion accepts fails at once and never reaches
        // comando_extra; other unknown names still get that chance.
        if (!c && de_otro_anfitrion(nombre)) return contestar(r, falla(comando_no_encontrado(nombre)));
        Json args = m.contains("args") ? std::move(m["args"]) : Json::object();
        auto trabajo = trabajo_de(*app, c, std::move(nombre), std::move(args), r);
        // Already on the command thread: a synchronous command runs now, keeping the page's order.
        if (c && c->asincrono) std::thread(std::move(trabajo)).detach();
        else trabajo();
    });
}

void hilo_comandos(Aplicacion& app) {
    for (;;) {
        std::function<void()> t;
        {
            std::unique_lock l(app.m);
            // Sleeps until the queue has a job. The job runs outside the lock, so correr_mensaje
            // can keep queuing while a long command runs.
            app.cv.wait(l, [&app] { return !app.cola.empty(); });
            t = std::move(app.cola.front());
            app.cola.pop_front();
        }
        t();
    }
}

}  // namespace zova::shell
