/*
 * Exercises the path guard guardia_ruta together with the text helpers it is built from,
 * expandir_home, normalizar_ruta, tiene_padre and bajo_raiz, and also exclusiones_en. Each case
 * runs in a temporary home. With no policy installed, the allowed roots are Documents, Desktop and
 * Downloads under that home. An installed policy replaces them with its allow list and adds deny
 * entries, which are folders or file-name patterns with '*'. Expected refusals are rebuilt word
 * for word by small helpers, so any change to the guard's wording must be made in both places.
 */
#include <unistd.h>

#include "comun/politica.hpp"
#include "hogar_temporal.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

// The refusal for a path under no root. `lista` is the roots joined by ", " in the order the guard
// reports them.
std::string fuera(const std::string& e, const std::string& lista) {
    return "«" + e + "» está fuera de las carpetas que tu organización autorizó (" + lista +
           "). Si esa carpeta debería estar permitida, hay que añadirla a la política del equipo.";
}
// The refusal for a deny-list match, given for a folder and for a name pattern alike.
std::string excluida(const std::string& e) {
    return "«" + e + "» está expresamente excluida por la política de tu organización";
}
// The refusal for a path with a ".." component, checked before the roots.
std::string padre(const std::string& e) { return "«" + e + "» sale de la carpeta autorizada (contiene «..»)"; }

class Guardia : public prueba::HogarTemporal {
protected:
    std::string H() const { return home().string(); }
    // The default roots, in the order the refusal lists them.
    std::string por_defecto() const { return H() + "/Documents, " + H() + "/Desktop, " + H() + "/Downloads"; }
    // The scopes of this case's application; none installed until the case installs them.
    PoliticaRutas politica;
    // The guard's answer, or its refusal prefixed with "ERR " so a table can hold both.
    std::string juzgar(std::string_view ruta) const {
        // On success the answer is the expanded path, written as given and not resolved.
        auto r = guardia_ruta(politica, ruta);
        return r ? *r : "ERR " + r.error();
    }
};

// A trailing slash is dropped, but inner "//" and "/./" are kept as written. Roots match whole
// components, so Documents2 and Documentos are outside. "/./Documents" is not under the root
// textually. Relative and empty paths are refused. ".." is caught with backslashes too, while
// "...", "a..b" and "..c" are not parent components.
TEST_F(Guardia, DefaultRootsWithoutPolicy) {
    const std::string h = H();
    struct Caso {
        std::string ruta, esperado;
    } casos[] = {
        {"~/Documents/informe.docx", h + "/Documents/informe.docx"},
        {"~/Documents", h + "/Documents"},
        {"~/Documents/", h + "/Documents"},
        {"~/Downloads//a", h + "/Downloads//a"},
        {h + "/Documents/./x", h + "/Documents/./x"},
        {"~/Library/x", "ERR " + fuera(h + "/Library/x", por_defecto())},
        {"~", "ERR " + fuera(h, por_defecto())},
        {"~/Documentos/x", "ERR " + fuera(h + "/Documentos/x", por_defecto())},
        {h + "/Documents2/x", "ERR " + fuera(h + "/Documents2/x", por_defecto())},
        {h + "/./Documents/x", "ERR " + fuera(h + "/./Documents/x", por_defecto())},
        {"Documents/x", "ERR " + fuera("Documents/x", por_defecto())},
        {"", "ERR " + fuera("", por_defecto())},
        {"~/Documents/../.ssh/id_rsa", "ERR " + padre(h + "/Documents/../.ssh/id_rsa")},
        {"~/Documents\\..\\.ssh", "ERR " + padre(h + "/Documents\\..\\.ssh")},
        {"~/Documents/.../a..b/..c", h + "/Documents/.../a..b/..c"},
    };
    for (const auto& c : casos) EXPECT_EQ(juzgar(c.ruta), c.esperado) << c.ruta;
}

