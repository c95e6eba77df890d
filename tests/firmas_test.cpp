/*
 * Tests canonical JSON text, ISO timestamp reading, key-list parsing, and the checks that decide
 * whether a signed policy document is accepted and installed. A signature counts when it comes
 * from a trusted document key, or from a server key carried in a certificate that a trusted root
 * signed and that has not expired. The Firmas fixture gives each case a temporary home, four fresh
 * Ed25519 pairs and a LlavesConfiadas built from two of them, so no result depends on the build's
 * keys. An accepted policy is written into the fixture's PoliticaRutas, which guardia_ruta and
 * guardia_ubicar then consult.
 */
#include <gtest/gtest.h>

#include "canonical/canonico.hpp"
#include "canonical/firmas.hpp"
#include "canonical/politica_firmada.hpp"
#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/politica.hpp"
#include "hogar_temporal.hpp"

using namespace zova;

namespace {

// A key pair made by the test; `pub` is the base64 text a key list holds.
struct Par {
    // Filled with random bytes; a failure of bytes_aleatorios is recorded as a test failure, but
    // construction goes on.
    Semilla semilla;
    std::string pub;
    Par() {
        EXPECT_TRUE(bytes_aleatorios(semilla.data(), semilla.size()));
        pub = base64_codificar(*ed25519_publica(semilla));
    }
    std::string firmar_texto(std::string_view mensaje) const {
        return base64_codificar(*ed25519_firmar(semilla, mensaje));
    }
    // Signs json_canonico of the document, so member order and spacing in the Json have no effect
    // on the signature.
    std::string firmar(const Json& doc) const { return firmar_texto(json_canonico(doc)); }
};

// Dereferences the parse result unchecked, so it may only be given text that is valid JSON.
Json js(std::string_view t) { return *json_leer(t); }

// Installs test keys for the document and root lists, and puts the build's back afterwards.
class Firmas : public prueba::HogarTemporal {
protected:
    // doc is trusted as a document key and raiz as a root, by SetUp. servidor gains trust only
    // through a certificate, and extrano is trusted nowhere.
    Par doc, raiz, servidor, extrano;
    // This case's application scopes, which an accepted policy replaces.
    PoliticaRutas politica;
    // The keys this case's application trusts: the test's own, never the build's.
    LlavesConfiadas llaves;
    void SetUp() override {
        HogarTemporal::SetUp();
        // The first member is the document key list and the second the root list, each a
        // comma-separated text.
        llaves = {doc.pub, raiz.pub};
    }
    // A certificate for `servidor`'s key signed by `firmante`.
    std::string certificado(const Par& firmante, std::optional<std::string> expira, bool con_dominio = true) {
        Json c = Json::object();
        if (con_dominio) c["dominio"] = "acme.example";
        c["pubkey"] = servidor.pub;
        if (expira) c["expira"] = *expira;
        // Members given out of order, so the certificate's signature also depends on canonical
        // sorting of members that play no role in trust.
        c["extra"] = {{"z", 1}, {"a", 2}};
        Json sin_firma = c;
        // The signed text is the certificate without any firma member; firma is added only after
        // signing.
        quitar_firma(sin_firma);
        c["firma"] = firmante.firmar(sin_firma);
        return json_texto(c);
    }
};

// Keys sort by raw byte value: "B" (0x42) comes before "a", "~" before the multibyte key, and a
// prefix such as "a" before "ab". Only control characters below 0x20 are escaped, with short forms
// like \n where one exists; "/" and 0x7f stay raw.
TEST(JsonCanonico, TableOfDocuments) {
    // Numbers keep their integer or float kind: 1.0 stays 1.0, 1e2 becomes 100.0, -0 becomes -0.0.
    // Integers out of the 64-bit ranges, such as 2^64, turn into floats with at most 17
    // significant digits. Floats use plain decimals from 1e-5 up to 1e15 and exponents beyond.
    // With a repeated key the last value wins.
    struct Caso {
        const char* entrada;
        const char* canonico;
    } casos[] = {
        {R"({"b":1,"a":[true,null],"aa":{}})", R"({"a":[true,null],"aa":{},"b":1})"},
        {R"({"a":1,"B":2})", R"({"B":2,"a":1})"},
        {"{\"\xC3\xA9\":1,\"z\":2,\"~\":3}", "{\"z\":2,\"~\":3,\"\xC3\xA9\":1}"},
        {R"({"ab":1,"a":2})", R"({"a":2,"ab":1})"},
        {R"({"s":"a\nb\u001fc/d\u007f\"\\"})", "{\"s\":\"a\\nb\\u001fc/d\x7f\\\"\\\\\"}"},
        {R"(["\b\t\f\r\u0001"])", R"(["\b\t\f\r\u0001"])"},
        {R"([1, 1.0, 1e2, -0, 0.5, 1.2345678901234567890123e22])", R"([1,1.0,100.0,-0.0,0.5,1.2345678901234568e22])"},
        {R"([-3, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809])",
         R"([-3,18446744073709551615,1.8446744073709552e19,-9223372036854775808,-9.223372036854776e18])"},
        {R"([1e15, 1e16, 12.34, 0.001234, 0.00001234, 0.000001234, 1.5e-7, 1.234e33, -2.5, 0.0])",
         R"([1000000000000000.0,1e16,12.34,0.001234,0.00001234,1.234e-6,1.5e-7,1.234e33,-2.5,0.0])"},
        {R"({"x":1,"x":2})", R"({"x":2})"},
        {R"({"o":{"d":[{"b":0,"a":0}],"c":"é"}})", R"({"o":{"c":"é","d":[{"a":0,"b":0}]}})"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"\"t\"", "\"t\""},
    };
    for (const auto& c : casos) EXPECT_EQ(json_canonico(js(c.entrada)), c.canonico) << c.entrada;
}

