#include <gtest/gtest.h>
#include <sys/stat.h>

#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/equipo.hpp"
#include "comun/llave_equipo.hpp"
#include "hogar_temporal.hpp"

using namespace zova;

namespace {

class LlaveEquipo : public prueba::HogarTemporal {
protected:
    std::filesystem::path pem() const { return home() / ".zova-runtime" / "key.pem"; }
    static mode_t modo(const std::filesystem::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    static std::string error_de(const Resultado<Json>& r) { return r ? "sin error" : r.error(); }
};

const std::string kHash = "3f79bb7b435b05321651daefd374cdc681dc06faa65e374e38337b88ca046dea";

TEST_F(LlaveEquipo, CreatedOncePrivateAndStable) {
    auto a = device_key();
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(a->is_string());
    EXPECT_EQ(a->get<std::string>().size(), 44u);
    EXPECT_EQ(modo(home() / ".zova-runtime"), 0700u);
    EXPECT_EQ(modo(pem()), 0600u);
    std::string texto = leer(pem());
    EXPECT_EQ(texto.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u);
    auto l1 = texto.find('\n') + 1, l2 = texto.find('\n', l1);
    EXPECT_EQ(l2 - l1, 64u);
    EXPECT_EQ(texto.substr(l2 + 1), "-----END PRIVATE KEY-----\n");
    EXPECT_EQ(*device_key(), *a);
    EXPECT_EQ(leer(pem()), texto);
    // No temporary file is left beside it.
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(home() / ".zova-runtime")) ++n;
    EXPECT_EQ(n, 1u);
}

TEST_F(LlaveEquipo, SignaturesVerifyWithThePublicKeyAndAreDeterministic) {
    auto pub = device_key();
    ASSERT_TRUE(pub);
    auto f1 = sign_event(kHash);
    ASSERT_TRUE(f1) << f1.error();
    EXPECT_EQ(f1->get<std::string>().size(), 88u);
    EXPECT_EQ(*sign_event(kHash), *f1);
    auto p = *base64_decodificar(pub->get<std::string>());
    auto f = *base64_decodificar(f1->get<std::string>());
    EXPECT_TRUE(ed25519_verificar(p, f, kHash));
    EXPECT_FALSE(ed25519_verificar(p, f, kHash + " "));
    // The text is signed exactly as given, blanks and all.
    auto f2 = sign_event(" x ");
    EXPECT_TRUE(ed25519_verificar(p, *base64_decodificar(f2->get<std::string>()), " x "));
}

TEST_F(LlaveEquipo, SignBeforeAnyKeyCreatesNothing) {
    EXPECT_EQ(error_de(sign_event(kHash)), "sin llave de dispositivo");
    EXPECT_FALSE(std::filesystem::exists(home() / ".zova-runtime"));
}

TEST_F(LlaveEquipo, KnownSeedGivesItsKeyInEveryAcceptedLayout) {
    // RFC 8032 test 1: seed 9d61…7f60, public key d75a…511a.
    const std::string seed = *[] {
        std::string h = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", b;
        for (size_t i = 0; i < h.size(); i += 2) b += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
        return std::optional<std::string>(b);
    }();
    const std::string pub = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=";
    const std::string der = std::string("\x30\x2E\x02\x01\x00\x30\x05\x06\x03\x2B\x65\x70\x04\x22\x04\x20", 16) + seed;
    const std::string b64 = base64_codificar(der);
    struct Caso {
        std::string texto, esperado;
    } casos[] = {
        {"-----BEGIN PRIVATE KEY-----\n" + b64 + "\n-----END PRIVATE KEY-----\n", pub},
        {"-----BEGIN PRIVATE KEY-----\n" + b64.substr(0, 32) + "\n" + b64.substr(32) + "\n-----END PRIVATE KEY-----",
         pub},
        {base64_codificar(seed), pub},
        {"-----BEGIN PRIVATE KEY-----\r\n" + b64 + "\r\n-----END PRIVATE KEY-----\r\n",
         "ERR Invalid symbol 13, offset 64."},
        {"-----BEGIN PRIVATE KEY-----\n" + base64_codificar(std::string(20, 'a')) + "\n-----END PRIVATE KEY-----\n",
         "ERR la llave del equipo está corrupta"},
        // A longer structure (with the public key after the seed) must not have its tail taken.
        {base64_codificar(der + std::string("\xA1\x23\x03\x21\x00", 5) + std::string(32, 'p')),
         "ERR la llave del equipo está corrupta"},
        {base64_codificar(std::string(48, 'z')), "ERR la llave del equipo está corrupta"},
        {"", "ERR la llave del equipo está corrupta"},
    };
    for (const auto& c : casos) {
        escribir(pem(), c.texto);
        auto r = device_key();
        EXPECT_EQ(r ? r->get<std::string>() : "ERR " + r.error(), c.esperado) << c.texto;
        // An existing file is never replaced, usable or not.
        EXPECT_EQ(leer(pem()), c.texto);
        if (c.esperado == "ERR la llave del equipo está corrupta") {
            EXPECT_EQ(error_de(sign_event(kHash)), "llave inválida");
        }
        if (c.esperado.rfind("ERR Invalid", 0) == 0) { EXPECT_EQ("ERR " + error_de(sign_event(kHash)), c.esperado); }
    }
}

TEST_F(LlaveEquipo, UnreadableFileFailsWithTheSystemText) {
    std::filesystem::create_directories(pem());  // a folder where the key should be
    EXPECT_EQ(error_de(device_key()), "Is a directory (os error 21)");
    EXPECT_EQ(error_de(sign_event(kHash)), "sin llave de dispositivo");
}

TEST(HostInfo, LinuxMembersInOrder) {
    const AppState estado;
    Json h = host_info(estado);
    std::vector<std::string> claves;
    for (auto it = h.begin(); it != h.end(); ++it) claves.push_back(it.key());
    EXPECT_EQ(claves, (std::vector<std::string>{"platform", "pretty_name", "hostname", "home", "atajo_global"}));
    EXPECT_EQ(h["platform"], "linux");
    EXPECT_FALSE(h["hostname"].get<std::string>().empty());
    EXPECT_EQ(h["home"], dir_home());
}

TEST(HostInfo, GlobalShortcutIsReportedOnlyOnceBound) {
    AppState estado;
    EXPECT_EQ(host_info(estado)["atajo_global"], false) << "no window shell has bound it";
    estado.atajo_global = true;
    EXPECT_EQ(host_info(estado)["atajo_global"], true);
    EXPECT_EQ(host_info(AppState{})["atajo_global"], false) << "another application's shell bound nothing";
}

TEST(HostInfo, PrettyNameOfOsRelease) {
    EXPECT_EQ(nombre_del_sistema("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
              "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(nombre_del_sistema("PRETTY_NAME=Arch\n"), "Arch");
    EXPECT_EQ(nombre_del_sistema("NAME=x\n"), std::nullopt);
    EXPECT_EQ(nombre_del_sistema("PRETTY_NAME=\"\"\n"), std::nullopt);
}

}  // namespace
