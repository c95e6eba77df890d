/*
 * Exercises the MCP commands end to end through the command dispatcher. A fixture uploads a small
 * Python tool server in chunks, starts it, and sends it line-delimited JSON-RPC messages through
 * mcp_call. Its helpers build on one another: llamar runs one command on the shared Servicios,
 * texto turns the result or error into text, instalar drives begin, chunk and finish, and pedir
 * and herramienta wrap a request and parse the one answer line. The tests check digests and file
 * modes of installs, which server lines a call accepts as the answer, and that failed, stopped,
 * removed or abandoned servers take their own child processes with them.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "despachador.hpp"
#include "hogar_temporal.hpp"
#include "mcp/mcp.hpp"
#include "proceso_vivo.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

// A small real tool server: one JSON message per line on its standard input and output.
constexpr const char* kServidor = R"PY(#!/usr/bin/python3
import json, os, subprocess, sys, time
out = sys.stdout.buffer
def enviar(*lineas):
    out.write(b"".join(lineas))
    out.flush()
def linea(mid, result):
    return json.dumps({"jsonrpc": "2.0", "id": mid, "result": result}).encode() + b"\n"
def texto(t):
    return {"content": [{"type": "text", "text": str(t)}]}
enviar(b"servidor de prueba listo\n")
for crudo in sys.stdin:
    m = json.loads(crudo)
    if "id" not in m:
        continue
    mid, metodo, p = m["id"], m.get("method"), m.get("params") or {}
    if metodo == "initialize":
        enviar(linea(mid, {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}}}))
    elif metodo == "tools/list":
        enviar(linea(mid, {"tools": [{"name": "eco", "inputSchema": {"type": "object"}}]}))
    elif metodo == "tools/call":
        n, a = p.get("name"), p.get("arguments") or {}
        if n == "eco":
            enviar(linea(mid, texto(a.get("texto", ""))))
        elif n == "ruido":
            otro = int(mid) if isinstance(mid, str) and mid.isdigit() else str(mid)
            enviar(b"un registro cualquiera\n", b"\xff\xfe no es UTF-8\n", linea("otra", texto("otra")),
                   linea(otro, texto("tipo cambiado")), linea(float(mid) if not isinstance(mid, str) else mid + ".0", texto("x")),
                   linea(mid, texto("la buena")))
        elif n == "y-otra-mas":
            # The answer and, in the same write, a line nobody asked for yet.
            enviar(linea(mid, texto("ahora")), linea(a["viejo"], texto("vieja")))
        elif n == "entorno":
            enviar(linea(mid, texto(os.environ.get("ZOVA_POLICY_PUBKEY", "-") + os.environ.get("ZOVA_POLICY_PUBKEYS", "-"))))
        elif n == "pid":
            enviar(linea(mid, texto(os.getpid())))
        elif n == "enorme":
            enviar(linea(mid, texto("x" * (3 * 1024 * 1024))))
        elif n == "lento":
            open(a["marca"], "w").close()
            time.sleep(1000)
        elif n == "rompe":
            sys.exit(3)
        elif n == "mal-utf8":
            enviar(b'{"jsonrpc":"2.0","id":' + json.dumps(mid).encode() + b',"result":"\xff"}\n')
            time.sleep(1000)
        elif n == "grande":
            # Decoys that a reader taking the id as a double would confuse with it, then the answer.
            enviar(b'{"jsonrpc":"2.0","id":' + str(mid).encode() + b'.0,"result":"decoy"}\n',
                   b'{"jsonrpc":"2.0","id":1.8446744073709552e19,"result":"decoy"}\n',
                   linea(mid, texto("la buena")))
        elif n == "hijo":
            enviar(linea(mid, texto(subprocess.Popen(["sleep", "1000"]).pid)))
)PY";

class Mcp : public prueba::HogarTemporal {
protected:
    plataforma::PortapapelesMemoria portapapeles;
    plataforma::EmisorMemoria emisor;
    AppState estado;
    // s is built from the three members declared above it, and members are constructed in
    // declaration order, so they exist before s does.
    Servicios s{portapapeles, emisor, estado};

    // The servers end before their folder goes.
    void TearDown() override {
        // These are the two keys the tests start. The table of running servers belongs to this
        // fixture's Servicios, so stopping here ends this fixture's processes only.
        for (const char* k : {"prueba", "otra"}) detener_servidor_mcp(s.mcp.servidores, k);
        HogarTemporal::TearDown();
    }
    // Runs one dispatcher command against this fixture's services. The Respuesta holds either a
    // Json value or an error string.
    Respuesta llamar(std::string_view cmd, const Json& args) { return invocar(cmd, args, s); }
    // Flattens a result to comparable text: the JSON serialization on success, or "ERR " plus the
    // message on failure. This lets a single EXPECT_EQ check either outcome.
    std::string texto(std::string_view cmd, const Json& args) {
        auto r = llamar(cmd, args);
        return r ? json_texto(*r) : "ERR " + r.error();
    }
    // Lowercase hex SHA-256, the form the install reply and manifest.json carry.
    static std::string sha_hex(std::string_view b) { return hex_minusculas(sha256(b)); }
    // begin, chunks of at most `trozo` bytes, finish.
    std::string instalar(const std::string& key, std::string_view bytes, const std::string& sha, Json version = nullptr,
                         std::size_t trozo = 1000) {
        // Any failure at begin returns before a chunk is sent.
        auto b = llamar("mcp_install_begin", {{"key", key}});
        if (!b) return "ERR " + b.error();
        // Each slice of at most trozo bytes is base64-encoded on its own. For example, 2500 bytes
        // with trozo 1000 go as chunks of 1000, 1000 and 500, and empty bytes send no chunk at
        // all.
        for (std::size_t i = 0; i < bytes.size(); i += trozo) {
            auto c = llamar("mcp_install_chunk", {{"key", key}, {"b64", base64_codificar(bytes.substr(i, trozo))}});
            if (!c) return "ERR " + c.error();
        }
        // A null version Json reaches finish as null, and the reply and manifest then record
        // "version": null.
        return texto("mcp_install_finish", {{"key", key}, {"sha256Esperado", sha}, {"version", version}});
    }
    void instalar_servidor() {
        // rfind("ERR", 0) is npos exactly when the text does not start with "ERR", so this asserts
        // that the install succeeded.
        ASSERT_EQ(instalar("prueba", kServidor, sha_hex(kServidor), "1.0").rfind("ERR", 0), std::string::npos);
    }
    // Builds a JSON-RPC request and sends it as one line through mcp_call, with an optional
    // timeout in seconds. It then parses the answer line. Command errors and non-JSON lines come
    // back as Json strings, so tests can compare them as values.
    Json pedir(const Json& id, const std::string& metodo, Json params = Json::object(), Json timeout = nullptr) {
        Json m = {{"jsonrpc", "2.0"}, {"id", id}, {"method", metodo}, {"params", params}};
        auto r = llamar("mcp_call", {{"key", "prueba"}, {"mensaje", json_texto(m)}, {"timeoutS", timeout}});
        if (!r) return "ERR " + r.error();
        // mcp_call hands back the server's answer line as a JSON string, not as parsed JSON.
        auto linea = r->get<std::string>();
        auto j = json_leer(linea);
        return j ? *j : Json("no es JSON: " + linea);
    }
    Json herramienta(const Json& id, const std::string& nombre, Json args = Json::object(), Json timeout = nullptr) {
        return pedir(id, "tools/call", {{"name", nombre}, {"arguments", args}}, timeout);
    }
    // A string result, which is an error from pedir, passes through unchanged. Otherwise this
    // takes the text of the first content item, the shape the test server's texto helper builds.
    static std::string contenido(const Json& r) {
        if (r.is_string()) return r.get<std::string>();
        return r["result"]["content"][0]["text"].get<std::string>();
    }
    // Keeps only the permission bits. lstat is used so that a link reports its own mode and not
    // its target's.
    static mode_t modo(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
        return st.st_mode & 07777;
    }
};

TEST(McpKey, ValidKeysNameFoldersAndNothingElse) {
    // The accepted keys use only lowercase letters, digits and hyphens, up to 40 characters.
    for (const std::string& k : std::vector<std::string>{"a", std::string(40, 'z'), "srv-01-x"})
        EXPECT_TRUE(validar_key_mcp(k)) << k;
    // The rejected keys cover: empty, 41 characters, a capital, an underscore, a dot, a slash,
    // "..", and a non-ASCII letter. Each gets the same message.
    for (const std::string& k :
         std::vector<std::string>{"", std::string(41, 'a'), "Srv", "a_b", "a.b", "a/b", "..", "ñ"}) {
        auto v = validar_key_mcp(k);
        ASSERT_FALSE(v) << k;
        EXPECT_EQ(v.error(), "key de servidor MCP inválida");
    }
}

TEST_F(Mcp, AnInstallChecksTheDigestOfTheBytesWrittenAndWritesAPrivateFolder) {
    const std::string sha = sha_hex(kServidor);
    // The approved value may arrive in capitals.
    std::string mayus = sha;
    // toupper gets an unsigned char because passing a negative char is undefined.
    for (auto& c : mayus) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A trozo of 700 splits the script across several chunks, so the digest is checked over data
    // assembled from more than one write.
    auto r = instalar("prueba", kServidor, mayus, nullptr, 700);
    const std::string bytes = std::to_string(std::string_view(kServidor).size());
    // The reply is compact JSON with keys in alphabetical order. It carries the lowercase digest
    // even though the expected digest was sent in capitals.
    EXPECT_EQ(r, R"({"bytes":)" + bytes + R"(,"key":"prueba","sha256":")" + sha + R"(","version":null})");
    const fs::path dir = dir_mcp() / "prueba";
    // The manifest holds the same object pretty-printed with a two-space indent.
    EXPECT_EQ(leer(dir / "manifest.json"), "{\n  \"bytes\": " + bytes + ",\n  \"key\": \"prueba\",\n  \"sha256\": \"" +
                                               sha + "\",\n  \"version\": null\n}");
    EXPECT_EQ(leer(dir / "prueba"), kServidor);
    EXPECT_EQ(modo(dir), 0700u);
    EXPECT_EQ(modo(dir / "prueba"), 0700u);
    EXPECT_EQ(modo(dir / "manifest.json"), 0600u);
    EXPECT_FALSE(fs::exists(dir / "artefacto.part"));

    // A second install replaces both, and leaves nothing set aside.
    EXPECT_EQ(instalar("prueba", "#!/bin/sh\n", sha_hex("#!/bin/sh\n"), "2").rfind("ERR", 0), std::string::npos);
    EXPECT_EQ(leer(dir / "prueba"), "#!/bin/sh\n");
    // After the replacement, no entry in the folder may contain ".old-" in its name.
    for (auto& e : fs::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".old-"), std::string::npos);
}

TEST_F(Mcp, AWrongDigestDestroysTheDownloadAndKeepsWhatWasInstalled) {
    instalar_servidor();
    const fs::path dir = dir_mcp() / "prueba";
    const std::string manifiesto = leer(dir / "manifest.json");
    // Both the wrong digest and the bytes differ from the installed ones. The error quotes the
    // first 12 hex characters of the expected and the actual digest.
    auto r = instalar("prueba", "otra cosa", "abcdef0123456789abcdef");
    EXPECT_EQ(r, "ERR SHA-256 no coincide con lo aprobado (esperado abcdef012345, real " +
                     sha_hex("otra cosa").substr(0, 12) + "): artefacto destruido");
    // A rejected download removes the part file and leaves the installed artifact and the manifest
    // byte-for-byte as they were.
    EXPECT_FALSE(fs::exists(dir / "artefacto.part"));
    EXPECT_EQ(leer(dir / "prueba"), kServidor);
    EXPECT_EQ(leer(dir / "manifest.json"), manifiesto);
}

TEST_F(Mcp, AnInstallNeverWritesThroughALinkPlantedInItsPlace) {
    const fs::path fuera = home() / "ajeno";
    escribir(fuera, "intacto");
    fs::create_directories(dir_mcp() / "prueba");
    // The part file is already a symlink to a file outside the folder, so begin must fail to open
    // it rather than write to the target.
    fs::create_symlink(fuera, dir_mcp() / "prueba" / "artefacto.part");
    EXPECT_EQ(texto("mcp_install_begin", {{"key", "prueba"}}).rfind("ERR no se pudo abrir la descarga (", 0), 0u);

    // Here the key's folder itself is a link to home, so begin must fail to create it.
    fs::create_symlink(home(), dir_mcp() / "otra");
    EXPECT_EQ(texto("mcp_install_begin", {{"key", "otra"}}).rfind("ERR no se pudo crear la carpeta del servidor (", 0),
              0u);
    // Neither refusal left anything at the link targets.
    EXPECT_EQ(leer(fuera), "intacto");
    EXPECT_FALSE(fs::exists(home() / "artefacto.part"));
}

TEST_F(Mcp, TheInstallSlotHoldsOneInstallOfOneKey) {
    // A chunk with no begin is refused.
    EXPECT_EQ(texto("mcp_install_chunk", {{"key", "prueba"}, {"b64", ""}}), "ERR no hay instalación en curso");
    ASSERT_TRUE(llamar("mcp_install_begin", {{"key", "prueba"}}));
    // A second begin for another key takes the single slot, so chunks for "prueba" are now
    // refused.
    ASSERT_TRUE(llamar("mcp_install_begin", {{"key", "otra"}}));
    EXPECT_EQ(texto("mcp_install_chunk", {{"key", "prueba"}, {"b64", "YQ=="}}), "ERR instalación de otra key en curso");
    // Undecodable base64 is an error but does not end the install, and the next valid chunk still
    // returns null.
    EXPECT_EQ(texto("mcp_install_chunk", {{"key", "otra"}, {"b64", "no base64"}}).rfind("ERR chunk ilegible: ", 0), 0u);
    EXPECT_EQ(texto("mcp_install_chunk", {{"key", "otra"}, {"b64", "YQ=="}}), "null");
    // A finish naming another key ends the install in progress.
    EXPECT_EQ(texto("mcp_install_finish", {{"key", "prueba"}, {"sha256Esperado", sha_hex("a")}}),
              "ERR instalación de otra key en curso");
    EXPECT_EQ(texto("mcp_install_chunk", {{"key", "otra"}, {"b64", "YQ=="}}), "ERR no hay instalación en curso");
    // Begin validates the key before it takes the slot.
    EXPECT_EQ(texto("mcp_install_begin", {{"key", "Mala"}}), "ERR key de servidor MCP inválida");
}

TEST_F(Mcp, AChunkThatCouldNotBeWrittenPoisonsTheInstall) {
    ASSERT_TRUE(llamar("mcp_install_begin", {{"key", "prueba"}}));
    // Five bytes are written before the limit is lowered.
    ASSERT_TRUE(llamar("mcp_install_chunk", {{"key", "prueba"}, {"b64", base64_codificar("12345")}}));
    // The file system refuses more than 8 bytes in one file.
    auto previo_senal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit previo{};
    ::getrlimit(RLIMIT_FSIZE, &previo);
    rlimit corto = previo;
    // A cap of 8 bytes: 5 are already written, and the next chunk adds 10 more, so the write
    // cannot complete.
    corto.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &corto);
    auto fallido = texto("mcp_install_chunk", {{"key", "prueba"}, {"b64", base64_codificar("6789abcdef")}});
    ::setrlimit(RLIMIT_FSIZE, &previo);
    ::signal(SIGXFSZ, previo_senal);
    EXPECT_EQ(fallido.rfind("ERR no se pudo escribir la descarga: ", 0), 0u) << fallido;

    // The digest of everything sent must not install a file that lacks some of it.
    EXPECT_EQ(texto("mcp_install_chunk", {{"key", "prueba"}, {"b64", base64_codificar("!")}}), fallido);
    EXPECT_EQ(texto("mcp_install_finish", {{"key", "prueba"}, {"sha256Esperado", sha_hex("123456789abcdef!")}}),
              fallido);
    EXPECT_FALSE(fs::exists(dir_mcp() / "prueba" / "prueba"));
    EXPECT_FALSE(fs::exists(dir_mcp() / "prueba" / "artefacto.part"));
}

TEST_F(Mcp, StartCallAndStatusSpeakToARealServer) {
    // Start needs an installed server.
    EXPECT_EQ(texto("mcp_start", {{"key", "prueba"}}), "ERR servidor no instalado");
    instalar_servidor();
    // One folder has no manifest and one has a name that is not a valid key. Status lists the
    // first as not running and leaves out the second, which is why it shows two entries.
    fs::create_directories(dir_mcp() / "sin-manifiesto");
    fs::create_directories(dir_mcp() / "No_Valida");
    ::setenv("ZOVA_POLICY_PUBKEY", "llave", 1);
    ::setenv("ZOVA_POLICY_PUBKEYS", "llaves", 1);
    // Start returns true when it launches the server. A second start while it runs returns false.
    EXPECT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true");
    ::unsetenv("ZOVA_POLICY_PUBKEY");
    ::unsetenv("ZOVA_POLICY_PUBKEYS");
    EXPECT_EQ(texto("mcp_start", {{"key", "prueba"}}), "false");

    auto estado = llamar("mcp_status", Json::object());
    ASSERT_TRUE(estado);
    std::map<std::string, std::string> por_key;
    // Entries are indexed by key so the test does not depend on the order of the status array.
    for (const auto& e : *estado) por_key[e["key"].get<std::string>()] = json_texto(e);
    EXPECT_EQ(por_key.size(), 2u);
    EXPECT_EQ(por_key["prueba"],
              R"({"key":"prueba","version":"1.0","sha256":")" + sha_hex(kServidor) + R"(","corriendo":true})");
    EXPECT_EQ(por_key["sin-manifiesto"], R"({"key":"sin-manifiesto","version":null,"sha256":null,"corriendo":false})");

    EXPECT_EQ(pedir("1", "initialize")["result"]["protocolVersion"], "2025-06-18");
    // A notification is answered at once with nothing, and the server stays.
    EXPECT_EQ(texto("mcp_call",
                    {{"key", "prueba"}, {"mensaje", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"}}),
              R"("")");
    EXPECT_EQ(contenido(herramienta("2", "eco", {{"texto", "hola"}})), "hola");
    // "--" means the server saw neither of the two variables that were set during start.
    EXPECT_EQ(contenido(herramienta("3", "entorno")), "--");
    // Log lines, a line that is not UTF-8, other ids and the same id of another JSON type are skipped.
    EXPECT_EQ(contenido(herramienta("4", "ruido")), "la buena");
    EXPECT_EQ(contenido(herramienta(5, "ruido")), "la buena");
}

TEST_F(Mcp, AnAnswerToTheRequestThatIsNotUtf8FailsAtOnce) {
    instalar_servidor();
    // The loop covers a string id and a numeric id, restarting the server each time because the
    // failure ends it.
    for (const Json& id : {Json("7"), Json(8)}) {
        ASSERT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true");
        // Not the time-out: the answer came, it only cannot cross as text.
        EXPECT_EQ(herramienta(id, "mal-utf8", Json::object(), 20), "ERR stdout: stream did not contain valid UTF-8")
            << id;
        // The decode failure also ended the server.
        EXPECT_EQ(json_texto(herramienta("3", "eco")), R"("ERR servidor no iniciado")");
    }
}

TEST_F(Mcp, IdsBeyondSixtyFourBitsAreComparedAsWritten) {
    instalar_servidor();
    ASSERT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true");
    // The id is an integer too large for 64 bits. The server's decoys carry it written as a float,
    // which a double comparison would take as equal.
    const std::string mensaje =
        R"({"jsonrpc":"2.0","id":18446744073709551617,"method":"tools/call","params":{"name":"grande"}})";
    auto r = llamar("mcp_call", {{"key", "prueba"}, {"mensaje", mensaje}});
    ASSERT_TRUE(r) << r.error();
    // Only the line whose id matches as written may come back, so neither decoy text appears.
    EXPECT_EQ(r->get<std::string>().find("decoy"), std::string::npos) << r->get<std::string>();
    EXPECT_NE(r->get<std::string>().find("la buena"), std::string::npos) << r->get<std::string>();
}

TEST_F(Mcp, WhatAServerStartedInTheBackgroundEndsWithIt) {
    instalar_servidor();
    const auto marca = home() / "marca";
    struct Caso {
        const char* como;
        std::function<void()> terminar;
    } casos[] = {
        {"stopped",
         [&] {
             EXPECT_EQ(texto("mcp_stop", {{"key", "prueba"}}), "null");
         }},
        {"timed out",
         [&] {
             // A 1 s timeout on the sleeping tool ends the server through the timeout path.
             herramienta("2", "lento", {{"marca", marca.string()}}, 1);
         }},
        {"exited by itself", [&] { EXPECT_EQ(herramienta("2", "rompe"), "ERR el servidor cerró su stdout"); }},
        {"removed",
         [&] {
             EXPECT_EQ(texto("mcp_remove", {{"key", "prueba"}}), "null");
         }},
    };
    for (const auto& c : casos) {
        // The removal case deletes the folder, so the next case reinstalls first.
        if (!fs::exists(dir_mcp() / "prueba")) instalar_servidor();
        ASSERT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true") << c.como;
        // The hijo tool spawns a long sleep and reports its pid. Ending the server must also end
        // this grandchild.
        const pid_t hijo = std::stoi(contenido(herramienta("1", "hijo")));
        ASSERT_TRUE(prueba::vivo(hijo));
        c.terminar();
        // esperar_fin waits for the process to disappear. The SIGKILL on the next line only cleans
        // up if it did not.
        EXPECT_TRUE(prueba::esperar_fin(hijo)) << c.como << ": pid " << hijo;
        ::kill(hijo, SIGKILL);
    }
}

// Each set of services keeps its own servers, and a server outlives no set: ending the services ends
// what the server started too.
TEST_F(Mcp, ServersLiveAsLongAsTheServicesThatStartedThem) {
    instalar_servidor();
    pid_t hijo = 0;
    {
        // A second Entorno has its own services. It sees the installed "prueba" as not running
        // even though it shares the install folder.
        prueba::Entorno otro;
        auto r = otro.llamar("mcp_status");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ((*r)[0]["corriendo"], false);
        ASSERT_EQ(json_texto(*otro.llamar("mcp_start", {{"key", "prueba"}})), "true");
        // The server started by otro does not count as running for this fixture's services.
        EXPECT_EQ(texto("mcp_status", Json::object()),
                  R"([{"key":"prueba","version":"1.0","sha256":")" + sha_hex(kServidor) + R"(","corriendo":false}])");
        Json m = {{"jsonrpc", "2.0"}, {"id", "1"}, {"method", "tools/call"}, {"params", {{"name", "hijo"}}}};
        auto linea = otro.llamar("mcp_call", {{"key", "prueba"}, {"mensaje", json_texto(m)}});
        ASSERT_TRUE(linea) << linea.error();
        hijo = std::stoi(contenido(*json_leer(linea->get<std::string>())));
        ASSERT_TRUE(prueba::vivo(hijo));
        // This fixture also cannot call the server that otro started.
        EXPECT_EQ(json_texto(herramienta("2", "eco")), R"("ERR servidor no iniciado")");
    }
    // Leaving the block destroyed otro, which must have ended its server and that server's child.
    EXPECT_TRUE(prueba::esperar_fin(hijo)) << "pid " << hijo;
    ::kill(hijo, SIGKILL);
}

TEST_F(Mcp, AMessageIsOneLine) {
    instalar_servidor();
    ASSERT_TRUE(llamar("mcp_start", {{"key", "prueba"}}));
    // A line feed and a lone carriage return are both refused before sending. The tools/list call
    // after the loop shows the server is still usable.
    for (const char* m : {"{\"jsonrpc\":\"2.0\",\n\"id\":\"1\",\"method\":\"tools/list\"}", "{}\r{\"id\":\"1\"}"})
        EXPECT_EQ(texto("mcp_call", {{"key", "prueba"}, {"mensaje", m}}),
                  "ERR el mensaje MCP no puede contener saltos de línea");
    EXPECT_EQ(pedir("1", "tools/list")["result"]["tools"][0]["name"], "eco");
}

TEST_F(Mcp, ANewSessionNeverReadsAnAnswerLeftByTheOldOne) {
    instalar_servidor();
    ASSERT_TRUE(llamar("mcp_start", {{"key", "prueba"}}));
    pedir("1", "initialize");
    // The server writes the answer and, in the same write, an unrequested line with id "2".
    EXPECT_EQ(contenido(herramienta("2", "y-otra-mas", {{"viejo", "2"}})), "ahora");
    // The interface reloads and counts from "1" again.
    pedir("1", "initialize");
    EXPECT_EQ(contenido(herramienta("2", "eco", {{"texto", "nueva"}})), "nueva");
}

TEST_F(Mcp, FailedCallsKillTheServerAndTheNextCallFindsNone) {
    instalar_servidor();
    struct Caso {
        const char* herramienta;
        Json timeout;
        const char* error;
    } casos[] = {
        {"lento", 1, "ERR el servidor no respondió en 1s"},
        {"lento", 0, "ERR el servidor no respondió en 0s"},
        {"rompe", nullptr, "ERR el servidor cerró su stdout"},
        {"enorme", nullptr, "ERR respuesta MCP demasiado grande"},
    };
    const auto marca = home() / "marca";
    for (const auto& c : casos) {
        ASSERT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true") << c.herramienta;
        // The pid is read first so the test can later confirm the process is gone.
        pid_t pid = std::stoi(contenido(herramienta("1", "pid")));
        EXPECT_EQ(herramienta("2", c.herramienta, {{"marca", marca.string()}}, c.timeout), c.error);
        // kill with signal 0 only checks existence, and -1 shows the process no longer exists.
        EXPECT_EQ(::kill(pid, 0), -1) << c.herramienta << ": the server must be gone";
        EXPECT_EQ(json_texto(herramienta("3", "eco")), R"("ERR servidor no iniciado")");
    }
    // A key that was never started gets the same error.
    EXPECT_EQ(texto("mcp_call", {{"key", "nadie"}, {"mensaje", "{}"}}), "ERR servidor no iniciado");
}

TEST_F(Mcp, AServerBusyInACallIsStillRunningForStartStatusAndStop) {
    instalar_servidor();
    ASSERT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true");
    pid_t pid = std::stoi(contenido(herramienta("1", "pid")));
    const auto marca = home() / "marca";
    // The call runs on another thread with a 120 s timeout, so it is still in progress while the
    // test acts on the server.
    auto llamada = std::async(std::launch::async, [&] {
        return herramienta("2", "lento", {{"marca", marca.string()}}, 120);
    });
    // The server writes the mark once it holds the call; a call that ended first will never see it.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop polls every 20 ms until the mark exists, the call ends early, or 60 s pass.
    while (!fs::exists(marca) && std::chrono::steady_clock::now() < limite &&
           llamada.wait_for(std::chrono::milliseconds(20)) == std::future_status::timeout) {}
    ASSERT_TRUE(fs::exists(marca)) << "the server never took the call"
                                   << (llamada.wait_for(std::chrono::seconds(0)) == std::future_status::ready
                                           ? ": " + json_texto(llamada.get())
                                           : std::string());

    // While a call holds the server, start still counts it as running and launches nothing.
    EXPECT_EQ(texto("mcp_start", {{"key", "prueba"}}), "false") << "a second process would be orphaned";
    auto estado = llamar("mcp_status", Json::object());
    ASSERT_TRUE(estado);
    EXPECT_EQ((*estado)[0]["corriendo"], true);
    // A second call during a busy one is refused with the not-started error.
    EXPECT_EQ(json_texto(herramienta("3", "eco")), R"("ERR servidor no iniciado")");

    // Stop ends the busy call, which sees the server's stdout close. After that the server process
    // is gone and can be started again.
    EXPECT_EQ(texto("mcp_stop", {{"key", "prueba"}}), "null");
    ASSERT_EQ(llamada.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the stop must end the call";
    EXPECT_EQ(llamada.get(), "ERR el servidor cerró su stdout");
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true");
}

TEST_F(Mcp, RemoveStopsTheServerAndDeletesItsFolder) {
    instalar_servidor();
    ASSERT_EQ(texto("mcp_start", {{"key", "prueba"}}), "true");
    pid_t pid = std::stoi(contenido(herramienta("1", "pid")));
    // Remove stops the running server and deletes its folder.
    EXPECT_EQ(texto("mcp_remove", {{"key", "prueba"}}), "null");
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_FALSE(fs::exists(dir_mcp() / "prueba"));
    // Removing a key that is already gone returns null.
    EXPECT_EQ(texto("mcp_remove", {{"key", "prueba"}}), "null");
    // Stopping a key that is not valid, and so never ran, also returns null.
    EXPECT_EQ(texto("mcp_stop", {{"key", "No Valida"}}), "null");
    EXPECT_EQ(texto("mcp_status", Json::object()), "[]");
}

}  // namespace