TEST_F(Guardia, InstalledPolicyExcludesRootsAndFileNamePatterns) {
    const std::string h = H();
    politica.instalar({{h + "/Proyectos"}, {h + "/Proyectos/privado", "/x/y/*.key", h + "/*/secreto"}});
    struct Caso {
        std::string ruta, esperado;
    } casos[] = {
        {h + "/Proyectos/privado/a.txt", "ERR " + excluida(h + "/Proyectos/privado/a.txt")},
        {h + "/Proyectos/privado", "ERR " + excluida(h + "/Proyectos/privado")},
        {h + "/Proyectos/b.key", "ERR " + excluida(h + "/Proyectos/b.key")},
        {h + "/Documents/c.key", "ERR " + excluida(h + "/Documents/c.key")},
        {h + "/Proyectos/privadoX/a.txt", h + "/Proyectos/privadoX/a.txt"},
        {h + "/Proyectos/a/secreto", h + "/Proyectos/a/secreto"},
        {h + "/Proyectos/.key.bak", h + "/Proyectos/.key.bak"},
        {h + "/Documents/a.txt", "ERR " + fuera(h + "/Documents/a.txt", h + "/Proyectos")},
    };
    for (const auto& c : casos) EXPECT_EQ(juzgar(c.ruta), c.esperado) << c.ruta;

    // Another application's state, with no policy of its own, still judges by the default roots.
    const PoliticaRutas otra;
    // A PoliticaRutas on which nothing was installed falls back to the default roots.
    EXPECT_EQ(guardia_ruta(otra, h + "/Documents/a.txt").valor(), h + "/Documents/a.txt");
}

TEST_F(Guardia, ANulBytePassesNoExclusion) {
    const std::string h = H();
    politica.instalar({{h + "/Proyectos"}, {h + "/Proyectos/privado", "*.key"}});
    using namespace std::string_literals;
    const std::string nul = "file name contained an unexpected NUL byte";
    struct Caso {
        std::string ruta, esperado;
    } casos[] = {
        // What the system would reach is the excluded a.key and the excluded folder.
        {h + "/Proyectos/a.key\0.txt"s, "ERR " + nul},
        {h + "/Proyectos/privado\0x/a"s, "ERR " + nul},
        {h + "/Proyectos/b.txt\0"s, "ERR " + nul},
        // The textual refusals keep their place before it.
        {h + "/Proyectos/privado/a\0"s, "ERR " + excluida(h + "/Proyectos/privado/a\0"s)},
        {h + "/Otro/a\0"s, "ERR " + fuera(h + "/Otro/a\0"s, h + "/Proyectos")},
    };
    for (const auto& c : casos) EXPECT_EQ(juzgar(c.ruta), c.esperado) << c.ruta;
}

// Only the first star is a wildcard. "a*b*c" means the prefix "a" and the literal suffix "b*c". So
// "a-b*c" and "ab*c" match, but "a-bxc" does not.
TEST_F(Guardia, PatternWithSeveralStarsComparesTheRestLiterally) {
    politica.instalar({{H() + "/P"}, {"a*b*c"}});
    EXPECT_EQ(juzgar(H() + "/P/a-b*c"), "ERR " + excluida(H() + "/P/a-b*c"));
    EXPECT_EQ(juzgar(H() + "/P/a-bxc"), H() + "/P/a-bxc");
    EXPECT_EQ(juzgar(H() + "/P/ab*c"), "ERR " + excluida(H() + "/P/ab*c"));
}

TEST_F(Guardia, TextHelpers) {
    const std::string h = H();
    // expandir_home expands only "~" alone or a leading "~/". "~user", "~~" and a tilde further in
    // are left as they are.
    EXPECT_EQ(expandir_home("~"), h);
    EXPECT_EQ(expandir_home("~/a/b"), h + "/a/b");
    for (const char* igual : {"~user/x", "~~", "a/~/b", "/abs"}) EXPECT_EQ(expandir_home(igual), igual);
    // normalizar_ruta turns backslashes into slashes and drops trailing slashes ("/" becomes
    // empty), but keeps "." and "//" inside.
    EXPECT_EQ(normalizar_ruta("/"), "");
    EXPECT_EQ(normalizar_ruta("a//"), "a");
    EXPECT_EQ(normalizar_ruta("a\\b\\"), "a/b");
    EXPECT_EQ(normalizar_ruta("/A/./b//c"), "/A/./b//c");
    EXPECT_TRUE(tiene_padre("a/../b"));
    EXPECT_TRUE(tiene_padre(".."));
    EXPECT_FALSE(tiene_padre("a/.../..a/a.."));
    // bajo_raiz compares whole components, and an empty root contains nothing.
    EXPECT_TRUE(bajo_raiz("/a/b", "/a"));
    EXPECT_TRUE(bajo_raiz("/a", "/a"));
    EXPECT_FALSE(bajo_raiz("/ab", "/a"));
    EXPECT_FALSE(bajo_raiz("/a", ""));
    EXPECT_FALSE(bajo_raiz("/Users/ana/Documentos", "/Users/ana/Doc"));

    ::setenv("HOME", (h + "///").c_str(), 1);
    // Trailing slashes on HOME are trimmed before "/x" is joined, giving a single slash.
    EXPECT_EQ(expandir_home("~/x"), h + "/x");
}

