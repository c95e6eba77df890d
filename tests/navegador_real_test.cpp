// A real Chromium against a small HTTPS portal on loopback (tests/navegador/portal.mjs). The browser
// trusts that portal's certificate only, through its SPKI hash, and is kept off the network.
#include <cstdlib>
#include <fstream>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "navegador/navegador.hpp"

#include "comun/json.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class NavegadorReal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char plantilla[] = "/tmp/zova-nav-real-XXXXXX";
        ASSERT_NE(::mkdtemp(plantilla), nullptr);
        dir_ = plantilla;
        if (const char* h = std::getenv("HOME")) home_previo_ = h;
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        fs::create_directories(dir_ / "home");

        Orden certificado{
            .programa = "openssl",
            .argumentos = {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                           "-keyout", (dir_ / "llave.pem").string(), "-out", (dir_ / "cert.pem").string(), "-days", "2",
                           "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}};
        auto c = ejecutar(certificado, 30s, 65536);
        ASSERT_TRUE(c && c->codigo == 0) << (c ? c->error : c.error());

        Orden portal{
            .programa = "node",
            .argumentos = {std::string(ZOVA_FUENTES) + "/tests/navegador/portal.mjs", (dir_ / "cert.pem").string(),
                           (dir_ / "llave.pem").string(), estado_archivo(), forzar_archivo()}};
        auto h = lanzar(portal, Conducto::tuberia, Conducto::tuberia, Conducto::nulo);
        ASSERT_TRUE(h) << h.error();
        portal_ = (*h).release();
        std::string linea;
        pollfd p{portal_->salida().get(), POLLIN, 0};
        while (!linea.ends_with("\n") && ::poll(&p, 1, 20'000) == 1) {
            char b;
            if (::read(p.fd, &b, 1) != 1) break;
            linea.push_back(b);
        }
        ASSERT_TRUE(linea.starts_with("PUERTO ")) << linea;
        auto sp = linea.find(' ', 7);
        puerto_ = linea.substr(7, sp - 7);
        spki_ = linea.substr(sp + 1, linea.size() - sp - 2);
    }
    static void TearDownTestSuite() {
        delete portal_;
        portal_ = nullptr;
        if (home_previo_.empty()) ::unsetenv("HOME");
        else ::setenv("HOME", home_previo_.c_str(), 1);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    static std::string estado_archivo() { return (dir_ / "estado.json").string(); }
    static std::string forzar_archivo() { return (dir_ / "forzar").string(); }
    static Json estado() {
        std::ifstream f(estado_archivo());
        return Json::parse(std::string(std::istreambuf_iterator<char>(f), {}));
    }
    static void forzar_sesion() { std::ofstream(forzar_archivo()) << "1"; }
    static std::string base() { return "https://127.0.0.1:" + puerto_; }
    static fs::path perfiles() { return dir_ / "home" / ".zova-runtime" / "nav-udd"; }

    CerrojosRecetas cerrojos;

    ConfigNavegador cfg() const {
        ConfigNavegador c;
        c.argumentos_extra = {"--disable-background-networking", "--no-first-run", "--disable-component-update",
                              "--disable-sync", "--ignore-certificate-errors-spki-list=" + spki_};
        // Deadlines only, generous for a loaded two-core machine; nothing here measures time.
        c.plazo_puerto = 60s;
        c.plazo_carga = 30s;
        c.plazo_entrada = 30s;
        c.plazo_salida = 30s;
        c.sondeo = 200ms;
        return c;
    }

    static inline fs::path dir_;
    static inline std::string home_previo_, puerto_, spki_;
    static inline Hijo* portal_ = nullptr;
};

TEST_F(NavegadorReal, EntraExtraeYSaleConUnaClaveDificil) {
    const std::string clave = "co\"mi\\lla\nfin";
    Json receta = {{"receta_id", "real"},
                   {"base_url", base() + "/"},
                   {"logout_ruta", "salir"},
                   {"extraer_js", "document.body.innerText"}};
    auto r = consultar_receta(cerrojos, receta, Json{{"usuario", "ana"}, {"clave", clave}}, cfg());
    ASSERT_TRUE(r) << r.error();
    const std::string datos = (*r)["datos"].get<std::string>();
    EXPECT_NE(datos.find("Saldo: 42 para ana"), std::string::npos) << datos;
    // The portal echoes the password URL-encoded; the answer never carries it.
    EXPECT_NE(datos.find("eco ••••••"), std::string::npos) << datos;
    EXPECT_EQ((*r)["sesion_cerrada"], "ruta");
    EXPECT_EQ((*r)["cierre_confirmado"], true);
    EXPECT_FALSE(r->contains("sesion"));
    Json e = estado();
    EXPECT_EQ(e["usuario"], "ana");
    // A form sends its line breaks as CR LF; everything else arrives as typed.
    EXPECT_EQ(e["clave"], "co\"mi\\lla\r\nfin");
    EXPECT_EQ(e["logueado"], false);
    EXPECT_EQ(e["salidas"], 1);
    EXPECT_EQ(fs::status(perfiles() / "real").permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_FALSE(fs::exists(perfiles() / "real" / "DevToolsActivePort"));
}

TEST_F(NavegadorReal, UnaSesionQueSigueAbiertaSeReutilizaYSeCierraPorElEnlace) {
    forzar_sesion();
    int entradas = estado()["entradas"].get<int>();
    Json receta = {{"receta_id", "real"}, {"base_url", base()}};
    auto r = consultar_receta(cerrojos, receta, Json{{"usuario", "ana"}, {"clave", "x"}}, cfg());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["sesion"], "reutilizada");
    EXPECT_EQ((*r)["sesion_cerrada"], "enlace");
    EXPECT_EQ((*r)["cierre_confirmado"], true);
    Json e = estado();
    EXPECT_EQ(e["entradas"], entradas);
    EXPECT_EQ(e["logueado"], false);
}

TEST_F(NavegadorReal, UnaExtraccionQueFallaTerminaYAunAsiSaleDelPortal) {
    int salidas = estado()["salidas"].get<int>();
    Json receta = {{"receta_id", "falla"},
                   {"base_url", base()},
                   {"logout_ruta", "/salir"},
                   {"extraer_js", "document.querySelector('#no-existe').textContent"}};
    auto r = consultar_receta(cerrojos, receta, Json{{"usuario", "ana"}, {"clave", "x1"}}, cfg());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "el script de extracción de la receta falló");
    Json e = estado();
    EXPECT_EQ(e["salidas"], salidas + 1);
    EXPECT_EQ(e["logueado"], false);
}

TEST_F(NavegadorReal, UnFormularioPorGetNoRecibeLaCredencial) {
    int entradas = estado()["entradas"].get<int>();
    Json receta = {{"receta_id", "get"}, {"base_url", base()}, {"login_ruta", "/get"}};
    auto r = consultar_receta(cerrojos, receta, Json{{"usuario", "ana"}, {"clave", "secreta"}}, cfg());
    ASSERT_FALSE(r);
    // At the login page the default check ("not at /") holds, yet it is no session.
    EXPECT_EQ(r.error(),
              "el formulario de login del portal no envía por POST a su propio origen; no se escribió la credencial");
    Json e = estado();
    EXPECT_EQ(e["entradas"], entradas);
    for (const auto& p : e["pedidos"]) EXPECT_FALSE(p.get<std::string>().starts_with("GET /entrar")) << p;
}

TEST_F(NavegadorReal, CerrarSesionesEntraSaleYBorraElPerfil) {
    fs::create_directories(perfiles() / "cerrar");
    forzar_sesion();
    int salidas = estado()["salidas"].get<int>();
    Json recetas = Json::array({{{"receta_id", "cerrar"},
                                 {"portal", "Real"},
                                 {"base_url", base()},
                                 {"dentro", "panel"},
                                 {"logout_ruta", "/salir"}}});
    Json r = cerrar_sesiones_recetas(cerrojos, recetas, cfg());
    ASSERT_GE(r["portales"].size(), 1u) << r.dump();
    EXPECT_EQ(r["portales"][0],
              (Json{{"cierre_confirmado", true}, {"perfil_borrado", true}, {"portal", "Real"}, {"via", "ruta"}}));
    EXPECT_FALSE(fs::exists(perfiles() / "cerrar"));
    Json e = estado();
    EXPECT_EQ(e["salidas"], salidas + 1);
    EXPECT_EQ(e["logueado"], false);
    bool panel = false;
    for (const auto& p : e["pedidos"]) panel = panel || p == "GET /panel";
    EXPECT_TRUE(panel);
}

}  // namespace
}  // namespace zova
