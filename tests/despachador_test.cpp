/*
 * Tests for the command dispatcher. `invocar` looks up a command by its exact name, reads its
 * arguments in declared order through `Args`, runs its body against the environment's state `e.s`,
 * and returns either a JSON value or an error text. Argument errors share one envelope: "invalid
 * args `key` for command `cmd`: " followed by a detail. The tests also check the command table
 * from `comandos()`, its JSON description from `lista_comandos()`, and the refusal of names that
 * belong to another host.
 */
#include <gtest/gtest.h>

#include "despachador.hpp"
#include "entorno.hpp"

using namespace zova;

namespace {
using prueba::Entorno;
}  // namespace

// Near misses all fail with the same not-found text: a different case, a trailing space, a
// truncated name and the empty name. Only the exact spelling reaches the command.
TEST(Despachador, RoutesOnlyExactNames) {
    Entorno e;
    for (const char* nombre : {"Stop_all", "stop_all ", "stop_al", "", "STOP_ALL"}) {
        // An empty JSON object stands for a call with no arguments.
        auto r = invocar(nombre, Json::object(), e.s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Command ") + nombre + " not found");
    }
    EXPECT_TRUE(invocar("stop_all", Json::object(), e.s));
}

TEST(Despachador, StopAllIgnoresItsArgumentsAndEmitsStopEachTime) {
    Entorno e;
    // The unknown key "x" does not make the call fail.
    auto r1 = invocar("stop_all", Json{{"x", 1}}, e.s);
    auto r2 = invocar("stop_all", Json::object(), e.s);
    ASSERT_TRUE(r1);
    ASSERT_TRUE(r2);
    // stop_all answers null.
    EXPECT_TRUE(r1->is_null());
    auto ev = e.emisor.emitidos();
    // Two calls give two events, so repeated stops are not merged into one.
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].first, "zova://stop");
    EXPECT_TRUE(ev[0].second.is_null());
    // Besides emitting, the command records the time of the last stop in the shared state.
    EXPECT_TRUE(e.estado.ultimo_stop.has_value());
}

TEST(Argumentos, ExtractionErrorsUseTheBoundaryEnvelope) {
    Json args = {{"path", 5}, {"maxBytes", "10"}, {"n", -1}, {"f", 1.5}, {"nulo", nullptr}};
    // `Args` reads from the document's root, so `doc` must stay alive for as long as `a` is used.
    DocJson doc = json_doc(args);
    Args a("fs_read", doc.raiz());
    // Returns the text of the `ErrorArgumento` the call throws, or "sin error" when it throws
    // nothing. Any other exception propagates and fails the test.
    auto texto_de = [](auto f) -> std::string {
        try {
            f();
        } catch (const ErrorArgumento& e) { return e.texto; }
        return "sin error";
    };
    EXPECT_EQ(texto_de([&] { a.texto("falta"); }),
              "invalid args `falta` for command `fs_read`: command fs_read missing required key falta");
    EXPECT_EQ(texto_de([&] { a.texto("path"); }),
              "invalid args `path` for command `fs_read`: invalid type: integer `5`, expected a string");
    // The optional form still rejects a value of the wrong type. Only a missing key or a null
    // value yields an empty optional.
    EXPECT_EQ(texto_de([&] { a.entero_opc<std::uint64_t>("maxBytes"); }),
              "invalid args `maxBytes` for command `fs_read`: invalid type: string \"10\", expected u64");
    // A negative number for an unsigned type is reported as "invalid value" rather than "invalid
    // type", because its JSON kind is right but its range is not.
    EXPECT_EQ(texto_de([&] { a.entero<std::uint64_t>("n"); }),
              "invalid args `n` for command `fs_read`: invalid value: integer `-1`, expected u64");
    EXPECT_EQ(texto_de([&] { a.entero<std::int64_t>("f"); }),
              "invalid args `f` for command `fs_read`: invalid type: floating point `1.5`, expected i64");
    // For optional reads, null counts the same as a missing key.
    EXPECT_FALSE(a.texto_opc("nulo").has_value());
    EXPECT_FALSE(a.entero_opc<std::uint32_t>("ausente").has_value());
    // A required read rejects the same null with a type error that names null.
    EXPECT_EQ(texto_de([&] { a.texto("nulo"); }),
              "invalid args `nulo` for command `fs_read`: invalid type: null, expected a string");
}

TEST(Despachador, ACallWithoutArgumentsNamesTheFirstDeclaredRequiredOne) {
    // Only commands whose first argument is required: the error then comes before any body runs.
    Entorno e;
    int vistos = 0;
    for (const Comando& c : comandos()) {
        // The filter keeps only commands that have at least one parameter and whose first
        // parameter is required.
        if (c.parametros.empty() || c.parametros.front().opcional) continue;
        ++vistos;
        std::string nombre(c.nombre), clave(c.parametros.front().nombre);
        auto r = invocar(c.nombre, Json::object(), e.s);
        ASSERT_FALSE(r) << nombre;
        EXPECT_EQ(r.error(), "invalid args `" + clave + "` for command `" + nombre + "`: command " + nombre +
                                 " missing required key " + clave);
    }
    // Guards against the filter matching almost nothing and letting the loop pass vacuously.
    EXPECT_GT(vistos, 30);
}

