/*
 * Tests the desktop window commands against the memory fakes gathered in Mesa. ventana_panel grows
 * or shrinks the window to hold a side column and moves it left when it would leave the monitor.
 * When the column cannot fit, it falls back to laying the column over the chat. It reports the
 * width it holds in aplicado, which the caller passes back on the next call. The other cases cover
 * notify_done, set_busy, atencion_casos and the file and folder choosers, read through the fakes'
 * recorded tooltip, attention count, badge counts and requests.
 */
#include <gtest/gtest.h>

#include "despachador.hpp"
#include "escritorio/ventana.hpp"

using namespace zova;
using plataforma::Monitor;

namespace {

struct Mesa {
    plataforma::VentanaMemoria v;
    plataforma::BandejaMemoria b;
    plataforma::AbridorMemoria a;
    plataforma::SelectoresMemoria sel;
    // Window, tray, opener and choosers point at the fakes above; the last two slots stay null.
    plataforma::Escritorio e{&v, &b, &a, &sel, nullptr, nullptr};
};

}  // namespace

TEST(VentanaPanel, WidthArithmeticFollowsTheHeldColumn) {
    struct Caso {
        const char* nombre;
        double ancho_ventana, x, monitor;
        bool abierto;
        double ancho;
        std::optional<double> aplicado;
        const char* modo;
        double ancho_final, x_final;
        Json aplicado_resp;
    };
    // Open 400 on a 460 window gives 860. At x 900 that would end at 1760, so x moves to 572, 8
    // short of the 1440 edge. 900 + 400 exceeds 1200, so the column lies over the window. With 400
    // held, asking 300 gives 860 − 400 + 300 = 760. Closing removes what was held: 860 − 400 =
    // 460.
    const Caso casos[] = {
        {"widen in place", 460, 100, 1440, true, 400, 0, "columna", 860, 100, 400},
        {"move left first", 460, 900, 1440, true, 400, 0, "columna", 860, 572, 400},
        {"does not fit", 900, 100, 1200, true, 400, 0, "superpuesto", 900, 100, 0},
        {"narrower column", 860, 100, 1440, true, 300, 400, "columna", 760, 100, 300},
        {"never under 380", 460, 100, 1440, true, 100, 400, "columna", 380, 100, 100},
        {"same width", 860, 100, 1440, true, 400, 400.4, "columna", 860, 100, 400},
        {"close gives it back", 860, 100, 1440, false, 400, 400, "cerrado", 460, 100, 0},
        {"close with nothing held", 860, 100, 1440, false, 400, std::nullopt, "cerrado", 860, 100, 0},
        {"negative held counts as 0", 460, 100, 1440, true, 400, -50, "columna", 860, 100, 400},
    };
    for (const auto& c : casos) {
        Mesa m;
        m.v.interior = {c.ancho_ventana, 680};
        m.v.pos = {c.x, 50};
        m.v.mon = Monitor{0, c.monitor, 1};
        // Each row starts from a fresh Mesa. In the 380 row, 460 − 400 + 100 = 160 is raised to
        // 380, yet aplicado still reports 100. A held 400.4 against 400 counts as the same width.
        auto r = ventana_panel(m.e, c.abierto, c.ancho, c.aplicado);
        ASSERT_TRUE(r) << c.nombre;
        EXPECT_EQ((*r)["modo"], c.modo) << c.nombre;
        EXPECT_EQ((*r)["aplicado"], c.aplicado_resp) << c.nombre;
        EXPECT_DOUBLE_EQ(m.v.interior.ancho, c.ancho_final) << c.nombre;
        EXPECT_DOUBLE_EQ(m.v.interior.alto, 680) << c.nombre;
        EXPECT_DOUBLE_EQ(m.v.pos.x, c.x_final) << c.nombre;
        EXPECT_DOUBLE_EQ(m.v.pos.y, 50) << c.nombre;
    }
}

TEST(VentanaPanel, ScaleFactorsAndMaximisedAndMissingWindow) {
    Mesa m;
    // The fake holds physical pixels and the arithmetic runs in logical ones. This gives the same
    // 572 and 860 as the move left row, doubled back to 1144 and 1720.
    m.v.s = 2;
    m.v.interior = {920, 1360};  // 460 x 680 logical
    m.v.pos = {1800, 0};         // 900 logical
    m.v.mon = Monitor{0, 2880, 2};
    auto r = ventana_panel(m.e, true, 400, 0);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (Json{{"modo", "columna"}, {"ancho", 860.0}, {"aplicado", 400.0}}));
    EXPECT_DOUBLE_EQ(m.v.pos.x, 572 * 2);
    EXPECT_DOUBLE_EQ(m.v.interior.ancho, 1720);

    // A window whose size the window manager fixes grants nothing: the column comes out of the chat while
    // the chat keeps its minimum, and lies over it otherwise.
    Mesa max;
    max.v.maxim = true;
    max.v.interior = {1280, 680};
    // 1280 − 400 leaves the chat wide enough, so the column comes out of it. 700 − 400 does not,
    // so the column lies over the chat. Neither case touches the window.
    EXPECT_EQ(*ventana_panel(max.e, true, 400, 0), (Json{{"modo", "columna"}, {"aplicado", 0}, {"maximizada", true}}));
    Mesa estrecha;
    estrecha.v.maxim = true;
    estrecha.v.interior = {700, 680};
    EXPECT_EQ(*ventana_panel(estrecha.e, true, 400, 0),
              (Json{{"modo", "superpuesto"}, {"aplicado", 0}, {"maximizada", true}}));
    EXPECT_TRUE(estrecha.v.llamadas.empty());
    EXPECT_EQ((*ventana_panel(max.e, false, 400, 400))["modo"], "cerrado");
    EXPECT_TRUE(max.v.llamadas.empty()) << "a maximised window is left alone";

    Mesa sin;
    // Without monitor data the answer is superpuesto.
    sin.v.mon.reset();
    EXPECT_EQ((*ventana_panel(sin.e, true, 400, 12))["modo"], "superpuesto");
    // With no window, ventana_panel fails and notify_done answers false.
    sin.v.hay = false;
    EXPECT_EQ(ventana_panel(sin.e, true, 400, 0).error(), "sin ventana");
    EXPECT_EQ(*notify_done(sin.e, "x"), Json(false));
}

