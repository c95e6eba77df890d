/*
 * Checks the helpers that turn loose user input into document settings. A brand becomes a theme
 * with normalised colours, a contrasting text colour, a single font name and an optional bounded
 * PNG logo. Locale names and environment lookups become separators and a date order, regional text
 * becomes numbers or day serials, and Spanish function names become English ones. Most tests walk
 * a table of inputs through one function and tag each failure with its input.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/paquete.hpp"
#include "comun/texto_unicode.hpp"
#include "ooxml/brand.hpp"
#include "ooxml/locale.hpp"
#include "ooxml/vocabulario.hpp"

using namespace zova;

namespace {
// Builds bytes that pass as a PNG: the 8-byte signature, an IHDR chunk of length 13, then width 16
// and height 16 as big-endian 32-bit values, 24 bytes in all, zero-padded up to largo.
std::string png_de(size_t largo) {
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR\0\0\0\x10\0\0\0\x10", 24);
    png.resize(std::max<size_t>(largo, 24), '\0');
    return png;
}
}  // namespace

TEST(OoxmlMarca, NoBrandGivesTheDefaultTheme) {
    TemaMarca t = resolver_marca(std::optional<Marca>{});
    EXPECT_EQ(t.primario, "1F3864");
    EXPECT_EQ(t.acento, "2E5496");
    EXPECT_EQ(t.sobre_primario, "FFFFFF");
    EXPECT_EQ(t.texto, "262626");
    EXPECT_EQ(t.fuente_titulos, "Calibri Light");
    EXPECT_EQ(t.fuente_cuerpo, "Calibri");
    EXPECT_FALSE(t.logo_png || t.aviso_logo);
}

// Only the primary colour is set. Shorthand '#abc' doubles each digit, surrounding spaces,
// repeated '#' and a leading no-break space (bytes C2 A0) are dropped, and letters are
// upper-cased. Five digits, a colour name, a non-hex digit and the empty string all end on the
// default 1F3864.
TEST(OoxmlMarca, ColoursAreNormalisedOrFallBack) {
    struct {
        const char* entrada;
        const char* primario;
    } casos[] = {
        {"#abc", "AABBCC"},
        {"  ##1f3864 ", "1F3864"},
        {"1F3864FF", "1F3864"},
        {"12345", "1F3864"},
        {"blue", "1F3864"},
        {"12345G", "1F3864"},
        {"\xC2\xA0"
         "a1b2c3",
         "A1B2C3"},
        {"", "1F3864"},
    };
    for (auto& c : casos) {
        Marca m;
        m.primario = c.entrada;
        EXPECT_EQ(resolver_marca(m).primario, c.primario) << c.entrada;
    }
}

// The text on the primary is one of two fixed colours. With relative luminances near 0.216 for
// 808080 and 0.181 for 767676, 808080 reaches a contrast ratio of about 4.41 against 1A1A1A but
// only 3.95 against white, while 767676 gets about 4.54 against white and 3.83 against 1A1A1A.
TEST(OoxmlMarca, TextOnPrimaryFollowsContrast) {
    struct {
        const char* primario;
        const char* sobre;
    } casos[] = {
        {"808080", "1A1A1A"}, {"767676", "FFFFFF"}, {"FF0000", "1A1A1A"}, {"FFFFFF", "1A1A1A"}, {"000000", "FFFFFF"},
    };
    for (auto& c : casos) {
        Marca m;
        m.primario = c.primario;
        EXPECT_EQ(resolver_marca(m).sobre_primario, c.sobre) << c.primario;
    }
    // A given sobre_primario overrides the contrast choice and is normalised like any colour
    // ('fff' to FFFFFF), even on a white primary.
    Marca dado;
    dado.primario = "FFFFFF";
    dado.sobre_primario = "fff";
    EXPECT_EQ(resolver_marca(dado).sobre_primario, "FFFFFF");
    EXPECT_NEAR(luminancia_relativa("1A1A1A"), 0.01033, 1e-4);
    EXPECT_NEAR(luminancia_relativa("1F3864"), 0.0404, 1e-3);
}

// Names are trimmed and kept when they name one font of at most 60 characters. Comma lists, empty
// names, 61 characters and the generic-family spellings in the rows (any case, with extra words as
// in 'Sans serif Pro') fall back to Calibri.
TEST(OoxmlMarca, FontsRefuseGenericFamiliesAndLists) {
    std::map<std::string, std::string> casos = {
        {"Montserrat", "Montserrat"},
        {"  Georgia  ", "Georgia"},
        {"Arial, Helvetica", "Calibri"},
        {"Sans Serif", "Calibri"},
        {"SERIF", "Calibri"},
        {"Sans serif Pro", "Calibri"},
        {"system-ui", "Calibri"},
        {"Geometric Sans", "Calibri"},
        {"", "Calibri"},
        {std::string(61, 'a'), "Calibri"},
        {std::string(60, 'a'), std::string(60, 'a')},
    };
    for (auto& [entrada, esperado] : casos) {
        Marca m;
        m.fuente_cuerpo = entrada;
        EXPECT_EQ(resolver_marca(m).fuente_cuerpo, esperado) << entrada;
    }
}

// Every refusal clears logo_png and leaves a warning in aviso_logo; the rest of the theme is still
// returned.
TEST(OoxmlMarca, LogoIsKeptOnlyWhenItIsABoundedPng) {
    auto con_logo = [](const std::string& b64) {
        Marca m;
        m.logo_png_b64 = b64;
        return resolver_marca(m);
    };
    std::string png = png_de(100);
    auto t = con_logo("data:image/png;base64," + base64_codificar(png));
    ASSERT_TRUE(t.logo_png);
    EXPECT_EQ(*t.logo_png, png);
    EXPECT_FALSE(t.aviso_logo);

    std::string b64 = base64_codificar(png);
    // A newline inside the base64 fails decoding, so the warning carries the decoding prefix, not
    // the not-a-PNG sentence.
    auto roto = con_logo(b64.substr(0, 10) + "\n" + b64.substr(10));
    EXPECT_FALSE(roto.logo_png);
    ASSERT_TRUE(roto.aviso_logo);
    EXPECT_EQ(roto.aviso_logo->rfind("el logo no se pudo decodificar: ", 0), 0u);

    EXPECT_EQ(con_logo(base64_codificar("\xFF\xD8\xFF\xE0 jpeg jpeg jpeg jpeg jpeg")).aviso_logo,
              "el logo no es un PNG válido; se omite");
    EXPECT_EQ(con_logo("").aviso_logo, "el logo no es un PNG válido; se omite");
    // The cap is 8,000,000 decoded bytes, inclusive: one byte over gives the size warning, exactly
    // 8,000,000 keeps the logo.
    EXPECT_EQ(con_logo(base64_codificar(png_de(8'000'001))).aviso_logo, "el logo supera los 8 MB; se omite");
    EXPECT_TRUE(con_logo(base64_codificar(png_de(8'000'000))).logo_png);
}

// Names are matched case-insensitively, with '-' or '_' and any '.UTF-8' suffix accepted. en_US
// gives '.' decimal and month first; en_GB, ja_JP and zh_CN keep day first with '.' decimal. A
// bare language, an empty name or C.UTF-8 yields ',' decimal and day first, like es_CO.
TEST(OoxmlRegion, LocaleNamesMapToSeparators) {
    struct {
        const char* nombre;
        char decimal;
        char miles;
        bool dia;
    } casos[] = {
        {"es_CO", ',', '.', true},  {"en_US", '.', ',', false}, {"en-US.UTF-8", '.', ',', false},
        {"EN_us", '.', ',', false}, {"en_GB", '.', ',', true},  {"ja_JP", '.', ',', true},
        {"en", ',', '.', true},     {"", ',', '.', true},       {"C.UTF-8", ',', '.', true},
        {"zh_CN", '.', ',', true},  {"de_DE", ',', '.', true},
    };
    for (auto& c : casos) {
        Region r = separadores_de_locale(c.nombre);
        EXPECT_EQ(r.decimal, c.decimal) << c.nombre;
        EXPECT_EQ(r.miles, c.miles) << c.nombre;
        EXPECT_EQ(r.dia_primero, c.dia) << c.nombre;
    }
}

TEST(OoxmlRegion, EnvironmentIsReadInOrderWithAFixedFallback) {
    auto con = [](std::map<std::string, std::string> env) {
        return detectar_region_de([env](const char* v) -> std::optional<std::string> {
            auto it = env.find(v);
            if (it == env.end()) return std::nullopt;
            return it->second;
        });
    };
    // With no usable variable the fallback is '.' decimal and month first, unlike
    // separadores_de_locale(""), which gives ',' and day first.
    Region nada = con({});
    EXPECT_EQ(nada.decimal, '.');
    EXPECT_FALSE(nada.dia_primero);
    EXPECT_EQ(con({{"LANG", "C"}}).decimal, '.');
    EXPECT_EQ(con({{"LANG", "POSIX"}, {"LC_ALL", ""}}).decimal, '.');
    EXPECT_EQ(con({{"LANG", "es_CO.UTF-8"}}).decimal, ',');
    // LC_NUMERIC is consulted before LC_ALL here: en_US in LC_NUMERIC wins over es_ES in LC_ALL.
    Region orden = con({{"LC_NUMERIC", "en_US.UTF-8"}, {"LC_ALL", "es_ES.UTF-8"}});
    EXPECT_EQ(orden.decimal, '.');
    EXPECT_FALSE(orden.dia_primero);
    // An unreadable value (a lone 0xFF byte) is skipped and the search moves on to LANG, so en_GB
    // decides.
    EXPECT_EQ(con({{"LC_NUMERIC", "\xFF"}, {"LANG", "en_GB"}}).dia_primero, true);
    EXPECT_EQ(con({{"LC_NUMERIC", "\xFF"}, {"LANG", "en_GB"}}).decimal, '.');
}

// nullopt rows must be refused. With ',' as decimal a lone '.' group is thousands ("1.234" gives
// 1234) and a lone ',' is decimal; with '.' the roles swap. With both present, "1,234.56" gives
// 1234.56 whichever decimal is given. Currency marks give moneda, a trailing % divides by 100, and
// 32 digits pass while 33 fail.
TEST(OoxmlRegion, RegionalNumbersReadAsTheyAreWritten) {
    struct {
        const char* texto;
        char d;
        std::optional<double> valor;
        ClaseNumero clase;
    } casos[] = {
        {"1.234", ',', 1234, ClaseNumero::simple},
        {"1,234", ',', 1.234, ClaseNumero::simple},
        {"1,5", ',', 1.5, ClaseNumero::simple},
        {"1.234.567", ',', 1234567, ClaseNumero::simple},
        {"1.234,56", ',', 1234.56, ClaseNumero::simple},
        {"1,234.56", ',', 1234.56, ClaseNumero::simple},
        {"12.34.56", ',', std::nullopt, {}},
        {"3,14159", ',', std::nullopt, {}},
        {"1.234", '.', 1.234, ClaseNumero::simple},
        {"1,234", '.', 1234, ClaseNumero::simple},
        {"$ 1.234.567", ',', 1234567, ClaseNumero::moneda},
        {"1.234 €", ',', 1234, ClaseNumero::moneda},
        {"COP 1.234", ',', 1234, ClaseNumero::moneda},
        {"COP $1.234", ',', std::nullopt, {}},
        {"cop 5", ',', std::nullopt, {}},
        {"12,5 %", ',', 0.125, ClaseNumero::porcentaje},
        {"%", ',', std::nullopt, {}},
        {"(1.234,50)", ',', -1234.5, ClaseNumero::simple},
        {"-5", ',', -5, ClaseNumero::simple},
        {"(-5)", ',', -5, ClaseNumero::simple},
        {"+5", ',', 5, ClaseNumero::simple},
        {"1e5", ',', std::nullopt, {}},
        {"-", ',', std::nullopt, {}},
        {"1\xC2\xA0"
         "234\xC2\xA0"
         "567",
         ',', 1234567, ClaseNumero::simple},
        {"123456789012345678901234567890123", ',', std::nullopt, {}},
        {"12345678901234567890123456789012", ',', 12345678901234567890123456789012.0, ClaseNumero::simple},
        {"", ',', std::nullopt, {}},
        {"$5 %", ',', 0.05, ClaseNumero::porcentaje},
        {"5 $ %", ',', std::nullopt, {}},
    };
    for (auto& c : casos) {
        auto r = leer_numero_regional(c.texto, c.d);
        if (!c.valor) {
            EXPECT_FALSE(r) << c.texto << " -> " << (r ? r->valor : 0);
            continue;
        }
        ASSERT_TRUE(r) << c.texto;
        // EXPECT_DOUBLE_EQ tolerates a few units in the last place, needed for values like 1.234
        // that binary cannot hold exactly.
        EXPECT_DOUBLE_EQ(r->valor, *c.valor) << c.texto;
        EXPECT_EQ(r->clase, c.clase) << c.texto;
    }
}

// Serials count days as spreadsheets do, so 1/1/1970 is 25569 and 2026/1/1 is 46023. The order
// flag matters only when both leading fields could be a month: 01/02/2026 is 46054 day first (31
// days after 46023) but 46024 month first. Mixed separators, 29 February in 2025, 31 April, month
// 13 and years 1899 and 2201 are refused; two-digit 99 and 45 pass while 26 fails.
TEST(OoxmlRegion, RegionalDatesBecomeDaySerials) {
    struct {
        const char* texto;
        bool dia;
        std::optional<std::int64_t> serial;
    } casos[] = {
        {"31/12/2026", true, 46387},        {"31/12/2026", false, 46387},       {"01/02/2026", true, 46054},
        {"01/02/2026", false, 46024},       {"2026-12-31", true, 46387},        {"31/12/26", true, std::nullopt},
        {"31/12/99", true, 73050},          {"29/02/2025", true, std::nullopt}, {"29/02/2024", true, 45351},
        {"31-12/2026", true, std::nullopt}, {"1/1/1899", true, std::nullopt},   {"1/1/1970", true, 25569},
        {"12/31/45", false, 53327},         {"1.3.2026", true, 46082},          {"2026/1/1", true, 46023},
        {"1/1/2201", true, std::nullopt},   {"31/04/2026", true, std::nullopt}, {"2026-13-01", true, std::nullopt},
    };
    for (auto& c : casos) {
        auto r = leer_fecha_regional(c.texto, c.dia);
        EXPECT_EQ(r, c.serial) << c.texto;
    }
}

// Removing LC_ALL and LC_NUMERIC leaves LANG alone to decide the region of the spawned program.
TEST(OoxmlRegion, LocaleInfoAnswersThroughTheCommandLine) {
    // zova-invocar runs with the environment we give it.
    std::string orden =
        std::string("env -u LC_ALL -u LC_NUMERIC LANG=es_CO.UTF-8 ") + ZOVA_INVOCAR + " locale_info '{}'";
    FILE* f = popen(orden.c_str(), "r");
    ASSERT_TRUE(f);
    char buf[512] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    pclose(f);
    EXPECT_EQ(std::string(buf, n),
              "{\"decimal\":\",\",\"dia_primero\":true,\"ejemplo_fecha\":\"31/12/2026 (día/mes/año)\","
              "\"ejemplo_numero\":\"1.234,56\",\"miles\":\".\"}\n");
    Json us = locale_info_de(separadores_de_locale("en_US"));
    EXPECT_EQ(us["ejemplo_fecha"], "12/31/2026 (mes/día/año)");
    EXPECT_EQ(us["ejemplo_numero"], "1,234.56");
}

TEST(OoxmlVocabulario, FunctionNamesTranslateInAnyCase) {
    std::map<std::string, std::optional<std::string>> casos = {
        {"suma", "SUM"},
        {"Suma", "SUM"},
        {"SUMA", "SUM"},
        {"sumar.si.conjunto", "SUMIFS"},
        {"año", "YEAR"},
        {"ano", "YEAR"},
        {"vlookup", "VLOOKUP"},
        {"consultav", "VLOOKUP"},
        {"SUMAR SI", std::nullopt},
        {"max", "MAX"},
        {"xyz", std::nullopt},
    };
    for (auto& [n, en] : casos) EXPECT_EQ(funcion_en_ingles(n), en) << n;
    EXPECT_EQ(FUNCIONES_ES_EN.front().first, "SUMA");
    EXPECT_EQ(FUNCIONES_ES_EN.back().second, "COLUMN");
    EXPECT_EQ(MESES[2], "marzo");
    EXPECT_EQ(fecha_en_palabras(5, 3, 2026), "5 de marzo de 2026");
}

// Each Spanish name appears once, both columns are already upper case, and each Spanish name looks
// up its own row's English name.
TEST(OoxmlVocabulario, TablesHoldUniqueUpperCaseNamesAndTheirKnownRepeats) {
    std::set<std::string_view> espanol;
    std::map<std::string_view, int> ingles;
    int iguales = 0;
    for (const auto& [es, en] : FUNCIONES_ES_EN) {
        EXPECT_TRUE(espanol.insert(es).second) << "repeated Spanish name " << es;
        EXPECT_EQ(mayusculas_unicode(es), es);
        EXPECT_EQ(mayusculas_unicode(en), en);
        ++ingles[en];
        iguales += es == en;
        // Every Spanish name reaches its own English one, so no earlier entry shadows it.
        EXPECT_EQ(funcion_en_ingles(es), std::string(en)) << es;
    }
    // Exactly 6 rows have identical Spanish and English names, and only VLOOKUP and YEAR are
    // reached from two Spanish names; adding such rows means updating these counts.
    EXPECT_EQ(iguales, 6);
    for (const auto& [en, veces] : ingles) EXPECT_EQ(veces, en == "VLOOKUP" || en == "YEAR" ? 2 : 1) << en;
    std::set<std::string_view> meses(MESES.begin(), MESES.end());
    EXPECT_EQ(meses.size(), 12u);
    EXPECT_EQ(MESES.front(), "enero");
    EXPECT_EQ(MESES.back(), "diciembre");
}