TEST(Despachador, ARequiredArgumentGivenAsNullIsRefusedBeforeTheBodyRuns) {
    // Every required first argument of every kind, then the later JSON values of the issue's cases.
    Entorno e;
    std::vector<std::pair<std::string, Json>> casos;
    for (const Comando& c : comandos()) {
        if (c.parametros.empty() || c.parametros.front().opcional) continue;
        // Each case passes null for the command's first required argument.
        casos.emplace_back(std::string(c.nombre), Json{{std::string(c.parametros.front().nombre), nullptr}});
    }
    // These cases give valid earlier arguments and put null only in a later one, so the check
    // happens deeper in the declared order.
    casos.emplace_back("git_exec", Json{{"op", "status"}, {"args", nullptr}});
    casos.emplace_back("office_exec", Json{{"op", "x"}, {"args", nullptr}});
    casos.emplace_back("fabricar_sobre", Json{{"formato", "docx"}, {"modo", "injertar"}, {"contenido", nullptr}});
    casos.emplace_back("addins_install", Json{{"hosts", Json::array()}, {"manifiestos", nullptr}});
    for (const auto& [nombre, args] : casos) {
        // The expected key is the last null-valued key in item order. In the single-key cases that
        // is the only key.
        std::string clave = args.items().begin().key();
        for (const auto& [k, v] : args.items())
            if (v.is_null()) clave = k;
        auto r = invocar(nombre, args, e.s);
        ASSERT_FALSE(r) << nombre;
        const std::string envoltura = "invalid args `" + clave + "` for command `" + nombre + "`: invalid type: null";
        // `rfind(..., 0) == 0` is a prefix test, because the text after "null" names the expected
        // type, and that differs per argument.
        EXPECT_EQ(r.error().rfind(envoltura, 0), 0u) << r.error();
    }
    // A parameter typed as any JSON value still refuses null, and the error says it expected "a
    // JSON value".
    EXPECT_EQ(invocar("ooxml_docx", Json{{"spec", nullptr}, {"path", "/x"}}, e.s).error(),
              "invalid args `spec` for command `ooxml_docx`: invalid type: null, expected a JSON value");
}

TEST(Despachador, SeveralWrongArgumentsReportTheFirstInDeclaredOrder) {
    Entorno e;
    const std::pair<const char*, std::string> casos[] = {
        {"ooxml_xlsx_leer",
         "invalid args `path` for command `ooxml_xlsx_leer`: invalid type: integer `1`, expected a string"},
        {"fs_read", "invalid args `path` for command `fs_read`: invalid type: integer `1`, expected a string"},
        {"ventana_panel",
         "invalid args `abierto` for command `ventana_panel`: invalid type: integer `1`, expected a boolean"},
    };
    // Every key is wrong. Each command reports only the first of its own declared parameters and
    // ignores keys it does not declare.
    Json todo_mal = {{"path", 1},       {"hoja", 1},    {"desde", "x"}, {"hasta", "y"},
                     {"maxBytes", "z"}, {"abierto", 1}, {"ancho", "w"}};
    for (const auto& [cmd, esperado] : casos) {
        auto r = invocar(cmd, todo_mal, e.s);
        ASSERT_FALSE(r) << cmd;
        EXPECT_EQ(r.error(), esperado);
    }
    // Here `path`, `hoja` and `desde` are valid, so the error falls through to `hasta`, whose -1
    // is out of range for u32.
    Json solo_tarde = {{"path", "/x"}, {"hoja", "H"}, {"desde", 1}, {"hasta", -1}};
    EXPECT_EQ(invocar("ooxml_xlsx_leer", solo_tarde, e.s).error(),
              "invalid args `hasta` for command `ooxml_xlsx_leer`: invalid value: integer `-1`, expected u32");
}

TEST(Despachador, TheListDeclaresEveryCommandWithItsArgumentsInOrder) {
    Json lista = lista_comandos();
    // One entry for each registered command.
    ASSERT_EQ(lista.size(), comandos().size());
    // Arguments appear in declared order, and the `opcional` member is written only when it is
    // true.
    EXPECT_EQ(lista["fabricar_sobre"]["argumentos"],
              Json::parse(R"([{"nombre":"formato","tipo":"string"},{"nombre":"modo","tipo":"string"},
                              {"nombre":"contenido","tipo":"json"},{"nombre":"destino","tipo":"string"},
                              {"nombre":"basePath","tipo":"string","opcional":true},
                              {"nombre":"opciones","tipo":"json","opcional":true}])"));
    EXPECT_EQ(lista["update_install"]["asincrono"], true);
    // A synchronous command without parameters is described with `asincrono` false and an empty
    // argument list.
    EXPECT_EQ(lista["stop_all"], Json::parse(R"({"asincrono":false,"argumentos":[]})"));
}

TEST(Despachador, PhoneHostCommandsAreRefusedAsAnotherHosts) {
    Entorno e;
    // Names of the form "plugin:…|…" are recognised as another host's, and `invocar` refuses them
    // with the same not-found text as unknown names.
    for (const char* nombre : {"plugin:zova-movil|push_token", "plugin:zova-movil|boveda_get", "plugin:x|y"}) {
        EXPECT_TRUE(de_otro_anfitrion(nombre)) << nombre;
        auto r = invocar(nombre, Json::object(), e.s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("Command ") + nombre + " not found");
    }
    // The prefix is case-sensitive and must be the full "plugin:" form. Ordinary command names and
    // the empty string do not match.
    for (const char* nombre : {"stop_all", "rag_estado", "Plugin:zova-movil|tema", "zova-movil|tema", ""})
        EXPECT_FALSE(de_otro_anfitrion(nombre)) << nombre;
}
