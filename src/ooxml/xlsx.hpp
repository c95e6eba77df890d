#pragma once
// The Excel writer: sheets named and de-duplicated, columns sized, every cell typed by the regional
// conventions, declared formulas translated to the English function names, a fixed style sheet in
// the brand's colours; composed onto a template when one is given; measured and verified.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/informe.hpp"
#include "comun/resultado.hpp"
#include "ooxml/composicion.hpp"
#include "ooxml/especificacion.hpp"
#include "ooxml/locale.hpp"

namespace zova {

inline constexpr const char* ERROR_LIBRO_SIN_HOJAS = "el libro necesita al menos una hoja";
// A written formula that keeps a comma between two digits: "{}" the cell, then the digits around it.
inline constexpr const char* AVISO_COMA_ENTRE_CIFRAS =
    "{}: la coma de «{}» quedó como separador de argumentos (la fórmula no usa «;»); si es un decimal, escríbelo "
    "con punto";
inline constexpr const char* AVISO_PLANTILLA_XLSX =
    "no se pudo escribir dentro de la plantilla ({}): el libro sale con su paleta";

// Cell formats of the style sheet (a contract with the template composition and sheet grafting).
inline constexpr int XF_ENCABEZADO = 1;
inline constexpr int XF_MONEDA = 2;
inline constexpr int XF_PORCENTAJE = 3;
inline constexpr int XF_FECHA = 4;

Resultado<DocumentoFabricado> escribir_xlsx(const XlsxSpec& spec,
                                            const Compositores& comp = compositores_por_defecto());
// The same with the region and template already settled.
Resultado<DocumentoFabricado> escribir_xlsx_con(const XlsxSpec& spec, const Region& region,
                                                const std::optional<std::string>& plantilla, const Compositores& comp);

std::string letras_columna(std::size_t n);
bool es_formula(std::string_view texto);

struct FormulaTraducida {
    std::string formula;                    // without "=", English names
    std::vector<std::string> desconocidas;  // names not in the table, as written
    // The first comma kept as a separator between two digits outside quoted text, with the digits
    // around it ("1,5" of "=B1*1,5"): a decimal mark the formula's own rule did not take as one.
    std::optional<std::string> coma_entre_cifras;
};
FormulaTraducida traducir_formula(std::string_view texto);

// The final sheet names for the given ones, in order.
std::vector<std::string> nombres_de_hojas(const std::vector<Hoja>& hojas);

std::optional<std::string> contenido_seccion(std::string_view xml, std::string_view tag);
std::size_t contar_elementos(std::string_view xml, std::string_view coleccion);
std::string ultimo_elemento(std::string_view contenido, std::string_view hijo);

}  // namespace zova
