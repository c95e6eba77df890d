/*
 * Runs the built command-line driver, whose path comes from the ZOVA_INVOCAR macro, through a
 * shell with HOME set to the fixture's temporary directory, and checks its exit code and standard
 * output. One test passes a command name and JSON arguments on the command line. The other feeds
 * JSON lines on stdin and expects one answer line per non-empty request, in order.
 */
#include <sys/wait.h>

#include <cstdio>

#include "comun/json.hpp"
#include "hogar_temporal.hpp"
#include "orden.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class Invocar : public prueba::HogarTemporal {
protected:
    struct Salida {
        int codigo;
        std::string texto;
    };
    // Runs the built driver with HOME at the test's folder; `entrada`, when given, is its stdin.
    Salida correr(const std::string& argumentos, const std::optional<std::string>& entrada = std::nullopt) {
        // ZOVA_INVOCAR is a string literal joined at compile time. argumentos goes in unquoted, so
        // callers must quote their own JSON. Stderr is dropped, so texto is stdout only.
        std::string orden = "HOME='" + home().string() + "' '" ZOVA_INVOCAR "' " + argumentos + " 2>/dev/null";
        if (entrada) {
            escribir(home() / "entrada.jsonl", *entrada);
            orden += " < '" + (home() / "entrada.jsonl").string() + "'";
        }
        auto s = prueba::correr_orden(orden);
        EXPECT_NE(s.codigo, -1) << orden;
        return {s.codigo, s.texto};
    }
};

TEST_F(Invocar, OneCallFromTheCommandLine) {
    fs::create_directories(docs());
    const std::string h = home().string();
    // «hola é» is 7 bytes: five ASCII characters plus two for é in UTF-8, hence "bytes":7.
    auto w = correr(R"(fs_write '{"path":"~/Documents/a.txt","content":"hola é"}')");
    EXPECT_EQ(w.codigo, 0);
    EXPECT_EQ(w.texto, R"({"bytes":7,"path":")" + h +
                           R"(/Documents/a.txt","respaldo":null})"
                           "\n");
    EXPECT_EQ(leer(docs() / "a.txt"), "hola é");

    // maxBytes 4 cuts the text to "hola" and sets truncated, while bytes still reports the whole
    // file's 7.
    auto r = correr(R"(fs_read '{"path":"~/Documents/a.txt","maxBytes":4}')");
    EXPECT_EQ(r.codigo, 0);
    EXPECT_EQ(r.texto, R"({"b64":null,"bytes":7,"text":"hola","truncated":true})"
                       "\n");

    auto f = correr(R"(fs_read '{"path":"~/.ssh/id_rsa"}')");
    EXPECT_EQ(f.codigo, 1);
    EXPECT_EQ(f.texto,
              json_texto(Json("«" + h + "/.ssh/id_rsa» está fuera de las carpetas que tu organización autorizó (" + h +
                              "/Documents, " + h + "/Desktop, " + h +
                              "/Downloads). Si esa carpeta debería "
                              "estar permitida, hay que añadirla a la política del equipo.")) +
                  "\n");
    EXPECT_EQ(correr("daemon_status").codigo, 0);
}

TEST_F(Invocar, JsonLinesOnStdinAnswerOneLineEach) {
    auto s =
        correr("", std::string(R"({"cmd":"cache_set","args":{"nombre":"tema","contenido":"oscuro"}})") + "\n" +
                       R"({"cmd":"cache_get","args":{"nombre":"tema"}})" + "\n" + "\n" +
                       R"({"cmd":"cache_set","args":{"nombre":"a.b","contenido":""}})" + "\n" +
                       R"({"cmd":"Cache_get","args":{}})" + "\n" + R"({"cmd":"clipboard_write","args":{"text":"x"}})" +
                       "\n" + R"({"cmd":"clipboard_read"})" + "\n");
    EXPECT_EQ(s.codigo, 0);
    // The blank line gets no answer, "a.b" is refused as a cache name, and command names are
    // case-sensitive, so six requests give six lines.
    EXPECT_EQ(s.texto, std::string(R"({"ok":null})") + "\n" + R"({"ok":"oscuro"})" + "\n" +
                           R"({"err":"nombre de caché no válido"})" + "\n" +
                           R"({"err":"Command Cache_get not found"})" + "\n" + R"({"ok":null})" + "\n" +
                           R"({"ok":"x"})" + "\n");
    EXPECT_EQ(leer(home() / ".zova-runtime/cache/tema.json"), "oscuro");
}

}  // namespace
