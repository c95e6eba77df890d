/*
 * Tests the JSON reader and writer and helpers from comun/base: base64, UTF-8 checks and repair,
 * OS error text and diagnostic text. Agreement tests run json_leer against
 * anterior::json_leer_anterior, and json_leer_doc_previo against json_leer and json_leer_doc, over
 * fixed and mutated documents. They require the same success, equal values with each number's kind
 * spelled out by con_tipos, or the same error message. The last test checks views over a flat
 * document: duplicate names and survival across a move.
 */
#include <gtest/gtest.h>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "json_previo.hpp"
#include "json_anterior.hpp"

using namespace zova;

// A null expected output means the text must be refused. The outputs show integers staying
// integers, decimals keeping ".0", "-0" becoming the double -0.0, an integer above 64 bits
// becoming a double, and an underflowing exponent reading as 0.0.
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
        // ASSERT ends the test here, since dereferencing a failed result below would be invalid.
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
    // Byte order puts "Z" (0x5A) before the lowercase names and the two-byte "é" after all ASCII;
    // the nested object is sorted too in the expected text.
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
    // Each must fail: missing or extra padding, whitespace, characters outside the alphabet and
    // data after padding, among others.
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
    // The expected output holds one replacement mark per byte here, unlike the single mark for the
    // truncated sequence above.
    EXPECT_EQ(utf8_con_reemplazo("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8, ASequenceIsJudgedTheSameAtEveryPlaceOfALongText) {
    // Runs of ASCII are skipped in words: each sequence at each offset across two words and a tail.
    const std::vector<std::pair<std::string, bool>> secuencias = {
        {"\xC3\xA9", true},  {"\xE2\x82\xAC", true}, {"\xF0\x9F\x98\x80", true}, {"\xC3", false},
        {"\xE2\x82", false}, {"\xFF", false},        {"\xED\xA0\x80", false},    {"\x80", false},
    };
    // Prefixes of 0 to 20 ASCII bytes and tails of 0, 1, 7, 8 or 9 bytes put each sequence at
    // every offset within an eight-byte word and on both sides of word boundaries.
    for (const auto& [secuencia, valida] : secuencias)
        for (size_t antes = 0; antes <= 20; ++antes)
            for (size_t despues : {0, 1, 7, 8, 9}) {
                std::string texto = std::string(antes, 'a') + secuencia + std::string(despues, 'b');
                EXPECT_EQ(es_utf8_valido(texto), valida) << antes << " " << despues;
            }
}

TEST(ErrorOs, IsTheEnglishTextWithItsNumber) {
    EXPECT_EQ(texto_error_os(2), "No such file or directory (os error 2)");
    EXPECT_EQ(texto_error_os(21), "Is a directory (os error 21)");
}

TEST(Diagnostico, OutsideTextCannotSplitOrFloodALogLine) {
    // Newline, carriage return and the escape byte each become '?', so the text stays on one log
    // line.
    EXPECT_EQ(texto_para_diagnostico("lease\nZOVA: falso\r\x1b[2J"), "lease?ZOVA: falso??[2J");
    EXPECT_EQ(texto_para_diagnostico("a\xFF"
                                     "b"),
              "a\xEF\xBF\xBD"
              "b");
    // The limit counts bytes: ten 'x' fill it exactly and "…" marks the cut. For "ñññ" with 5, two
    // ñ take four bytes and a third would need six, so the cut falls between characters.
    EXPECT_EQ(texto_para_diagnostico(std::string(200, 'x'), 10), std::string(10, 'x') + "…");
    EXPECT_EQ(texto_para_diagnostico("ñññ", 5), "ññ…");  // never cuts inside a character
}

namespace {

// The value with the kind of every number spelled out, so u64, i64 and double cannot pass for each other.
std::string con_tipos(const Json& v) {
    // The prefixes u, i and d mark unsigned, signed and floating numbers, so one value read as u64
    // and as i64 gives different strings; containers recurse with a comma after each element, and
    // keys go through json_texto so they appear quoted.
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

// Builds n members "m0":0 onwards; with repetir it adds "m3" twice and the last name once more, so
// m3 ends with -3 and the last name with [1] while only n names stay distinct. The final comma is
// overwritten by '}'.
std::string miembros_numerados(int n, bool repetir) {
    std::string s = "{";
    for (int i = 0; i < n; ++i) s += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    if (repetir) s += "\"m3\":\"tres\",\"m" + std::to_string(n - 1) + "\":[1],\"m3\":-3,";
    s.back() = '}';
    return s;
}

}  // namespace

// Fixed cases: each kind of token, the reader's error paths, number limits, strings whose stopping
// byte falls before, on or after 8- and 16-byte boundaries, duplicate names in nested objects, and
// nesting 128 and 129 levels deep.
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
        "\xEF\xBB\xBF{}",
        "{}\xEF\xBB\xBF",
        "\t{\r\n \"a\" \t:\n[ ] , \"b\":{ }\r}\n",
        "[1\x0b]",
        "[\"\"]",
        // Strings across the scan's 8- and 16-byte strides: the stopping byte at each place.
        "[\"0123456789abcde\"]",
        "[\"0123456789abcdef\"]",
        "[\"0123456789abcdefg\"]",
        "[\"0123456789abcdefghijklmnopqrstu\"]",
        "[\"0123456789abcdefghijklmnopqrstuv\"]",
        "[\"0123456789abcdef\\n\"]",
        "[\"0123456789abcdefghijklmnopqrstuvw\\u00e9\"]",
        "[\"0123456789abcde\x1f\"]",
        "[\"0123456789abcdef\x1f\"]",
        "[\"0123456789abcdefg\x7f\"]",
        "[\"0123456789abcdefghijklmnopqrstu\x01\"]",
        "[\"0123456789abcdeé\"]",
        "[\"0123456789abcdefé\"]",
        "[\"0123456789abcdefghijklmnopqrstué\"]",
        "[\"0123456789abcde\xc3\"]",
        "[\"0123456789abcdefghijklmno\xe2\x82\"]",
        "[\"0123456789abcdefghij\xf4\x90\x80\x80\"]",
        "[\"0123456789abcdefghij\xc0\xaf\"]",
        "\"0123456789abcde",
        "\"0123456789abcdef",
        "\"0123456789abcdefghijklmnopqrstuvwxyz",
        "\"0123456789abcdefghij\\",
        "{\"0123456789abcdefghij\":1,\"0123456789abcdefghij\":2}",
        "{\"0123456789abcdefghij\\u0041\":[],\"0123456789abcdefghijA\":{}}",
        "[\"ñandú\\tñandú ñandú ñandú\", \"€€€€€€€€€€€€€€€€€€\"]",
        "[\"línea uno\\nlínea dos, más larga que un bloque\\n\\\"tres\\\"\\u00e9\\/fin\x01\"]",
        "[\"línea uno\\nlínea dos, más larga que un bloque\\n\\\"tres\\\"\\u00e9\\/fin de la cadena\"]",
        "[\"0123456789abcdefghij\\n0123456789abcdefghij\xc3\"]",
        "[\"0123456789abcdefghij\\n0123456789abcdefghij",
        "[\"\\ud83d\\ude00\\ud83d\\ude00\\ud83d\\ude00\\ud83d\\ude00\"]",
        "[-0, 0, -1, 1.0, -1.5e-3, 1E+2, 9223372036854775807, -9223372036854775808, 18446744073709551615]",
        "[99999999999999999999, -99999999999999999999, 1e308, 1e309, 4.9e-324, 2.5e-324]",
        "[true,false,null,truex]",
        "[nul]",
        "[1]x",
        "[1] 2",
        "{}}",
    };
    // 127 nested objects, then the same inside a list, so the two documents differ by one level of
    // depth.
    std::string anidado;
    for (int i = 0; i < 127; ++i) anidado += "{\"a\":";
    docs.push_back(anidado + "1" + std::string(127, '}'));
    docs.push_back("[" + anidado + "1" + std::string(127, '}') + "]");
    for (const auto& doc : docs) {
        auto antes = anterior::json_leer_anterior(doc);
        auto ahora = json_leer(doc);
        // ASSERT stops at the first disagreement in success, since comparing values or errors past
        // it would dereference a failed result.
        ASSERT_EQ(antes.ok(), ahora.ok()) << doc;
        if (antes) EXPECT_EQ(con_tipos(*ahora), con_tipos(*antes)) << doc;
        else EXPECT_EQ(ahora.error(), antes.error()) << doc;
        // The flat reader as it was before its scans were widened: the same answers as well.
        auto previo = json_leer_doc_previo(doc);
        ASSERT_EQ(previo.ok(), ahora.ok()) << doc;
        if (previo) EXPECT_EQ(con_tipos(previo->raiz().a_json()), con_tipos(*ahora)) << doc;
        else EXPECT_EQ(previo.error(), ahora.error()) << doc;
    }
}