TEST(VentanaComandos, AttentionOnlyWhenNotInFrontAndBusyTooltip) {
    Mesa m;
    m.v.foco = true;
    EXPECT_EQ(*notify_done(m.e, "Listo"), Json(false));
    EXPECT_EQ(m.b.tooltip, kTooltipInicial) << "nothing to tell about what the person is looking at";
    m.v.foco = false;
    // Unfocused, the window is asked for attention once and the tooltip gains the text after "ZOVA
    // — ". set_busy then overwrites that text, and clearing busy leaves plain "ZOVA".
    EXPECT_EQ(*notify_done(m.e, "Informe escrito"), Json(true));
    EXPECT_EQ(m.v.atenciones, 1);
    EXPECT_EQ(m.b.tooltip, "ZOVA — Informe escrito");
    ASSERT_TRUE(set_busy(m.e, true));
    EXPECT_EQ(m.b.tooltip, "ZOVA — trabajando…");
    ASSERT_TRUE(set_busy(m.e, false));
    EXPECT_EQ(m.b.tooltip, "ZOVA");
}

TEST(VentanaComandos, ChoosersUseDefaultTitlesAndRepairPaths) {
    Mesa m;
    plataforma::PortapapelesMemoria p;
    plataforma::EmisorMemoria em;
    AppState st;
    Servicios s{p, em, st};
    s.escritorio = m.e;
    // A null or absent titulo falls back to each chooser's default title, and a cancelled choice
    // answers null.
    EXPECT_TRUE(invocar("elegir_archivo", Json{{"titulo", nullptr}}, s)->is_null()) << "cancel is null";
    EXPECT_TRUE(invocar("elegir_carpeta", Json::object(), s)->is_null());
    // The \xff byte of the chosen path comes back as the replacement character.
    m.sel.respuesta = "/home/x/Cañón\xff";
    EXPECT_EQ(*invocar("elegir_archivo", Json{{"titulo", "Elige un archivo del caso"}}, s),
              Json("/home/x/Cañón\xEF\xBF\xBD"));
    ASSERT_EQ(m.sel.pedidos.size(), 3u);
    EXPECT_EQ(m.sel.pedidos[0], (std::pair<std::string, std::string>{"archivo", "Elige un archivo"}));
    EXPECT_EQ(m.sel.pedidos[1], (std::pair<std::string, std::string>{"carpeta", "Elige una carpeta"}));
    EXPECT_EQ(m.sel.pedidos[2].second, "Elige un archivo del caso");
    EXPECT_FALSE(invocar("elegir_archivo", Json{{"titulo", 3}}, s)) << "a title of the wrong type";
    // The choosers are registered as asynchronous; ventana_panel is not.
    EXPECT_TRUE(buscar_comando("elegir_archivo")->asincrono);
    EXPECT_FALSE(buscar_comando("ventana_panel")->asincrono);
}

TEST(VentanaComandos, CasesWaitingSetTheLauncherCountAndTheTrayText) {
    Mesa m;
    plataforma::InsigniaMemoria insignia;
    m.e.insignia = &insignia;
    // A count above zero sets the tooltip from the text, while zero resets it to "ZOVA" and
    // ignores the text. The badge receives both counts in order.
    EXPECT_EQ(*atencion_casos(m.e, 3, "3 casos te esperan"), Json(nullptr));
    EXPECT_EQ(m.b.tooltip, "ZOVA — 3 casos te esperan");
    EXPECT_EQ(*atencion_casos(m.e, 0, "ignorado"), Json(nullptr));
    EXPECT_EQ(m.b.tooltip, "ZOVA");
    EXPECT_EQ(insignia.fijadas, (std::vector<std::uint32_t>{3, 0}));

    // Without a tray or a launcher the call still answers null and touches nothing.
    m.b.hay = false;
    // With the tray gone the tooltip stays as it was. An Escritorio with every slot empty still
    // answers null.
    EXPECT_EQ(*atencion_casos(m.e, 1, "1 caso te espera"), Json(nullptr));
    EXPECT_EQ(m.b.tooltip, "ZOVA");
    plataforma::Escritorio nada;
    EXPECT_EQ(*atencion_casos(nada, 2, "x"), Json(nullptr));
}
