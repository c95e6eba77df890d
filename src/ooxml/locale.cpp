/*
 * Reads regional number and date conventions: it picks decimal and thousands marks and
 * day-or-month order from a locale name or the environment, and turns cell text into a number or
 * into a day serial counted from 1899-12-30. detectar_region walks the environment variables in a
 * fixed order and hands the first usable value to separadores_de_locale. leer_numero_regional
 * peels off parentheses, currency, percent and sign before deciding which mark is the decimal one.
 * leer_fecha_regional splits on one separator and orders the three pieces, and locale_info_de
 * renders a Region as JSON.
 */
#include "ooxml/locale.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/texto_unicode.hpp"

namespace zova {

namespace {

// substr clamps to the string, so a text shorter than the prefix simply compares unequal.
bool empieza(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool termina(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool es_digito(char c) { return c >= '0' && c <= '9'; }

void quitar_todas(std::string& s, std::string_view t) {
    for (size_t p; (p = s.find(t)) != std::string::npos;) s.erase(p, t.size());
}

// Groups of a thousands-marked number: 1 to 3 digits, then exactly 3 each.
bool grupos_validos(std::string_view s, char marca) {
    // With marca '.', "1.234.567" gives "1", "234", "567" and passes; "12.34" fails on its
    // two-digit last group, and "1234.567" fails on a four-digit first group.
    auto g = partir_texto(s, marca);
    if (g[0].empty() || g[0].size() > 3) return false;
    for (size_t i = 1; i < g.size(); ++i)
        if (g[i].size() != 3) return false;
    return true;
}

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t dias_desde_civil(std::int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so day-of-year needs no
    // leap test. Traced for 1899-12-30: era 4, yoe 299, doy 304, doe 109511, result -25569.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool bisiesto(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Lowercased first, so "EN-US" and "en_us" match alike. Names shorter than two characters, and any
// name not listed (including a bare "en" or "es_CO"), get ',' decimal, '.' thousands, day first.
Region separadores_de_locale(std::string_view nombre) {
    std::string n = minusculas_unicode(nombre);
    Region coma{',', '.', true};
    if (n.size() < 2) return coma;
    if (empieza(n, "en-us") || empieza(n, "en_us")) return {'.', ',', false};
    if (empieza(n, "en-gb") || empieza(n, "en_gb")) return {'.', ',', true};
    for (const char* p : {"ja", "zh", "ko", "he", "th"})
        if (empieza(n, p)) return {'.', ',', true};
    return coma;
}

Region detectar_region_de(const std::function<std::optional<std::string>(const char*)>& entorno) {
    // The system-wide regional preference tool of other platforms has no counterpart here; the
    // environment is the whole answer.
    for (const char* var : {"LC_NUMERIC", "LC_ALL", "LANG"}) {
        auto v = entorno(var);
        // Unset, empty, non-UTF-8, "C" and "POSIX" values are skipped so the next variable gets a
        // chance; only an exact "C" is skipped, not "C.UTF-8".
        if (!v || v->empty() || !es_utf8_valido(*v) || *v == "C" || *v == "POSIX") continue;
        return separadores_de_locale(*v);
    }
    return Region{'.', ',', false};
}

Region detectar_region() {
    // The getenv result is copied at once into a std::string, since its buffer belongs to the C
    // library.
    return detectar_region_de([](const char* var) -> std::optional<std::string> {
        const char* v = std::getenv(var);
        if (!v) return std::nullopt;
        return std::string(v);
    });
}

std::optional<NumeroRegional> leer_numero_regional(std::string_view texto, char decimal) {
    std::string_view t = recortar_blancos(texto);
    // The 32 limit is in bytes, after trimming.
    if (t.empty() || t.size() > 32) return std::nullopt;
    // A letter outside the currency codes survives every step below and fails the digit check:
    // plain words are turned away before any copy.
    for (char c : t)
        if (((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) &&
            std::string_view("COPUSDER").find(c) == std::string_view::npos)
            return std::nullopt;
    bool negativo = false;
    // Accounting parentheses and a later leading '-' set the same flag, so "(-5)" reads as -5, not
    // 5.
    if (t.size() >= 2 && t.front() == '(' && t.back() == ')') {
        negativo = true;
        t = recortar_blancos(t.substr(1, t.size() - 2));
    }
    std::string s(t);
    ClaseNumero clase = ClaseNumero::simple;
    // Each symbol is tested at either end but every occurrence of it is then erased; the multibyte
    // "€" and "£" are matched byte for byte.
    for (std::string_view moneda : {"COP", "USD", "EUR", "$", "€", "£"}) {
        if (empieza(s, moneda) || termina(s, moneda)) {
            quitar_todas(s, moneda);
            clase = ClaseNumero::moneda;
        }
    }
    if (s.empty()) return std::nullopt;
    // Several trailing percent signs count as one; spaces before them, as in "12,5 %", are dropped
    // in the next step.
    if (s.back() == '%') {
        while (!s.empty() && s.back() == '%') s.pop_back();
        if (s.empty()) return std::nullopt;
        clase = ClaseNumero::porcentaje;
    }
    s = sin_blancos_unicode(s);
    if (s.empty()) return std::nullopt;
    if (s[0] == '-') {
        negativo = true;
        s.erase(0, 1);
    } else if (s[0] == '+') {
        s.erase(0, 1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (!es_digito(c) && c != '.' && c != ',') return std::nullopt;

    // With both marks, the later one is the decimal and the other is dropped with no group check:
    // "1.234,56" becomes "1234.56", while "1,2.3.4" keeps two dots and is rejected below.
    size_t puntos = std::count(s.begin(), s.end(), '.'), comas = std::count(s.begin(), s.end(), ',');
    if (puntos && comas) {
        char dec = s.rfind('.') > s.rfind(',') ? '.' : ',';
        quitar_todas(s, dec == '.' ? "," : ".");
        for (char& c : s)
            if (c == dec) c = '.';
    } else if (puntos + comas > 0) {
        char marca = puntos ? '.' : ',';
        bool es_decimal = false;
        // A lone mark with one or two digits after it is decimal; with three, only when it equals
        // the region's decimal. Under decimal '.', "1,234" is 1234 but "1.234" is 1.234. Repeated
        // marks of one kind are always grouping.
        if (puntos + comas == 1) {
            size_t despues = s.size() - s.find(marca) - 1;
            es_decimal = despues == 1 || despues == 2 || (despues == 3 && marca == decimal);
        }
        if (es_decimal) {
            for (char& c : s)
                if (c == marca) c = '.';
        } else {
            if (!grupos_validos(s, marca)) return std::nullopt;
            quitar_todas(s, std::string(1, marca));
        }
    }
    if (s.empty() || std::count(s.begin(), s.end(), '.') > 1) return std::nullopt;
    double v = 0;
    // chars_format::fixed refuses exponents, and the end check rejects any leftover character.
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (ec != std::errc() || fin != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    if (negativo) v = -v;
    // The percent scaling comes after the sign, so "-50%" gives -0.5.
    if (clase == ClaseNumero::porcentaje) v /= 100;
    return NumeroRegional{v, clase};
}

std::optional<std::int64_t> leer_fecha_regional(std::string_view texto, bool dia_primero) {
    std::string_view t = recortar_blancos(texto);
    if (t.size() < 6 || t.size() > 10) return std::nullopt;
    char sep = 0;
    // The first separator found in the order '-', '.', '/' is used, so a mix like "12/05-2024"
    // splits into two pieces and fails.
    for (char c : {'-', '.', '/'})
        if (t.find(c) != std::string_view::npos) {
            sep = c;
            break;
        }
    if (!sep) return std::nullopt;
    auto piezas = partir_texto(t, sep);
    if (piezas.size() != 3) return std::nullopt;
    std::int64_t n[3];
    for (int i = 0; i < 3; ++i) {
        if (piezas[i].empty() || !std::all_of(piezas[i].begin(), piezas[i].end(), es_digito)) return std::nullopt;
        auto [p, ec] = std::from_chars(piezas[i].data(), piezas[i].data() + piezas[i].size(), n[i]);
        if (ec != std::errc()) return std::nullopt;
    }
    std::int64_t a = n[0], b = n[1], c = n[2], anio, mes, dia;
    // A four-digit first piece means year, month, day in that order, with no swapping.
    if (piezas[0].size() == 4) {
        anio = a, mes = b, dia = c;
    } else {
        anio = c;
        // Otherwise the last piece is the year; a short one below 32 is refused ("05/06/24"), one
        // from 32 to 99 is placed in the 2000s ("05/06/45" is 2045), and a three-digit one fails
        // the range check.
        if (piezas[2].size() != 4 && c < 32) return std::nullopt;
        if (anio < 100) anio += 2000;
        // A piece above 12 can only be the day, so "13/05/2024" is 13 May whatever dia_primero
        // says; only when both are 12 or less does dia_primero choose.
        if (a > 12) dia = a, mes = b;
        else if (b > 12) dia = b, mes = a;
        else if (dia_primero) dia = a, mes = b;
        else dia = b, mes = a;
    }
    if (anio < 1900 || anio > 2200 || mes < 1 || mes > 12) return std::nullopt;
    static constexpr int kDias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February has 29 days only in leap years; 1900 is not one, so "29/02/1900" is refused.
    int largo = kDias[mes - 1] + (mes == 2 && bisiesto(anio) ? 1 : 0);
    if (dia < 1 || dia > largo) return std::nullopt;
    // Serials are offsets from 1899-12-30, so 1900-01-01 gives 2.
    return dias_desde_civil(anio, unsigned(mes), unsigned(dia)) - dias_desde_civil(1899, 12, 30);
}

Json locale_info_de(const Region& r) {
    Json o = Json::object();
    o["decimal"] = std::string(1, r.decimal);
    o["dia_primero"] = r.dia_primero;
    o["ejemplo_fecha"] = r.dia_primero ? "31/12/2026 (día/mes/año)" : "12/31/2026 (mes/día/año)";
    o["ejemplo_numero"] = r.decimal == ',' ? "1.234,56" : "1,234.56";
    o["miles"] = std::string(1, r.miles);
    // Members are put in a fixed order so the output does not depend on insertion order.
    json_ordenar_miembros(o);
    return o;
}

Json locale_info() { return locale_info_de(detectar_region()); }

}  // namespace zova
