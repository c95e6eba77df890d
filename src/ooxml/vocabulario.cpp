/*
 * Holds the Spanish-to-English spreadsheet function table, the month names and two small lookups
 * over them. funcion_en_ingles upper-cases its input and scans the Spanish column before the
 * English one. fecha_en_palabras writes a date in words, taking the month name from MESES.
 */
#include "ooxml/vocabulario.hpp"

#include "comun/texto_unicode.hpp"

namespace zova {

// Entries whose two names are equal (MAX, MIN, ABS, CONCAT, NPER, VAR) are already matched by the
// first scan of funcion_en_ingles.
const std::array<std::pair<std::string_view, std::string_view>, 80> FUNCIONES_ES_EN = {{
    {"SUMA", "SUM"},
    {"SUMAR.SI", "SUMIF"},
    {"SUMAR.SI.CONJUNTO", "SUMIFS"},
    {"PROMEDIO", "AVERAGE"},
    {"PROMEDIO.SI", "AVERAGEIF"},
    {"CONTAR", "COUNT"},
    {"CONTARA", "COUNTA"},
    {"CONTAR.SI", "COUNTIF"},
    {"CONTAR.SI.CONJUNTO", "COUNTIFS"},
    {"CONTAR.BLANCO", "COUNTBLANK"},
    {"SI", "IF"},
    {"SI.ERROR", "IFERROR"},
    {"SI.CONJUNTO", "IFS"},
    {"Y", "AND"},
    {"O", "OR"},
    {"NO", "NOT"},
    {"BUSCARV", "VLOOKUP"},
    {"CONSULTAV", "VLOOKUP"},
    {"BUSCARH", "HLOOKUP"},
    {"BUSCARX", "XLOOKUP"},
    {"INDICE", "INDEX"},
    {"COINCIDIR", "MATCH"},
    {"MAX", "MAX"},
    {"MIN", "MIN"},
    {"MEDIANA", "MEDIAN"},
    {"REDONDEAR", "ROUND"},
    {"REDONDEAR.MAS", "ROUNDUP"},
    {"REDONDEAR.MENOS", "ROUNDDOWN"},
    {"ENTERO", "INT"},
    {"ABS", "ABS"},
    {"RESIDUO", "MOD"},
    {"HOY", "TODAY"},
    {"AHORA", "NOW"},
    {"FECHA", "DATE"},
    {"DIA", "DAY"},
    {"MES", "MONTH"},
    {"AÑO", "YEAR"},
    {"ANO", "YEAR"},
    {"DIAS", "DAYS"},
    {"SIFECHA", "DATEDIF"},
    {"CONCATENAR", "CONCATENATE"},
    {"CONCAT", "CONCAT"},
    {"UNIRCADENAS", "TEXTJOIN"},
    {"IZQUIERDA", "LEFT"},
    {"DERECHA", "RIGHT"},
    {"EXTRAE", "MID"},
    {"LARGO", "LEN"},
    {"MAYUSC", "UPPER"},
    {"MINUSC", "LOWER"},
    {"NOMPROPIO", "PROPER"},
    {"ESPACIOS", "TRIM"},
    {"SUSTITUIR", "SUBSTITUTE"},
    {"REEMPLAZAR", "REPLACE"},
    {"HALLAR", "SEARCH"},
    {"ENCONTRAR", "FIND"},
    {"TEXTO", "TEXT"},
    {"VALOR", "VALUE"},
    {"ESBLANCO", "ISBLANK"},
    {"ESERROR", "ISERROR"},
    {"ESNUMERO", "ISNUMBER"},
    {"ESTEXTO", "ISTEXT"},
    {"PAGO", "PMT"},
    {"VNA", "NPV"},
    {"TIR", "IRR"},
    {"VF", "FV"},
    {"VA", "PV"},
    {"TASA", "RATE"},
    {"NPER", "NPER"},
    {"DESVEST", "STDEV"},
    {"VAR", "VAR"},
    {"SUMAPRODUCTO", "SUMPRODUCT"},
    {"TRANSPONER", "TRANSPOSE"},
    {"ALEATORIO", "RAND"},
    {"JERARQUIA", "RANK"},
    {"SUBTOTALES", "SUBTOTAL"},
    {"ELEGIR", "CHOOSE"},
    {"DESREF", "OFFSET"},
    {"INDIRECTO", "INDIRECT"},
    {"FILA", "ROW"},
    {"COLUMNA", "COLUMN"},
}};

const std::array<std::string_view, 12> MESES = {"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                                "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};

std::optional<std::string> funcion_en_ingles(std::string_view nombre) {
    // The table is stored in upper case, so the input is upper-cased before both scans; matches
    // are exact, dots included.
    std::string n = mayusculas_unicode(nombre);
    for (const auto& [es, en] : FUNCIONES_ES_EN)
        if (es == n) return std::string(en);
    // Second scan accepts an English name already in the table and returns it upper-cased, "sumif"
    // -> "SUMIF"; a name found in neither column, such as "SUMAX", gives nullopt.
    for (const auto& [es, en] : FUNCIONES_ES_EN)
        if (en == n) return n;
    return std::nullopt;
}

std::string fecha_en_palabras(int dia, int mes, int anio) {
    // A month outside 1..12 prints as "?" instead of indexing past the array; day and year are
    // printed unchecked, so (0, 13, 2026) gives "0 de ? de 2026".
    std::string_view m = (mes >= 1 && mes <= 12) ? MESES[mes - 1] : std::string_view("?");
    return std::to_string(dia) + " de " + std::string(m) + " de " + std::to_string(anio);
}

}  // namespace zova
