/*
 * Tests for the cache_set and cache_get commands, which keep named text entries as files under the
 * runtime folder in the test home. Every call goes through invocar with one Servicios built from
 * in-memory clipboard, emitter and state, and the texto helper turns each answer into comparable
 * text. The cases cover name rules, file and folder modes, the size limit, unreadable entries and
 * which names notify the views.
 */
#include <sys/stat.h>

#include "comun/base.hpp"
#include "despachador.hpp"
#include "hogar_temporal.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class Cache : public prueba::HogarTemporal {
protected:
    plataforma::PortapapelesMemoria portapapeles;
    plataforma::EmisorMemoria emisor;
    AppState estado;
    Servicios s{portapapeles, emisor, estado};

    // Gives the JSON text of a success, or "ERR " followed by the error, so that successes and
    // failures compare as plain strings.
    std::string texto(std::string_view cmd, const Json& args) {
        auto r = invocar(cmd, args, s);
        return r ? json_texto(*r) : "ERR " + r.error();
    }
    static mode_t modo(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // The mask keeps the permission bits, including setuid, setgid and sticky, and drops the
        // file-type bits, so 0600 and 0700 can be compared directly.
        return st.st_mode & 07777;
    }
};

TEST_F(Cache, StoringAGatewayAddressRebuildsTheViewsAllowListOnlyWhenStored) {
    plataforma::VistasMemoria vistas;
    s.escritorio.vistas = &vistas;
    // Only the two exact gateway names notify the views, once each. "Base_url" is still stored but
    // notifies nothing, so the match is case-sensitive. "base url" fails the name check outright.
    const std::pair<const char*, int> casos[] = {
        {"base_url", 1}, {"base_url_pendiente", 1}, {"tema", 0}, {"Base_url", 0}, {"base url", 0}};
    for (auto [nombre, avisos] : casos) {
        vistas.avisos = 0;
        auto r = invocar("cache_set", {{"nombre", nombre}, {"contenido", "https://gw.example"}}, s);
        EXPECT_EQ(r.ok(), std::string_view(nombre) != "base url") << nombre;
        EXPECT_EQ(vistas.avisos, avisos) << nombre;
    }
    // Content that is not a string is refused before anything is stored, so no notice reaches the
    // views.
    vistas.avisos = 0;
    EXPECT_FALSE(invocar("cache_set", {{"nombre", "base_url"}, {"contenido", 3}}, s));
    EXPECT_EQ(vistas.avisos, 0);
}

TEST_F(Cache, SetThenGetRoundTripsInAPrivateFile) {
    EXPECT_EQ(texto("cache_set", {{"nombre", "base_url"}, {"contenido", "https://x.example/é"}}), "null");
    EXPECT_EQ(texto("cache_get", {{"nombre", "base_url"}}), R"("https://x.example/é")");
    const fs::path archivo = home() / ".zova-runtime/cache/base_url.json";
    // The file holds the raw text, not a JSON-encoded string, even though cache_get answers it as
    // JSON.
    EXPECT_EQ(leer(archivo), "https://x.example/é");
    EXPECT_EQ(modo(archivo), 0600u);
    EXPECT_EQ(modo(home() / ".zova-runtime/cache"), 0700u);
    EXPECT_EQ(modo(home() / ".zova-runtime"), 0700u);

    // An empty entry reads back as "", while a name never stored reads back as null, so the two
    // stay apart.
    EXPECT_EQ(texto("cache_set", {{"nombre", "vacio"}, {"contenido", ""}}), "null");
    EXPECT_EQ(texto("cache_get", {{"nombre", "vacio"}}), R"("")");
    EXPECT_EQ(texto("cache_get", {{"nombre", "nunca"}}), "null");
}

TEST_F(Cache, ExistingRuntimeFolderAndLooseEntryModes) {
    // Folders and a file that already exist with looser modes (0755 and 0644) must be tightened by
    // the next cache_set, not left alone.
    fs::create_directories(home() / ".zova-runtime/cache");
    ::chmod((home() / ".zova-runtime").c_str(), 0755);
    escribir(home() / ".zova-runtime/cache/tema.json", "claro");
    ::chmod((home() / ".zova-runtime/cache/tema.json").c_str(), 0644);
    EXPECT_EQ(texto("cache_set", {{"nombre", "tema"}, {"contenido", "oscuro"}}), "null");
    // The daemon that shares it runs as the same person; nobody else may look in.
    EXPECT_EQ(modo(home() / ".zova-runtime"), 0700u);
    EXPECT_EQ(modo(home() / ".zova-runtime/cache/tema.json"), 0600u);
    EXPECT_EQ(texto("cache_get", {{"nombre", "tema"}}), R"("oscuro")");
}

TEST_F(Cache, NamesAreCheckedAndNothingOutsideTheFolderIsReached) {
    // Forty characters is the longest name accepted; the loop below shows that forty-one is
    // refused.
    const std::string cuarenta(40, 'a');
    EXPECT_EQ(texto("cache_set", {{"nombre", cuarenta}, {"contenido", "x"}}), "null");
    EXPECT_EQ(texto("cache_get", {{"nombre", cuarenta}}), R"("x")");
    escribir(home() / ".zova-runtime/fuera.json", "secreto");
    // Empty names, dots, slashes, non-ASCII letters and spaces are all refused. cache_get answers
    // null for them rather than an error, and the sibling file outside the cache folder is left
    // untouched.
    for (std::string malo : {cuarenta + "a", std::string(""), std::string("a.b"), std::string("../fuera"),
                             std::string("a/b"), std::string("año"), std::string("a b")}) {
        EXPECT_EQ(texto("cache_set", {{"nombre", malo}, {"contenido", "x"}}), "ERR nombre de caché no válido") << malo;
        EXPECT_EQ(texto("cache_get", {{"nombre", malo}}), "null") << malo;
    }
    EXPECT_EQ(leer(home() / ".zova-runtime/fuera.json"), "secreto");
}

TEST_F(Cache, SizeLimitIsCheckedBeforeTheName) {
    // The limit is 524288 bytes (512 KiB), inclusive: that length is stored and one byte more is
    // refused.
    EXPECT_EQ(texto("cache_set", {{"nombre", "justo"}, {"contenido", std::string(524'288, 'x')}}), "null");
    EXPECT_EQ(texto("cache_set", {{"nombre", "justo"}, {"contenido", std::string(524'289, 'x')}}),
              "ERR caché demasiado grande");
    // With both an oversized value and a bad name, the size error wins, which shows the size is
    // checked first.
    EXPECT_EQ(texto("cache_set", {{"nombre", "no.valido"}, {"contenido", std::string(524'289, 'x')}}),
              "ERR caché demasiado grande");
    EXPECT_EQ(leer(home() / ".zova-runtime/cache/justo.json").size(), 524'288u);
}

TEST_F(Cache, UnreadableEntriesAnswerNull) {
    // A file of bytes that cannot be returned as text, and a folder with an entry's name, both
    // read as null instead of failing.
    escribir(home() / ".zova-runtime/cache/binario.json", "\xFF\xFE");
    fs::create_directories(home() / ".zova-runtime/cache/carpeta.json");
    EXPECT_EQ(texto("cache_get", {{"nombre", "binario"}}), "null");
    EXPECT_EQ(texto("cache_get", {{"nombre", "carpeta"}}), "null");
    // A missing contenido is reported in the argument error format that the dispatcher uses for
    // every command.
    EXPECT_EQ(texto("cache_set", {{"nombre", "x"}}),
              "ERR invalid args `contenido` for command `cache_set`: command cache_set missing required key contenido");
}

}  // namespace
