// The browser layer without a browser: the candidate list, the port file, the frames, a fake
// DevTools peer on loopback, and the portal rules that decide addresses and what an answer may show.
#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "despachador.hpp"
#include "hogar_temporal.hpp"
#include "proceso_vivo.hpp"
#include "navegador/navegador.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void escribir_archivo(const fs::path& p, std::string_view bytes, bool ejecutable = false) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
    if (ejecutable) fs::permissions(p, fs::perms::owner_all);
}

TEST(Navegador, ElPrimerCandidatoQueExisteEsElNavegador) {
    char plantilla[] = "/tmp/zova-nav-XXXXXX";
    ASSERT_NE(::mkdtemp(plantilla), nullptr);
    fs::path d = plantilla;
    escribir_archivo(d / "edge", "");
    escribir_archivo(d / "chromium", "");
    fs::create_symlink(d / "chromium", d / "enlace");
    struct Caso {
        std::vector<fs::path> candidatos;
        std::string esperado;
    } casos[] = {
        {{d / "chrome", d / "edge", d / "chromium"}, (d / "edge").string()},
        {{d / "chrome", d / "enlace"}, (d / "enlace").string()},
        {{d / "chrome", d / "nada"}, std::string(kSinNavegador)},
    };
    for (const auto& c : casos) {
        auto r = buscar_navegador(c.candidatos);
        EXPECT_EQ(r ? r->string() : r.error(), c.esperado);
    }
    auto lista = ConfigNavegador::candidatos_linux();
    EXPECT_EQ(lista.back(), fs::path("/usr/bin/chromium"));
    fs::remove_all(d);
}

TEST(Navegador, ArgumentosDeLanzamientoEnSuOrden) {
    ConfigNavegador cfg;
    cfg.argumentos_extra = {"--no-first-run"};
    auto a = argumentos_lanzamiento("/p/x", cfg);
    std::vector<std::string> esperado{"--headless=new"};
    if (::geteuid() == 0) esperado.emplace_back("--no-sandbox");
    for (std::string s : std::initializer_list<std::string>{
             "--disable-gpu", "--disable-dev-shm-usage", "--remote-debugging-port=0", "--user-data-dir=/p/x",
             "--user-agent=" + std::string(kAgenteUsuario), "--no-first-run", "about:blank"})
        esperado.push_back(s);
    EXPECT_EQ(a, esperado);
    EXPECT_EQ(kAgenteUsuario.size(), 111u);
}

