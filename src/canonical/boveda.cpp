/*
 * Stores secrets as keyring items under one service name, keyed by the caller's key, and answers
 * JSON null or the stored text. Every function opens the keyring again before each read, write or
 * delete. Only `secret_get` consults the earlier service, and it moves an item found there to the
 * current one. The delete calls, and the write during that move, ignore their results.
 */
#include "canonical/boveda.hpp"

#include <unistd.h>

#include "ajustes_compilacion.hpp"
#include "comun/json.hpp"

namespace zova {

namespace {
// Shares the service of real secrets, so a caller key equal to this name would be overwritten and
// then deleted by `vault_check`.
constexpr const char* kCuentaPrueba = "__prueba_de_boveda__";

// Gives nullopt when the keyring cannot be opened, the old read fails, or the old item is absent.
std::optional<std::string> migrar_secreto_heredado(plataforma::Llavero& ll, const std::string& key) {
    if (!ll.abrir()) return std::nullopt;
    auto viejo = ll.leer(servicio_boveda_heredado(), key);
    if (!viejo || !*viejo) return std::nullopt;
    // A failed rewrite still answers the value; it is read from the old item again next time.
    if (ll.abrir()) {
        auto g = ll.guardar(servicio_boveda(), key, **viejo);
        (void)g;
    }
    auto b = ll.borrar(servicio_boveda_heredado(), key);
    (void)b;
    return *viejo;
}
}  // namespace

// A function-local static converts the build setting once, on first call; the returned reference
// stays valid for the whole program.
const std::string& servicio_boveda() {
    static const std::string s = ZOVA_SERVICIO_BOVEDA;
    return s;
}

const std::string& servicio_boveda_heredado() {
    static const std::string s = ZOVA_SERVICIO_BOVEDA_HEREDADO;
    return s;
}

// A read failure on the current service is returned as a failure without trying the old one. Only
// an absent item falls through to the move, whose own failures become null rather than errors.
Resultado<Json> secret_get(plataforma::Llavero& ll, const std::string& key) {
    if (auto a = ll.abrir(); !a) return a.falla();
    auto v = ll.leer(servicio_boveda(), key);
    if (!v) return v.falla();
    if (*v) return Json(**v);
    auto viejo = migrar_secreto_heredado(ll, key);
    return viejo ? Json(*viejo) : Json(nullptr);
}

Hecho guardar_secreto(plataforma::Llavero& ll, const std::string& key, const std::string& value) {
    if (auto a = ll.abrir(); !a) return a;
    return ll.guardar(servicio_boveda(), key, value);
}

Resultado<Json> secret_set(plataforma::Llavero& ll, const std::string& key, const std::string& value) {
    if (auto g = guardar_secreto(ll, key, value); !g) return g.falla();
    return Json(nullptr);
}

Resultado<Json> secret_del(plataforma::Llavero& ll, const std::string& key) {
    if (ll.abrir()) {
        auto b = ll.borrar(servicio_boveda(), key);
        (void)b;
    }
    return Json(nullptr);
}

Resultado<Json> vault_check(plataforma::Llavero& ll) {
    // The process id makes the value differ between processes, for example "ok-4242".
    const std::string v = "ok-" + std::to_string(::getpid());
    const std::string abrir = "no se pudo abrir la bóveda del sistema: ";
    if (auto a = ll.abrir(); !a) return falla(abrir + a.error());
    if (auto g = ll.guardar(servicio_boveda(), kCuentaPrueba, v); !g)
        return falla("la bóveda del sistema no acepta guardar: " + g.error());
    if (auto a = ll.abrir(); !a) return falla(abrir + a.error());
    auto leido = ll.leer(servicio_boveda(), kCuentaPrueba);
    if (!leido) return falla("la bóveda del sistema guardó pero no devuelve lo guardado: " + leido.error());
    if (!*leido) return falla("la bóveda del sistema guardó pero no devuelve lo guardado: el elemento no aparece");
    if (auto a = ll.abrir(); !a) return falla(abrir + a.error());
    // The test item is deleted before the comparison, so a mismatched value still leaves no test
    // item behind.
    auto b = ll.borrar(servicio_boveda(), kCuentaPrueba);
    (void)b;
    if (**leido != v) return falla("la bóveda del sistema devolvió un valor distinto al guardado");
    return Json(nullptr);
}

}  // namespace zova
