/*
 * Tests for start-up helpers: the interface version marker kept in the runtime folder, the
 * shortcut that shows or hides the launcher, and the tray menu items. Mesa builds an Escritorio
 * that holds only an in-memory window and front application, with an in-memory emitter that
 * records every event sent.
 */
#include <gtest/gtest.h>

#include "hogar_temporal.hpp"
#include "lib/arranque.hpp"

using namespace zova;

namespace {
class Marcador : public prueba::HogarTemporal {};

struct Mesa {
    plataforma::VentanaMemoria v;
    plataforma::AppFrenteMemoria frente;
    plataforma::EmisorMemoria emisor;
    // Only the window and front-application slots are filled; the rest stay null, so the code
    // under test must not need them.
    plataforma::Escritorio e{&v, nullptr, nullptr, nullptr, &frente, nullptr};
};
}  // namespace

TEST_F(Marcador, ChangedVersionIsReportedOnceAndTheMarkerRewritten) {
    // On first start there is no marker file, so the previous version comes back as an empty
    // string and the file is then written.
    auto primero = renovar_marcador_interfaz("0.9.69");
    ASSERT_TRUE(primero);
    EXPECT_EQ(*primero, "") << "first start names an empty previous version";
    EXPECT_EQ(leer(home() / ".zova-runtime" / "interfaz-vista"), "0.9.69");
    EXPECT_FALSE(renovar_marcador_interfaz("0.9.69"));
    escribir(home() / ".zova-runtime" / "interfaz-vista", "0.9.69\n");
    EXPECT_FALSE(renovar_marcador_interfaz("0.9.69")) << "a trailing line break is the same version";
    escribir(home() / ".zova-runtime" / "interfaz-vista",
             "\xC2\xA0"
             "0.9.69\xE2\x80\xA8");
    EXPECT_FALSE(renovar_marcador_interfaz("0.9.69")) << "Unicode white space is trimmed too";
    escribir(home() / ".zova-runtime" / "interfaz-vista", "0.9.68\n");
    // A real change returns the previous contents untrimmed, trailing line break included, while
    // the rewritten marker holds only the bare version.
    EXPECT_EQ(renovar_marcador_interfaz("0.9.69"), std::optional<std::string>("0.9.68\n"));
    EXPECT_EQ(leer(home() / ".zova-runtime" / "interfaz-vista"), "0.9.69");
}

TEST(Launcher, ShortcutHidesWhenInFrontElseShowsWithTheFrontContext) {
    Mesa m;
    // The title spans two lines and includes a non-ASCII letter, so the test checks that it
    // reaches the event payload unchanged.
    m.frente.ctx = {"gedit", "notas.txt\nsegunda línea"};
    alternar_launcher(m.e, m.emisor);
    EXPECT_TRUE(m.v.vis);
    EXPECT_TRUE(m.v.foco);
    auto ev = m.emisor.emitidos();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].first, "zova://launcher");
    EXPECT_EQ(ev[0].second, (Json{{"app", "gedit"}, {"title", "notas.txt\nsegunda línea"}}));
    alternar_launcher(m.e, m.emisor);
    EXPECT_FALSE(m.v.vis) << "visible and in front: hidden";
    EXPECT_EQ(m.emisor.emitidos().size(), 1u);
    // Here the window is marked visible without the window being in front, so the shortcut must
    // show it again and emit a second event.
    m.v.vis = true;  // visible but behind another application
    alternar_launcher(m.e, m.emisor);
    EXPECT_TRUE(m.v.vis);
    EXPECT_EQ(m.emisor.emitidos().size(), 2u);
}

TEST(MenuBandeja, ItemsEmitShowOrQuit) {
    Mesa m;
    int salidas = 0;
    auto salir = [&] { ++salidas; };
    menu_bandeja(m.e, m.emisor, kMenuAjustes, salir);
    EXPECT_TRUE(m.v.vis);
    menu_bandeja(m.e, m.emisor, kMenuStop, salir);
    // An unknown item neither emits nor quits, which is why three events are expected from four
    // non-quit calls.
    menu_bandeja(m.e, m.emisor, "otra", salir);
    m.v.hay = false;
    menu_bandeja(m.e, m.emisor, kMenuAjustes, salir);
    auto ev = m.emisor.emitidos();
    ASSERT_EQ(ev.size(), 3u);
    EXPECT_EQ(ev[0].first, "zova://ajustes");
    EXPECT_EQ(ev[1].first, "zova://stop");
    EXPECT_EQ(ev[2].first, "zova://ajustes") << "emitted even without the window";
    EXPECT_EQ(salidas, 0);
    // Quit only runs the callback; it emits nothing.
    menu_bandeja(m.e, m.emisor, kMenuQuit, salir);
    EXPECT_EQ(salidas, 1);
}
