/*
 * Tests the updater's version ordering, device-header cleaning and URL policy, and its check and
 * install commands against a loopback HTTP server. The fixture builds a temporary root holding an
 * installed "zova" whose content is "version vieja", points the endpoint template at the server
 * and allows loopback http; each test then serves a release JSON at the route that template
 * expands to. Archives are signed with a fresh Ed25519 key whose public half the config trusts,
 * progress events are captured in memory, and a counter records whether an install reached the
 * restart.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "comun/base.hpp"
#include "escritorio/actualizador.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

// A loopback HTTP/1.1 server: one request per connection, answers from a table of routes.
class ServidorLocal {
public:
    // One canned reply: its status, body chunks and extra header lines.
    struct Ruta {
        int estado = 200;
        std::vector<std::string> trozos;  // sent one by one with a pause between them
        // When false, Content-Length is left out and the body ends only when the connection
        // closes.
        bool con_longitud = true;
        std::vector<std::string> cabeceras;  // whole header lines, without their line end
    };

    ServidorLocal() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int uno = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &uno, sizeof uno);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &l);
        puerto_ = ntohs(a.sin_port);
        ::listen(fd_, 16);
        hilo_ = std::thread([this] { atender(); });
    }
    // Shutting down the listening socket makes the blocked accept4 fail, which ends atender so
    // that join can return.
    ~ServidorLocal() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        hilo_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }
    void poner(const std::string& ruta, Ruta r) {
        std::lock_guard l(m_);
        rutas_[ruta] = std::move(r);
    }
    std::vector<std::string> peticiones() {
        std::lock_guard l(m_);
        return peticiones_;
    }

private:
    // Serves one connection at a time; it reads until the blank line that ends the headers, or
    // until end of stream, and never reads a request body.
    void atender() {
        for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) return;
            std::string req;
            char b[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, b, sizeof b);
                if (n <= 0) break;
                req.append(b, static_cast<size_t>(n));
            }
            // The path is the text between the first two spaces of the request line: "GET /otra
            // HTTP/1.1" gives "/otra".
            std::string ruta = req.substr(req.find(' ') + 1);
            ruta = ruta.substr(0, ruta.find(' '));
            // Paths with no route get 404 with an empty body.
            Ruta r{404, {}, true};
            {
                std::lock_guard l(m_);
                // Each raw request, headers included, is recorded so tests can search it for
                // header lines.
                peticiones_.push_back(req);
                if (rutas_.count(ruta)) r = rutas_[ruta];
            }
            std::size_t total = 0;
            for (auto& t : r.trozos) total += t.size();
            std::string cab = "HTTP/1.1 " + std::to_string(r.estado) + " X\r\nConnection: close\r\n";
            // The length is the sum of all chunks; a 204 never carries it.
            if (r.con_longitud && r.estado != 204) cab += "Content-Length: " + std::to_string(total) + "\r\n";
            for (auto& h : r.cabeceras) cab += h + "\r\n";
            cab += "\r\n";
            (void)!::write(c, cab.data(), cab.size());
            for (size_t i = 0; i < r.trozos.size(); ++i) {
                // A 150 ms pause before every chunk after the first spaces the chunks apart in
                // time, as the per-chunk progress test expects.
                if (i) std::this_thread::sleep_for(std::chrono::milliseconds(150));
                (void)!::write(c, r.trozos[i].data(), r.trozos[i].size());
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    int puerto_ = 0;
    std::thread hilo_;
    std::mutex m_;
    std::map<std::string, Ruta> rutas_;
    std::vector<std::string> peticiones_;
};

// A fresh Ed25519 key pair per instance; publica_b64 is the base64 of the 32-byte raw public key.
struct Llave {
    std::string publica_b64;
    EVP_PKEY* k = nullptr;
    Llave() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &k);
        EVP_PKEY_CTX_free(ctx);
        unsigned char pub[32];
        size_t n = 32;
        EVP_PKEY_get_raw_public_key(k, pub, &n);
        publica_b64 = base64_codificar(std::string(reinterpret_cast<char*>(pub), n));
    }
    ~Llave() { EVP_PKEY_free(k); }
    std::string firmar(const std::string& datos) const {
        EVP_MD_CTX* m = EVP_MD_CTX_new();
        // Ed25519 signs the message directly, so no digest is given; the result is the 64-byte
        // signature in base64.
        EVP_DigestSignInit(m, nullptr, nullptr, nullptr, k);
        unsigned char sig[64];
        size_t n = 64;
        EVP_DigestSign(m, sig, &n, reinterpret_cast<const unsigned char*>(datos.data()), datos.size());
        EVP_MD_CTX_free(m);
        return base64_codificar(std::string(reinterpret_cast<char*>(sig), n));
    }
};

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Counts restart requests instead of restarting the process.
class Reinicios final : public plataforma::Reinicio {
public:
    int veces = 0;
    Hecho reiniciar() override {
        ++veces;
        return hecho();
    }
};

class Actualizador : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char t[] = "/tmp/zova-act-XXXXXX";
        ASSERT_NE(::mkdtemp(t), nullptr);
        raiz = t;
        instalada = raiz / "zova-instalada";
        fs::create_directories(instalada);
        std::ofstream(instalada / "zova") << "version vieja";
        fs::permissions(instalada / "zova", fs::perms::owner_all);
        // ruta_lanzamiento gives the expected expansion of this template: target linux, the
        // build's architecture, and version 0.9.69.
        c.endpoint = srv.base() + "/api/v1/runtime/update/{{target}}/{{arch}}/{{current_version}}";
        c.version_actual = "0.9.69";
        c.admite_http_local = true;
        c.llave_publica_b64 = llave.publica_b64;
        c.carpeta_instalacion = instalada;
        c.carpeta_temporal = raiz / "tmp";
    }
    void TearDown() override { fs::remove_all(raiz); }

    std::string ruta_lanzamiento() const {
        return "/api/v1/runtime/update/linux/" + std::string(arquitectura_actualizacion()) + "/0.9.69";
    }
    // Serves the release JSON with status 200 and a Content-Length.
    void ofrecer(const Json& lanzamiento) { srv.poner(ruta_lanzamiento(), {200, {json_texto(lanzamiento)}, true}); }
    // Every emitted event must use the update-progress channel; the payloads come back in emission
    // order.
    std::vector<Json> progreso() {
        std::vector<Json> v;
        for (auto& [n, p] : emisor.emitidos()) {
            EXPECT_EQ(n, "zova://update-progress");
            v.push_back(p);
        }
        return v;
    }
    // Builds a gzip tar archive holding a single executable "zova" with the given content, using
    // the system tar, and returns its bytes.
    std::string archivo_tgz(const std::string& contenido) {
        fs::path d = raiz / "paquete";
        fs::create_directories(d);
        std::ofstream(d / "zova") << contenido;
        fs::permissions(d / "zova", fs::perms::owner_all);
        std::string cmd = "tar -czf " + (raiz / "a.tgz").string() + " -C " + d.string() + " zova";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return leer(raiz / "a.tgz");
    }

    ServidorLocal srv;
    Llave llave;
    fs::path raiz, instalada;
    ConfigActualizador c;
    plataforma::EmisorMemoria emisor;
    Reinicios reinicios;
};

}  // namespace

TEST(Versiones, SemanticOrder) {
    auto cmp = [](const char* a, const char* b) { return comparar_versiones(*leer_version(a), *leer_version(b)); };
    EXPECT_EQ(cmp("0.9.69", "0.9.69"), 0);
    EXPECT_EQ(cmp("0.9.70", "0.9.69"), 1);
    // Each numeric part is compared as a number, so 10 is greater than 9.
    EXPECT_EQ(cmp("0.10.0", "0.9.69"), 1) << "numeric, not textual";
    EXPECT_EQ(cmp("1.0.0-rc.1", "1.0.0"), -1) << "a pre-release comes before its release";
    EXPECT_EQ(cmp("1.0.0-alpha.2", "1.0.0-alpha.10"), -1);
    // A pre-release with more identifiers ranks higher when the shared ones are equal, and a
    // numeric identifier ranks below an alphanumeric one.
    EXPECT_EQ(cmp("1.0.0-alpha.1", "1.0.0-alpha"), 1);
    EXPECT_EQ(cmp("1.0.0-1", "1.0.0-alpha"), -1);
    EXPECT_EQ(cmp("1.2.3+build.5", "1.2.3"), 0);
    // Refused forms: empty, fewer than three parts, a non-numeric part, a leading zero, an empty
    // pre-release and an empty part.
    for (const char* malo : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1..3"})
        EXPECT_FALSE(leer_version(malo)) << malo;
}

TEST(Dispositivo, HeaderValueIsTrimmedAndRefusesControlCharacters) {
    EXPECT_EQ(*valor_dispositivo(std::string("  dev-1 \t")), "dev-1");
    // Unicode spaces such as the no-break space and the em space are trimmed like ASCII blanks.
    EXPECT_EQ(*valor_dispositivo(std::string("\xC2\xA0"
                                             "dev-2\xE2\x80\x83")),
              "dev-2");
    EXPECT_EQ(*valor_dispositivo(std::string("   ")), "");
    EXPECT_EQ(*valor_dispositivo(std::nullopt), "");
    // CR, LF and DEL make the value fail, which keeps an extra header line from being injected.
    EXPECT_FALSE(valor_dispositivo(std::string("dev\r\nX-Otra: 1")));
    EXPECT_FALSE(valor_dispositivo(std::string("dev\x7f")));
    EXPECT_EQ(*valor_dispositivo(std::string("dev\t1")), "dev\t1") << "a tab inside is a valid header value";
}

TEST(Dispositivo, OnlyHttpsOrTheTestLoopback) {
    // {url, allowed when loopback http is on, allowed with the shipped settings}
    const std::tuple<const char*, bool, bool> casos[] = {
        {"https://gateway.example/x", true, true},
        {"HTTPS://gateway.example/x", true, true},
        {"http://127.0.0.1:8080/x", true, false},
        {"http://127.0.0.1/x", true, false},
        {"http://127.0.0.1.evil.example/x", false, false},
        {"http://gateway.example/x", false, false},
        {"file:///etc/passwd", false, false},
    };
    for (auto [url, local, enviado] : casos) {
        EXPECT_EQ(url_actualizacion_permitida(url, true), local) << url;
        EXPECT_EQ(url_actualizacion_permitida(url, false), enviado) << url;
    }
    EXPECT_FALSE(config_actualizador().admite_http_local);
}

TEST_F(Actualizador, CheckReadsOffersAndSendsTheTrimmedDeviceHeader) {
    // A 204 reply means nothing is offered.
    srv.poner(ruta_lanzamiento(), {204, {}, true});
    EXPECT_EQ(*update_check(c, std::string("  dev-9  ")), (Json{{"disponible", false}}));
    EXPECT_NE(srv.peticiones().back().find("X-ZOVA-Device: dev-9\r\n"), std::string::npos);
    EXPECT_NE(srv.peticiones().back().find("Accept: application/json\r\n"), std::string::npos);

    ASSERT_TRUE(update_check(c, std::string("   ")));
    // A blank device id sends no device header at all.
    EXPECT_EQ(srv.peticiones().back().find("X-ZOVA-Device"), std::string::npos);

    ofrecer({{"version", "0.9.69"}, {"url", "x"}, {"signature", "y"}});
    EXPECT_EQ(*update_check(c, std::nullopt), (Json{{"disponible", false}})) << "the same version is nothing new";

    // The release also comes in a second shape: the version in "name" and the link under
    // "platforms", keyed "linux-" plus the architecture.
    ofrecer(
        {{"name", "0.9.70"},
         {"platforms", {{"linux-" + std::string(arquitectura_actualizacion()), {{"url", "u"}, {"signature", "s"}}}}}});
    EXPECT_EQ(*update_check(c, std::nullopt), (Json{{"disponible", true}, {"version", "0.9.70"}, {"notas", nullptr}}));

    // "notes" in the release becomes "notas" in the result, and it is null when absent.
    ofrecer({{"version", "1.0.0"}, {"notes", "Novedades"}, {"url", "u"}, {"signature", "s"}});
    EXPECT_EQ((*update_check(c, std::nullopt))["notas"], "Novedades");

    auto n = srv.peticiones().size();
    EXPECT_FALSE(update_check(c, std::string("a\nb")));
    EXPECT_EQ(srv.peticiones().size(), n) << "a bad device id fails before any request";

    srv.poner(ruta_lanzamiento(), {500, {"x"}, true});
    EXPECT_FALSE(update_check(c, std::nullopt));
}

// A relative Location is followed on the same server; each case then must fail with its text.
TEST_F(Actualizador, RedirectsAreFollowedOneByOneAndEveryNewAddressIsCheckedFirst) {
    srv.poner(ruta_lanzamiento(), {302, {}, true, {"Location: /otra"}});
    srv.poner("/otra", {200, {json_texto(Json{{"version", "0.9.69"}})}, true});
    EXPECT_EQ(*update_check(c, std::nullopt), (Json{{"disponible", false}}));
    EXPECT_NE(srv.peticiones().back().find("GET /otra "), std::string::npos);

    // Cases: a plain-http target that is not loopback, a Location pointing back at the same route
    // so the chain never ends, and a 302 with no Location.
    const std::pair<std::string, std::string> casos[] = {
        {"Location: http://192.0.2.1/x", "no permitida"},
        {"Location: " + ruta_lanzamiento(), "redirección"},
        {"X-Sin-Destino: 1", "redirección"},
    };
    for (const auto& [cabecera, texto] : casos) {
        srv.poner(ruta_lanzamiento(), {302, {}, true, {cabecera}});
        auto antes = srv.peticiones().size();
        auto r = update_check(c, std::nullopt);
        ASSERT_FALSE(r) << cabecera;
        EXPECT_NE(r.error().find(texto), std::string::npos) << r.error();
        // At most six requests: the first one plus five redirects.
        EXPECT_LE(srv.peticiones().size() - antes, 6u) << "never past five redirects: " << cabecera;
    }
}

TEST_F(Actualizador, NothingOfferedMeansUpToDateAndNoEvents) {
    srv.poner(ruta_lanzamiento(), {204, {}, true});
    EXPECT_EQ(*update_install(c, std::nullopt, emisor, &reinicios),
              (Json{{"instalado", false}, {"motivo", "ya está al día"}}));
    EXPECT_TRUE(emisor.emitidos().empty());
}

// The archive is signed with a different key, so the download runs and reports progress, and the
// signature check then refuses it.
TEST_F(Actualizador, ProgressSequenceThenABadSignatureLeavesEverythingInPlace) {
    Llave otra;
    // 35 bytes served in chunks of 10, 20 and 5, so cumulative progress reads 10, 30 and 35
    // against a Content-Length of 35.
    std::string cuerpo = std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c');
    srv.poner("/descarga.tgz", {200, {cuerpo.substr(0, 10), cuerpo.substr(10, 20), cuerpo.substr(30)}, true});
    ofrecer({{"version", "0.9.70"}, {"url", srv.base() + "/descarga.tgz"}, {"signature", otra.firmar(cuerpo)}});

    auto r = update_install(c, std::string("dev-1"), emisor, &reinicios);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "la firma de la actualización no es válida");
    auto ev = progreso();
    ASSERT_GE(ev.size(), 3u);
    EXPECT_EQ(ev.front(), (Json{{"fase", "inicio"}, {"version", "0.9.70"}}));
    EXPECT_EQ(ev.back(), (Json{{"fase", "instalando"}}));
    std::vector<std::uint64_t> bajados;
    for (size_t i = 1; i + 1 < ev.size(); ++i) {
        EXPECT_EQ(ev[i]["fase"], "bajando");
        EXPECT_EQ(ev[i]["total"], 35);
        bajados.push_back(ev[i]["bajados"].get<std::uint64_t>());
    }
    EXPECT_EQ(bajados, (std::vector<std::uint64_t>{10, 30, 35})) << "one event per chunk, cumulative";
    EXPECT_EQ(leer(instalada / "zova"), "version vieja");
    EXPECT_EQ(reinicios.veces, 0);
    EXPECT_TRUE(fs::is_empty(c.carpeta_temporal)) << "the download does not stay behind";
    // The device header goes on every request, the download included.
    for (auto& p : srv.peticiones()) EXPECT_NE(p.find("X-ZOVA-Device: dev-1\r\n"), std::string::npos);
}

TEST_F(Actualizador, SignedArchiveReplacesTheInstallFolderAndRestarts) {
    std::string tgz = archivo_tgz("version nueva");
    srv.poner("/descarga.tgz", {200, {tgz}, false});
    ofrecer({{"version", "0.9.70"}, {"url", srv.base() + "/descarga.tgz"}, {"signature", llave.firmar(tgz)}});
    auto r = update_install(c, std::nullopt, emisor, &reinicios);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(leer(instalada / "zova"), "version nueva");
    EXPECT_EQ(reinicios.veces, 1);
    auto ev = progreso();
    ASSERT_GE(ev.size(), 3u);
    // With no Content-Length sent, the progress total is null.
    EXPECT_TRUE(ev[1]["total"].is_null()) << "no Content-Length announced";
    // The last download event comes just before "instalando" and equals the archive size.
    EXPECT_EQ(ev[ev.size() - 2]["bajados"], tgz.size());
    // Nothing but the install folder and the archive's work files is left beside it.
    for (auto& e : fs::directory_iterator(raiz))
        EXPECT_EQ(e.path().filename().string().find(".zova-instalada"), std::string::npos);
}

TEST_F(Actualizador, OversizedDownloadAndArchiveWithoutTheExecutableAreRefused) {
    std::string tgz = archivo_tgz("x");
    // The size cap is set one byte below the archive, which is enough to refuse it.
    c.tope_bytes = tgz.size() - 1;
    srv.poner("/descarga.tgz", {200, {tgz}, true});
    ofrecer({{"version", "0.9.70"}, {"url", srv.base() + "/descarga.tgz"}, {"signature", llave.firmar(tgz)}});
    auto r = update_install(c, std::nullopt, emisor, &reinicios);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "la descarga de la actualización supera el tamaño máximo permitido");

    c.tope_bytes = 1 << 20;
    fs::path d = raiz / "otro";
    fs::create_directories(d);
    std::ofstream(d / "leeme.txt") << "sin ejecutable";
    ASSERT_EQ(std::system(("tar -czf " + (raiz / "b.tgz").string() + " -C " + d.string() + " leeme.txt").c_str()), 0);
    std::string sin = leer(raiz / "b.tgz");
    srv.poner("/descarga.tgz", {200, {sin}, true});
    ofrecer({{"version", "0.9.70"}, {"url", srv.base() + "/descarga.tgz"}, {"signature", llave.firmar(sin)}});
    r = update_install(c, std::nullopt, emisor, &reinicios);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "la actualización no contiene el ejecutable «zova»");
    EXPECT_EQ(leer(instalada / "zova"), "version vieja");
    EXPECT_EQ(reinicios.veces, 0);

    // A plain-http download link that is not loopback is refused even though loopback http is
    // allowed.
    ofrecer({{"version", "0.9.70"}, {"url", "http://example.com/x.tgz"}, {"signature", "s"}});
    r = update_install(c, std::nullopt, emisor, &reinicios);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("solo https"), std::string::npos);
}