TEST_F(Guardia, UnsetHomeJudgesAgainstTheWorkingFolder) {
    ::unsetenv("HOME");
    // With HOME unset, "~" expands to ".", so the roots become ./Documents, ./Desktop and
    // ./Downloads.
    EXPECT_EQ(juzgar("~/x"), "ERR " + fuera("./x", "./Documents, ./Desktop, ./Downloads"));
    char antes[4096];
    ASSERT_NE(::getcwd(antes, sizeof antes), nullptr);
    ASSERT_EQ(::chdir(home().c_str()), 0);
    // Run from inside the temporary home, the path is accepted, and the answer keeps the "./" form
    // rather than an absolute path.
    EXPECT_EQ(juzgar("~/Documents/a"), "./Documents/a");
    // Returns to the earlier folder so later cases don't run inside this case's home.
    ASSERT_EQ(::chdir(antes), 0);
}

TEST_F(Guardia, HomeEndingInASlashKeepsItsDefaultRoots) {
    const std::string h = H();
    struct Caso {
        std::string home, base;  // base: the home as "~" expands
    } casos[] = {{h + "/", h}, {h + "//", h}, {"/", ""}};
    for (const auto& c : casos) {
        ::setenv("HOME", c.home.c_str(), 1);
        const std::string lista = c.base + "/Documents, " + c.base + "/Desktop, " + c.base + "/Downloads";
        EXPECT_EQ(juzgar("~/Documents/a.txt"), c.base + "/Documents/a.txt") << c.home;
        EXPECT_EQ(juzgar("~/Downloads"), c.base + "/Downloads") << c.home;
        EXPECT_EQ(juzgar("~/Library/x"), "ERR " + fuera(c.base + "/Library/x", lista)) << c.home;
    }
}

TEST_F(Guardia, LinkOutOfTheScopeIsRefused) {
    const std::string h = H();
    fs::create_directories(docs());
    fs::create_directories(home() / ".ssh");
    escribir(home() / ".ssh/id_rsa", "secreto");
    // This and the next three links are an absolute link to .ssh, a relative link through
    // "../.ssh", a dangling link and a link to itself. Each one leads outside the roots or
    // nowhere.
    fs::create_symlink(home() / ".ssh", docs() / "llaves");
    fs::create_symlink("../.ssh/id_rsa", docs() / "id");
    fs::create_symlink(home() / ".ssh/nuevo", docs() / "colgante");
    fs::create_symlink(docs() / "bucle", docs() / "bucle");
    for (const char* r : {"~/Documents/llaves", "~/Documents/llaves/id_rsa", "~/Documents/llaves/nada/x",
                          "~/Documents/id", "~/Documents/colgante", "~/Documents/bucle/x"}) {
        // substr(1) drops the "~", so the message shows the home-joined path as written, not the
        // link's target.
        std::string e = h + std::string(r).substr(1);
        EXPECT_EQ(juzgar(r), "ERR " + fuera(e, por_defecto())) << r;
    }
}

