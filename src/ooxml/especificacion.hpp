#pragma once
// Document specs: the JSON values the agent sends for a Word document, a workbook, a
// presentation and fabricar_sobre's options, read into records before any file is touched.
//
// The readers check shape only (JSON types, required members, enumeration names), from an object
// (members by name, unknown names skipped) or an array (members by position). Faults are the JSON
// reader's English texts ("missing field `bloques`", "invalid type: null, expected a boolean", ...);
// the commands wrap them in their Spanish sentences. Values arrive already parsed, so a repeated
// member was resolved by json_leer (the last one wins) and no duplicate-field fault can arise here.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

enum class BaseOrigen { Kit, Equipo, Destino, Ninguna };
enum class RolDiapositiva { Portada, Seccion, Contenido, Cierre };

// The brand as the agent sent it; validated and defaulted by resolver_marca (ooxml/brand.hpp).
struct Marca {
    std::optional<std::string> nombre;
    std::optional<std::string> primario;
    std::optional<std::string> acento;
    std::optional<std::string> sobre_primario;
    std::optional<std::string> fuente_titulos;
    std::optional<std::string> fuente_cuerpo;
    std::optional<std::string> logo_png_b64;
};

struct Titulo {
    std::uint8_t nivel = 0;
    std::string texto;
};
struct Parrafo {
    std::string texto;
    bool negrita = false;
    bool cursiva = false;
    std::vector<std::string> notas;  // footnote texts for the markers [1], [2], ... in texto
    std::optional<std::string> fuente;
    std::optional<float> tamano_pt;
};
struct Vinetas {
    std::vector<std::string> items;
};
struct Tabla {
    std::vector<std::string> encabezados;
    std::vector<std::vector<std::string>> filas;
};
struct SaltoPagina {};
// Variant order is the "tipo" order: titulo, parrafo, vinetas, tabla, salto_pagina.
using Bloque = std::variant<Titulo, Parrafo, Vinetas, Tabla, SaltoPagina>;

struct DocxSpec {
    std::optional<std::string> titulo;
    std::vector<Bloque> bloques;
    std::optional<Marca> marca;
    std::optional<std::string> plantilla_b64;
    std::optional<bool> portada;  // absent is distinct from false
    std::optional<std::string> subtitulo;
    std::optional<std::string> fecha;
    bool logo_garantizado = false;
    BaseOrigen base_origen = BaseOrigen::Ninguna;
    // Set by the composition on a base in mode "conservar", never read from the description: the base's
    // body stays and the blocks follow it.
    bool conservar_base = false;
};

struct Diapositiva {
    std::string titulo;
    std::vector<std::string> vinetas;
    std::optional<std::string> notas;
    RolDiapositiva rol = RolDiapositiva::Contenido;
};

struct PptxSpec {
    std::optional<std::string> existente_b64;
    std::optional<std::string> titulo;
    std::optional<std::string> subtitulo;
    std::vector<Diapositiva> diapositivas;
    std::optional<Marca> marca;
    std::optional<std::string> plantilla_b64;
    bool logo_garantizado = false;
    BaseOrigen base_origen = BaseOrigen::Ninguna;
};

// A sheet's rows of cell texts: owned, or views of the JSON text the description was read from, so a
// large sheet is not copied between the command's text and the writer.
class FilasHoja {
public:
    class Fila {
    public:
        std::size_t size() const { return propia_ ? propia_->size() : vista_.size(); }
        template <class F> void cada(F&& f) const {
            if (propia_)
                for (const auto& t : *propia_) f(std::string_view(t));
            else
                for (auto e : vista_.elementos()) f(e.cadena());
        }

    private:
        friend class FilasHoja;
        const std::vector<std::string>* propia_ = nullptr;
        VistaJson vista_;
    };

    FilasHoja() = default;
    FilasHoja(std::vector<std::vector<std::string>> propias) : propias_(std::move(propias)) {}
    FilasHoja(std::initializer_list<std::vector<std::string>> propias) : propias_(propias) {}
    // A list of lists of strings, already checked; the document must outlive the rows or be held.
    explicit FilasHoja(VistaJson filas);
    void sostener(std::shared_ptr<const void> documento) { sosten_ = std::move(documento); }

    std::size_t size() const { return de_vista_ ? n_vistas_ : propias_.size(); }
    bool empty() const { return size() == 0; }
    // Row `r`; from a document, it walks at most kCada rows: go through cada_fila for many.
    Fila operator[](std::size_t r) const {
        Fila f;
        if (!de_vista_) f.propia_ = &propias_[r];
        else f.vista_ = *desde_fila(r);
        return f;
    }
    // f(r, fila) for the rows [desde, hasta), in order, walking the document once.
    template <class F> void cada_fila(std::size_t desde, std::size_t hasta, F&& f) const {
        if (!de_vista_) {
            for (std::size_t r = desde; r < hasta; ++r) f(r, (*this)[r]);
            return;
        }
        if (desde >= hasta) return;
        auto it = desde_fila(desde);
        for (std::size_t r = desde; r < hasta; ++r, ++it) {
            Fila fila;
            fila.vista_ = *it;
            f(r, fila);
        }
    }

private:
    // Rows from a document are found from a mark every kCada rows, so a large sheet does not hold
    // a view per row.
    static constexpr std::size_t kCada = 64;
    VistaJson::IterLista desde_fila(std::size_t r) const {
        auto it = marcas_[r / kCada];
        for (std::size_t k = r % kCada; k > 0; --k) ++it;
        return it;
    }

    std::vector<std::vector<std::string>> propias_;
    bool de_vista_ = false;
    std::size_t n_vistas_ = 0;
    std::vector<VistaJson::IterLista> marcas_;
    std::shared_ptr<const void> sosten_;
};

struct Hoja {
    std::string nombre = "Hoja1";
    FilasHoja filas;  // every cell is text; the writer decides its kind
    bool encabezado = false;
    std::vector<double> anchos;
};

struct XlsxSpec {
    std::vector<Hoja> hojas;
    std::vector<std::string> formulas;  // cell references such as "Cobro!B4" whose text is a formula
    std::optional<Marca> marca;
    std::optional<std::string> region;  // a locale name (ooxml/locale.hpp)
    std::optional<std::string> plantilla_b64;
    BaseOrigen base_origen = BaseOrigen::Ninguna;
};

// fabricar_sobre's options; when the argument is absent altogether, use Opciones{}.
struct Opciones {
    std::optional<bool> portada;
    bool logo_garantizado = false;
    BaseOrigen base_origen = BaseOrigen::Ninguna;
};

// From a view of the document the command received, or from a value built in code.
Resultado<DocxSpec> leer_spec_docx(VistaJson v);
Resultado<PptxSpec> leer_spec_pptx(VistaJson v);
Resultado<XlsxSpec> leer_spec_xlsx(VistaJson v);
Resultado<Opciones> leer_opciones(VistaJson v);

Resultado<DocxSpec> leer_spec_docx(const Json& v);
Resultado<PptxSpec> leer_spec_pptx(const Json& v);
Resultado<XlsxSpec> leer_spec_xlsx(const Json& v);
Resultado<Opciones> leer_opciones(const Json& v);

// Member number of an Opciones member name (0 portada, 1 logo_garantizado, 2 base_origen); other
// names are ignored by the reader (nullopt).
std::optional<int> campo_opciones(std::string_view nombre);

// "kit", "equipo", "destino" or "ninguna".
std::string_view nombre_base_origen(BaseOrigen b);

}  // namespace zova
