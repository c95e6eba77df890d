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
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "comun/json.hpp"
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
    // Set by the composition on a base in mode "conservar", never read from the spec: the base's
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

struct Hoja {
    std::string nombre = "Hoja1";
    std::vector<std::vector<std::string>> filas;  // every cell is text; the writer decides its kind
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

Resultado<DocxSpec> leer_spec_docx(const Json& v);
Resultado<PptxSpec> leer_spec_pptx(const Json& v);
Resultado<XlsxSpec> leer_spec_xlsx(const Json& v);
Resultado<Opciones> leer_opciones(const Json& v);

Resultado<Bloque> leer_bloque(const Json& v);
Resultado<Hoja> leer_hoja(const Json& v);
Resultado<Diapositiva> leer_diapositiva(const Json& v);
Resultado<Marca> leer_marca(const Json& v);
Resultado<BaseOrigen> leer_base_origen(const Json& v);
Resultado<RolDiapositiva> leer_rol_diapositiva(const Json& v);

// Member number of an Opciones member name (0 portada, 1 logo_garantizado, 2 base_origen); other
// names are ignored by the reader (nullopt).
std::optional<int> campo_opciones(std::string_view nombre);

// "kit", "equipo", "destino" or "ninguna".
std::string_view nombre_base_origen(BaseOrigen b);
// "portada", "seccion", "contenido" or "cierre".
std::string_view nombre_rol_diapositiva(RolDiapositiva r);

}  // namespace zova
