/*
 * Implements the platform window facility over one GtkWindow by running every query and command on
 * the GTK main loop through en_principal_valor, so a caller on any thread gets a direct answer.
 * The private con_ventana helper hands the window pointer to the given lambda there, or returns
 * the failure "sin ventana" while w is null; every operation except existe therefore needs w to
 * have been set first. Sizes, positions and monitor geometry come back multiplied by the scale
 * factor, and the setters round their values to whole units before passing them to GTK.
 */
#pragma once
// The front-window facility on GTK: geometry, visibility and focus of the main window.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "plataforma/escritorio.hpp"
#include "plataforma/gtk/frente_x11.hpp"
#include "plataforma/gtk/hilo_principal.hpp"

namespace zova::shell {

class VentanaGtk final : public plataforma::Ventana {
public:
    // Null means there is no window, and con_ventana turns that into a failure instead of calling
    // GTK.
    GtkWindow* w = nullptr;  // only touched on the main loop

    bool existe() override {
        // The null check also runs on the main loop, so it is ordered with the assignments made
        // there.
        return en_principal_valor<bool>([&] { return w != nullptr; });
    }
    Resultado<double> escala() override {
        return con_ventana<double>([](GtkWindow* v) { return double(gtk_widget_get_scale_factor(GTK_WIDGET(v))); });
    }
    Resultado<plataforma::Tamano> tamano_interior() override {
        // GTK reports the size in its own units, so it is scaled: 800×600 at scale 2 gives
        // 1600×1200.
        return con_ventana<plataforma::Tamano>([](GtkWindow* v) {
            int a = 0, b = 0;
            gtk_window_get_size(v, &a, &b);
            double s = gtk_widget_get_scale_factor(GTK_WIDGET(v));
            return plataforma::Tamano{a * s, b * s};
        });
    }
    Resultado<plataforma::Punto> posicion_exterior() override {
        // Scaled the same way as the size: a position of (100, 50) at scale 2 gives (200, 100).
        return con_ventana<plataforma::Punto>([](GtkWindow* v) {
            int x = 0, y = 0;
            gtk_window_get_position(v, &x, &y);
            double s = gtk_widget_get_scale_factor(GTK_WIDGET(v));
            return plataforma::Punto{x * s, y * s};
        });
    }
    // Any state in which the window manager, not the application, decides the window's size.
    Resultado<bool> maximizada() override {
        return con_ventana<bool>([](GtkWindow* v) {
            if (gtk_window_is_maximized(v)) return true;
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v));
            // A window that has not been realized has no GdkWindow, so only GTK's own maximized
            // flag can make it true.
            if (!gw) return false;
#ifdef GDK_WINDOWING_X11
            // On any display that is not X11 a realized window is reported as managed by the
            // window manager.
            if (!GDK_IS_X11_DISPLAY(gdk_window_get_display(gw))) return true;
#endif
            // Full screen and every tiled state count, as well as maximized.
            constexpr int kFijado = GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED |
                                    GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED |
                                    GDK_WINDOW_STATE_RIGHT_TILED;
            return (gdk_window_get_state(gw) & kFijado) != 0;
        });
    }
    Resultado<std::optional<plataforma::Monitor>> monitor_actual() override {
        return con_ventana<std::optional<plataforma::Monitor>>([](GtkWindow* v) -> std::optional<plataforma::Monitor> {
            // Realizing creates the GdkWindow, so the monitor can be found even before the window
            // is shown.
            gtk_widget_realize(GTK_WIDGET(v));
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v));
            GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw) : nullptr;
            if (!m) return std::nullopt;
            GdkRectangle g{};
            gdk_monitor_get_geometry(m, &g);
            double s = gdk_monitor_get_scale_factor(m);
            // Monitor holds the left edge, the width and the scale: geometry x 1920, width 1280 at
            // scale 2 gives 3840, 2560, 2.
            return plataforma::Monitor{g.x * s, g.width * s, s};
        });
    }
    Hecho fijar_tamano_interior(plataforma::Tamano l) override {
        return con_ventana<Nada>([l](GtkWindow* v) {
            // Adding 0.5 before truncating rounds to the nearest whole unit for positive values:
            // 799.6 becomes 800.
            gtk_window_resize(v, static_cast<int>(l.ancho + 0.5), static_cast<int>(l.alto + 0.5));
            return Nada{};
        });
    }
    Hecho mover(plataforma::Punto l) override {
        return con_ventana<Nada>([l](GtkWindow* v) {
            // Truncation goes toward zero, so for negative values the shift does not round to
            // nearest: -10.7 becomes -10.
            gtk_window_move(v, static_cast<int>(l.x + 0.5), static_cast<int>(l.y + 0.5));
            return Nada{};
        });
    }
    Resultado<bool> visible() override {
        // This is the widget's visible flag set by show and hide, so a minimized window still
        // counts as visible.
        return con_ventana<bool>([](GtkWindow* v) { return bool(gtk_widget_get_visible(GTK_WIDGET(v))); });
    }
    Resultado<bool> enfocada() override {
        return con_ventana<bool>([](GtkWindow* v) {
            if (gtk_window_is_active(v)) return true;
            // While the shortcut's key grab is active GTK counts the window as unfocused; the X
            // server still knows where the focus is.
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v));
            // The X server is asked only for X11 windows; on other backends an inactive window is
            // reported as unfocused.
            return gw && GDK_IS_X11_WINDOW(gw) && plataforma::foco_x11_en(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
        });
    }
    Hecho mostrar() override {
        return con_ventana<Nada>([](GtkWindow* v) {
            // show_all also shows every child widget, such as the web view inside.
            gtk_widget_show_all(GTK_WIDGET(v));
            return Nada{};
        });
    }
    Hecho desminimizar() override {
        return con_ventana<Nada>([](GtkWindow* v) {
            gtk_window_deiconify(v);
            return Nada{};
        });
    }
    Hecho enfocar() override {
        return con_ventana<Nada>([](GtkWindow* v) {
            // With the server's time window managers honour the request instead of flashing the window.
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v));
            // Without an X11 window the request carries GDK_CURRENT_TIME.
            guint32 t = gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
            gtk_window_present_with_time(v, t);
            return Nada{};
        });
    }
    Hecho ocultar() override {
        return con_ventana<Nada>([](GtkWindow* v) {
            gtk_widget_hide(GTK_WIDGET(v));
            return Nada{};
        });
    }
    Hecho pedir_atencion() override {
        return con_ventana<Nada>([](GtkWindow* v) {
            // The urgency hint is only set here.
            gtk_window_set_urgency_hint(v, TRUE);
            return Nada{};
        });
    }

private:
    // f is captured by reference, so it has to be called before en_principal_valor returns.
    template <class T, class F> Resultado<T> con_ventana(F f) {
        return en_principal_valor<Resultado<T>>([&]() -> Resultado<T> {
            if (!w) return falla("sin ventana");
            return Resultado<T>(f(w));
        });
    }
};

}  // namespace zova::shell