TEST(Navegador, ArchivoDePuertoSoloCuentaEntero) {
    using P = std::optional<std::pair<std::uint16_t, std::string>>;
    struct Caso {
        std::string texto;
        P esperado;
    } casos[] = {
        {"9222\n/devtools/browser/ab\n", P{{9222, "/devtools/browser/ab"}}},
        {" +9222 \r\n /x \n", P{{9222, "/x"}}},
        {"9222", std::nullopt},
        {"9222\n", std::nullopt},
        {"abc\n/x\n", std::nullopt},
        {"70000\n/x\n", std::nullopt},
        {"92a\n/x\n", std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(leer_puerto_activo(c.texto), c.esperado) << c.texto;
}

class Lanzamiento : public prueba::HogarTemporal {
protected:
    // A stand-in browser: a script that writes the port file `texto` into its profile after a moment.
    fs::path falso(std::string_view texto) {
        fs::path p = home() / "falso.sh";
        escribir_archivo(p,
                         "#!/bin/sh\necho $$ > \"" + (home() / "pid").string() +
                             "\"\nfor a in \"$@\"; do case \"$a\" in --user-data-dir=*) d=\"${a#*=}\";; esac; done\n"
                             "sleep 0.2\nprintf '" +
                             std::string(texto) + "' > \"$d/DevToolsActivePort\"\nexec sleep 30\n",
                         true);
        return p;
    }
    pid_t pid() { return static_cast<pid_t>(std::stol(leer(home() / "pid"))); }
};

TEST_F(Lanzamiento, UnPuertoViejoSeBorraAntesDeArrancar) {
    fs::path perfil = home() / "nav-udd" / "r1";
    escribir(perfil / "DevToolsActivePort", "1111\n/viejo\n");
    ConfigNavegador cfg;
    auto n = lanzar_navegador(falso("2222\\n/nuevo\\n"), perfil, cfg);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(n->puerto, 2222);
    EXPECT_EQ(n->ruta, "/nuevo");
    std::optional<ConexionDevtools> sin;
    pid_t p = pid();
    cerrar_navegador(sin, *n, perfil);
    EXPECT_EQ(::kill(p, 0), -1);
    EXPECT_FALSE(fs::exists(perfil / "DevToolsActivePort"));
}

TEST_F(Lanzamiento, CerrarMataTambienLosAyudantesQueEscribenEnElPerfil) {
    fs::path perfil = home() / "nav-udd" / "r3";
    fs::path p = home() / "con-ayudante.sh";
    const std::string pid_ayudante = (home() / "ayudante.pid").string();
    escribir_archivo(p,
                     "#!/bin/sh\nfor a in \"$@\"; do case \"$a\" in --user-data-dir=*) d=\"${a#*=}\";; esac; done\n"
                     "(while :; do touch \"$d/Ayudante\" 2>/dev/null; sleep 0.05; done) &\n"
                     "echo $! > \"" +
                         pid_ayudante + ".tmp\" && mv \"" + pid_ayudante + ".tmp\" \"" + pid_ayudante +
                         "\"\nprintf '1\\n/x\\n' > \"$d/DevToolsActivePort\"\nexec sleep 30\n",
                     true);
    ConfigNavegador cfg;
    auto n = lanzar_navegador(p, perfil, cfg);
    ASSERT_TRUE(n) << n.error();
    pid_t ayudante = 0;
    for (int i = 0; i < 500 && !fs::exists(pid_ayudante); ++i) std::this_thread::sleep_for(10ms);
    ayudante = static_cast<pid_t>(std::stol(leer(pid_ayudante)));
    std::optional<ConexionDevtools> sin;
    cerrar_navegador(sin, *n, perfil);
    // Killed: gone, or a zombie waiting for whoever adopted it.
    auto muerto = [&] { return !prueba::vivo(ayudante); };
    for (int i = 0; i < 250 && !muerto(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(muerto()) << "the helper " << ayudante << " outlived the browser";
    if (!muerto()) ::kill(ayudante, SIGKILL);
}

TEST_F(Lanzamiento, SinPuertoEnPlazoElNavegadorMuereYSeRecoge) {
    fs::path perfil = home() / "a" / "b";
    ConfigNavegador cfg;
    cfg.plazo_puerto = 600ms;
    auto n = lanzar_navegador(falso("abc\\n/x\\n"), perfil, cfg);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), "el navegador no publicó el puerto de depuración a tiempo");
    EXPECT_EQ(::kill(pid(), 0), -1);  // killed and reaped: not even a zombie is left
    EXPECT_EQ(fs::status(perfil).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(home() / "a").permissions() & fs::perms::all, fs::perms::owner_all);

    auto m = lanzar_navegador(home() / "no-existe", perfil, cfg);
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().starts_with("no se pudo iniciar el navegador: ")) << m.error();
}

TEST(Tramas, LongitudYMascaraDeLoQueSeEnvia) {
    std::array<unsigned char, 4> k{0x11, 0x22, 0x33, 0x44};
    struct Caso {
        std::size_t n;
        std::string cabeza;
    } casos[] = {
        {5, std::string("\x81\x85", 2)},
        {125, std::string("\x81\xFD", 2)},
        {200, std::string("\x81\xFE\x00\xC8", 4)},
        {70000, std::string("\x81\xFF\x00\x00\x00\x00\x00\x01\x11\x70", 10)},
    };
    for (const auto& c : casos) {
        std::string datos(c.n, 'a');
        std::string t = trama_texto(datos, k);
        ASSERT_EQ(t.size(), c.cabeza.size() + 4 + c.n);
        EXPECT_EQ(t.substr(0, c.cabeza.size()), c.cabeza) << c.n;
        EXPECT_EQ(t.substr(c.cabeza.size(), 4), "\x11\x22\x33\x44");
        for (std::size_t i = 0; i < c.n; ++i)
            ASSERT_EQ(static_cast<unsigned char>(t[c.cabeza.size() + 4 + i]), 'a' ^ k[i % 4]);
    }
}

TEST(Tramas, UnaTramaSeTomaSoloCuandoEstaEntera) {
    std::string payload(300, 'x');
    std::string trama = std::string("\x81\x7E\x01\x2C", 4) + payload;
    std::string buffer = trama.substr(0, 4);
    auto r = ws_tomar_trama(buffer);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    buffer += trama.substr(4) + std::string("\x8A\x00", 2);
    r = ws_tomar_trama(buffer);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->opcode, 1);
    EXPECT_EQ((*r)->datos, payload);
    r = ws_tomar_trama(buffer);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->opcode, 10);
    EXPECT_TRUE(buffer.empty());

    // A masked frame from the peer: its key is skipped and the payload taken as it stands.
    buffer = std::string(
        "\x81\x83\x01\x02\x03\x04"
        "abc",
        9);
    r = ws_tomar_trama(buffer);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ((*r)->datos, "abc");

    // A length past the cap fails at once instead of waiting for gigabytes.
    buffer = std::string("\x81\x7F\x00\x00\x01\x00\x00\x00\x00\x00", 10);
    r = ws_tomar_trama(buffer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "trama de depuración demasiado larga");
}