// Only the first 19 bytes count, so a trailing "Z", an offset such as "+05:00" or a fraction does
// not change the result. 2024-02-29T12:00:00 is 1704067200 for the start of 2024, plus 59 days and
// 12 hours: 1709208000.
TEST(EpochIso, ReadsTheFirstNineteenBytesAsUtc) {
    EXPECT_EQ(epoch_iso("1970-01-01T00:00:00"), 0u);
    EXPECT_EQ(epoch_iso("2024-02-29T12:00:00Z"), 1709208000u);
    EXPECT_EQ(epoch_iso("2024-02-29T12:00:00+05:00"), 1709208000u);
    EXPECT_EQ(epoch_iso("2024-02-29T12:00:00.123"), 1709208000u);
    // 2000 is a leap year because it divides by 400: 946684800 plus 60 days gives 951868800.
    EXPECT_EQ(epoch_iso("2000-03-01T00:00:00"), 951868800u);
    EXPECT_EQ(epoch_iso("2024-1-01T+1:0:0:59"), epoch_iso("2024-01-01T01:00:00"));  // extra pieces ignored
    EXPECT_EQ(epoch_iso("2024-02-29"), std::nullopt);
    EXPECT_EQ(epoch_iso("2024-02-29 12:00:00"), std::nullopt);
    EXPECT_EQ(epoch_iso("1969-12-31T23:59:59"), std::nullopt);
    EXPECT_EQ(epoch_iso("2024-0a-29T12:00:00"), std::nullopt);
    EXPECT_EQ(epoch_iso("2024-02-29T12:00:-"), std::nullopt);
    // The 19th byte must end a character.
    EXPECT_EQ(epoch_iso("2024-02-29T12:00:0\xC3\xA9"), std::nullopt);
    EXPECT_EQ(epoch_iso("999999999999999999-01-01T00:00:00"), std::nullopt);
}

// An expiry that cannot be read counts as not expired, so the certificate stays valid.
TEST(CertCaducado, PastExpiresUnreadableNeverDoes) {
    EXPECT_TRUE(cert_caducado("2001-01-01T00:00:00Z"));
    EXPECT_FALSE(cert_caducado("2999-01-01T00:00:00Z"));
    EXPECT_FALSE(cert_caducado("2001-01-01"));
}

