/*
 * Runs each named command off the main thread. Asynchronous ones get a detached thread of their
 * own, and all others go through the queue that hilo_comandos drains one task at a time. Every
 * answer is posted back to the main loop. The optional extra handler is asked first and wins
 * whenever it returns a result.
 */
#include "plataforma/gtk/hilo_comandos.hpp"

#include <thread>

#include "despachador.hpp"
#include "plataforma/gtk/aplicacion.hpp"

namespace zova::shell {

void correr_comando(const std::string& nombre, Json args, Respuestaria r) {
    const Comando* c = buscar_comando(nombre);
    // Such a name is refused at once and is never queued.
    if (!c && de_otro_anfitrion(nombre)) {
        al_principal([r, nombre] { responder(r, Resultado<Json>(falla(comando_no_encontrado(nombre)))); });
        return;
    }
    auto trabajo = [nombre, args = std::move(args), r, c]() {
        std::optional<Resultado<Json>> res;
        if (g_app->opciones.comando_extra) res = g_app->opciones.comando_extra(nombre, args);
        if (!res)
            res = c ? ejecutar(*c, args, g_app->servicios) : Resultado<Json>(falla(comando_no_encontrado(nombre)));
        al_principal([r, res = std::move(*res)] { responder(r, res); });
    };
    if (c && c->asincrono) {
        std::thread(trabajo).detach();
        return;
    }
    {
        std::lock_guard l(g_app->m);
        g_app->cola.push_back(std::move(trabajo));
    }
    g_app->cv.notify_one();
}

void hilo_comandos() {
    for (;;) {
        std::function<void()> t;
        {
            std::unique_lock l(g_app->m);
            g_app->cv.wait(l, [] { return !g_app->cola.empty(); });
            t = std::move(g_app->cola.front());
            g_app->cola.pop_front();
        }
        t();
    }
}

}  // namespace zova::shell