// A DevTools peer on loopback: answers the handshake with `cabeza`, then runs `guion` with the socket.
class PeerFalso {
public:
    using Guion = std::function<void(int)>;
    PeerFalso(std::string cabeza, Guion guion) : cabeza_(std::move(cabeza)), guion_(std::move(guion)) {
        escucha_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(escucha_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t l = sizeof a;
        ::getsockname(escucha_, reinterpret_cast<sockaddr*>(&a), &l);
        puerto = ntohs(a.sin_port);
        ::listen(escucha_, 1);
        hilo_ = std::thread([this] { atender(); });
    }
    ~PeerFalso() {
        hilo_.join();
        ::close(escucha_);
    }

    std::uint16_t puerto = 0;
    std::string peticion;

    // The next client frame's payload, unmasked.
    static std::string leer_trama(int fd) {
        auto leer_n = [fd](std::size_t n) {
            std::string s(n, '\0');
            std::size_t h = 0;
            while (h < n) {
                ssize_t r = ::recv(fd, s.data() + h, n - h, 0);
                if (r <= 0) return std::string();
                h += static_cast<std::size_t>(r);
            }
            return s;
        };
        std::string c = leer_n(2);
        if (c.size() < 2) return {};
        std::uint64_t n = static_cast<unsigned char>(c[1]) & 0x7F;
        if (n == 126) {
            std::string e = leer_n(2);
            n = (static_cast<unsigned char>(e[0]) << 8) | static_cast<unsigned char>(e[1]);
        } else if (n == 127) {
            std::string e = leer_n(8);
            n = 0;
            for (char b : e) n = (n << 8) | static_cast<unsigned char>(b);
        }
        std::string k = leer_n(4);
        std::string d = leer_n(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<char>(d[i] ^ k[i % 4]);
        return d;
    }
    static void enviar(int fd, int opcode, std::string_view datos) {
        std::string t(1, static_cast<char>(0x80 | opcode));
        if (datos.size() <= 125) t.push_back(static_cast<char>(datos.size()));
        else {
            t.push_back(126);
            t.push_back(static_cast<char>(datos.size() >> 8));
            t.push_back(static_cast<char>(datos.size() & 0xFF));
        }
        t += datos;
        ::send(fd, t.data(), t.size(), MSG_NOSIGNAL);
    }
    static std::uint64_t id_de(const std::string& mensaje) { return json_leer(mensaje)->at("id").get<std::uint64_t>(); }

private:
    void atender() {
        int fd = ::accept(escucha_, nullptr, nullptr);
        if (fd < 0) return;
        char b;
        while (!peticion.ends_with("\r\n\r\n") && ::recv(fd, &b, 1, 0) == 1) peticion.push_back(b);
        ::send(fd, cabeza_.data(), cabeza_.size(), MSG_NOSIGNAL);
        if (guion_) guion_(fd);
        ::close(fd);
    }

    int escucha_ = -1;
    std::string cabeza_;
    Guion guion_;
    std::thread hilo_;
};

constexpr std::string_view k101 = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nX-Otro: 1\r\n\r\n";

TEST(Devtools, ElHandshakeSoloAceptaUn101) {
    struct Caso {
        std::string cabeza;
        std::string error;  // empty: opens
    } casos[] = {
        {std::string(k101), ""},
        {"HTTP/1.1 403 Forbidden\r\n\r\n", "el navegador rechazó el WebSocket de depuración"},
        {"HTTP/1.1 10", "EOF en el handshake"},
        {"HTTP/1.1 101 " + std::string(9000, 'x'), "handshake demasiado largo"},
    };
    for (const auto& c : casos) {
        PeerFalso peer(c.cabeza, nullptr);
        auto r = conectar_devtools(peer.puerto, "/devtools/browser/abc");
        EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.cabeza.substr(0, 20);
        if (r) r->socket.cerrar();
        if (c.error.empty()) {
            EXPECT_TRUE(peer.peticion.starts_with(
                "GET /devtools/browser/abc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(peer.puerto) + "\r\n"));
            EXPECT_EQ(peer.peticion.find("Origin"), std::string::npos);
            auto k = peer.peticion.find("Sec-WebSocket-Key: ");
            ASSERT_NE(k, std::string::npos);
            EXPECT_EQ(peer.peticion.find("\r\n", k) - k - 19, 24u);
        }
    }
}

TEST(Devtools, LaRespuestaSeBuscaEntreLosEventos) {
    std::vector<std::string> recibidos;
    PeerFalso peer(std::string(k101), [&](int fd) {
        // First call: 120 events, a ping, then the answer. Second: an error answer.
        std::string m = PeerFalso::leer_trama(fd);
        recibidos.push_back(m);
        for (int i = 0; i < 120; ++i) PeerFalso::enviar(fd, 1, R"({"method":"Page.evento","params":{}})");
        PeerFalso::enviar(fd, 9, "");
        PeerFalso::enviar(fd, 1, R"({"id":99,"result":{}})");
        PeerFalso::enviar(fd, 1, R"({"id":1,"result":{"targetId":"T1"}})");
        m = PeerFalso::leer_trama(fd);
        recibidos.push_back(m);
        PeerFalso::enviar(fd, 1, R"({"id":2,"error":{"code":-32000,"message":"x"}})");
        // Third: 299 events and a ping, then the answer: still found.
        m = PeerFalso::leer_trama(fd);
        for (int i = 0; i < 299; ++i) PeerFalso::enviar(fd, 1, R"({"method":"e"})");
        PeerFalso::enviar(fd, 9, "");
        PeerFalso::enviar(fd, 1, R"({"id":3,"result":{"result":{"value":"clicked"}}})");
        // Fourth: 300 events, the answer comes too late.
        m = PeerFalso::leer_trama(fd);
        for (int i = 0; i < 300; ++i) PeerFalso::enviar(fd, 1, R"({"method":"e"})");
        PeerFalso::enviar(fd, 1, R"({"id":4})");
        // Fifth: a close frame.
        m = PeerFalso::leer_trama(fd);
        PeerFalso::enviar(fd, 8, "");
    });
    auto c = conectar_devtools(peer.puerto, "/x");
    ASSERT_TRUE(c) << c.error();
    auto r = cdp_llamar(*c, "Target.createTarget", Json{{"url", "about:blank"}}, std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["result"]["targetId"], "T1");
    auto v = evaluar_js(*c, "1+", "S1");
    ASSERT_TRUE(v) << v.error();
    EXPECT_TRUE(v->is_null());
    v = evaluar_js(*c, "'clicked'", "S1");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(*v, "clicked");
    r = cdp_llamar(*c, "Page.enable", Json::object(), "S1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "demasiados eventos sin la respuesta esperada");
    // The late answer and the close frame: the failed connection is not used again in a run, but the
    // frame layer still reports what comes next.
    r = cdp_llamar(*c, "Page.enable", Json::object(), "S1");
    ASSERT_FALSE(r);
    c->socket.cerrar();

    ASSERT_EQ(recibidos.size(), 2u);
    EXPECT_EQ(recibidos[0], R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank"}})");
    EXPECT_EQ(
        recibidos[1],
        R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"1+","returnByValue":true},"sessionId":"S1"})");
}

TEST(Devtools, CierreYTextoQueNoEsJson) {
    PeerFalso peer(std::string(k101), [](int fd) {
        PeerFalso::leer_trama(fd);
        PeerFalso::enviar(fd, 8, "");
        PeerFalso::leer_trama(fd);
    });
    auto c = conectar_devtools(peer.puerto, "/x");
    ASSERT_TRUE(c);
    auto r = cdp_llamar(*c, "Page.enable", Json::object(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "el navegador cerró la sesión de depuración");
    c->socket.cerrar();

    PeerFalso otro(std::string(k101), [](int fd) {
        PeerFalso::leer_trama(fd);
        PeerFalso::enviar(fd, 1, "no es json");
    });
    auto d = conectar_devtools(otro.puerto, "/x");
    ASSERT_TRUE(d);
    r = cdp_llamar(*d, "Page.enable", Json::object(), std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
    // The peer has gone: writing again fails with the system's text and no SIGPIPE ends the process.
    std::this_thread::sleep_for(50ms);
    for (int i = 0; i < 3; ++i) {
        auto e = cdp_enviar(*d, "Page.enable", Json::object(), std::nullopt);
        if (!e) break;
    }
    auto l = ws_leer(*d);
    ASSERT_FALSE(l);
}

TEST(Devtools, SinTargetOSinSesionLaPaginaNoSeAbre) {
    PeerFalso peer(std::string(k101), [](int fd) {
        PeerFalso::leer_trama(fd);
        PeerFalso::enviar(fd, 1, R"({"id":1,"result":{"targetId":"T"}})");
        PeerFalso::leer_trama(fd);
        PeerFalso::enviar(fd, 1, R"({"id":2,"result":{}})");
    });
    auto c = conectar_devtools(peer.puerto, "/x");
    ASSERT_TRUE(c);
    auto s = abrir_sesion_pagina(*c);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "sin sessionId");
    c->socket.cerrar();
}

// ---- Portal rules ----

TEST(Portal, NombreDeLaCarpetaDePerfil) {
    struct Caso {
        std::optional<std::string> id;
        std::string nombre;
    } casos[] = {{std::nullopt, "comun"}, {"Portal_Uno 2", "PortalUno2"},
                 {"ñ", "comun"},          {"", "comun"},
                 {"../x-1", "x-1"},       {"a/b", "ab"}};
    for (const auto& c : casos) EXPECT_EQ(nombre_perfil(c.id), c.nombre);
}

TEST(Portal, LasDireccionesNoSalenDelOrigenDeLaReceta) {
    auto b = leer_base_portal("https://Portal.Example//");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->base, "https://portal.example");
    EXPECT_EQ(b->origen, "https://portal.example");
    for (std::string_view malo : {"http://portal.example", "", "https://", "https://user@portal.example",
                                  "https://evil.example\\@portal.example", "https://portal.example?x=/",
                                  "https://portal.example:99999", "https://pórtal.example"})
        EXPECT_FALSE(leer_base_portal(malo)) << malo;
    auto p = leer_base_portal("https://127.0.0.1:8443/app/");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->origen, "https://127.0.0.1:8443");
    EXPECT_EQ(leer_base_portal("https://portal.example:443")->origen, "https://portal.example");

    struct Caso {
        std::string ruta;
        bool absoluta;
        std::optional<std::string> esperado;
    } casos[] = {
        {"salir", true, "https://127.0.0.1:8443/app/salir"},
        {"/salir", true, "https://127.0.0.1:8443/app/salir"},
        {"@evil.example/", false, "https://127.0.0.1:8443/app/@evil.example/"},
        {"", false, "https://127.0.0.1:8443/app/"},
        {"https://127.0.0.1:8443/fin", true, "https://127.0.0.1:8443/fin"},
        {"https://127.0.0.1:8443/fin", false, std::nullopt},
        {"https://evil.example/fin", true, std::nullopt},
        {"http://127.0.0.1:8443/fin", true, std::nullopt},
        {"https://127.0.0.1:8443@evil.example/", true, std::nullopt},
    };
    for (const auto& c : casos) EXPECT_EQ(direccion_en_portal(*p, c.ruta, c.absoluta), c.esperado) << c.ruta;
}

TEST(Portal, LosTextosCitanSoloOrigenYRuta) {
    struct Caso {
        std::string direccion, esperado;
    } casos[] = {
        {"https://p.example/entrar?usuario=ana&clave=x#f", "https://p.example/entrar"},
        {"https://ana:secreta@p.example/a", "https://p.example/a"},
        {"https://p.example", "https://p.example"},
        {"about:blank", "about:blank"},
    };
    for (const auto& c : casos) EXPECT_EQ(origen_y_ruta(c.direccion), c.esperado);
}

TEST(Portal, LaClaveSeOcultaEnTodasSusFormas) {
    const std::string clave = "a\"b\\c d<&'é";
    Json datos = {{"plano", "x " + clave + " y"},
                  {"url", "q=a%22b%5Cc%20d%3C%26'%C3%A9"},
                  {"form", "q=a%22b%5Cc+d%3C%26%27%C3%A9"},
                  {"json", R"({"k":"a\"b\\c d<&'é"})"},
                  {"html", "a&quot;b\\c d&lt;&amp;&#39;é"},
                  {"lista", Json::array({clave, 7, nullptr})},
                  {clave, true}};
    Json o = ocultar_secreto(datos, clave);
    std::string texto = o.dump();
    EXPECT_EQ(texto.find("a\\\"b"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("%22b"), std::string::npos) << texto;
    EXPECT_EQ(texto.find("&quot;b"), std::string::npos) << texto;
    EXPECT_EQ(o["plano"], "x •••••• y");
    EXPECT_EQ(o["lista"][1], 7);
    EXPECT_TRUE(o.contains("••••••"));
    EXPECT_EQ(ocultar_secreto(std::string("sin nada"), clave), "sin nada");
}

class Recetas : public prueba::HogarConComandos {
protected:
    // A stand-in browser that only leaves a mark: nothing in these cases may start one.
    ConfigNavegador sin_arranque() {
        fs::path p = home() / "marca.sh";
        escribir_archivo(p, "#!/bin/sh\ntouch \"" + (home() / "arrancado").string() + "\"\n", true);
        ConfigNavegador cfg;
        cfg.candidatos = {p};
        cfg.plazo_puerto = 300ms;
        return cfg;
    }
    bool arrancado() { return fs::exists(home() / "arrancado"); }
    fs::path perfiles() { return home() / ".zova-runtime" / "nav-udd"; }
};

TEST_F(Recetas, SeRechazaAntesDeArrancarElNavegador) {
    auto cfg = sin_arranque();
    Json buena_cred = {{"usuario", "ana"}, {"clave", "x"}};
    struct Caso {
        Json receta, credencial;
        std::string error;
    } casos[] = {
        {{{"base_url", "http://p.example"}}, buena_cred, "la receta no tiene una base_url https válida"},
        {Json::object(), buena_cred, "la receta no tiene una base_url https válida"},
        {{{"base_url", 7}}, buena_cred, "la receta no tiene una base_url https válida"},
        {{{"base_url", "https://p.example/"}},
         {{"usuario", "ana"}, {"clave", ""}},
         "falta la credencial de la persona para este portal"},
        {{{"base_url", "https://p.example/"}}, nullptr, "falta la credencial de la persona para este portal"},
        {{{"base_url", "https://p.example/"}},
         {{"usuario", "ana"}, {"clave", 5}},
         "falta la credencial de la persona para este portal"},
        {{{"base_url", "https://p.example"}, {"login_ruta", "https://evil.example/"}},
         buena_cred,
         "la ruta de la receta sale del portal"},
    };
    for (const auto& c : casos) {
        auto r = consultar_receta(s.recetas, c.receta, c.credencial, cfg);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_FALSE(arrancado());
}

TEST_F(Recetas, UnNavegadorQueNoPublicaPuertoDejaLaRecetaLibre) {
    auto cfg = sin_arranque();
    Json receta = {{"base_url", "https://p.example"}, {"receta_id", "r"}};
    Json cred = {{"usuario", "ana"}, {"clave", "x"}};
    for (int i = 0; i < 2; ++i) {  // the second run would wait forever if the lock were kept
        auto r = consultar_receta(s.recetas, receta, cred, cfg);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "el navegador no publicó el puerto de depuración a tiempo");
    }
    EXPECT_EQ(fs::status(perfiles()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(perfiles() / "r").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Recetas, CerrarSesionesSinNavegador) {
    auto cfg = sin_arranque();
    fs::create_directories(perfiles() / "comun");
    fs::create_directories(perfiles() / "viejo");
    fs::create_directories(perfiles() / "http1");
    fs::create_directories(perfiles() / "dup");
    escribir(perfiles() / "suelto.txt", "x");
    fs::path fuera = home() / "fuera";
    escribir(fuera / "dato", "no se toca");
    fs::create_directory_symlink(fuera, perfiles() / "enlace");

    Json recetas = Json::array({
        {{"portal", "Sin id"}},
        {{"receta_id", "nuevo"}, {"portal", "Nuevo"}},
        {{"receta_id", "http1"}, {"portal", "Inseguro"}, {"base_url", "http://p.example"}},
        {{"receta_id", "dup"}, {"base_url", "ftp://x"}},
        {{"receta_id", "d_u_p"}, {"portal", "Otra"}},
        {{"receta_id", "ñ"}},
        7,
    });
    Json r = cerrar_sesiones_recetas(s.recetas, recetas, cfg);
    EXPECT_FALSE(arrancado());
    Json esperado = Json::array({
        {{"portal", "Nuevo"}, {"via", "sin-perfil"}},
        {{"cierre_confirmado", false},
         {"error", "receta sin base_url https"},
         {"perfil_borrado", true},
         {"portal", "Inseguro"},
         {"via", "error"}},
        {{"cierre_confirmado", false},
         {"error", "receta sin base_url https"},
         {"perfil_borrado", true},
         {"portal", "portal"},
         {"via", "error"}},
        {{"portal", "Otra"}, {"via", "sin-perfil"}},
    });
    ASSERT_TRUE(r["ok"] == true);
    Json lineas = r["portales"];
    ASSERT_EQ(lineas.size(), 7u) << lineas.dump();
    for (std::size_t i = 0; i < esperado.size(); ++i) EXPECT_EQ(lineas[i], esperado[i]) << i;
    std::set<std::string> huerfanos;
    for (std::size_t i = 4; i < lineas.size(); ++i) {
        EXPECT_EQ(lineas[i]["via"], "perfil-huerfano-borrado");
        huerfanos.insert(lineas[i]["portal"].get<std::string>());
    }
    EXPECT_EQ(huerfanos, (std::set<std::string>{"comun", "viejo", "enlace"}));
    EXPECT_FALSE(fs::exists(perfiles() / "http1"));
    EXPECT_FALSE(fs::exists(perfiles() / "dup"));
    EXPECT_FALSE(fs::exists(perfiles() / "comun"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(perfiles() / "enlace")));
    EXPECT_EQ(leer(fuera / "dato"), "no se toca");
    EXPECT_TRUE(fs::exists(perfiles() / "suelto.txt"));

    // Nothing left: an empty list answers no line.
    EXPECT_EQ(cerrar_sesiones_recetas(s.recetas, Json::array(), cfg)["portales"], Json::array());
}

// An orphan profile whose lock a consultation holds is left for a later sweep, which removes it.
TEST_F(Recetas, UnPerfilHuerfanoEnUsoNoSeBorra) {
    auto cfg = sin_arranque();
    fs::create_directories(perfiles() / "viejo");
    {
        std::lock_guard en_uso(s.recetas.de("viejo"));
        EXPECT_EQ(cerrar_sesiones_recetas(s.recetas, Json::array(), cfg)["portales"], Json::array());
        EXPECT_TRUE(fs::exists(perfiles() / "viejo"));
    }
    EXPECT_EQ(cerrar_sesiones_recetas(s.recetas, Json::array(), cfg)["portales"],
              Json::array({{{"portal", "viejo"}, {"via", "perfil-huerfano-borrado"}}}));
    EXPECT_FALSE(fs::exists(perfiles() / "viejo"));
    EXPECT_FALSE(arrancado());
}

TEST_F(Recetas, UnEnlaceEnLugarDelPerfilDeUnaRecetaSeBorraComoEnlace) {
    auto cfg = sin_arranque();
    fs::path fuera = home() / "fuera";
    escribir(fuera / "dato", "no se toca");
    fs::create_directories(perfiles());
    fs::create_directory_symlink(fuera, perfiles() / "enlazado");
    Json recetas =
        Json::array({{{"receta_id", "enlazado"}, {"portal", "Enlazado"}, {"base_url", "https://p.example"}}});
    Json r = cerrar_sesiones_recetas(s.recetas, recetas, cfg);
    EXPECT_FALSE(arrancado());
    EXPECT_EQ(r["portales"], Json::array({{{"perfil_borrado", true}, {"portal", "Enlazado"}, {"via", "sin-perfil"}}}));
    EXPECT_FALSE(fs::exists(fs::symlink_status(perfiles() / "enlazado")));
    EXPECT_EQ(leer(fuera / "dato"), "no se toca");
}

TEST_F(Recetas, UnaCarpetaDePerfilesQueEsUnEnlaceNoSeRecorre) {
    auto cfg = sin_arranque();
    fs::path fuera = home() / "fuera";
    escribir(fuera / "viejo/dato", "no se toca");
    fs::create_directories(perfiles().parent_path());
    fs::create_directory_symlink(fuera, perfiles());
    Json r = cerrar_sesiones_recetas(s.recetas,
                                     Json::array({{{"receta_id", "viejo"}, {"base_url", "https://p.example"}}}), cfg);
    EXPECT_FALSE(arrancado());
    EXPECT_EQ(r["portales"], Json::array({{{"portal", "portal"}, {"via", "sin-perfil"}}}));
    EXPECT_EQ(cerrar_sesiones_recetas(s.recetas, Json::array(), cfg)["portales"], Json::array());
    EXPECT_EQ(leer(fuera / "viejo/dato"), "no se toca");
}

TEST_F(Recetas, ElComandoRechazaRecetasQueNoSonLista) {
    auto r = invocar("navegador_cerrar_sesiones", Json{{"recetas", "x"}}, s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `recetas` for command `navegador_cerrar_sesiones`: invalid type: string "
              "\"x\", expected a sequence");
    auto c = invocar("navegador_consultar", Json{{"receta", {{"base_url", "http://x"}}}}, s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "la receta no tiene una base_url https válida");
}

}  // namespace
}  // namespace zova
