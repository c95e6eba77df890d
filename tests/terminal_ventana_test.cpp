/*
 * Tests the terminal window command abrir_terminal and the helpers around it. They cover how an
 * environment id becomes a window label, how text is written into the page script, and which page
 * path gets the relaxed content policy. The Entorno fixture turns on a memory terminal host whose
 * ventanas list and error field the tests read and set.
 */
#include <gtest/gtest.h>

#include "comun/configuracion.hpp"
#include "despachador.hpp"
#include "entorno.hpp"
#include "escritorio/terminal_ventana.hpp"

using namespace zova;

namespace {
struct Entorno : prueba::Entorno {
    Entorno() : prueba::Entorno({.terminales = true}) {}
};
// Builds the two arguments abrir_terminal reads.
Json args(const std::string& env, const std::string& titulo) { return Json{{"envId", env}, {"titulo", titulo}}; }
}  // namespace

TEST(TerminalVentana, LabelsKeepLettersAndDigitsAndEncodeEverythingElse) {
    // Letters and digits stay, and every other byte becomes _ plus two lowercase hex digits: '-'
    // as _2d, '_' as _5f and ñ as its two UTF-8 bytes. Encoding _ too keeps different ids from
    // sharing a label.
    const std::pair<const char*, const char*> casos[] = {
        {"abc123x", "terminal-abc123x"},
        {"abc-123_x", "terminal-abc_2d123_5fx"},
        {"abc_2d123_5fx", "terminal-abc_5f2d123_5f5fx"},
        {"", "terminal-"},
        {"--", "terminal-_2d_2d"},
        {"ñ", "terminal-_c3_b1"},
    };
    for (auto [id, etiqueta] : casos) EXPECT_EQ(etiqueta_terminal(id), etiqueta) << id;
    // Identifiers that differ only in punctuation get windows of their own.
    EXPECT_NE(etiqueta_terminal("a-b"), etiqueta_terminal("a.b"));
    EXPECT_NE(etiqueta_terminal("a-b"), etiqueta_terminal("ab"));
}

TEST(TerminalVentana, ScriptLiteralsCannotCloseTheScriptOrLoseQuotes) {
    EXPECT_EQ(json_para_script("</script><script>alert(1)</script>"),
              R"("\u003C/script>\u003Cscript>alert(1)\u003C/script>")");
    EXPECT_EQ(json_para_script(R"(a "b" \ c)"), R"("a \"b\" \\ c")");
    EXPECT_EQ(json_para_script("\xff"), "\"\xEF\xBF\xBD\"");
    EXPECT_EQ(guion_terminal("e1", "Mi <srv>"),
              R"(window.__ZOVA_TERMINAL__ = { env: "e1", nombre: "Mi \u003Csrv>" };)");
}

TEST(TerminalVentana, OpeningTwiceBringsTheSameWindowBack) {
    Entorno e;
    auto r1 = invocar("abrir_terminal", args("abc-123_x", "web"), e.s);
    auto r2 = invocar("abrir_terminal", args("abc-123_x", "otro"), e.s);
    auto r3 = invocar("abrir_terminal", args("abc123x", "web"), e.s);
    ASSERT_TRUE(r1);
    ASSERT_TRUE(r2);
    ASSERT_TRUE(r3);
    EXPECT_TRUE(r1->is_null());
    // Three opens give two windows: the second open brings the first window back once and keeps
    // its first title and script.
    ASSERT_EQ(e.terminales.ventanas.size(), 2u);
    EXPECT_EQ(e.terminales.ventanas[0].first, "terminal-abc_2d123_5fx");
    EXPECT_EQ(e.terminales.ventanas[0].second.titulo, "Terminal · web");
    EXPECT_EQ(e.terminales.ventanas[0].second.traidas, 1);
    EXPECT_EQ(e.terminales.ventanas[0].second.guion,
              R"(window.__ZOVA_TERMINAL__ = { env: "abc-123_x", nombre: "web" };)");
}

TEST(TerminalVentana, FailuresAndMissingArgumentsAreValues) {
    Entorno e;
    e.terminales.error = "no se pudo crear la ventana";
    auto r = invocar("abrir_terminal", args("e", "t"), e.s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no se pudo crear la ventana");
    // A missing titulo, a non-string envId and a desktop with no terminal host each fail as
    // values.
    EXPECT_FALSE(invocar("abrir_terminal", Json{{"envId", "e"}}, e.s));
    EXPECT_FALSE(invocar("abrir_terminal", Json{{"envId", 3}, {"titulo", "t"}}, e.s));
    Entorno sin;
    sin.s.escritorio.terminales = nullptr;
    EXPECT_FALSE(invocar("abrir_terminal", args("e", "t"), sin.s));
}

TEST(TerminalVentana, OnlyTheTerminalPageMayApplyInlineStyles) {
    // Only the exact path /terminal.html gets inline styles; neighbouring and nested paths get
    // config::kPoliticaContenido unchanged.
    const std::string terminal = politica_de_documento("/terminal.html");
    EXPECT_NE(terminal.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("script-src 'self';"), std::string::npos) << terminal;
    for (const char* ruta :
         {"/index.html", "/", "/src/ui/servidores/terminal.js", "/terminal.html/x", "/x/terminal.html"})
        EXPECT_EQ(politica_de_documento(ruta), config::kPoliticaContenido) << ruta;
}
