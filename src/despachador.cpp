#include "despachador.hpp"

#include <algorithm>
#include <array>

#include "comun/almacen.hpp"
#include "comun/fsops.hpp"
#include "lib/daemon.hpp"

namespace zova {

namespace {

// The command table: every command, how its arguments are taken (in this order, which decides the
// error reported when several are wrong) and the function that does the work in its own area.
// Keep it sorted by name: lookup is a binary search over the bytes of the name.
constexpr Comando kComandos[] = {
    {"cache_get", false, [](const Args& a, Servicios&) { return cache_get(a.texto("nombre")); }},
    {"cache_set", false,
     [](const Args& a, Servicios&) {
         auto nombre = a.texto("nombre");
         return cache_set(nombre, a.texto("contenido"));
     }},
    {"clipboard_read", false, [](const Args&, Servicios& s) { return clipboard_read(s); }},
    {"clipboard_write", false, [](const Args& a, Servicios& s) { return clipboard_write(s, a.texto("text")); }},
    {"daemon_status", false, [](const Args&, Servicios&) -> Respuesta { return daemon_status(); }},
    {"fs_list", false, [](const Args& a, Servicios&) { return fs_list(a.texto("path")); }},
    {"fs_move", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_move(path, a.texto("to"));
     }},
    {"fs_read", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_read(path, a.entero_opc<std::uint64_t>("maxBytes"));
     }},
    {"fs_remove", false, [](const Args& a, Servicios&) { return fs_remove(a.texto("path")); }},
    {"fs_stat", false, [](const Args& a, Servicios&) { return fs_stat(a.texto("path")); }},
    {"fs_write", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_write(path, a.texto("content"));
     }},
    {"fs_write_b64", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_write_b64(path, a.texto("b64"));
     }},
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
