// The end-to-end test's executable: the real shell with the test page embedded instead of the
// interface, plus one command through which the page hands its findings to the test script.
// `zova-humo --cerrar WINDOW-ID` only asks that X window to close, as a title bar's X button does.
// `zova-humo --vigilante` holds the status-notifier watcher's name on the session bus until killed, so
// the shell believes a tray host is there.
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/shell.hpp"
#include "comun/json.hpp"

namespace {

int pedir_cierre(unsigned long ventana) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 2;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = ventana;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, ventana, False, NoEventMask, &ev);
    XFlush(d);
    XCloseDisplay(d);
    return 0;
}

int hacer_de_vigilante() {
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!c) return 2;
    GVariant* r =
        g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return 3;
    g_variant_unref(r);
    GMainLoop* bucle = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(bucle);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--cerrar") return pedir_cierre(std::strtoul(argv[2], nullptr, 0));
    if (argc == 2 && std::string(argv[1]) == "--vigilante") return hacer_de_vigilante();
    zova::shell::Opciones o;
    o.comando_extra = [](const std::string& nombre,
                         const zova::Json& args) -> std::optional<zova::Resultado<zova::Json>> {
        if (nombre != "humo_informe") return std::nullopt;
        const char* ruta = std::getenv("ZOVA_HUMO_INFORME");
        if (!ruta) return zova::Resultado<zova::Json>(zova::falla("sin ZOVA_HUMO_INFORME"));
        // Later reports (events that arrive after the first one) name their own file.
        std::string destino = ruta;
        if (args.is_object() && args.contains("fase") && args["fase"].is_string())
            destino += "." + args["fase"].get<std::string>();
        std::ofstream(destino) << zova::json_texto(args) << "\n";
        return zova::Resultado<zova::Json>(zova::Json(true));
    };
    return zova::shell::run(o);
}
