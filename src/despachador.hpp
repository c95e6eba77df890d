#pragma once
// The one command handler: every call from the interface is routed here by its exact name.
#include <array>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>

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
    // The arguments in the order they are taken (that order decides which error is reported).
    std::span<const Parametro> parametros;
    // Extracts the arguments (throwing ErrorArgumento) and runs the body.
    Respuesta (*entrada)(const Args&, Servicios&);
};

template <class... P> inline constexpr std::array<Parametro, sizeof...(P)> kParametrosDe{P::parametro...};

template <class F, class... P> Respuesta entrada_de([[maybe_unused]] const Args& a, Servicios& s) {
    // A braced list is evaluated left to right: the first wrong argument is the one reported.
    std::tuple<typename P::Tipo...> v{P::sacar(a)...};
    return std::apply([&s](auto&... x) -> Respuesta { return F{}(s, std::move(x)...); }, v);
}

// One row of the command table: `comando<Texto<"path">, EnteroOpc<std::uint64_t, "maxBytes">>("fs_read",
// [](Servicios&, std::string path, std::optional<std::uint64_t> max) { … })`. The body receives the
// arguments in the declared order, after the services.
template <class... P, class F> constexpr Comando comando(std::string_view nombre, F) {
    return {nombre, false, kParametrosDe<P...>, &entrada_de<F, P...>};
}
template <class... P, class F> constexpr Comando comando_asincrono(std::string_view nombre, F) {
    return {nombre, true, kParametrosDe<P...>, &entrada_de<F, P...>};
}

// Every command, sorted by name.
std::span<const Comando> comandos();

// The list both sides read: each command's name, whether it runs on its own task, and its arguments.
Json lista_comandos();

// The refusal of a name the table lacks, the same wherever a call ends.
std::string comando_no_encontrado(std::string_view nombre);

// A name meant for another host (the phone host's "plugin:…" commands): nothing here answers it, so the
// shell refuses it at once instead of queueing it behind a slow command.
bool de_otro_anfitrion(std::string_view nombre);

// The command with exactly this name, or nullptr. Case-sensitive, no trimming, no allocation.
const Comando* buscar_comando(std::string_view nombre);

// Runs one command's entry routine: the argument error, the body's failure or its answer.
Respuesta ejecutar(const Comando& c, VistaJson args, Servicios& s);
Respuesta ejecutar(const Comando& c, const Json& args, Servicios& s);

// The whole road of one call, including the shell's refusal of an unknown name.
Respuesta invocar(std::string_view nombre, VistaJson args, Servicios& s);
Respuesta invocar(std::string_view nombre, const Json& args, Servicios& s);

}  // namespace zova
