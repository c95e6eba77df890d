/*
 * Checks that the file and runtime commands keep every path inside the policy's allowed folders
 * and keep the runtime's own folders private. Commands are called in-process through invocar with
 * the fixture's state s. Each test builds a hostile situation under a temporary home: symlinks,
 * FIFOs, Unix sockets, wide permissions, stale temporaries, or a thread renaming entries. It then
 * checks both the reply text and what is left on disk. Policies are installed on estado.politica
 * before the commands run. openat2 use is switched off in the race test and switched back on in
 * TearDown.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

#include "automatizacion/puente.hpp"
#include "comun/base.hpp"
#include "rag/llave.hpp"
#include "despachador.hpp"
#include "hogar_temporal.hpp"
#include "lib/arranque.hpp"
#include "ooxml/template.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class SeguridadRutas : public prueba::HogarConComandos {
protected:
    // openat2 is switched back on after every test, since the race test turns it off and a failed
    // assertion there could leave it off for the tests that follow.
    void TearDown() override {
        usar_openat2_para_pruebas(true);
        HogarConComandos::TearDown();
    }

    // A success becomes its compact JSON text and a failure becomes "ERR " plus the message, so
    // one string comparison covers both outcomes.
    std::string texto(std::string_view cmd, const Json& args) {
        auto r = invocar(cmd, args, s);
        return r ? json_texto(*r) : "ERR " + r.error();
    }
    // An absolute path string below docs(); policy entries and command arguments are all given as
    // full paths.
    std::string D(std::string_view rel) const { return (docs() / rel).string(); }
    // The expected refusal for a path matched by an exclusion. e is the path exactly as the
    // command received it, not resolved: for example, alias/sub is reported as alias/sub.
    static std::string excluida(const std::string& e) {
        return "«" + e + "» está expresamente excluida por la política de tu organización";
    }
    // The refusal for FIFOs, sockets and other targets that are neither regular files nor folders.
    static std::string no_es_archivo(const std::string& e) {
        return "«" + e + "» no es un archivo normal ni una carpeta";
    }
    // Names in a folder, sorted; empty when it does not exist.
    static std::set<std::string> nombres(const fs::path& carpeta) {
        std::set<std::string> out;
        std::error_code ec;
        // Errors end the loop instead of throwing, so a missing folder yields an empty set.
        for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
            out.insert(it->path().filename().string());
        return out;
    }
    // Binds a Unix socket at p so that a socket file exists there. fd is passed back by reference
    // because gtest's ASSERT_ macros need a void function. The caller closes it.
    static void enchufe(const fs::path& p, int& fd) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un dir{};
        dir.sun_family = AF_UNIX;
        // snprintf keeps the copied path within sun_path and always terminates it.
        std::snprintf(dir.sun_path, sizeof dir.sun_path, "%s", p.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    }
    // Uses lstat, so a link reports its own type and not its target's.
    static mode_t tipo(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & S_IFMT;
    }
    // Keeps the permission bits, including setuid, setgid and sticky, read through lstat.
    static mode_t modo(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
    // Every name below a folder, recursively and without following links; empty when it is missing.
    static std::set<std::string> arbol(const fs::path& carpeta) {
        std::set<std::string> out;
        std::error_code ec;
        // The recursive iterator does not enter directory links by default, so a link below is
        // listed but not entered. Names are relative to carpeta, for example
        // "prueba/manifest.json".
        for (fs::recursive_directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
            out.insert(fs::relative(it->path(), carpeta).string());
        return out;
    }
};

// sub is a link to real, so the exclusion sub/secreto lands on real/secreto. Any entry through
// which that file is reached may neither be removed nor have something moved over it.
TEST_F(SeguridadRutas, ALinkADenyEntryIsWrittenThroughIsNeitherRemovedNorReplaced) {
    escribir(docs() / "real/secreto", "privado");
    escribir(docs() / "real/otro.txt", "otro");
    escribir(docs() / "nuevo.txt", "nuevo");
    fs::create_directory_symlink(docs() / "real", docs() / "sub");
    // The same folder reached by another name: the link is found by where it really is.
    fs::create_directory_symlink(docs(), docs() / "alias");
    // The first list holds the allowed folders and the second the excluded places.
    estado.politica.instalar({{docs().string()}, {D("sub/secreto")}});
    struct Caso {
        const char* cmd;
        Json args;
        std::string esperado;
    } casos[] = {
        {"fs_remove", {{"path", D("sub")}}, "ERR " + excluida(D("sub"))},
        {"fs_remove", {{"path", D("alias/sub")}}, "ERR " + excluida(D("alias/sub"))},
        {"fs_move", {{"path", D("nuevo.txt")}, {"to", D("sub")}}, "ERR " + excluida(D("sub"))},
        {"fs_move", {{"path", D("nuevo.txt")}, {"to", D("alias/sub")}}, "ERR " + excluida(D("alias/sub"))},
        {"fs_move", {{"path", D("sub")}, {"to", D("sub2")}}, "ERR " + excluida(D("sub"))},
        // Entries the excluded place is not reached through stay the person's to remove.
        {"fs_remove", {{"path", D("sub/otro.txt")}}, "null"},
        {"fs_move", {{"path", D("nuevo.txt")}, {"to", D("real/nuevo.txt")}}, "null"},
    };
    // Removing or replacing sub, or alias/sub (the same entry by another route), or renaming sub,
    // would change where the excluded path leads, so all of these are refused. Removing otro.txt,
    // or moving into real beside secreto, leaves that path intact and is allowed.
    for (const auto& c : casos) EXPECT_EQ(texto(c.cmd, c.args), c.esperado) << c.cmd << " " << c.args.dump();
    EXPECT_TRUE(fs::is_symlink(docs() / "sub"));
    // The link is still in place, and the excluded file is still refused by its real name and
    // unchanged.
    EXPECT_EQ(texto("fs_read", {{"path", D("real/secreto")}}), "ERR " + excluida(D("real/secreto")));
    EXPECT_EQ(leer(docs() / "real/secreto"), "privado");
}

// A link planted where the runtime keeps a folder of its own must lead nothing there: no copy,
// program, picture or narration lands outside, and nothing outside is listed, started or removed.
TEST_F(SeguridadRutas, ALinkPlantedForARuntimeFolderIsNeverFollowed) {
    // The rag store is unlocked first, so the rag case gets as far as its own folder.
    ASSERT_TRUE(invocar("rag_desbloquear", {{"llaveB64", base64_codificar(std::string(32, 'k'))}}, s));
    struct Caso {
        const char* carpeta;
        std::function<bool()> escribir;
    } casos[] = {
        {"mcp",
         [&] {
             return bool(invocar("mcp_install_begin", {{"key", "prueba"}}, s));
         }},
        {"rag",
         [&] {
             return bool(invocar("rag_guardar_archivo",
                                 {{"servidor", "https://gw.example"},
                                  {"espacio", "espacio-1"},
                                  {"archivo", "doc-1"},
                                  {"contenidoB64", "aG9sYQ=="},
                                  {"pdf", false}},
                                 s));
         }},
        {"iconos", [&] { return bool(guardar_icono_bandeja("zova-tray", "png")); }},
        {"narraciones",
         [&] {
             return bool(invocar("audio_guardar", {{"clave", "a"}, {"b64", "AQID"}}, s));
         }},
        {"bin", [&] { return bool(escribir_script_puente("office", "script")); }},
        {"nav-udd", [&] { return bool(crear_carpeta_privada(dir_runtime() / "nav-udd" / "receta")); }},
    };
    // For each case, the runtime subfolder is replaced by a link to a fresh folder in the home
    // before the step runs. The step must fail and leave the target empty.
    for (const auto& c : casos) {
        const fs::path fuera = home() / (std::string("fuera-") + c.carpeta);
        fs::create_directories(fuera);
        fs::create_directories(dir_runtime());
        fs::create_directory_symlink(fuera, dir_runtime() / c.carpeta);
        EXPECT_FALSE(c.escribir()) << c.carpeta;
        EXPECT_EQ(arbol(fuera), std::set<std::string>{}) << c.carpeta;
    }

    // What lies outside under a linked folder is neither listed, nor started, nor removed.
    const fs::path fuera = home() / "fuera-mcp";
    // This script would create "arrancado" in the home if it were ever started; the file's absence
    // is checked below.
    escribir(fuera / "prueba/prueba", "#!/bin/sh\ntouch \"" + (home() / "arrancado").string() + "\"\n");
    fs::permissions(fuera / "prueba/prueba", fs::perms::owner_all);
    escribir(fuera / "prueba/manifest.json", R"({"version":"9","sha256":"x"})");
    escribir(home() / "fuera-rag/srv-12345678/esp-12345678/lease.json", "{}");
    // Status lists come back empty because the linked mcp and rag folders are not read.
    EXPECT_EQ(texto("mcp_status", Json::object()), "[]");
    EXPECT_EQ(texto("rag_estado", Json::object()), "[]");
    EXPECT_EQ(texto("mcp_start", {{"key", "prueba"}}), "ERR servidor no instalado");
    EXPECT_EQ(texto("mcp_remove", {{"key", "prueba"}}).substr(0, 4), "ERR ");
    // Removing a space through the linked rag folder answers null, yet the lease file outside is
    // still there afterwards.
    EXPECT_EQ(texto("rag_borrar_espacio", {{"servidor", "srv-12345678"}, {"espacio", "esp-12345678"}}), "null");
    EXPECT_EQ(arbol(fuera), (std::set<std::string>{"prueba", "prueba/prueba", "prueba/manifest.json"}));
    EXPECT_TRUE(fs::exists(home() / "fuera-rag/srv-12345678/esp-12345678/lease.json"));
    EXPECT_FALSE(fs::exists(home() / "arrancado"));

    // One level down: a server's own folder that is a link is not its folder.
    fs::remove(dir_runtime() / "mcp");
    fs::create_directories(dir_runtime() / "mcp");
    fs::create_directory_symlink(fuera / "prueba", dir_runtime() / "mcp/prueba");
    // Now the real mcp folder holds a link named prueba. Status lists the key but no manifest
    // values, start refuses, and remove deletes only the link.
    EXPECT_EQ(texto("mcp_status", Json::object()),
              R"([{"key":"prueba","version":null,"sha256":null,"corriendo":false}])");
    EXPECT_EQ(texto("mcp_start", {{"key", "prueba"}}), "ERR servidor no instalado");
    EXPECT_EQ(texto("mcp_remove", {{"key", "prueba"}}), "null");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_runtime() / "mcp/prueba")));
    EXPECT_EQ(arbol(fuera), (std::set<std::string>{"prueba", "prueba/prueba", "prueba/manifest.json"}));
    EXPECT_FALSE(fs::exists(home() / "arrancado"));
}

// Whatever the umask, and whatever an older version or another program left: the folders of the
// runtime end owner-only and the files it makes there 0600.
TEST_F(SeguridadRutas, RuntimeFoldersFoundWiderAreNarrowedAndItsFilesArePrivate) {
    struct Caso {
        // The case data is the subfolder, the file the step is expected to write, and the step
        // itself.
        const char* carpeta;  // below the runtime folder, made 0777 beforehand ("" for the folder itself)
        std::string archivo;  // what the step writes there
        std::function<bool()> paso;
    } casos[] = {
        {"", "cierre.txt",
         [&] {
             return bool(invocar("cierre_preferencia_set", {{"valor", "salir"}}, s));
         }},
        {"", "interfaz-vista", [&] { return renovar_marcador_interfaz("1.2.3").has_value(); }},
        {"", "key.pem", [&] { return bool(invocar("device_key", Json::object(), s)); }},
        {"narraciones", "a.mp3",
         [&] {
             return bool(invocar("audio_guardar", {{"clave", "a"}, {"b64", "AQID"}}, s));
         }},
        {"cache", "n.json",
         [&] {
             return bool(invocar("cache_set", {{"nombre", "n"}, {"contenido", "c"}}, s));
         }},
        {"iconos", "zova-tray.png", [&] { return bool(guardar_icono_bandeja("zova-tray", "png")); }},
        {"bin", "office" + std::string(kExtensionScript),
         [&] { return bool(escribir_script_puente("office", "script")); }},
        {"mcp/prueba", "manifest.json",
         [&] {
             return invocar("mcp_install_begin", {{"key", "prueba"}}, s) &&
                    invocar("mcp_install_finish",
                            {{"key", "prueba"},
                             {"sha256Esperado", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}},
                            s);
         }},
    };
    // With umask 0, nothing masks the default modes, so private modes must be set by the code
    // itself. The previous umask is restored after the loop.
    const mode_t previa = ::umask(0);
    for (const auto& c : casos) {
        fs::remove_all(dir_runtime());
        const fs::path carpeta = dir_runtime() / c.carpeta;
        fs::create_directories(carpeta);
        // Widens every folder from carpeta up to, but not including, the home to 0777. For
        // mcp/prueba, this means both mcp/prueba and mcp must be narrowed again.
        for (fs::path p = carpeta; p != home(); p = p.parent_path()) fs::permissions(p, fs::perms::all);
        // A file an older version left readable by everyone is rewritten private too.
        escribir(carpeta / c.archivo, "viejo");
        // The leftover file is made 0644, readable by group and others.
        fs::permissions(carpeta / c.archivo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                                 fs::perms::others_read);
        // device_key has to create the key itself, so no leftover file is left for that case.
        if (c.archivo == "key.pem") fs::remove(carpeta / c.archivo);
        EXPECT_TRUE(c.paso()) << c.archivo;
        // Every folder on the way up, and the file the step wrote, must end private.
        for (fs::path p = carpeta; p != home(); p = p.parent_path()) EXPECT_EQ(modo(p), 0700u) << c.archivo << " " << p;
        EXPECT_EQ(modo(carpeta / c.archivo), 0600u) << c.archivo;
    }
    ::umask(previa);
}

TEST_F(SeguridadRutas, ARuntimeFolderOfAnotherAccountIsNotUsed) {
    // chown to another owner needs root, so the test is skipped for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another account";
    const fs::path cache = dir_runtime() / "cache";
    fs::create_directories(cache);
    ASSERT_EQ(::chown(cache.c_str(), 65534, 65534), 0);
    // The write is refused with the EPERM text, the read finds nothing, and the folder stays
    // empty.
    EXPECT_EQ(texto("cache_set", {{"nombre", "n"}, {"contenido", "c"}}), "ERR Operation not permitted (os error 1)");
    EXPECT_EQ(texto("cache_get", {{"nombre", "n"}}), "null");
    EXPECT_EQ(nombres(cache), std::set<std::string>{});
}

// A move is refused when it would carry an excluded place to a name the exclusion list no longer
// matches.
TEST_F(SeguridadRutas, AMoveNeverCarriesAnExcludedPlaceOutOfTheList) {
    const fs::path escritorio = home() / "Desktop";
    fs::create_directories(escritorio);
    fs::create_directories(docs() / "real");
    fs::create_symlink(docs() / "real", docs() / "atajo");
    escribir(docs() / "sub/secreto/s.txt", "privado");
    escribir(docs() / "sub/otro.txt", "otro");
    escribir(docs() / "claves/a.key", "k");
    escribir(docs() / "real/oculto/o.txt", "o");
    // The exclusions are a plain path, a path through the link atajo (which lands in real/oculto),
    // and a *.key pattern.
    estado.politica.instalar(
        {{docs().string(), escritorio.string()}, {D("sub/secreto"), D("atajo/oculto"), docs().string() + "/*.key"}});
    struct Caso {
        std::string de, a, esperado;
    } casos[] = {
        {D("sub"), D("sub2"), "ERR " + excluida(D("sub"))},
        {docs().string(), (escritorio / "Documents").string(), "ERR " + excluida(docs().string())},
        // The excluded place named through a link is found inside the real folder too.
        {D("real"), D("real2"), "ERR " + excluida(D("real"))},
        {D("sub/otro.txt"), D("otro.txt"), "null"},
        // A pattern follows the file wherever it goes, so such a folder may move.
        {D("claves"), D("llaves"), "null"},
    };
    // Moving real is refused because atajo/oculto resolves inside it. The pattern still matches
    // llaves/a.key after claves is renamed, as the last read shows, so that move is allowed.
    for (const auto& c : casos) EXPECT_EQ(texto("fs_move", {{"path", c.de}, {"to", c.a}}), c.esperado) << c.de;
    // The refused move left no sub2 behind.
    EXPECT_EQ(texto("fs_read", {{"path", D("sub2/secreto/s.txt")}}), "ERR No such file or directory (os error 2)");
    EXPECT_EQ(texto("fs_read", {{"path", D("sub/secreto/s.txt")}}), "ERR " + excluida(D("sub/secreto/s.txt")));
    EXPECT_TRUE(fs::exists(docs() / "sub/secreto/s.txt"));
    EXPECT_TRUE(fs::exists(docs() / "real/oculto/o.txt"));
    EXPECT_TRUE(fs::exists(docs() / "llaves/a.key"));
    EXPECT_EQ(texto("fs_read", {{"path", D("llaves/a.key")}}), "ERR " + excluida(D("llaves/a.key")));
}

// Move and remove act on the link itself, like rename and unlink. The link is relative ("a.txt"),
// so it still resolves after the move within the same folder, and its target keeps its content.
TEST_F(SeguridadRutas, RemovingOrMovingALinkTakesTheLinkItself) {
    escribir(docs() / "a.txt", "A");
    fs::create_symlink("a.txt", docs() / "enlace");
    EXPECT_EQ(texto("fs_move", {{"path", D("enlace")}, {"to", D("otro")}}), "null");
    EXPECT_TRUE(fs::is_symlink(docs() / "otro"));
    EXPECT_EQ(texto("fs_remove", {{"path", D("otro")}}), "null");
    EXPECT_FALSE(fs::exists(fs::symlink_status(docs() / "otro")));
    EXPECT_EQ(leer(docs() / "a.txt"), "A");
}

// Another process swaps links inside the allowed folder while commands run; whichever side of a
// swap a command lands on, it must never read, write, move or remove anything outside.
TEST_F(SeguridadRutas, LinksSwappedDuringCommandsNeverLeadOutside) {
    // f and f-alt hold a regular file and a link to id_rsa; c and c-alt hold a real folder and a
    // link to fuera.
    const fs::path ssh = home() / ".ssh", fuera = home() / "fuera";
    escribir(ssh / "id_rsa", "secreto");
    escribir(fuera / "y.txt", "secreto2");
    escribir(docs() / "f", "dentro");
    fs::create_symlink(ssh / "id_rsa", docs() / "f-alt");
    fs::create_directories(docs() / "c");
    escribir(docs() / "c/y.txt", "propio");
    fs::create_symlink(fuera, docs() / "c-alt");

    std::atomic<bool> parar{false};
    // RENAME_EXCHANGE swaps the two names atomically, so each name is sometimes the link and
    // sometimes the real entry. The loop runs until parar is set.
    std::thread intercambio([&] {
        const std::string f = D("f"), fa = D("f-alt"), c = D("c"), ca = D("c-alt");
        while (!parar.load()) {
            ::renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, fa.c_str(), RENAME_EXCHANGE);
            ::renameat2(AT_FDCWD, c.c_str(), AT_FDCWD, ca.c_str(), RENAME_EXCHANGE);
        }
    });
    int lecturas = 0;
    // Each resolution path runs for 1.2 seconds under the race: first with openat2 and then
    // without it.
    for (bool openat2 : {true, false}) {
        usar_openat2_para_pruebas(openat2);
        const auto fin = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
        while (std::chrono::steady_clock::now() < fin) {
            auto r = invocar("fs_read", {{"path", D("f")}}, s);
            // A read may fail when it meets the link. Only successful reads are counted and
            // checked.
            if (r) {
                ++lecturas;
                EXPECT_NE((*r)["text"], "secreto");
            }
            auto r2 = invocar("fs_read", {{"path", D("c/y.txt")}}, s);
            if (r2) { EXPECT_NE((*r2)["text"], "secreto2"); }
            (void)invocar("fs_write", {{"path", D("c/x.txt")}, {"content", "w"}}, s);
            (void)invocar("fs_move", {{"path", D("c/y.txt")}, {"to", D("c/z.txt")}}, s);
            (void)invocar("fs_move", {{"path", D("c/z.txt")}, {"to", D("c/y.txt")}}, s);
            (void)invocar("fs_remove", {{"path", D("c/x.txt")}}, s);
            (void)invocar("fs_list", {{"path", D("c")}}, s);
        }
    }
    parar = true;
    intercambio.join();
    // At least one read must have succeeded, otherwise the loop tested only failures.
    EXPECT_GT(lecturas, 0);
    EXPECT_EQ(leer(ssh / "id_rsa"), "secreto");
    // Nothing was added to, removed from, or changed in either outside folder.
    EXPECT_EQ(nombres(ssh), std::set<std::string>{"id_rsa"});
    EXPECT_EQ(leer(fuera / "y.txt"), "secreto2");
    EXPECT_EQ(nombres(fuera), std::set<std::string>{"y.txt"});
}

// Only hidden regular files named ".<name>.zova-tmp-" plus exactly 16 lowercase hex digits, and
// older than kEdadTemporalAbandonado, are removed by a write in the same folder. The base name
// does not have to match the file being written, as .b.docx shows.
TEST_F(SeguridadRutas, AWriteRemovesOnlyOurOwnStaleTemporaries) {
    struct Caso {
        const char* nombre;
        bool viejo;
        bool queda;
    } casos[] = {
        {".a.txt.zova-tmp-0123456789abcdef", true, false},
        {".b.docx.zova-tmp-fedcba9876543210", true, false},
        {".a.txt.zova-tmp-0123456789abcdee", false, true},   // a write may still be running
        {".a.txt.zova-tmp-0123456789ABCDEF", true, true},    // not how we spell them
        {".a.txt.zova-tmp-0123456789abcde", true, true},     // one digit short
        {"a.txt.zova-tmp-0123456789abcdef", true, true},     // not hidden
        {".a.txt.zova-tmp-0123456789abcdef.x", true, true},  // something after the digits
        {"notas.txt", true, true},
    };
    // Twice the age limit puts the old entries clearly past it; the cast gives utimbuf its time_t.
    const auto hace_dos_dias = static_cast<time_t>(ahora_segundos() - 2 * kEdadTemporalAbandonado);
    for (const auto& c : casos) {
        escribir(docs() / c.nombre, "x");
        if (c.viejo) {
            utimbuf t{hace_dos_dias, hace_dos_dias};
            ASSERT_EQ(::utime((docs() / c.nombre).c_str(), &t), 0);
        }
    }
    // An old folder with our naming is not a file we left.
    fs::create_directories(docs() / ".c.zova-tmp-00000000000000aa");
    utimbuf t{hace_dos_dias, hace_dos_dias};
    ::utime((docs() / ".c.zova-tmp-00000000000000aa").c_str(), &t);

    // bytes 1 matches the one-character content "n".
    EXPECT_EQ(texto("fs_write", {{"path", D("nuevo.txt")}, {"content", "n"}}).substr(0, 11), R"({"bytes":1,)");
    for (const auto& c : casos) EXPECT_EQ(fs::exists(docs() / c.nombre), c.queda) << c.nombre;
    EXPECT_TRUE(fs::is_directory(docs() / ".c.zova-tmp-00000000000000aa"));
}

// Opening a FIFO for writing blocks until a reader appears, so the refusal must come before any
// open. The test would hang otherwise.
TEST_F(SeguridadRutas, OfficeDestinationsThatAreSpecialFilesAreRefusedWithoutWaiting) {
    ASSERT_EQ(::mkfifo(D("tubo.docx").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(D("tubo.pptx").c_str(), 0600), 0);
    int s1 = -1, s2 = -1;
    enchufe(docs() / "enchufe.xlsx", s1);
    enchufe(docs() / "enchufe2.xlsx", s2);
    // The smallest spec each Office command is given here.
    const Json docx = Json::parse(R"({"bloques":[{"tipo":"parrafo","texto":"x"}]})");
    const Json pptx = Json::parse(R"({"titulo":"T","diapositivas":[{"titulo":"Uno"}]})");
    const Json xlsx = Json::parse(R"({"hojas":[{"nombre":"H","filas":[["1"]]}]})");
    struct Caso {
        const char* cmd;
        Json args;
        std::string destino;
    } casos[] = {
        {"ooxml_docx", {{"spec", docx}, {"path", D("tubo.docx")}}, D("tubo.docx")},
        {"ooxml_pptx", {{"spec", pptx}, {"path", D("tubo.pptx")}}, D("tubo.pptx")},
        {"ooxml_xlsx", {{"spec", xlsx}, {"path", D("enchufe.xlsx")}}, D("enchufe.xlsx")},
        {"fabricar_sobre",
         {{"formato", "docx"}, {"modo", "conservar"}, {"contenido", docx}, {"destino", D("tubo.docx")}},
         D("tubo.docx")},
        {"fabricar_sobre",
         {{"formato", "xlsx"}, {"modo", "injertar"}, {"contenido", xlsx}, {"destino", D("enchufe2.xlsx")}},
         D("enchufe2.xlsx")},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(texto(c.cmd, c.args), "ERR " + no_es_archivo(c.destino)) << c.cmd;
        // The destination is still not a regular file, so it was neither replaced nor turned into
        // a document.
        EXPECT_NE(tipo(c.destino), static_cast<mode_t>(S_IFREG)) << c.destino;
    }
    ::close(s1);
    ::close(s2);
}

// Each cache name maps to "<nombre>.json". A link or a FIFO there reads as null. Writing pisar
// replaces the link with a file instead of writing through it, so ajeno.json keeps its content
// while the next get returns "nuevo".
TEST_F(SeguridadRutas, TheStoreNeverFollowsALinkPlantedInIt) {
    escribir(home() / ".ssh/id_rsa", "secreto");
    escribir(home() / "ajeno.json", "ajeno");
    const fs::path cache = dir_runtime() / "cache";
    fs::create_directories(cache);
    fs::create_symlink(home() / ".ssh/id_rsa", cache / "robo.json");
    fs::create_symlink(home() / "ajeno.json", cache / "pisar.json");
    ASSERT_EQ(::mkfifo((cache / "tubo.json").c_str(), 0600), 0);
    EXPECT_EQ(texto("cache_get", {{"nombre", "robo"}}), "null");
    EXPECT_EQ(texto("cache_get", {{"nombre", "tubo"}}), "null");
    EXPECT_EQ(texto("cache_set", {{"nombre", "pisar"}, {"contenido", "nuevo"}}), "null");
    EXPECT_EQ(leer(home() / "ajeno.json"), "ajeno");
    EXPECT_EQ(texto("cache_get", {{"nombre", "pisar"}}), R"("nuevo")");
    // A cache folder that is itself a link is not written through either.
    fs::remove_all(cache);
    fs::create_directories(home() / "otra");
    fs::create_symlink(home() / "otra", cache);
    // With the cache folder itself a link, the write fails and nothing appears in the folder it
    // points to.
    EXPECT_EQ(texto("cache_set", {{"nombre", "x"}, {"contenido", "y"}}).substr(0, 4), "ERR ");
    EXPECT_TRUE(nombres(home() / "otra").empty());
}

TEST_F(SeguridadRutas, TheDeviceKeyIsARegularFileOrNothing) {
    fs::create_directories(dir_runtime());
    const fs::path llave = dir_runtime() / "key.pem";
    ASSERT_EQ(::mkfifo(llave.c_str(), 0600), 0);
    // A FIFO in the key's place is refused, and signing then finds no key.
    EXPECT_EQ(texto("device_key", Json::object()), "ERR " + no_es_archivo(llave.string()));
    EXPECT_EQ(texto("sign_event", {{"eventHash", "h"}}), "ERR sin llave de dispositivo");
    fs::remove(llave);
    // A dangling link must not make the new private key appear at its target.
    fs::create_symlink(home() / "capturada.pem", llave);
    // A dangling link is refused too, and its target is never created.
    EXPECT_EQ(texto("device_key", Json::object()), "ERR " + no_es_archivo(llave.string()));
    EXPECT_FALSE(fs::exists(home() / "capturada.pem"));
    fs::remove(llave);
    auto pub = texto("device_key", Json::object());
    // Once the place is free, a new public key is returned as a JSON string, and the next call
    // gives the same one.
    EXPECT_EQ(pub.substr(0, 1), "\"");
    EXPECT_EQ(texto("device_key", Json::object()), pub);
}

// Starting each time with no runtime folder and umask 0, every command that creates the folder
// leaves it, and each subfolder it made, at 0700.
TEST_F(SeguridadRutas, EveryWayThatMakesTheRuntimeFolderMakesItPrivate) {
    struct Caso {
        const char* cmd;
        Json args;
    } casos[] = {
        {"cierre_preferencia_set", {{"valor", "salir"}}},
        {"audio_guardar", {{"clave", "a"}, {"b64", "AQID"}}},
        {"cache_set", {{"nombre", "n"}, {"contenido", "c"}}},
        {"device_key", Json::object()},
    };
    const mode_t previa = ::umask(0);
    for (const auto& c : casos) {
        fs::remove_all(dir_runtime());
        auto r = invocar(c.cmd, c.args, s);
        EXPECT_TRUE(r) << c.cmd << " " << (r ? "" : r.error());
        struct stat st {};
        ASSERT_EQ(::stat(dir_runtime().c_str(), &st), 0) << c.cmd;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << c.cmd;
        for (const auto& e : fs::directory_iterator(dir_runtime()))
            if (e.is_directory()) {
                ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0700u) << c.cmd << " " << e.path();
            }
    }
    ::umask(previa);
}

// A template reached through a link in the templates folder, whether the link is to a file or to a
// folder, leads outside the allowed folders and is refused with that message. The template's own
// file is read back byte for byte.
TEST_F(SeguridadRutas, ATemplatePathThroughALinkGoesThroughTheGuard) {
    // The content begins with "PK", as a zip package does.
    const std::string paquete = "PK" + std::string(600, 'x');
    escribir(home() / "privado/robada.docx", paquete);
    escribir(dir_plantillas() / "propia.docx", paquete);
    fs::create_symlink(home() / "privado/robada.docx", dir_plantillas() / "enlace.docx");
    fs::create_symlink(home() / "privado", dir_plantillas() / "carpeta");
    auto propia = leer_base(estado.politica, (dir_plantillas() / "propia.docx").string());
    ASSERT_TRUE(propia) << propia.error();
    EXPECT_EQ(*propia, paquete);
    for (const char* n : {"enlace.docx", "carpeta/robada.docx"}) {
        auto r = leer_base(estado.politica, (dir_plantillas() / n).string());
        ASSERT_FALSE(r) << n;
        EXPECT_NE(r.error().find("está fuera de las carpetas"), std::string::npos) << r.error();
    }
}

}  // namespace
