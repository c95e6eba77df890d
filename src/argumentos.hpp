/*
 * Args pairs a command's name with its argument object. Each public extractor finds the key
 * through buscar, decides between required and optional through requerido, presente or opcional,
 * and checks the type with a como_ helper that reports through error(). The wrapper templates
 * below each bundle a Parametro record with a sacar function that calls the matching Args
 * extractor. A command's list of wrappers therefore drives extraction and also describes the
 * interface.
 */
#pragma once
// Taking a command's named arguments out of the call's argument object.
//
// Every extractor throws ErrorArgumento on the first failure; the dispatcher turns it into the
// boundary's argument-error text before the command's body runs. Absent and null optional
// arguments come back as nullopt; a value of the wrong JSON type is an error even when optional.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "comun/json.hpp"

namespace zova {

// Holds the whole message built by error(), in the form "invalid args `clave` for command
// `comando`: detalle".
struct ErrorArgumento {
    std::string texto;
};

// The result is both the expected-type text in integer errors and Parametro::tipo. Any type not
// listed here, such as std::int16_t or std::int8_t, falls back to "integer".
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
    // comando_ is a std::string_view, so the command name passed in must outlive this Args.
    Args(std::string_view comando, VistaJson objeto) : comando_(comando), objeto_(objeto) {}

    std::string_view comando() const { return comando_; }

    std::string texto(std::string_view clave) const { return como_texto(clave, requerido(clave)); }
    // An absent key or null gives nullopt, but a present value of another type still throws. For
    // example {"p": 5} gives "invalid type: …, expected a string".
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

    // valor goes through presente, so a null value is an error here, while valor_opc treats null
    // as absent.
    Json valor(std::string_view clave) const { return presente(clave).a_json(); }
    std::optional<Json> valor_opc(std::string_view clave) const {
        auto v = opcional(clave);
        if (!v) return std::nullopt;
        return v->a_json();
    }
    // The value in place, for large ones read by the command itself.
    VistaJson vista(std::string_view clave) const { return presente(clave); }

    // Only checks that the value is an array and leaves its elements unchecked. The whole array is
    // converted to Json.
    Json lista(std::string_view clave) const {
        VistaJson v = requerido(clave);
        if (!v.es_lista()) error(clave, "invalid type: " + json_descripcion(v) + ", expected a sequence");
        return v.a_json();
    }

    // Stops at the first element that is not a string. An empty array gives an empty vector.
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

