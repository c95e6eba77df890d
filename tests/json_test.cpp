#include <gtest/gtest.h>

#include "comun/base.hpp"
#include "comun/json.hpp"

using namespace zova;

TEST(Json, NumbersKeepTheirKindAndLayoutWhenReadAndWritten) {
    struct Caso { const char* entrada; const char* salida; } casos[] = {
        {"100.0", "100.0"},     {"1e16", "1e16"},         {"1.5e-7", "1.5e-7"},
        {"-0", "-0.0"},         {"-0.0", "-0.0"},         {"1.0", "1.0"},
        {"0", "0"},             {"-5", "-5"},             {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"}, {"18446744073709551616", "1.8446744073709552e19"},
        {"0.1", "0.1"},         {"123.456", "123.456"},   {"1e-5", "0.00001"},
        {"1e15", "1000000000000000.0"}, {"2.5E+3", "2500.0"}, {"1e400", nullptr},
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
    const char* malos[] = {"", "{", "[1,]", "{\"a\" 1}", "tru", "01", "1.", "\"\\x\"", "\"\\ud800\"",
                           "{\"a\":1}x", "\"a\x01\"", "[1 2]", "{1:2}", "-", "+1"};
    for (const char* m : malos) {
        auto v = json_leer(m);
        EXPECT_FALSE(v) << m;
        if (!v) {
            EXPECT_NE(v.error().find("line 1 column"), std::string::npos) << v.error();
        }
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
    EXPECT_EQ(utf8_con_reemplazo("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8_con_reemplazo("\xE2\x82"), "\xEF\xBF\xBD");  // one truncated sequence, one mark
    EXPECT_EQ(utf8_con_reemplazo("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ErrorOs, IsTheEnglishTextWithItsNumber) {
    EXPECT_EQ(texto_error_os(2), "No such file or directory (os error 2)");
    EXPECT_EQ(texto_error_os(21), "Is a directory (os error 21)");
}

TEST(Diagnostico, OutsideTextCannotSplitOrFloodALogLine) {
    EXPECT_EQ(texto_para_diagnostico("lease\nZOVA: falso\r\x1b[2J"), "lease?ZOVA: falso??[2J");
    EXPECT_EQ(texto_para_diagnostico("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(texto_para_diagnostico(std::string(200, 'x'), 10), std::string(10, 'x') + "…");
    EXPECT_EQ(texto_para_diagnostico("ñññ", 5), "ññ…");  // never cuts inside a character
}