TEST(Json, EveryOneByteChangeOfADocumentIsAnsweredAsThePreviousFlatReaderDoes) {
    // Each byte replaced by, or preceded by, each of a few bytes that matter to a reader, or removed:
    // every place of every stride of the string scan meets a quote, a backslash, a control
    // character, a lead byte without its continuation and the end of the text.
    const std::vector<std::string> semillas = {
        R"({"nombre":"Producto 12345 de la zona norte","valores":[1,-2,3.5e-1,"$ 1.234,50"],"x":{"a\nb":null}})",
        "[\"ñandú €uro 0123456789abcdef\",true,false,\"\\ud83d\\ude00 ok\",{\"k\":[[]],\"k\":{}}]",
        R"(["línea\nuna\t\"dos\" \u00e9\u20ac\ud83d\ude00 0123456789abcdef\\fin",{"k\"":"v"}])",
    };
    // The explicit length 21 keeps the final NUL byte, where the literal read as a C string would
    // end.
    const std::string bytes = std::string("\"\\\x01\x1f 0,:]}[{\xc3\xa9\x80u-.eE\0", 21);
    size_t casos = 0;
    // Counts each case and compares kinds, values and error messages; an ASSERT inside the lambda
    // only leaves the lambda, so the loops go on.
    auto comparar = [&](const std::string& doc) {
        ++casos;
        auto previo = json_leer_doc_previo(doc);
        auto ahora = json_leer_doc(doc);
        ASSERT_EQ(previo.ok(), ahora.ok()) << doc;
        if (previo) ASSERT_EQ(con_tipos(ahora->raiz().a_json()), con_tipos(previo->raiz().a_json())) << doc;
        else ASSERT_EQ(ahora.error(), previo.error()) << doc;
    };
    for (const auto& semilla : semillas) {
        // For each position i, the end included: the prefix of length i, the text without byte i,
        // each listed byte inserted before i, and each listed byte in place of byte i.
        for (size_t i = 0; i <= semilla.size(); ++i) {
            comparar(semilla.substr(0, i));
            if (i < semilla.size()) comparar(semilla.substr(0, i) + semilla.substr(i + 1));
            for (char b : bytes) {
                comparar(semilla.substr(0, i) + b + semilla.substr(i));
                if (i < semilla.size()) comparar(semilla.substr(0, i) + b + semilla.substr(i + 1));
            }
        }
    }
    // Three seeds of dozens of bytes with up to 44 cases per position give far more than 5000, so
    // a smaller count means the loops did not run as intended.
    EXPECT_GT(casos, 5000u);
}

TEST(Json, ViewsOfAFlatDocumentShowMembersOnceInFirstPlaceWithTheLastValue) {
    // Size and member iteration count each name once, in first place, while buscar returns the
    // last value given to it.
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
    // The document is moved after filas was taken, and the reads below go through that view alone.
    DocJson movido = std::move(*leido);
    ASSERT_EQ(filas.size(), 2u);
    EXPECT_EQ(filas[0][0].cadena(), "a\nb");
    EXPECT_EQ(filas[0][1].cadena(), "c");
    EXPECT_TRUE(filas[1].empty());
    EXPECT_EQ(movido.raiz().buscar("x")->real(), 1.5);
}