TEST_F(Guardia, LinksThatStayInsideAreJudgedByTheirTarget) {
    const std::string h = H();
    fs::create_directories(docs() / "sub");
    fs::create_directories(home() / "Desktop");
    fs::create_symlink(home() / "Desktop", docs() / "escritorio");
    fs::create_symlink("sub", docs() / "rel");
    // The targets stay under the roots, so both are allowed, and the answer keeps the path through
    // the link.
    EXPECT_EQ(juzgar("~/Documents/escritorio/a.txt"), h + "/Documents/escritorio/a.txt");
    EXPECT_EQ(juzgar("~/Documents/rel/a.txt"), h + "/Documents/rel/a.txt");

    // Under a policy, a link must not reach an excluded folder or name either.
    politica.instalar({{h + "/Documents"}, {h + "/Documents/sub", "*.key"}});
    // rel leads into sub, which is denied, so the target decides. The message still names the path
    // as written.
    EXPECT_EQ(juzgar("~/Documents/rel/a.txt"), "ERR " + excluida(h + "/Documents/rel/a.txt"));
    fs::create_directories(docs() / "otro");
    escribir(docs() / "otro/x.key", "k");
    // The link's own name does not match *.key, but its target x.key does, and that is enough to
    // refuse it.
    fs::create_symlink(docs() / "otro/x.key", docs() / "otro/inocente.txt");
    EXPECT_EQ(juzgar("~/Documents/otro/inocente.txt"), "ERR " + excluida(h + "/Documents/otro/inocente.txt"));
}

TEST_F(Guardia, LinkedHomeAndLinkedRootKeepWorking) {
    fs::create_directories(home() / "real/Documents");
    fs::create_symlink(home() / "real", home() / "alias");
    const std::string alias = (home() / "alias").string();
    ::setenv("HOME", alias.c_str(), 1);
    // When HOME itself is a link, answers keep the alias form rather than the real folder.
    EXPECT_EQ(juzgar("~/Documents/a.txt"), alias + "/Documents/a.txt");
    EXPECT_EQ(juzgar("~/Documents"), alias + "/Documents");

    ::setenv("HOME", H().c_str(), 1);
    fs::create_directories(home() / "datos/docs");
    // The Documents root is itself a link to datos/docs, and paths through it are still accepted.
    fs::create_symlink(home() / "datos/docs", docs());
    EXPECT_EQ(juzgar("~/Documents/b.txt"), H() + "/Documents/b.txt");
    // The folder the root's link points to is not itself a root.
    EXPECT_EQ(juzgar(H() + "/datos/docs/b.txt"), "ERR " + fuera(H() + "/datos/docs/b.txt", por_defecto()));
}

TEST_F(Guardia, WhatTheDenyListExcludesInsideAFolderAsWrittenAndThroughLinks) {
    const std::string h = H();
    const fs::path repo = docs() / "repo";
    fs::create_directories(repo / "privado");
    fs::create_directories(repo / "dentro");
    fs::create_directories(home() / "fuera");
    fs::create_directory_symlink(repo / "dentro", home() / "atajo");
    fs::create_directory_symlink(home() / "fuera", repo / "hacia_fuera");
    // With no policy installed, nothing is excluded.
    EXPECT_TRUE(exclusiones_en(politica, repo.string()).vacia()) << "no policy, nothing excluded";

    politica.instalar({{h + "/Documents"},
                       {repo.string() + "/privado", h + "/atajo", h + "/fuera", repo.string(), h + "/Documents/otro",
                        "/x/y/*.pem", "cla*ve*.txt", h + "/*/secreto"}});
    // The trailing slash on the folder is accepted.
    auto e = exclusiones_en(politica, repo.string() + "/");
    // Folders below it, relative to it: as written, and the real folder a link in the list leads to.
    // The folder itself, folders elsewhere and a link out of it are not below it.
    EXPECT_EQ(e.carpetas, (std::vector<std::string>{"privado", "dentro"}));
    EXPECT_EQ(e.nombres, (std::vector<std::pair<std::string, std::string>>{{"", ".pem"}, {"cla", "ve*.txt"}}));
    EXPECT_FALSE(e.vacia());
}

TEST_F(Guardia, InstalledPolicyCanBeReadBack) {
    // instalada is empty until instalar is called, then returns the allow and deny lists as given.
    EXPECT_FALSE(politica.instalada().has_value());
    politica.instalar({{"/a"}, {"/a/b"}});
    auto p = politica.instalada();
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->allow, std::vector<std::string>{"/a"});
    EXPECT_EQ(p->deny, std::vector<std::string>{"/a/b"});
}

}  // namespace
