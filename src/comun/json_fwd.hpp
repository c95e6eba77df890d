#pragma once
// The one JSON value type of the native side, its reader and its writer, declared without the library's
// definitions: headers that only name `Json` include this one, so a file pays for parsing the whole library
// only when it includes comun/json.hpp to build or read values.
//
// Members keep the order in which they were inserted: answers built from a record insert them in the
// record's order; answers assembled as a generic map go through `json_ordenar_miembros` (byte order).
// Unsigned, signed and floating numbers stay apart: "-0" and "1.0" read as doubles, so they are
// written back as "-0.0" and "1.0".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "comun/resultado.hpp"

namespace zova {

using Json = nlohmann::ordered_json;

// Reads one JSON document. Duplicate members: the last value wins. Failure texts describe the
// problem and its line and column ("expected value at line 1 column 1").
Resultado<Json> json_leer(std::string_view texto);

struct DatosJson;

enum class TipoJson : std::uint8_t { nulo, booleano, natural, entero, real, cadena, lista, objeto };

// One value of a document read by `json_leer_doc`: a position in the document's flat block, cheap to
// copy, valid while the document lives (moving the document keeps it valid). Members come in
// document order, a repeated name once, at its first place, with its last value.
class VistaJson {
public:
    struct Miembro;
    class IterLista;
    class IterMiembros;
    template <class I> struct Rango {
        I b, e;
        I begin() const { return b; }
        I end() const { return e; }
    };

    VistaJson() = default;
    VistaJson(const DatosJson* d, std::uint32_t i) : d_(d), i_(i) {}

    TipoJson tipo() const;
    bool es_nulo() const { return tipo() == TipoJson::nulo; }
    bool es_booleano() const { return tipo() == TipoJson::booleano; }
    bool es_natural() const { return tipo() == TipoJson::natural; }
    bool es_entero() const { return tipo() == TipoJson::entero; }
    bool es_real() const { return tipo() == TipoJson::real; }
    bool es_numero() const { return es_natural() || es_entero() || es_real(); }
    bool es_cadena() const { return tipo() == TipoJson::cadena; }
    bool es_lista() const { return tipo() == TipoJson::lista; }
    bool es_objeto() const { return tipo() == TipoJson::objeto; }

    bool booleano() const;
    std::uint64_t natural() const;
    std::int64_t entero() const;
    double real() const;  // any number, converted as a Json's get<double> does
    std::string_view cadena() const;

    // Elements of a list or members of an object.
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    Rango<IterLista> elementos() const;
    Rango<IterMiembros> miembros() const;
    // Element `i` of a list; walks the elements before it.
    VistaJson operator[](std::size_t i) const;
    std::optional<VistaJson> buscar(std::string_view clave) const;

    Json a_json() const;

private:
    const DatosJson* d_ = nullptr;
    std::uint32_t i_ = 0;
};

struct VistaJson::Miembro {
    std::string_view clave;
    VistaJson valor;
};

class VistaJson::IterLista {
public:
    IterLista(const DatosJson* d, std::uint32_t i) : d_(d), i_(i) {}
    VistaJson operator*() const { return {d_, i_}; }
    IterLista& operator++();
    bool operator!=(const IterLista& o) const { return i_ != o.i_; }
    bool operator==(const IterLista& o) const { return i_ == o.i_; }

private:
    const DatosJson* d_;
    std::uint32_t i_;
};

class VistaJson::IterMiembros {
public:
    IterMiembros(const DatosJson* d, std::uint32_t i, std::uint32_t fin);
    Miembro operator*() const;
    IterMiembros& operator++();
    bool operator!=(const IterMiembros& o) const { return i_ != o.i_; }
    bool operator==(const IterMiembros& o) const { return i_ == o.i_; }

private:
    void saltar_omitidos();
    const DatosJson* d_;
    std::uint32_t i_, fin_;
};

// A whole document kept flat: one 16-byte node per value in document order, strings without
// escapes left in the source text the document owns, unescaped ones in blocks of its own.
class DocJson {
public:
    DocJson();
    explicit DocJson(std::unique_ptr<DatosJson> d);
    DocJson(DocJson&&) noexcept;
    DocJson& operator=(DocJson&&) noexcept;
    ~DocJson();

    VistaJson raiz() const { return {d_.get(), 0}; }
    // Memory the document holds besides its source text, for measuring.
    std::size_t bytes_propios() const;

private:
    std::unique_ptr<DatosJson> d_;
};

// Reads one JSON document without an allocation per value: the same answers and failure texts as
// `json_leer`. Takes the text so that its strings can stay where they are.
Resultado<DocJson> json_leer_doc(std::string texto);
// A value built in code as a document, for callers that take views.
DocJson json_doc(const Json& v);
// json_descripcion of a view.
std::string json_descripcion(VistaJson v);

// Compact text: no white space, non-ASCII kept as UTF-8, numbers in the shortest round-trip layout
// ("100.0", "1e16", "1.5e-7", "-0.0"); non-finite numbers are written as null.
std::string json_texto(const Json& v);

// The layout of one double as `json_texto` writes it.
std::string json_numero(double d);

// Reorders an object's members (recursively when `profundo`) by the bytes of their names.
void json_ordenar_miembros(Json& v, bool profundo = false);

// A short description of a value's kind for reader messages ("string \"x\"", "integer `5`", ...).
std::string json_descripcion(const Json& v);

}  // namespace zova
