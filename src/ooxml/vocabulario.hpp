#pragma once
// The program's fixed Spanish vocabulary for documents: spreadsheet function names (the workbook
// stores the English ones) and month names for written dates.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zova {

// (Spanish, English), upper case, in lookup order. BUSCARV and CONSULTAV both give VLOOKUP; AÑO and
// ANO both give YEAR; dots belong to the names.
extern const std::array<std::pair<std::string_view, std::string_view>, 80> FUNCIONES_ES_EN;

// "enero" ... "diciembre"; index 0 is January.
extern const std::array<std::string_view, 12> MESES;

// The English name a workbook stores for `nombre` (Spanish or already English, any letter case:
// "suma" -> "SUM", "vlookup" -> "VLOOKUP"), or nullopt when the name is not in the table.
std::optional<std::string> funcion_en_ingles(std::string_view nombre);

// "5 de marzo de 2026".
std::string fecha_en_palabras(int dia, int mes, int anio);

}  // namespace zova
