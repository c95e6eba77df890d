// The cloud servers' terminal windows on GTK: one web view per label, brought back when it exists.
#include <gdk/gdkx.h>

#include "escritorio/terminal_ventana.hpp"
#include "app/aplicacion.hpp"

namespace zova::shell {

namespace {

constexpr int kAncho = 980, kAlto = 640, kAnchoMinimo = 560, kAltoMinimo = 320;

// The X server's time, not "now": window managers refuse to raise a window for a stale or missing time.
guint32 hora_del_evento(GtkWindow* v) {
    guint32 t = gtk_get_current_event_time();
    if (t != GDK_CURRENT_TIME) return t;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v));
    return gw && GDK_IS_X11_WINDOW(gw) ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
}

}  // namespace

Hecho TerminalesGtk::abrir(const std::string& etiqueta, const std::string& titulo, const std::string& guion) {
    return en_principal_valor<Hecho>([&]() -> Hecho {
        auto it = app_.ventanas.find(etiqueta);
        if (it != app_.ventanas.end() && it->second.ventana) {
            GtkWindow* v = it->second.ventana;
            gtk_window_deiconify(v);
            gtk_widget_show_all(GTK_WIDGET(v));
            gtk_window_present_with_time(v, hora_del_evento(v));
            return hecho();
        }
        FormaVentana forma;
        forma.ancho = kAncho;
        forma.alto = kAlto;
        forma.ancho_minimo = kAnchoMinimo;
        forma.alto_minimo = kAltoMinimo;
        forma.terminal = true;
        forma.guion = guion;
        VentanaWeb& v = crear_ventana(app_, etiqueta, kDocumentoTerminal, titulo, forma);
        if (!v.ventana) return falla("no se pudo crear la ventana de la terminal");
        gtk_widget_show_all(GTK_WIDGET(v.ventana));
        gtk_window_present_with_time(v.ventana, hora_del_evento(v.ventana));
        return hecho();
    });
}

}  // namespace zova::shell