// Entries are split on commas, empty pieces are dropped, and surrounding whitespace is trimmed,
// multibyte whitespace included. The second "A" therefore repeats the first and is skipped, as is
// the later "B".
TEST(ListasDeLlaves, SplitTrimAndSkipRepeats) {
    std::vector<std::string> l;
    agregar_llaves(l,
                   " A ,,B,\xC2\xA0"
                   "A\xE3\x80\x80, C");
    agregar_llaves(l, "B");
    EXPECT_EQ(l, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(Firmas, DocumentKeySignatureVerifiesTamperedOrForeignDoesNot) {
    Json d = js(R"({"tipo":"politica","n":1.0,"path_scopes":{"allow":["~/x"]}})");
    std::string f = doc.firmar(d);
    EXPECT_TRUE(firma_valida(llaves, d, f, std::nullopt));
    // Member order does not matter: the signature is over the canonical text.
    EXPECT_TRUE(
        firma_valida(llaves, js(R"({"path_scopes":{"allow":["~/x"]},"n":1.0,"tipo":"politica"})"), f, std::nullopt));
    // Here n is 1 rather than 1.0; the canonical texts "1" and "1.0" differ, so the signature no
    // longer matches.
    EXPECT_FALSE(
        firma_valida(llaves, js(R"({"tipo":"politica","n":1,"path_scopes":{"allow":["~/x"]}})"), f, std::nullopt));
    EXPECT_FALSE(firma_valida(llaves, d, extrano.firmar(d), std::nullopt));
    // A signature made by a root key is not a document signature.
    EXPECT_FALSE(firma_valida(llaves, d, raiz.firmar(d), std::nullopt));
    // These are, in order: a truncated signature, one with a newline inserted, base64 of a text
    // too short to be a signature, an empty string, and text that is not base64.
    std::string malas[] = {f.substr(0, f.size() - 2), f.substr(0, 40) + "\n" + f.substr(40), base64_codificar("corta"),
                           "", "!!!!"};
    for (const auto& m : malas) EXPECT_FALSE(firma_valida(llaves, d, m, std::nullopt)) << m;
    std::string alterada = *base64_decodificar(f);
    // Flipping one bit of the decoded signature must be enough to make it fail.
    alterada[5] ^= 1;
    EXPECT_FALSE(firma_valida(llaves, d, base64_codificar(alterada), std::nullopt));
}

TEST_F(Firmas, CertificateKeyVerifiesOnlyWhenVouchedForAndCurrent) {
    Json d = js(R"({"path_scopes":{"allow":["/srv"]}})");
    std::string f = servidor.firmar(d);
    // Without a certificate the server key is trusted by no list.
    EXPECT_FALSE(firma_valida(llaves, d, f, std::nullopt));
    EXPECT_TRUE(firma_valida(llaves, d, f, certificado(raiz, std::nullopt)));
    EXPECT_TRUE(firma_valida(llaves, d, f, certificado(raiz, "2999-12-31T00:00:00Z")));
    EXPECT_TRUE(firma_valida(llaves, d, f, certificado(raiz, "2001-01-01")));  // too short: never expires
    EXPECT_FALSE(firma_valida(llaves, d, f, certificado(raiz, "2001-01-01T00:00:00Z")));
    EXPECT_FALSE(firma_valida(llaves, d, f, certificado(doc, std::nullopt)));  // a document key is no root
    // A certificate with no dominio member is refused even when a root signed it.
    EXPECT_FALSE(firma_valida(llaves, d, f, certificado(raiz, std::nullopt, false)));
    EXPECT_FALSE(firma_valida(llaves, d, f, std::string("no es json")));
    // A tampered certificate (its key swapped) is not vouched for.
    Json c = js(certificado(raiz, std::nullopt));
    c["pubkey"] = extrano.pub;
    EXPECT_FALSE(firma_valida(llaves, d, extrano.firmar(d), json_texto(c)));
    // A document key signature stands whatever certificate comes with it.
    EXPECT_TRUE(firma_valida(llaves, d, doc.firmar(d), certificado(extrano, std::nullopt)));
    // The text "[]" is not a certificate object; it is still ignored, because the document key
    // alone suffices.
    EXPECT_TRUE(firma_valida(llaves, d, doc.firmar(d), std::string("[]")));
}

TEST_F(Firmas, NoKeysAcceptNothing) {
    // Lists made only of separators, blanks or nothing hold no key, so every signature fails and
    // the contract reports zero.
    llaves = {std::string(" , "), std::string("")};
    Json d = js(R"({"a":1})");
    EXPECT_FALSE(firma_valida(llaves, d, doc.firmar(d), std::nullopt));
    EXPECT_FALSE(policy_key_present(llaves));
    EXPECT_EQ(agent_contract(llaves)["policy_keys"], 0);
    // Without roots a certificate is ignored, so its key verifies nothing.
    EXPECT_FALSE(firma_valida(llaves, d, servidor.firmar(d), certificado(raiz, std::nullopt)));
}

TEST_F(Firmas, SmallOrderKeysAcceptNoForgedSignature) {
    // Turns pairs of hex digits into bytes; an odd trailing digit is dropped.
    auto hex = [](std::string_view h) {
        std::string b;
        for (size_t i = 0; i + 1 < h.size(); i += 2)
            b += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
        return b;
    };
    const std::string ff(30, '\xff');
    // Seven 32-byte public keys, each of which must refuse the forged signature.
    std::vector<std::string> pequenas = {
        std::string(32, '\0'),
        std::string("\x01") + std::string(31, '\0'),
        hex("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"),
        hex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"),
        "\xec" + ff + "\x7f",
        "\xed" + ff + "\x7f",
        "\xee" + ff + "\x7f",
    };
    // n is taken before the loop, so only the seven originals get a copy with the top bit of the
    // last byte set, which is the sign bit of an encoded point. That makes fourteen keys in all.
    for (size_t i = 0, n = pequenas.size(); i < n; ++i) {
        std::string con_signo = pequenas[i];
        con_signo[31] = static_cast<char>(con_signo[31] | 0x80);
        pequenas.push_back(con_signo);
    }
    // R = the identity point, S = 0: [S]B = R + [k]A holds whenever [k]A is the identity.
    const std::string forjada = base64_codificar(std::string("\x01") + std::string(63, '\0'));
    for (const auto& p : pequenas) {
        const std::string llave = base64_codificar(p);
        // The key is tried directly as a document key, next to a genuine root.
        llaves = {llave, raiz.pub};
        for (int m = 0; m < 16; ++m) {
            Json d = Json::object();
            d["n"] = m;
            EXPECT_FALSE(firma_valida(llaves, d, forjada, std::nullopt)) << llave << " " << m;
        }
        // The same key brought in by a certificate a root vouches for.
        Json c = Json::object();
        c["dominio"] = "acme.example";
        c["pubkey"] = llave;
        // The certificate has no firma yet, so raiz signs it without that member, as certificado
        // does.
        c["firma"] = raiz.firmar(c);
        // The suspect key is removed from the document list, so it can only enter through the
        // certificate.
        llaves = {doc.pub, raiz.pub};
        for (int m = 0; m < 16; ++m) {
            Json d = Json::object();
            d["n"] = m;
            EXPECT_FALSE(firma_valida(llaves, d, forjada, json_texto(c))) << llave << " " << m;
        }
    }
    // An honest key still verifies.
    Json d = js(R"({"a":1})");
    // llaves still holds doc and raiz from the last loop pass.
    EXPECT_TRUE(firma_valida(llaves, d, doc.firmar(d), std::nullopt));
}

TEST_F(Firmas, ContractCountsTheDocumentKeys) {
    // The member order is kept as written, not sorted: json_texto is not canonical output.
    EXPECT_EQ(json_texto(agent_contract(llaves)),
              R"({"protocol":1,"policy_schema":1,"policy_keys":1,"version":"0.9.69"})");
    // Three entries name two distinct keys, so the count is 2; the root list is left absent here.
    llaves = {doc.pub + "," + extrano.pub + "," + doc.pub, std::nullopt};
    EXPECT_EQ(agent_contract(llaves)["policy_keys"], 2);
    EXPECT_TRUE(policy_key_present(llaves));
}

TEST_F(Firmas, BuildSettingsGiveOneKeyOfEachKind) {
    // With both lists absent, the roots come from the build's settings: one policy root and one
    // platform root, different keys, each 32 bytes once decoded.
    llaves = {std::nullopt, std::nullopt};
    ASSERT_EQ(raices_politica(llaves).size(), 1u);
    ASSERT_EQ(raiz_plataforma(llaves).size(), 1u);
    EXPECT_NE(raices_politica(llaves)[0], raiz_plataforma(llaves)[0]);
    EXPECT_EQ(base64_decodificar(raices_politica(llaves)[0])->size(), 32u);
}

TEST_F(Firmas, ScopePathsExpandNormaliseAndSkipNonStrings) {
    // Non-strings and empty strings are skipped, "~" expands to the home folder, and a trailing
    // slash is dropped.
    auto r = rutas_de_alcance(js(R"(["~/Proyectos", 5, "", "/srv/datos/", null, "~"])"));
    EXPECT_EQ(r, (std::vector<std::string>{home().string() + "/Proyectos", "/srv/datos", home().string()}));
}

TEST_F(Firmas, AcceptedPolicyChangesWhatTheGuardAllows) {
    const std::string h = home().string();
    std::filesystem::create_directories(home() / "Proyectos" / "secreto");
    std::filesystem::create_directories(home() / "Documents");
    // Before any policy, the default scope admits ~/Documents and not ~/Proyectos.
    ASSERT_TRUE(guardia_ruta(politica, "~/Documents/a.txt"));
    ASSERT_FALSE(guardia_ruta(politica, "~/Proyectos/a.txt"));

    Json p = js(R"({"tipo":"politica","path_scopes":{"allow":["~/Proyectos"],"deny":["~/Proyectos/secreto"]}})");
    std::string texto = json_texto(p);
    // Forged, tampered and foreign documents change nothing.
    EXPECT_FALSE(verify_policy(politica, llaves, texto, extrano.firmar(p), std::nullopt));
    EXPECT_FALSE(verify_policy(politica, llaves, "{no json", doc.firmar(p), std::nullopt));
    // 63 bytes cannot be a signature, so this is refused without any key matching.
    EXPECT_FALSE(verify_policy(politica, llaves, texto, base64_codificar(std::string(63, 'x')), std::nullopt));
    EXPECT_FALSE(guardia_ruta(politica, "~/Proyectos/a.txt"));

    EXPECT_TRUE(verify_policy(politica, llaves, texto, doc.firmar(p), std::nullopt));
    // On success the guard returns the expanded absolute path.
    EXPECT_EQ(*guardia_ruta(politica, "~/Proyectos/a.txt"), h + "/Proyectos/a.txt");
    EXPECT_FALSE(guardia_ruta(politica, "~/Proyectos/secreto/b.txt"));
    // The accepted allow list replaces the default folders, so ~/Documents is now refused.
    EXPECT_FALSE(guardia_ruta(politica, "~/Documents/a.txt"));

    // A genuine policy without allowed folders keeps the scope, deny list included.
    Json vacia = js(R"({"path_scopes":{"allow":[1, ""],"deny":[]}})");
    // The call still returns true, but allow holds no usable path, so the scope installed earlier
    // stays in force.
    EXPECT_TRUE(verify_policy(politica, llaves, json_texto(vacia), doc.firmar(vacia), std::nullopt));
    EXPECT_FALSE(guardia_ruta(politica, "~/Proyectos/secreto/b.txt"));
    EXPECT_TRUE(guardia_ruta(politica, "~/Proyectos/a.txt"));

    // A later policy replaces both lists: the old deny list goes.
    Json otra = js(R"({"path_scopes":{"allow":["~/Proyectos"]}})");
    EXPECT_TRUE(verify_policy(politica, llaves, json_texto(otra), doc.firmar(otra), std::nullopt));
    EXPECT_TRUE(guardia_ruta(politica, "~/Proyectos/secreto/b.txt"));
}

TEST_F(Firmas, DenyEntriesAreReadByTheirTextWhateverFoldersTheyNameThroughDotDot) {
    namespace fs = std::filesystem;
    fs::create_directories(home() / "Documents/sub/secreto");
    fs::create_directories(home() / "Documents/otra/x");
    // Each deny entry is normalised by its text alone: "no-existe/../sub/secreto" becomes
    // sub/secreto although no-existe does not exist, "./otra//x/" becomes otra/x, and "a/../.."
    // climbs to the home folder itself.
    Json p = js(R"({"path_scopes":{"allow":["~/Documents"],"deny":[
        "~/Documents/no-existe/../sub/secreto", "~/Documents/./otra//x/", "~/Documents/a/../.."]}})");
    ASSERT_TRUE(verify_policy(politica, llaves, json_texto(p), doc.firmar(p), std::nullopt));
    EXPECT_EQ(politica.instalada()->deny,
              (std::vector<std::string>{home().string() + "/Documents/sub/secreto",
                                        home().string() + "/Documents/otra/x", home().string()}));
    // ~/Documents/c.txt is refused because the home folder itself is now denied, and that covers
    // everything below it.
    for (const char* ruta : {"~/Documents/sub/secreto/a.txt", "~/Documents/otra/x/b.txt", "~/Documents/c.txt"})
        EXPECT_FALSE(guardia_ruta(politica, ruta)) << ruta;
    EXPECT_FALSE(guardia_ubicar(politica, "~/Documents/sub", UsoRuta::mover));
}

