#include <gtest/gtest.h>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "json_anterior.hpp"

using namespace zova;

TEST(Json, NumbersKeepTheirKindAndLayoutWhenReadAndWritten) {
    struct Caso {
        const char* entrada;
        const char* salida;
    } casos[] = {
        {"100.0", "100.0"},
        {"1e16", "1e16"},
        {"1.5e-7", "1.5e-7"},
        {"-0", "-0.0"},
        {"-0.0", "-0.0"},
        {"1.0", "1.0"},
        {"0", "0"},
        {"-5", "-5"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551616", "1.8446744073709552e19"},
        {"0.1", "0.1"},
        {"123.456", "123.456"},
        {"1e-5", "0.00001"},
        {"1e15", "1000000000000000.0"},
        {"2.5E+3", "2500.0"},
        {"1e400", nullptr},
        {"1e-400", "0.0"},
    };
    for (const auto& c : casos) {
        auto v = json_leer(c.entrada);
        if (!c.salida) {
            EXPECT_FALSE(v) << c.entrada;
            continue;
        }
        ASSERT_TRUE(v) << c.entrada << ": " << v.error();
        EXPECT_EQ(json_texto(*v), c.salida) << c.entrada;
    }
}

TEST(Json, DuplicateMembersKeepTheLastValueAtTheFirstPlace) {
    auto v = json_leer(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(json_texto(*v), R"({"b":3,"a":2})");
}

TEST(Json, MapsAreOrderedByTheBytesOfTheirNames) {
    auto v = json_leer(R"({"size":1,"dir":true,"Z":0,"é":1,"a":{"y":1,"x":2}})");
    ASSERT_TRUE(v);
    json_ordenar_miembros(*v, true);
    EXPECT_EQ(json_texto(*v), R"({"Z":0,"a":{"x":2,"y":1},"dir":true,"size":1,"é":1})");
}

TEST(Json, StringsEscapeOnlyWhatJsonRequires) {
    Json v = std::string("a\"\\\n\x01/ñ€");
    EXPECT_EQ(json_texto(v), "\"a\\\"\\\\\\n\\u0001/ñ€\"");
    auto leido = json_leer(R"("\ud83d\ude00\u00e9\/")");
    ASSERT_TRUE(leido);
    EXPECT_EQ(leido->get<std::string>(), "😀é/");
}

TEST(Json, MalformedDocumentsAreRefusedWithAPosition) {
    const char* malos[] = {"",           "{",         "[1,]",  "{\"a\" 1}", "tru", "01", "1.", "\"\\x\"", "\"\\ud800\"",
                           "{\"a\":1}x", "\"a\x01\"", "[1 2]", "{1:2}",     "-",   "+1"};
    for (const char* m : malos) {
        auto v = json_leer(m);
        EXPECT_FALSE(v) << m;
        if (!v) { EXPECT_NE(v.error().find("line 1 column"), std::string::npos) << v.error(); }
    }
}

TEST(Json, DeepNestingIsRefusedInsteadOfOverflowingTheStack) {
    std::string t(100000, '[');
    EXPECT_FALSE(json_leer(t));
}

TEST(Base64, EncodesWithPaddingAndDecodesStrictly) {
    EXPECT_EQ(base64_codificar(""), "");
    EXPECT_EQ(base64_codificar("f"), "Zg==");
    EXPECT_EQ(base64_codificar("fo"), "Zm8=");
    EXPECT_EQ(base64_codificar("foo"), "Zm9v");
    EXPECT_EQ(*base64_decodificar("Zm9vYmE="), "fooba");
    EXPECT_EQ(*base64_decodificar(""), "");
    std::string todos;
    for (int i = 0; i < 256; ++i) todos += char(i);
    EXPECT_EQ(*base64_decodificar(base64_codificar(todos)), todos);
    const char* malos[] = {"abc", "Zg", "Zg=", "Zm9v\n", "Zm 9v", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm-v", "====="};
    for (const char* m : malos) EXPECT_FALSE(base64_decodificar(m)) << m;
}

TEST(Utf8, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_TRUE(es_utf8_valido("añ€😀"));
    EXPECT_FALSE(es_utf8_valido("\xC3"));
    EXPECT_FALSE(es_utf8_valido("\xED\xA0\x80"));  // encoded surrogate
    EXPECT_EQ(utf8_con_reemplazo("a\xFF"
                                 "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf8_con_reemplazo("\xE2\x82"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
    EXPECT_EQ(utf8_con_reemplazo("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ErrorOs, IsTheEnglishTextWithItsNumber) {
    EXPECT_EQ(texto_error_os(2), "No such file or directory (os error 2)");
    EXPECT_EQ(texto_error_os(21), "Is a directory (os error 21)");
}

TEST(Diagnostico, OutsideTextCannotSplitOrFloodALogLine) {
    EXPECT_EQ(texto_para_diagnostico("lease\nZOVA: falso\r\x1b[2J"), "lease?ZOVA: falso??[2J");
    EXPECT_EQ(texto_para_diagnostico("a\xFF"
                                     "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(texto_para_diagnostico(std::string(200, 'x'), 10), std::string(10, 'x') + "…");
    EXPECT_EQ(texto_para_diagnostico("ñññ", 5), "ññ…");  // never cuts inside a character
}

namespace {

// The value with the kind of every number spelled out, so u64, i64 and double cannot pass for each other.
std::string con_tipos(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_unsigned: return "u" + json_texto(v);
        case Json::value_t::number_integer: return "i" + json_texto(v);
        case Json::value_t::number_float: return "d" + json_texto(v);
        case Json::value_t::array: {
            std::string s = "[";
            for (const auto& e : v) s += con_tipos(e) + ",";
            return s + "]";
        }
        case Json::value_t::object: {
            std::string s = "{";
            for (auto it = v.begin(); it != v.end(); ++it)
                s += json_texto(it.key()) + ":" + con_tipos(it.value()) + ",";
            return s + "}";
        }
        default: return json_texto(v);
    }
}

std::string miembros_numerados(int n, bool repetir) {
    std::string s = "{";
    for (int i = 0; i < n; ++i) s += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    if (repetir) s += "\"m3\":\"tres\",\"m" + std::to_string(n - 1) + "\":[1],\"m3\":-3,";
    s.back() = '}';
    return s;
}

}  // namespace

TEST(Json, TheFlatReaderAnswersEveryDocumentAsThePreviousReader) {
    std::vector<std::string> docs = {
        "",
        " ",
        "null",
        "true",
        "false",
        "nul",
        "tru",
        "falso",
        "nulll",
        "0",
        "-0",
        "-0.0",
        "1.0",
        "01",
        "-",
        "+1",
        "1.",
        ".5",
        "1e",
        "1e+",
        "1E-2",
        "2.5E+3",
        "1e400",
        "-1e400",
        "1e-400",
        "-1e-400",
        "0e0",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "[]",
        "{}",
        "[1,]",
        "[1 2]",
        "[,1]",
        "[1,,2]",
        "{\"a\" 1}",
        "{\"a\":}",
        "{1:2}",
        "{\"a\":1,}",
        "{\"a\":1}x",
        "[1]]",
        " \t\r\n[ 1 , 2 ]\n ",
        "[\n1,\n2,\n]",
        "{\n\"a\":\n\"b\"\n,\n}",
        "\"\"",
        "\"abc\"",
        "\"abcdefghijklmnopqrstuvwxyz\"",
        "\"\\x\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud83d\\u0041\"",
        "\"\\ud83d\"",
        "\"\\u00e9\\/\\b\\f\\n\\r\\t\\\"\\\\\"",
        "\"\\u12\"",
        "\"\\u12G4\"",
        "\"\\u0000\"",
        "\"a\x01\"",
        "\"abcdefgh\x1f\"",
        "\"abcdefghijk\tl\"",
        "\"ñandú €\"",
        "\"\xff\"",
        "\"abcdefghijklmn\xc3\"",
        "\"\xc3\xa9\\n\xc3\"",
        "\"\xed\xa0\x80\"",
        "\"abc",
        "\"abcdefghijklmnop",
        "\"abc\\",
        "\"abcdefgh\\u00",
        "[\"é\", \"abcdefghé\", \"abcdefg\\\"h\"]",
        "{\"b\":1,\"a\":2,\"b\":3}",
        "{\"a\":{\"x\":1,\"x\":{\"y\":2,\"y\":3}},\"a\":[{\"z\":0,\"z\":null}]}",
        "{\"\":1,\"\":2}",
        "{\"a\\u0062\":1,\"ab\":2}",
        "{\"a\":1,\"b\":2,\"a\":3,\"a\":4}",
        miembros_numerados(40, true),
        miembros_numerados(16, true),
        miembros_numerados(17, false),
        std::string(128, '[') + std::string(128, ']'),
        std::string(129, '[') + std::string(129, ']'),
        std::string(100000, '['),
    };
    std::string anidado;
    for (int i = 0; i < 127; ++i) anidado += "{\"a\":";
    docs.push_back(anidado + "1" + std::string(127, '}'));
    docs.push_back("[" + anidado + "1" + std::string(127, '}') + "]");
    for (const auto& doc : docs) {
        auto antes = anterior::json_leer_anterior(doc);
        auto ahora = json_leer(doc);
        ASSERT_EQ(antes.ok(), ahora.ok()) << doc;
        if (antes) EXPECT_EQ(con_tipos(*ahora), con_tipos(*antes)) << doc;
        else EXPECT_EQ(ahora.error(), antes.error()) << doc;
    }
}

TEST(Json, ViewsOfAFlatDocumentShowMembersOnceInFirstPlaceWithTheLastValue) {
    for (int n : {5, 40}) {
        auto doc = json_leer_doc(miembros_numerados(n, true));
        ASSERT_TRUE(doc) << doc.error();
        VistaJson raiz = doc->raiz();
        ASSERT_TRUE(raiz.es_objeto());
        EXPECT_EQ(raiz.size(), static_cast<size_t>(n));
        std::vector<std::string> nombres;
        for (auto m : raiz.miembros()) nombres.emplace_back(m.clave);
        ASSERT_EQ(nombres.size(), static_cast<size_t>(n));
        EXPECT_EQ(nombres[3], "m3");
        EXPECT_EQ(nombres.back(), "m" + std::to_string(n - 1));
        EXPECT_TRUE(raiz.buscar("m3")->es_entero());
        EXPECT_EQ(raiz.buscar("m3")->entero(), -3);
        EXPECT_TRUE(raiz.buscar("m" + std::to_string(n - 1))->es_lista());
        EXPECT_FALSE(raiz.buscar("m" + std::to_string(n)));
    }
    // A moved document keeps the views taken before the move.
    auto leido = json_leer_doc(R"({"filas":[["a\nb","c"],[]],"x":1.5})");
    ASSERT_TRUE(leido);
    VistaJson filas = *leido->raiz().buscar("filas");
    DocJson movido = std::move(*leido);
    ASSERT_EQ(filas.size(), 2u);
    EXPECT_EQ(filas[0][0].cadena(), "a\nb");
    EXPECT_EQ(filas[0][1].cadena(), "c");
    EXPECT_TRUE(filas[1].empty());
    EXPECT_EQ(movido.raiz().buscar("x")->real(), 1.5);
}
