/*
 * Implements the window, tray, chooser and context commands over the platform's desktop
 * facilities, checking the optional ones before use. ventana_panel works in logical pixels
 * (physical size divided by the scale). It widens the window by the side column's width as it
 * opens, moving it left to stay on the monitor, and narrows it by the width granted before as it
 * closes. It answers how the column was placed. Tray and attention calls ignore their results, as
 * they only decorate the screen.
 */
#include "escritorio/ventana.hpp"

#include <algorithm>
#include <cmath>

#include "comun/base.hpp"
#include "comun/json.hpp"

namespace zova {

namespace {

constexpr const char* kSinVentana = "sin ventana";
// The chooser facility is the shell's; without it (command-line driver) nothing can be shown.
constexpr const char* kSinSelector = "no hay selector nativo disponible";

Json numero_o_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

Json respuesta(const char* modo, double aplicado) {
    Json r = Json::object();
    r["modo"] = modo;
    r["aplicado"] = numero_o_null(aplicado);
    return r;
}

}  // namespace

// `aplicado_opc` is the width granted on an earlier call; a missing or negative value counts as 0.
Resultado<Json> ventana_panel(plataforma::Escritorio& e, bool abierto, double ancho,
                              std::optional<double> aplicado_opc) {
    double aplicado = aplicado_opc.value_or(0);
    if (aplicado < 0) aplicado = 0;
    auto* v = e.ventana;
    if (!v || !v->existe()) return falla(kSinVentana);
    auto s = v->escala();
    if (!s) return s.falla();
    auto t = v->tamano_interior();
    if (!t) return t.falla();
    auto p = v->posicion_exterior();
    if (!p) return p.falla();
    // E.g. 2400 physical pixels at scale 2 give W = 1200.
    const double W = t->ancho / *s, H = t->alto / *s;
    auto mx = v->maximizada();
    const bool maximizada = mx && *mx;

    // The window manager fixes this window's size (maximised, tiled, full screen, or a compositor that
    // places windows itself): nothing can be granted, so the column takes its width from the chat, or
    // lies over it where the chat would be cut below its minimum.
    if (abierto && maximizada) {
        // Nothing is granted, so the answer is "columna" only if the chat keeps at least
        // kAnchoMinimo beside the column.
        Json r = respuesta(W - ancho >= kAnchoMinimo ? "columna" : "superpuesto", 0);
        r["maximizada"] = true;
        return r;
    }
    if (!abierto) {
        if (aplicado > 0 && !maximizada) {
            // Gives back the granted width without going under kAnchoMinimo: W 1500 with 400
            // granted becomes 1100. Changes under one pixel are skipped.
            double nuevo = std::max(W - aplicado, kAnchoMinimo);
            if (std::fabs(nuevo - W) >= 1) {
                auto r = v->fijar_tamano_interior({nuevo, H});
                if (!r) return r.falla();
            }
        }
        return respuesta("cerrado", 0);
    }
    // d is the width still wanted: under a pixel either way changes nothing, a negative d shrinks
    // the window, and a positive one grows it.
    const double d = ancho - aplicado;
    if (std::fabs(d) < 1) return respuesta("columna", ancho);
    if (d <= -1) {
        auto r = v->fijar_tamano_interior({std::max(W + d, kAnchoMinimo), H});
        if (!r) return r.falla();
        return respuesta("columna", ancho);
    }
    auto mon = v->monitor_actual();
    if (!mon) return mon.falla();
    // With no monitor known the window cannot be fitted, so the column overlays and reports the
    // earlier grant.
    if (!*mon) return respuesta("superpuesto", aplicado_opc.value_or(0));
    const double ms = (*mon)->escala, monW = (*mon)->ancho / ms, monIzq = (*mon)->x / ms, monDer = monIzq + monW;
    const double N = W + d;
    // The grown window plus the margin must fit the monitor's width, or the column overlays
    // instead.
    if (N + kMargenMonitor > monW) return respuesta("superpuesto", aplicado_opc.value_or(0));
    // If the right edge would pass the monitor's edge less the margin, the window moves left, but
    // never past the left edge plus the margin.
    if (p->x / *s + N + kMargenMonitor > monDer) {
        auto r = v->mover({std::max(monDer - N - kMargenMonitor, monIzq + kMargenMonitor), p->y / *s});
        if (!r) return r.falla();
    }
    auto r = v->fijar_tamano_interior({N, H});
    if (!r) return r.falla();
    Json out = Json::object();
    out["modo"] = "columna";
    out["ancho"] = numero_o_null(N);
    out["aplicado"] = numero_o_null(ancho);
    return out;
}

Resultado<Json> hide_window(plataforma::Escritorio& e) {
    if (e.ventana && e.ventana->existe()) (void)e.ventana->ocultar();
    return Json(nullptr);
}

Resultado<Json> open_external(plataforma::Escritorio& e, const std::string& url) {
    if (!e.abridor) return falla("no hay abridor del sistema disponible");
    auto r = e.abridor->abrir(url);
    if (!r) return r.falla();
    return Json(nullptr);
}

Resultado<Json> notify_done(plataforma::Escritorio& e, const std::string& resumen) {
    auto* v = e.ventana;
    // Answers false when there is no window or it already has focus; a failed focus query counts
    // as unfocused.
    if (!v || !v->existe()) return Json(false);
    auto foco = v->enfocada();
    if (foco && *foco) return Json(false);
    (void)v->pedir_atencion();
    if (e.bandeja && e.bandeja->existe()) (void)e.bandeja->fijar_tooltip("ZOVA — " + resumen);
    return Json(true);
}

Resultado<Json> set_busy(plataforma::Escritorio& e, bool busy) {
    if (e.bandeja && e.bandeja->existe()) (void)e.bandeja->fijar_tooltip(busy ? "ZOVA — trabajando…" : "ZOVA");
    return Json(nullptr);
}

Resultado<Json> atencion_casos(plataforma::Escritorio& e, std::uint32_t n, const std::string& texto) {
    // Both are extras: a desktop without a launcher count or a tray changes nothing on screen.
    if (e.insignia) (void)e.insignia->fijar(n);
    // The tooltip shows the text only while the count is above zero.
    if (e.bandeja && e.bandeja->existe()) (void)e.bandeja->fijar_tooltip(n ? "ZOVA — " + texto : std::string("ZOVA"));
    return Json(nullptr);
}

Json contexto_json(const plataforma::ContextoApp& c) {
    Json r = Json::object();
    r["app"] = c.app;
    r["title"] = c.title;
    return r;
}

Resultado<Json> active_app_context(plataforma::Escritorio& e) {
    // Without a foreground reader the answer is a default-constructed context.
    return contexto_json(e.frente ? e.frente->leer() : plataforma::ContextoApp{});
}

namespace {
Resultado<Json> camino_o_null(const Resultado<std::optional<std::string>>& r) {
    if (!r) return r.falla();
    if (!*r) return Json(nullptr);
    // Null when the chooser gives no path; otherwise the path is made valid UTF-8 with replacement
    // characters for JSON.
    return Json(utf8_con_reemplazo(**r));
}
}  // namespace

Resultado<Json> elegir_archivo(plataforma::Escritorio& e, const std::optional<std::string>& titulo) {
    if (!e.selectores) return falla(kSinSelector);
    return camino_o_null(e.selectores->elegir_archivo(titulo.value_or("Elige un archivo")));
}

Resultado<Json> elegir_carpeta(plataforma::Escritorio& e, const std::optional<std::string>& titulo) {
    if (!e.selectores) return falla(kSinSelector);
    return camino_o_null(e.selectores->elegir_carpeta(titulo.value_or("Elige una carpeta")));
}

}  // namespace zova
