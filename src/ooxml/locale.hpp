#pragma once
// Regional conventions: how this computer (or a named locale) writes numbers and dates, and the two
// readers that turn a cell's text into a number or a day serial. Numbers are read with
// std::from_chars, never under the user's C locale.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"

namespace zova {

struct Region {
    char decimal = '.';  // '.' or ','
    char miles = ',';    // always the other one
    bool dia_primero = false;
};

enum class ClaseNumero { simple, moneda, porcentaje };

struct NumeroRegional {
    double valor = 0;
    ClaseNumero clase = ClaseNumero::simple;
};

// es_CO -> ',' '.' day first; en_US -> '.' ',' month first; en_GB, ja, zh, ko, he, th -> '.' ',' day first.
Region separadores_de_locale(std::string_view nombre);

// This computer's convention: the first of LC_NUMERIC, LC_ALL, LANG that is set, valid UTF-8, not
// empty and neither "C" nor "POSIX"; with none, '.' ',' month first.
Region detectar_region();
// The same over a given environment lookup (tests).
Region detectar_region_de(const std::function<std::optional<std::string>(const char*)>& entorno);

// "$ 1.234.567" -> 1234567 (moneda); "12,5 %" -> 0.125 (porcentaje); "(1.234,50)" -> -1234.5.
std::optional<NumeroRegional> leer_numero_regional(std::string_view texto, char decimal);

// Days since 1899-12-30 ("31/12/2026" -> 46387), years 1900 to 2200, or nullopt.
std::optional<std::int64_t> leer_fecha_regional(std::string_view texto, bool dia_primero);

// The command locale_info: {decimal, dia_primero, ejemplo_fecha, ejemplo_numero, miles}.
Json locale_info();
Json locale_info_de(const Region& r);

}  // namespace zova