// Each application keeps its own keys and scopes: a policy accepted through one's commands changes what
// that one's file commands reach, and nothing for another.
TEST_F(Firmas, APolicyHoldsOnlyForTheApplicationThatAcceptedIt) {
    std::filesystem::create_directories(home() / "Proyectos");
    std::filesystem::create_directories(home() / "Documents");
    // Three separate applications, built with the default ConEntorno. de_fabrica keeps the build's
    // keys, while una and otra are given the test's keys.
    prueba::Entorno una, otra, de_fabrica;
    una.s.llaves = llaves;
    otra.s.llaves = llaves;
    Json p = js(R"({"tipo":"politica","path_scopes":{"allow":["~/Proyectos"]}})");
    const Json pedido = {{"doc", json_texto(p)}, {"signature", doc.firmar(p)}};
    // The build's keys did not sign it.
    auto rechazada = de_fabrica.llamar("verify_policy", pedido);
    ASSERT_TRUE(rechazada) << rechazada.error();
    // A refused policy is a successful call whose answer is false, not an error.
    EXPECT_EQ(*rechazada, false);
    auto aceptada = una.llamar("verify_policy", pedido);
    ASSERT_TRUE(aceptada) << aceptada.error();
    ASSERT_EQ(*aceptada, true);

    struct Caso {
        const char* quien;
        prueba::Entorno& e;
        const char* carpeta;
        bool admitida;
    } casos[] = {
        {"una", una, "~/Proyectos", true},
        {"una", una, "~/Documents", false},
        {"otra", otra, "~/Proyectos", false},
        {"otra", otra, "~/Documents", true},
        {"de_fabrica", de_fabrica, "~/Documents", true},
    };
    // fs_list succeeds only when the folder is inside that application's own scope.
    for (auto& c : casos)
        EXPECT_EQ(static_cast<bool>(c.e.llamar("fs_list", {{"path", c.carpeta}})), c.admitida)
            << c.quien << " " << c.carpeta;
}

