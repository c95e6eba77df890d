/*
 * Runs the file and clipboard commands through invocar, on a temporary home set up by
 * HogarConComandos, and compares their answers and error texts exactly. Every path passes the
 * scope guard first; by default it admits ~/Documents, ~/Desktop and ~/Downloads, and it refuses a
 * link that leads out of them. Reads honour a byte cap, listings stop at 500 entries, and pipes
 * and sockets are refused. Writes keep the file's mode and save the replaced content in
 * .zova-respaldos beside the target. The helper texto folds success and failure into one string,
 * so one expectation covers either outcome.
 */
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <set>

#include "despachador.hpp"
#include "hogar_temporal.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class ComandosArchivo : public prueba::HogarConComandos {
protected:
    // Runs the command against the fixture's services s.
    Respuesta llamar(std::string_view cmd, const Json& args) { return invocar(cmd, args, s); }
    // The answer as JSON text, or the failure prefixed with "ERR ".
    std::string texto(std::string_view cmd, const Json& args) {
        auto r = llamar(cmd, args);
        return r ? json_texto(*r) : "ERR " + r.error();
    }
    // An absolute path under ~/Documents, so the tests use both the "~/" form and the absolute
    // form.
    std::string D(std::string_view rel) const { return (docs() / rel).string(); }
    static mode_t modo(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Only the permission bits and the setuid, setgid and sticky bits, without the file-type
        // bits.
        return st.st_mode & 07777;
    }
    static void tamano_disperso(const fs::path& p, off_t n) {
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Growing the file with ftruncate writes no data, so files of tens of megabytes cost
        // almost no disk, and they read as zero bytes.
        ASSERT_EQ(::ftruncate(fd, n), 0);
        ::close(fd);
    }
    std::string fuera(const std::string& e) const {
        const std::string h = home().string();
        // The exact refusal text for a path outside the three default folders.
        return "«" + e + "» está fuera de las carpetas que tu organización autorizó (" + h + "/Documents, " + h +
               "/Desktop, " + h +
               "/Downloads). Si esa carpeta debería estar permitida, hay que añadirla a la "
               "política del equipo.";
    }
};

TEST_F(ComandosArchivo, ReadKeepsTheCapAndReportsTheWholeSize) {
    escribir(docs() / "diez.txt", "0123456789");
    escribir(docs() / "vacio.txt", "");
    escribir(docs() / "acento.txt", "ab\xC3\xA9");
    escribir(docs() / "img.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    struct Caso {
        const char* nombre;
        Json max;
        const char* esperado;
    } casos[] = {
        {"diez.txt", 4, R"({"b64":null,"bytes":10,"text":"0123","truncated":true})"},
        {"diez.txt", 0, R"({"b64":null,"bytes":10,"text":"","truncated":true})"},
        {"diez.txt", 10, R"({"b64":null,"bytes":10,"text":"0123456789","truncated":false})"},
        {"diez.txt", nullptr, R"({"b64":null,"bytes":10,"text":"0123456789","truncated":false})"},
        {"vacio.txt", 0, R"({"b64":null,"bytes":0,"text":"","truncated":false})"},
        {"acento.txt", 3, R"({"b64":"YWLD","bytes":4,"text":null,"truncated":true})"},
        {"acento.txt", 4, R"({"b64":null,"bytes":4,"text":"abé","truncated":false})"},
        {"img.png", nullptr, R"({"b64":"iVBORw0KGgoAAA==","bytes":10,"text":null,"truncated":false})"},
    };
    for (const auto& c : casos) {
        Json args = {{"path", "~/Documents/" + std::string(c.nombre)}, {"maxBytes", c.max}};
        EXPECT_EQ(texto("fs_read", args), c.esperado) << c.nombre << " " << c.max;
    }
}

