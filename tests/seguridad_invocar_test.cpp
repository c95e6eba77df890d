// The security commands through the command-line driver, each run in its own process.
#include <sys/wait.h>

#include <cstdio>

#include "canonical/canonico.hpp"
#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/json.hpp"
#include "hogar_temporal.hpp"
#include "orden.hpp"

using namespace zova;

namespace {

// Fixture that runs the driver binary as a separate shell command, with HOME set to the temporary
// home, so every call starts a fresh process and only what was written to disk carries over
// between calls.
class SeguridadInvocar : public prueba::HogarTemporal {
protected:
    // Exit status and standard output of one driver run; standard error is discarded by the
    // command line that correr builds.
    struct Salida {
        int codigo;
        std::string texto;
    };
    // The shell line is built as: environment assignment, HOME, the quoted driver path, the raw
    // arguments, and stderr sent to /dev/null. Arguments are pasted unquoted, so callers wrap JSON
    // in single quotes themselves. When entrada is given, it is written to entrada.jsonl in the
    // home and fed as stdin, which lets several requests run in one process.
    Salida correr(const std::string& argumentos, const std::optional<std::string>& entrada = std::nullopt,
                  const std::string& entorno = "") {
        std::string orden =
            entorno + " HOME='" + home().string() + "' '" ZOVA_INVOCAR "' " + argumentos + " 2>/dev/null";
        if (entrada) {
            escribir(home() / "entrada.jsonl", *entrada);
            orden += " < '" + (home() / "entrada.jsonl").string() + "'";
        }
        auto s = prueba::correr_orden(orden);
        // Every test expects a real exit status, so -1 from correr_orden fails here and shows the
        // whole command line.
        EXPECT_NE(s.codigo, -1) << orden;
        return {s.codigo, s.texto};
    }
    // A fresh Ed25519 key pair: a random seed and its public key in base64.
    struct Par {
        Semilla s;
        std::string pub;
        Par() {
            EXPECT_TRUE(bytes_aleatorios(s.data(), s.size()));
            pub = base64_codificar(*ed25519_publica(s));
        }
        // Signs the canonical JSON form of d, so a verifier that canonicalizes the same document
        // gets the same bytes; the signature is returned as base64.
        std::string firmar(const Json& d) const { return base64_codificar(*ed25519_firmar(s, json_canonico(d))); }
    };
    // One JSON Lines request for stdin mode: {"cmd":…,"args":…} followed by a newline.
    static std::string linea(const std::string& cmd, const Json& args) {
        return json_texto(Json{{"cmd", cmd}, {"args", args}}) + "\n";
    }
};

// a and b come from two separate processes, so equal output means the device key persists in the
// home. The third run's signature is checked against the raw string "abc", which means sign_event
// signs the eventHash value itself.
TEST_F(SeguridadInvocar, DeviceKeyIsStableAndSignsVerifiably) {
    auto a = correr("device_key");
    ASSERT_EQ(a.codigo, 0) << a.texto;
    auto b = correr("device_key");
    EXPECT_EQ(a.texto, b.texto);
    auto f = correr(R"(sign_event '{"eventHash":"abc"}')");
    ASSERT_EQ(f.codigo, 0);
    auto pub = *base64_decodificar(json_leer(a.texto)->get<std::string>());
    auto firma = *base64_decodificar(json_leer(f.texto)->get<std::string>());
    EXPECT_TRUE(ed25519_verificar(pub, firma, "abc"));
    EXPECT_EQ(correr("host_info").codigo, 0);
}

// All seven requests share one process through stdin. The keys passed with --llaves-politica hold
// only for that run, as the two runs at the end show.
TEST_F(SeguridadInvocar, PolicySignedByTheGivenKeyWidensTheGuardInThatProcess) {
    std::filesystem::create_directories(home() / "Proyectos");
    Par doc, otro, extrano;
    Json p = {{"tipo", "politica"}, {"path_scopes", {{"allow", {"~/Proyectos"}}}}};
    const std::string escribir_p = linea("fs_write", {{"path", "~/Proyectos/a.txt"}, {"content", "x"}});
    // The order of requests matters. A write before any policy is refused. A policy signed by a
    // key not in the list verifies false, and the next write is still refused. The same policy
    // signed by doc verifies true, and only then does the write succeed. The request list ends
    // with the contract and a check that a policy key is present.
    std::string entrada =
        escribir_p + linea("verify_policy", {{"doc", json_texto(p)}, {"signature", extrano.firmar(p)}}) + escribir_p +
        linea("verify_policy", {{"doc", json_texto(p)}, {"signature", doc.firmar(p)}, {"cert", nullptr}}) + escribir_p +
        linea("agent_contract", Json::object()) + linea("policy_key_present", Json::object());
    // The keys are given as one comma-and-space separated argument; agent_contract then reports
    // policy_keys 2.
    auto s = correr("--llaves-politica '" + doc.pub + ", " + otro.pub + "'", entrada);
    ASSERT_EQ(s.codigo, 0);
    std::vector<std::string> l;
    // Splits the output into one line per request; text after the last newline would not be
    // counted.
    for (size_t i = 0, j; (j = s.texto.find('\n', i)) != std::string::npos; i = j + 1)
        l.push_back(s.texto.substr(i, j - i));
    ASSERT_EQ(l.size(), 7u) << s.texto;
    EXPECT_EQ(l[0].rfind("{\"err\":\"«", 0), 0u) << l[0];
    EXPECT_EQ(l[1], R"({"ok":false})");
    EXPECT_EQ(l[2].rfind("{\"err\":", 0), 0u);
    EXPECT_EQ(l[3], R"({"ok":true})");
    // bytes 1 matches the one-character content "x".
    EXPECT_EQ(l[4].rfind("{\"ok\":{\"bytes\":1", 0), 0u) << l[4];
    EXPECT_EQ(l[5], R"({"ok":{"protocol":1,"policy_schema":1,"policy_keys":2,"version":"0.9.69"}})");
    EXPECT_EQ(l[6], R"({"ok":true})");
    // A new process starts from the guard's defaults again, and with the build's keys only.
    EXPECT_EQ(correr(R"(fs_write '{"path":"~/Proyectos/b.txt","content":"x"}')").codigo, 1);
    EXPECT_EQ(
        correr("verify_policy '" + json_texto(Json{{"doc", json_texto(p)}, {"signature", doc.firmar(p)}}) + "'").texto,
        "false\n");
}

// The policy is signed by the server key and not by the root. It is accepted only when its
// certificate is signed by a root given with --raices. Without that option, the same arguments
// verify false.
TEST_F(SeguridadInvocar, CertificateVouchedForByTheGivenRoot) {
    Par raiz, servidor;
    Json cert = {{"dominio", "acme.example"}, {"pubkey", servidor.pub}};
    // The signature is computed before the firma field is added, so it covers the certificate
    // without that field.
    cert["firma"] = raiz.firmar(cert);
    Json p = {{"path_scopes", {{"allow", {"~/x"}}}}};
    Json args = {{"doc", json_texto(p)}, {"signature", servidor.firmar(p)}, {"cert", json_texto(cert)}};
    EXPECT_EQ(correr("--raices " + raiz.pub + " verify_policy '" + json_texto(args) + "'").texto, "true\n");
    EXPECT_EQ(correr("verify_policy '" + json_texto(args) + "'").texto, "false\n");
}

// Exit code 2 marks a command line the driver rejects: here --raices with nothing after it, and
// --otra with a value.
TEST_F(SeguridadInvocar, OptionsNeedTheirValue) {
    EXPECT_EQ(correr("--raices").codigo, 2);
    EXPECT_EQ(correr("--otra x agent_contract").codigo, 2);
}

// The loopback address is refused with exit code 1, and the message is printed as a JSON string.
TEST_F(SeguridadInvocar, ShippedDriverRefusesLoopbackPages) {
    auto s = correr(R"(web_fetch '{"url":"http://127.0.0.1:9/"}')");
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.texto,
              "\"«127.0.0.1» apunta a una dirección interna de tu red (127.0.0.1). Esta capacidad solo "
              "consulta sitios públicos de internet.\"\n");
}

// With ZOVA_LLAVERO=memoria, the secret set by the first request is read back by the second in the
// same process. secret_set and vault_check both answer null.
TEST_F(SeguridadInvocar, VaultInMemoryWhenAsked) {
    std::string entrada = linea("secret_set", {{"key", "access"}, {"value", "t"}}) +
                          linea("secret_get", {{"key", "access"}}) + linea("vault_check", Json::object());
    auto s = correr("", entrada, "ZOVA_LLAVERO=memoria");
    EXPECT_EQ(s.texto, "{\"ok\":null}\n{\"ok\":\"t\"}\n{\"ok\":null}\n");
}

}  // namespace
