// Finds an application by its desktop id the way docks and launchers do (GLib's index of the XDG
// data folders, XDG_DATA_HOME first) and starts it as a click on it would. Prints the command line
// the entry declares. Exit 2: no such entry; 3: it could not be started.
#include <gio/gdesktopappinfo.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: %s ID-DE-ESCRITORIO\n", argv[0]);
        return 1;
    }
    GDesktopAppInfo* info = g_desktop_app_info_new(argv[1]);
    if (!info) {
        std::fprintf(stderr, "no hay entrada %s\n", argv[1]);
        return 2;
    }
    std::printf("%s\n", g_app_info_get_commandline(G_APP_INFO(info)));
    std::fflush(stdout);
    GError* e = nullptr;
    const gboolean ok = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &e);
    if (!ok) std::fprintf(stderr, "%s\n", e ? e->message : "sin detalle");
    g_clear_error(&e);
    g_object_unref(info);
    return ok ? 0 : 3;
}