    // When the argument object is not an object (null, an array…), every key counts as missing.
    // Required keys then fail with "missing required key" and optional ones give nullopt.
    std::optional<VistaJson> buscar(std::string_view clave) const {
        if (!objeto_.es_objeto()) return std::nullopt;
        return objeto_.buscar(clave);
    }
    VistaJson requerido(std::string_view clave) const {
        auto v = buscar(clave);
        // The detail repeats the command name, e.g. "invalid args `path` for command `leer`:
        // command leer missing required key path".
        if (!v) error(clave, "command " + std::string(comando_) + " missing required key " + std::string(clave));
        return *v;
    }
    // A required value of any JSON type: null is a value the body cannot use, so it is refused here.
    VistaJson presente(std::string_view clave) const {
        VistaJson v = requerido(clave);
        if (v.es_nulo()) error(clave, "invalid type: null, expected a JSON value");
        return v;
    }
    // Null is folded into absence here, which is what lets every _opc extractor treat null and
    // missing alike.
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
    // Accepts any JSON number the view calls a number, integers included, read through real().
    double como_numero(std::string_view clave, VistaJson v) const {
        if (!v.es_numero()) error(clave, "invalid type: " + json_descripcion(v) + ", expected f64");
        return v.real();
    }
    // Non-negative integers are checked against the maximum only. Signed ones are checked against
    // the minimum, and positive values are compared with the maximum as unsigned so that a 64-bit
    // maximum does not overflow. With I = std::uint8_t, 300 gives 300 > 255, an "invalid value"
    // error. With std::uint32_t, -1 is below the minimum 0. Anything else reaches the final
    // "invalid type" error, which never returns.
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

// ---- What a command declares about its arguments ----
//
// The command table lists each argument as a type below (name and kind as data); the dispatcher takes
// them out in that order and the build prints them for the interface, so both sides read one list.

struct Parametro {
    // The argument's key as it appears in the argument object.
    std::string_view nombre;
    std::string_view tipo;  // "string", "boolean", "u64"…, "f64", "json", "json[]", "string[]"
    // True exactly for the Opc wrappers and ValorOpc, whose sacar returns an optional.
    bool opcional;
};

// An argument's name as a template argument: `Texto<"path">`.
template <std::size_t N> struct Clave {
    // Copies the literal with its terminator, so N counts one byte more than the key.
    char s[N]{};
    constexpr Clave(const char (&t)[N]) {
        for (std::size_t i = 0; i < N; ++i) s[i] = t[i];
    }
    // For Clave("path") N is 5, and vista() returns the 4 characters without the terminator.
    constexpr std::string_view vista() const { return {s, N - 1}; }
};

// Every wrapper has the same shape: Tipo is what sacar returns, and parametro is the record
// printed for the interface.
template <Clave K> struct Texto {
    using Tipo = std::string;
    static constexpr Parametro parametro{K.vista(), "string", false};
    static Tipo sacar(const Args& a) { return a.texto(K.vista()); }
};
template <Clave K> struct TextoOpc {
    using Tipo = std::optional<std::string>;
    static constexpr Parametro parametro{K.vista(), "string", true};
    static Tipo sacar(const Args& a) { return a.texto_opc(K.vista()); }
};
template <Clave K> struct Textos {
    using Tipo = std::vector<std::string>;
    static constexpr Parametro parametro{K.vista(), "string[]", false};
    static Tipo sacar(const Args& a) { return a.textos(K.vista()); }
};
template <Clave K> struct Booleano {
    using Tipo = bool;
    static constexpr Parametro parametro{K.vista(), "boolean", false};
    static Tipo sacar(const Args& a) { return a.booleano(K.vista()); }
};
template <Clave K> struct BooleanoOpc {
    using Tipo = std::optional<bool>;
    static constexpr Parametro parametro{K.vista(), "boolean", true};
    static Tipo sacar(const Args& a) { return a.booleano_opc(K.vista()); }
};
template <class I, Clave K> struct Entero {
    using Tipo = I;
    // The tipo string comes from nombre_entero, so an integer type it does not list is declared as
    // "integer".
    static constexpr Parametro parametro{K.vista(), nombre_entero<I>(), false};
    static Tipo sacar(const Args& a) { return a.entero<I>(K.vista()); }
};
template <class I, Clave K> struct EnteroOpc {
    using Tipo = std::optional<I>;
    static constexpr Parametro parametro{K.vista(), nombre_entero<I>(), true};
    static Tipo sacar(const Args& a) { return a.entero_opc<I>(K.vista()); }
};
template <Clave K> struct Numero {
    using Tipo = double;
    static constexpr Parametro parametro{K.vista(), "f64", false};
    static Tipo sacar(const Args& a) { return a.numero(K.vista()); }
};
template <Clave K> struct NumeroOpc {
    using Tipo = std::optional<double>;
    static constexpr Parametro parametro{K.vista(), "f64", true};
    static Tipo sacar(const Args& a) { return a.numero_opc(K.vista()); }
};
template <Clave K> struct Valor {
    using Tipo = Json;
    static constexpr Parametro parametro{K.vista(), "json", false};
    static Tipo sacar(const Args& a) { return a.valor(K.vista()); }
};
// The value in place, for a large document the command reads itself.
template <Clave K> struct Vista {
    using Tipo = VistaJson;
    // Declared as "json" like Valor, so the interface cannot tell the two apart. Unlike Valor, the
    // value is not converted to Json.
    static constexpr Parametro parametro{K.vista(), "json", false};
    static Tipo sacar(const Args& a) { return a.vista(K.vista()); }
};
// A JSON array whose elements the command reads itself.
template <Clave K> struct Lista {
    using Tipo = Json;
    // "json[]" marks an array whose elements are left unchecked, unlike Textos' "string[]".
    static constexpr Parametro parametro{K.vista(), "json[]", false};
    static Tipo sacar(const Args& a) { return a.lista(K.vista()); }
};
// Null and absence both give nullopt, unlike Valor, which refuses null.
template <Clave K> struct ValorOpc {
    using Tipo = std::optional<Json>;
    static constexpr Parametro parametro{K.vista(), "json", true};
    static Tipo sacar(const Args& a) { return a.valor_opc(K.vista()); }
};

}  // namespace zova