TEST_F(Firmas, SignedLeaseIsNotAcceptedAsPolicy) {
    Json lease = js(R"({"tipo":"rag-espejo","path_scopes":{"allow":["/"]}})");
    testing::internal::CaptureStderr();
    // Only tipo "politica" is accepted as a policy. Another text tipo is refused with a diagnostic
    // on stderr, and nothing is installed.
    EXPECT_FALSE(verify_policy(politica, llaves, json_texto(lease), doc.firmar(lease), std::nullopt));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "ZOVA: documento firmado de tipo «rag-espejo» presentado como política"),
              std::string::npos);
    EXPECT_EQ(politica.instalada(), std::nullopt);
    // A tipo that is not a string does not count as another kind of document, so the policy is
    // accepted.
    Json sin_tipo = js(R"({"tipo":5,"path_scopes":{"allow":["/srv"]}})");
    EXPECT_TRUE(verify_policy(politica, llaves, json_texto(sin_tipo), doc.firmar(sin_tipo), std::nullopt));
}

TEST_F(Firmas, CertificateDiagnosticsNameTheReason) {
    Json d = js(R"({"a":1})");
    testing::internal::CaptureStderr();
    // The first certificate is signed by a key that is not a root; the second has expired.
    firma_valida(llaves, d, servidor.firmar(d), certificado(extrano, std::nullopt));
    firma_valida(llaves, d, servidor.firmar(d), certificado(raiz, "2001-01-01T00:00:00Z"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ZOVA: certificado de políticas no respaldado por la raíz\n"), std::string::npos);
    EXPECT_NE(err.find("ZOVA: certificado de políticas caducado\n"), std::string::npos);
}

}  // namespace