TEST_F(ComandosArchivo, ReadCapsAtTwentyMillionAndDefaultsToTwo) {
    // The 50,000,000 cap is brought down to 20,000,000. With no maxBytes the cap is 2,000,000, so
    // a 2,000,001-byte file is truncated. Zero bytes still count as text.
    tamano_disperso(docs() / "grande.bin", 30'000'000);
    tamano_disperso(docs() / "mediano.bin", 2'000'001);
    auto r = llamar("fs_read", {{"path", D("grande.bin")}, {"maxBytes", 50'000'000}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["text"].get_ref<const std::string&>().size(), 20'000'000u);
    EXPECT_EQ((*r)["bytes"], 30'000'000);
    EXPECT_EQ((*r)["truncated"], true);
    r = llamar("fs_read", {{"path", D("mediano.bin")}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["text"].get_ref<const std::string&>().size(), 2'000'000u);
    EXPECT_EQ((*r)["truncated"], true);
}

TEST_F(ComandosArchivo, ReadRefusesWhatIsNotAFileWithoutBlocking) {
    fs::create_directories(docs() / "carpeta");
    // Opening a FIFO for reading blocks while it has no writer, so this call finishing at all
    // shows it is refused without a blocking open.
    ASSERT_EQ(::mkfifo((docs() / "tubo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::snprintf(dir.sun_path, sizeof dir.sun_path, "%s", D("enchufe").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    EXPECT_EQ(texto("fs_read", {{"path", D("carpeta")}}), "ERR Is a directory (os error 21)");
    EXPECT_EQ(texto("fs_read", {{"path", D("tubo")}}),
              "ERR «" + D("tubo") + "» no es un archivo normal ni una carpeta");
    EXPECT_EQ(texto("fs_read", {{"path", D("enchufe")}}),
              "ERR «" + D("enchufe") + "» no es un archivo normal ni una carpeta");
    ::close(sock);
    EXPECT_EQ(texto("fs_read", {{"path", D("nada")}}), "ERR No such file or directory (os error 2)");
    // Argument errors name the key and the expected type; a string "10" is not accepted where a
    // number is expected.
    EXPECT_EQ(texto("fs_read", Json::object()),
              "ERR invalid args `path` for command `fs_read`: command fs_read missing required key path");
    EXPECT_EQ(texto("fs_read", {{"path", D("nada")}, {"maxBytes", "10"}}),
              "ERR invalid args `maxBytes` for command `fs_read`: invalid type: string \"10\", expected u64");
}

TEST_F(ComandosArchivo, ListReportsEntriesThemselves) {
    escribir(docs() / "a.txt", "abc");
    fs::create_directories(docs() / "sub");
    fs::create_symlink(docs() / "sub", docs() / "enlace");
    escribir(docs() / std::string("mal\xFFnombre"), "");
    auto r = llamar("fs_list", {{"path", "~/Documents"}});
    ASSERT_TRUE(r) << r.error();
    std::set<std::string> vistas;
    for (const auto& e : *r) vistas.insert(json_texto(e));
    // The link to sub is reported as itself, not a folder, with size 0. A name that is not valid
    // UTF-8 shows a replacement character.
    EXPECT_EQ(vistas,
              (std::set<std::string>{
                  R"({"name":"a.txt","dir":false,"size":3})", R"({"name":"sub","dir":true,"size":0})",
                  R"({"name":"enlace","dir":false,"size":0})", R"({"name":"mal�nombre","dir":false,"size":0})"}));
    EXPECT_EQ(texto("fs_list", {{"path", D("a.txt")}}), "ERR Not a directory (os error 20)");
}

TEST_F(ComandosArchivo, ListStopsAtFiveHundred) {
    fs::create_directories(docs() / "muchos");
    // 1200 entries are made, and only 500 may come back.
    for (int i = 0; i < 1200; ++i) escribir(docs() / "muchos" / std::to_string(i), "");
    auto r = llamar("fs_list", {{"path", D("muchos")}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 500u);
}

TEST_F(ComandosArchivo, StatFollowsLinksAndSortsItsMembers) {
    escribir(docs() / "a.txt", "abc");
    fs::create_symlink(docs() / "a.txt", docs() / "enlace");
    fs::create_directories(docs() / "sub");
    struct stat st {};
    ASSERT_EQ(::stat((docs() / "sub").c_str(), &st), 0);
    // fs_stat follows the link, so it reports the target's 3 bytes; a folder's size is whatever
    // the system's stat gives.
    EXPECT_EQ(texto("fs_stat", {{"path", D("enlace")}}), R"({"dir":false,"size":3})");
    EXPECT_EQ(texto("fs_stat", {{"path", D("sub")}}), R"({"dir":true,"size":)" + std::to_string(st.st_size) + "}");
    EXPECT_EQ(texto("fs_stat", {{"path", D("nada")}}), "ERR No such file or directory (os error 2)");
}

TEST_F(ComandosArchivo, WriteCreatesFoldersAndBacksUpWhatItReplaces) {
    const std::string p = D("nueva/sub/nota.txt");
    // The first write creates nueva/sub and has nothing to back up, so respaldo is null.
    EXPECT_EQ(texto("fs_write", {{"path", "~/Documents/nueva/sub/nota.txt"}, {"content", "uno"}}),
              R"({"bytes":3,"path":")" + p + R"(","respaldo":null})");
    auto r = llamar("fs_write", {{"path", p}, {"content", "dos é"}});
    ASSERT_TRUE(r) << r.error();
    // "dos é" is 6 bytes, because é takes two.
    EXPECT_EQ((*r)["bytes"], 6);
    ASSERT_TRUE((*r)["respaldo"].is_string());
    fs::path respaldo = (*r)["respaldo"].get<std::string>();
    EXPECT_EQ(respaldo.parent_path(), docs() / "nueva/sub/.zova-respaldos");
    EXPECT_EQ(leer(respaldo), "uno");
    EXPECT_EQ(leer(p), "dos é");

    escribir(docs() / "vacio.txt", "");
    // Replacing an empty file makes no backup.
    EXPECT_EQ(texto("fs_write", {{"path", D("vacio.txt")}, {"content", "x"}}),
              R"({"bytes":1,"path":")" + D("vacio.txt") + R"(","respaldo":null})");
}

TEST_F(ComandosArchivo, WriteKeepsTheModeAndReplacesALinksTarget) {
    escribir(docs() / "privado.txt", "viejo");
    ::chmod((docs() / "privado.txt").c_str(), 0640);
    // A relative link: the write must go to privado.txt, keep its 0640 mode, and leave the link in
    // place.
    fs::create_symlink("privado.txt", docs() / "enlace.txt");
    auto r = llamar("fs_write", {{"path", D("enlace.txt")}, {"content", "nuevo"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_symlink(docs() / "enlace.txt"));
    EXPECT_EQ(leer(docs() / "privado.txt"), "nuevo");
    EXPECT_EQ(modo(docs() / "privado.txt"), 0640u);
    // No temporary file is left behind.
    int n = 0;
    for (auto& e : fs::directory_iterator(docs()))
        n += e.path().filename().string().find("zova-tmp") != std::string::npos;
    EXPECT_EQ(n, 0);
}

TEST_F(ComandosArchivo, WriteB64DecodesStrictlyBeforeTouchingAnything) {
    EXPECT_EQ(texto("fs_write_b64", {{"path", D("tres.bin")}, {"b64", "AQID"}}),
              R"({"bytes":3,"path":")" + D("tres.bin") + R"(","respaldo":null})");
    EXPECT_EQ(leer(docs() / "tres.bin"), std::string("\x01\x02\x03"));
    // "AQI" fails strict decoding, so the missing folder falta is never created.
    auto r = llamar("fs_write_b64", {{"path", D("falta/tres.bin")}, {"b64", "AQI"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("base64 inválido: ", 0), 0u) << r.error();
    EXPECT_FALSE(fs::exists(docs() / "falta"));
    // Embedded whitespace is refused as well, and the file and the backup folder stay untouched.
    r = llamar("fs_write_b64", {{"path", D("tres.bin")}, {"b64", "A QID"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(leer(docs() / "tres.bin"), std::string("\x01\x02\x03"));
    EXPECT_FALSE(fs::exists(docs() / ".zova-respaldos"));
}

TEST_F(ComandosArchivo, RefusedWritesCreateNothing) {
    const std::string e = home().string() + "/Library/x/y.txt";
    EXPECT_EQ(texto("fs_write", {{"path", "~/Library/x/y.txt"}, {"content", "a"}}), "ERR " + fuera(e));
    EXPECT_EQ(texto("fs_write_b64", {{"path", "~/Library/x/y.txt"}, {"b64", "AQID"}}), "ERR " + fuera(e));
    EXPECT_FALSE(fs::exists(home() / "Library"));
    // A path of the wrong type fails at argument decoding, before any scope check.
    EXPECT_EQ(texto("fs_write", {{"path", 5}}),
              "ERR invalid args `path` for command `fs_write`: invalid type: integer `5`, expected a string");
}

TEST_F(ComandosArchivo, WritesNeverReplaceASpecialFile) {
    ASSERT_EQ(::mkfifo((docs() / "tubo").c_str(), 0600), 0);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    std::snprintf(dir.sun_path, sizeof dir.sun_path, "%s", D("enchufe").c_str());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    // The link's name is an ordinary path, but its target is the FIFO, which must survive the
    // write.
    fs::create_symlink("tubo", docs() / "enlace_tubo");
    struct Caso {
        const char* comando;
        const char* clave;
        const char* valor;
        const char* nombre;
        const char* especial;  // what must still be a special file afterwards
    };
    for (const Caso& c :
         {Caso{"fs_write", "content", "x", "tubo", "tubo"}, Caso{"fs_write_b64", "b64", "AQID", "tubo", "tubo"},
          Caso{"fs_write", "content", "x", "enchufe", "enchufe"},
          Caso{"fs_write", "content", "x", "enlace_tubo", "tubo"}}) {
        SCOPED_TRACE(std::string(c.comando) + " " + c.nombre);
        EXPECT_EQ(texto(c.comando, {{"path", D(c.nombre)}, {c.clave, c.valor}}),
                  "ERR «" + D(c.nombre) + "» no es un archivo normal ni una carpeta");
        struct stat st {};
        // lstat checks the entry itself, so the FIFO behind the link is examined rather than
        // followed.
        ASSERT_EQ(::lstat((docs() / c.especial).c_str(), &st), 0);
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }
    ::close(sock);
    EXPECT_FALSE(fs::exists(docs() / ".zova-respaldos"));
}

// Takes from this process the capabilities that let root read and write any file, from every set (the
// permitted one too: access() judges root by it). False when the system refused.
static bool sin_capacidades_de_archivo() {
    __user_cap_header_struct cabecera{_LINUX_CAPABILITY_VERSION_3, 0};
    // Capability version 3 keeps 64 bits in two 32-bit words, so capability cap sits at bit cap %
    // 32 of word cap / 32.
    __user_cap_data_struct datos[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &cabecera, datos) != 0) return false;
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        const auto bit = ~(1u << (cap % 32));
        datos[cap / 32].effective &= bit;
        datos[cap / 32].permitted &= bit;
        datos[cap / 32].inheritable &= bit;
    }
    return ::syscall(SYS_capset, &cabecera, datos) == 0;
}

// Root passes every permission check, so the write runs in a child that lost those capabilities: the
// refusal is then the system's own, as for any other account, and the test runs under CI's root too.
TEST_F(ComandosArchivo, AReadOnlyFileIsNotReplaced) {
    escribir(docs() / "firmado.txt", "original");
    ::chmod((docs() / "firmado.txt").c_str(), 0444);
    // The child exits with code 2 if it cannot drop its capabilities, which fails the expectation
    // for code 0. The parentheses in the pattern are escaped because it is a regular expression.
    EXPECT_EXIT(
        {
            if (!sin_capacidades_de_archivo()) {
                std::fprintf(stderr, "no se pudieron quitar las capacidades\n");
                std::_Exit(2);
            }
            const std::string r = texto("fs_write", {{"path", D("firmado.txt")}, {"content", "otro"}});
            std::fprintf(stderr, "respuesta: %s\n", r.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "respuesta: ERR Permission denied \\(os error 13\\)");
    // The parent checks that the file kept its content and its read-only mode after the child's
    // attempt.
    EXPECT_EQ(leer(docs() / "firmado.txt"), "original");
    EXPECT_EQ(modo(docs() / "firmado.txt"), 0444u);
}

TEST_F(ComandosArchivo, MoveChecksBothPathsAndBacksUpTheDestination) {
    escribir(docs() / "a.txt", "A");
    escribir(docs() / "b.txt", "B");
    // Each path is checked: first a destination outside the scope, then a source outside it, and
    // neither changes a.txt.
    EXPECT_EQ(texto("fs_move", {{"path", D("a.txt")}, {"to", "~/Library/a.txt"}}),
              "ERR " + fuera(home().string() + "/Library/a.txt"));
    EXPECT_EQ(texto("fs_move", {{"path", "~/x"}, {"to", "~/Library/a.txt"}}), "ERR " + fuera(home().string() + "/x"));
    EXPECT_EQ(leer(docs() / "a.txt"), "A");

    EXPECT_EQ(texto("fs_move", {{"path", D("nada.txt")}, {"to", D("b.txt")}}),
              "ERR No such file or directory (os error 2)");
    // A missing source fails before any backup folder is created.
    EXPECT_FALSE(fs::exists(docs() / ".zova-respaldos"));

    EXPECT_EQ(texto("fs_move", {{"path", D("a.txt")}, {"to", D("b.txt")}}), "null");
    EXPECT_FALSE(fs::exists(docs() / "a.txt"));
    EXPECT_EQ(leer(docs() / "b.txt"), "A");
    std::vector<std::string> copias;
    for (auto& e : fs::directory_iterator(docs() / ".zova-respaldos")) copias.push_back(leer(e.path()));
    // Only the overwritten destination's old content "B" is saved.
    EXPECT_EQ(copias, std::vector<std::string>{"B"});
}

TEST_F(ComandosArchivo, RemoveTakesFilesOnly) {
    escribir(docs() / "a.txt", "A");
    fs::create_directories(docs() / "sub");
    EXPECT_EQ(texto("fs_remove", {{"path", D("a.txt")}}), "null");
    EXPECT_FALSE(fs::exists(docs() / "a.txt"));
    // Folders are refused with the system's error and are left in place.
    EXPECT_EQ(texto("fs_remove", {{"path", D("sub")}}), "ERR Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(docs() / "sub"));
}

TEST_F(ComandosArchivo, NoCommandReachesThroughALinkOutOfTheScope) {
    fs::create_directories(home() / ".ssh");
    escribir(home() / ".ssh/id_rsa", "secreto");
    // Links under ~/Documents that lead to ~/.ssh and to a file inside it.
    fs::create_symlink(home() / ".ssh", docs() / "llaves");
    fs::create_symlink(home() / ".ssh/id_rsa", docs() / "id");
    escribir(docs() / "a.txt", "A");
    const std::string h = home().string();
    struct Caso {
        const char* cmd;
        Json args;
        std::string e;
    } casos[] = {
        {"fs_read", {{"path", D("id")}}, D("id")},
        {"fs_read", {{"path", D("llaves/id_rsa")}}, D("llaves/id_rsa")},
        {"fs_list", {{"path", D("llaves")}}, D("llaves")},
        {"fs_stat", {{"path", D("id")}}, D("id")},
        {"fs_write", {{"path", D("id")}, {"content", "x"}}, D("id")},
        {"fs_write", {{"path", D("llaves/nueva")}, {"content", "x"}}, D("llaves/nueva")},
        {"fs_write_b64", {{"path", D("llaves/id_rsa")}, {"b64", "AQID"}}, D("llaves/id_rsa")},
        {"fs_move", {{"path", D("a.txt")}, {"to", D("llaves/id_rsa")}}, D("llaves/id_rsa")},
        {"fs_move", {{"path", D("llaves/id_rsa")}, {"to", D("robado")}}, D("llaves/id_rsa")},
        {"fs_remove", {{"path", D("llaves/id_rsa")}}, D("llaves/id_rsa")},
    };
    // Each refusal names the path as it was given, not its resolved target.
    for (const auto& c : casos) EXPECT_EQ(texto(c.cmd, c.args), "ERR " + fuera(c.e)) << c.cmd << " " << c.args;
    EXPECT_EQ(leer(home() / ".ssh/id_rsa"), "secreto");
    // ~/.ssh still holds just id_rsa, so no write or move reached it.
    EXPECT_EQ(std::distance(fs::directory_iterator(home() / ".ssh"), fs::directory_iterator()), 1);
    EXPECT_EQ(leer(docs() / "a.txt"), "A");
}

TEST_F(ComandosArchivo, ClipboardGoesThroughTheFacility) {
    // Reading an empty clipboard fails with kPortapapelesVacio, and unknown arguments are ignored.
    EXPECT_EQ(texto("clipboard_read", Json::object()), std::string("ERR ") + plataforma::kPortapapelesVacio);
    EXPECT_EQ(texto("clipboard_write", {{"text", "hola é"}}), "null");
    EXPECT_EQ(texto("clipboard_read", {{"ignorado", 1}}), R"("hola é")");
    EXPECT_EQ(
        texto("clipboard_write", Json::object()),
        "ERR invalid args `text` for command `clipboard_write`: command clipboard_write missing required key text");
}

}  // namespace
