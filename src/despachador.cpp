#include "despachador.hpp"

#include <algorithm>
#include <array>

#include "comun/almacen.hpp"

namespace zova {

namespace {

// The command table: every command, how its arguments are taken (in this order, which decides the
// error reported when several are wrong) and the function that does the work in its own area.
// Keep it sorted by name: lookup is a binary search over the bytes of the name.
constexpr Comando kComandos[] = {
    {"stop_all", false, [](const Args&, Servicios& s) { return stop_all(s); }},
};

constexpr bool ordenada() {
    for (size_t i = 1; i < std::size(kComandos); ++i)
        if (!(kComandos[i - 1].nombre < kComandos[i].nombre)) return false;
    return true;
}
static_assert(ordenada(), "the command table must stay sorted by name, without repeats");

}  // namespace

const Comando* buscar_comando(std::string_view nombre) {
    auto it = std::lower_bound(std::begin(kComandos), std::end(kComandos), nombre,
                               [](const Comando& c, std::string_view n) { return c.nombre < n; });
    if (it == std::end(kComandos) || it->nombre != nombre) return nullptr;
    return &*it;
}

Respuesta ejecutar(const Comando& c, const Json& args, Servicios& s) {
    try {
        Args a(c.nombre, args);
        return c.entrada(a, s);
    } catch (const ErrorArgumento& e) {
        return falla(e.texto);
    } catch (const std::exception& e) {
        // A body must never take the process down; report what broke instead.
        return falla(std::string("error interno: ") + e.what());
    }
}

Respuesta invocar(std::string_view nombre, const Json& args, Servicios& s) {
    const Comando* c = buscar_comando(nombre);
    if (!c) return falla("Command " + std::string(nombre) + " not found");
    return ejecutar(*c, args, s);
}

}  // namespace zova
