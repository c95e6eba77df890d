// The desktop entry in the person's data folder, read back by GLib's own launcher index in a child
// process (its XDG folders are read once per process): the entry it finds must start exactly the
// executable it was written for, whatever characters that path holds.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "comun/base.hpp"
#include "comun/proceso.hpp"
#include "escritorio/lanzador.hpp"
#include "hogar_temporal.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Lanzador : public prueba::HogarTemporal {
protected:
    fs::path datos() const { return home() / "datos"; }
    fs::path entrada() const { return datos() / "applications" / "zova.desktop"; }
    fs::path icono() const { return datos() / "icons" / "hicolor" / "256x256" / "apps" / "zova.png"; }

    // A stand-in for the application: records the path it was started by.
    fs::path ejecutable_en(const std::string& carpeta) {
        const fs::path p = home() / carpeta / "zova";
        escribir(p, "#!/bin/sh\nprintf '%s' \"$0\" > \"$HOME/arrancado\"\n");
        fs::permissions(p, fs::perms::owner_all);
        return p;
    }

    // Launches "zova.desktop" as a launcher reading only `datos()` would, and answers the path the
    // started program was run by.
    std::string lanzar_desde_el_indice() {
        fs::remove(home() / "arrancado");
        Orden o{ZOVA_AYUDANTE_LANZADOR, {"zova.desktop"}};
        o.variables = {{"XDG_DATA_HOME", datos().string()}, {"XDG_DATA_DIRS", (home() / "ninguna").string()}};
        auto r = ejecutar(o, 30s, 1 << 16);
        EXPECT_TRUE(r && r->codigo == 0) << (r ? r->salida + r->error : r.error());
        const auto limite = std::chrono::steady_clock::now() + 30s;
        while (!fs::exists(home() / "arrancado") && std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(10ms);
        return leer(home() / "arrancado");
    }
};

TEST_F(Lanzador, un_lanzador_que_lee_la_carpeta_encuentra_la_entrada_y_arranca_este_ejecutable) {
    // Paths that a careless Exec line would split, expand or turn into field codes.
    for (const std::string carpeta :
         {"bin", "mis programas", "dólar $HOME", "comilla \"doble\"", "barra\\inversa", "tilde `x` y 'y'"}) {
        const fs::path exe = ejecutable_en(carpeta);
        auto h = instalar_lanzador(datos(), exe.string(), "PNG");
        ASSERT_TRUE(h) << carpeta << ": " << h.error();
        EXPECT_EQ(lanzar_desde_el_indice(), exe.string()) << carpeta << "\n" << leer(entrada());
    }
}

TEST_F(Lanzador, la_entrada_sigue_al_ejecutable_cuando_cambia_de_carpeta) {
    const fs::path antes = ejecutable_en("version-1"), despues = ejecutable_en("version-2");
    ASSERT_TRUE(instalar_lanzador(datos(), antes.string(), "PNG"));
    struct stat st1 {};
    ASSERT_EQ(::stat(entrada().c_str(), &st1), 0);
    ASSERT_TRUE(instalar_lanzador(datos(), antes.string(), "PNG"));
    struct stat st2 {};
    ASSERT_EQ(::stat(entrada().c_str(), &st2), 0);
    EXPECT_EQ(st1.st_ino, st2.st_ino) << "an unchanged entry is left as it is";

    ASSERT_TRUE(instalar_lanzador(datos(), despues.string(), "PNG"));
    EXPECT_EQ(lanzar_desde_el_indice(), despues.string());
    EXPECT_EQ(leer(icono()), "PNG");
    EXPECT_EQ(fs::status(entrada()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(fs::status(datos() / "applications").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(Lanzador, un_enlace_en_el_lugar_de_la_entrada_o_del_icono_no_se_sigue) {
    escribir(home() / "ajeno" / "entrada", "ajena");
    escribir(home() / "ajeno" / "icono", "ajeno");
    fs::create_directories(entrada().parent_path());
    fs::create_directories(icono().parent_path());
    fs::create_symlink(home() / "ajeno" / "entrada", entrada());
    fs::create_symlink(home() / "ajeno" / "icono", icono());
    ASSERT_TRUE(instalar_lanzador(datos(), ejecutable_en("bin").string(), "PNG"));
    EXPECT_EQ(leer(home() / "ajeno" / "entrada"), "ajena");
    EXPECT_EQ(leer(home() / "ajeno" / "icono"), "ajeno");
    EXPECT_FALSE(fs::is_symlink(entrada()));
    EXPECT_FALSE(fs::is_symlink(icono()));

    // A link in place of a folder below the data folder is refused, not followed.
    fs::remove_all(datos() / "applications");
    fs::create_directories(home() / "otra");
    fs::create_symlink(home() / "otra", datos() / "applications");
    EXPECT_FALSE(instalar_lanzador(datos(), ejecutable_en("bin").string(), "PNG"));
    EXPECT_TRUE(fs::is_empty(home() / "otra"));
}

TEST(EntradaEscritorio, una_ruta_que_no_cabe_en_una_entrada_se_rechaza) {
    for (const std::string& ruta : {std::string("zova"), std::string("/opt/zo\nva"), std::string("/opt/\x01zova"),
                                    std::string("/opt/\xff/zova"), std::string("/opt/100%d/zova")})
        EXPECT_FALSE(entrada_escritorio(ruta)) << ruta;
    auto e = entrada_escritorio("/opt/zova/zova");
    ASSERT_TRUE(e);
    EXPECT_NE(e->find("\nExec=\"/opt/zova/zova\"\n"), std::string::npos) << *e;
}

TEST(CarpetaDatos, xdg_data_home_solo_cuenta_si_es_absoluta) {
    const char* previo = std::getenv("XDG_DATA_HOME");
    const std::string guardado = previo ? previo : "";
    ::setenv("XDG_DATA_HOME", "/srv/datos", 1);
    EXPECT_EQ(carpeta_datos_usuario(), fs::path("/srv/datos"));
    ::setenv("XDG_DATA_HOME", "relativa", 1);
    EXPECT_EQ(carpeta_datos_usuario(), fs::path(dir_home()) / ".local" / "share");
    if (previo) ::setenv("XDG_DATA_HOME", guardado.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace zova
