#pragma once
// Excel onto a base: the written workbook's sheets grafted into a base workbook, and a plain
// workbook composed onto an organisation's template.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "comun/paquete.hpp"
#include "comun/resultado.hpp"
#include "ooxml/composicion.hpp"

namespace zova {

inline constexpr const char* AVISO_HOJA_SIN_CELDAS =
    "la hoja «{}» de la base no tiene celdas que sustituir: los datos van en «{}»";

// Drops "xl/calcChain.xml" with its relationship and content type. Excel rebuilds the chain; a
// stale one that names cells without formulas makes it offer to repair the file.
void quitar_cadena_calculo(MapaPartes& m);

// Every ` s="n"` of a sheet raised by `desplazamiento` (unreadable values count as 0).
std::string desplazar_estilos(std::string_view hoja, std::uint64_t desplazamiento);

// The base's style sheet with the written one's number formats, fonts, fills, borders and cell
// formats appended and every collection's count set; `xf_base` is where the written cell formats
// start, `numfmt_delta` what was added to its custom number-format ids (164 and up).
struct EstilosFusionados {
    std::string texto;
    std::size_t xf_base = 0;
    std::uint32_t numfmt_delta = 0;
};
EstilosFusionados fusionar_estilos(std::string_view base, std::string_view escrito);

// One sheet to carry into a base: its tab name (plain text) and its worksheet XML, styles already
// pointing into the base's style sheet.
struct HojaInjerto {
    std::string nombre;
    std::string xml;
};
// A sheet whose name the base has (ASCII case ignored) replaces that worksheet's part in place;
// any other is added after the base's sheets. Warnings for sheets that could not go in place.
void injertar_en_base(MapaPartes& base, const std::vector<HojaInjerto>& hojas, std::vector<std::string>& avisos);

// The sample table of a template sheet: where its header row is and the styles it shows.
struct Muestra {
    std::vector<std::string> estilos_cuerpo;  // at most two, from the rows after the header
    std::optional<std::string> estilo_encabezado;
    std::uint32_t columna_inicio = 0;
    std::uint32_t fila_encabezado = 0;
};
std::optional<Muestra> analizar_muestra(std::string_view hoja);
// "B12" -> (1, 12); nothing without letters or digits, or beyond 32 bits.
std::optional<std::pair<std::uint32_t, std::uint32_t>> posicion_celda(std::string_view ref);
// Cell references outside quoted strings moved by columns and rows; sheet-qualified ones stay.
std::string mover_formula(std::string_view formula, std::uint32_t columnas, std::uint32_t filas);

inline constexpr const char* AVISO_HOJA_BLOQUEADA =
    "la hoja «{}» de la plantilla no se sustituye porque {}: los datos van en «{} (datos)»";
inline constexpr const char* AVISO_SIN_MUESTRA =
    "la hoja «{}» no traía muestra: los datos van desde A1 con el estilo de la IA";

// A plain workbook composed onto an organisation's template: styles merged, namesake sheets filled
// in place after the template's sample table, other sheets grafted.
Resultado<PaqueteCompuesto> componer_xlsx(std::string_view plantilla, std::string_view libro);

// The written workbook's sheets grafted into the base workbook, styles merged.
Resultado<PaqueteCompuesto> injertar_hojas_xlsx(std::string_view base, std::string_view escrito);

}  // namespace zova
