#pragma once
// Taking a command's named arguments out of the call's argument object.
//
// Every extractor throws ErrorArgumento on the first failure; the dispatcher turns it into the
// boundary's argument-error text before the command's body runs. Absent and null optional
// arguments come back as nullopt; a value of the wrong JSON type is an error even when optional.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "comun/json.hpp"

namespace zova {

struct ErrorArgumento {
    std::string texto;
};

template <class I> constexpr const char* nombre_entero() {
    if constexpr (std::is_same_v<I, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<I, std::int64_t>) return "i64";
    else if constexpr (std::is_same_v<I, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, std::int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<I, std::uint8_t>) return "u8";
    else return "integer";
}

class Args {
public:
    Args(std::string_view comando, VistaJson objeto) : comando_(comando), objeto_(objeto) {}

    std::string_view comando() const { return comando_; }

    std::string texto(std::string_view clave) const { return como_texto(clave, requerido(clave)); }
    std::optional<std::string> texto_opc(std::string_view clave) const {
        auto v = opcional(clave);
        if (!v) return std::nullopt;
        return como_texto(clave, *v);
    }

    bool booleano(std::string_view clave) const { return como_booleano(clave, requerido(clave)); }
    std::optional<bool> booleano_opc(std::string_view clave) const {
        auto v = opcional(clave);
        if (!v) return std::nullopt;
        return como_booleano(clave, *v);
    }

    template <class I> I entero(std::string_view clave) const { return como_entero<I>(clave, requerido(clave)); }
    template <class I> std::optional<I> entero_opc(std::string_view clave) const {
        auto v = opcional(clave);
        if (!v) return std::nullopt;
        return como_entero<I>(clave, *v);
    }

    double numero(std::string_view clave) const { return como_numero(clave, requerido(clave)); }
    std::optional<double> numero_opc(std::string_view clave) const {
        auto v = opcional(clave);
        if (!v) return std::nullopt;
        return como_numero(clave, *v);
    }

    Json valor(std::string_view clave) const { return requerido(clave).a_json(); }
    std::optional<Json> valor_opc(std::string_view clave) const {
        auto v = opcional(clave);
        if (!v) return std::nullopt;
        return v->a_json();
    }
    // The value in place, for large ones read by the command itself.
    VistaJson vista(std::string_view clave) const { return requerido(clave); }

    std::vector<std::string> textos(std::string_view clave) const {
        VistaJson v = requerido(clave);
        if (!v.es_lista()) error(clave, "invalid type: " + json_descripcion(v) + ", expected a sequence");
        std::vector<std::string> out;
        for (auto e : v.elementos()) {
            if (!e.es_cadena()) error(clave, "invalid type: " + json_descripcion(e) + ", expected a string");
            out.emplace_back(e.cadena());
        }
        return out;
    }

private:
    std::string_view comando_;
    VistaJson objeto_;

    [[noreturn]] void error(std::string_view clave, const std::string& detalle) const {
        throw ErrorArgumento{"invalid args `" + std::string(clave) + "` for command `" + std::string(comando_) +
                             "`: " + detalle};
    }

    std::optional<VistaJson> buscar(std::string_view clave) const {
        if (!objeto_.es_objeto()) return std::nullopt;
        return objeto_.buscar(clave);
    }
    VistaJson requerido(std::string_view clave) const {
        auto v = buscar(clave);
        if (!v)
            error(clave, "command " + std::string(comando_) + " missing required key " + std::string(clave));
        return *v;
    }
    std::optional<VistaJson> opcional(std::string_view clave) const {
        auto v = buscar(clave);
        if (v && v->es_nulo()) return std::nullopt;
        return v;
    }

    std::string como_texto(std::string_view clave, VistaJson v) const {
        if (!v.es_cadena()) error(clave, "invalid type: " + json_descripcion(v) + ", expected a string");
        return std::string(v.cadena());
    }
    bool como_booleano(std::string_view clave, VistaJson v) const {
        if (!v.es_booleano()) error(clave, "invalid type: " + json_descripcion(v) + ", expected a boolean");
        return v.booleano();
    }
    double como_numero(std::string_view clave, VistaJson v) const {
        if (!v.es_numero()) error(clave, "invalid type: " + json_descripcion(v) + ", expected f64");
        return v.real();
    }
    template <class I> I como_entero(std::string_view clave, VistaJson v) const {
        const char* esperado = nombre_entero<I>();
        if (v.es_natural()) {
            auto n = v.natural();
            if (n > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                error(clave, "invalid value: " + json_descripcion(v) + ", expected " + esperado);
            return static_cast<I>(n);
        }
        if (v.es_entero()) {
            auto n = v.entero();
            if (n < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                (n > 0 && static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
                error(clave, "invalid value: " + json_descripcion(v) + ", expected " + esperado);
            return static_cast<I>(n);
        }
        error(clave, "invalid type: " + json_descripcion(v) + ", expected " + esperado);
    }
};

}  // namespace zova
