/*
 * Turns the destination into a URI on the calling thread, then launches the default handler for it
 * on the GTK main loop and blocks the caller until that launch reports back; either step's GLib
 * error message becomes the failure text.
 */
#pragma once
// The opener facility: files and addresses handed to the desktop's default application.
#include <gio/gio.h>

#include <filesystem>

#include "plataforma/escritorio.hpp"
#include "plataforma/gtk/hilo_principal.hpp"

namespace zova::shell {

class AbridorGio final : public plataforma::Abridor {
public:
    Hecho abrir(const std::string& destino) override {
        std::string uri = destino;
        // A destination with no scheme is a plain path: a relative one resolves against the
        // process's current directory before it becomes a file URI.
        if (!g_uri_peek_scheme(destino.c_str())) {
            GError* e = nullptr;
            gchar* u = g_filename_to_uri(std::filesystem::absolute(destino).c_str(), nullptr, &e);
            if (!u) {
                std::string t = e ? e->message : "ruta no válida";
                g_clear_error(&e);
                return falla(t);
            }
            uri = u;
            g_free(u);
        }
        return en_principal_valor<Hecho>([&]() -> Hecho {
            GError* e = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) {
                std::string t = e ? e->message : "no se pudo abrir";
                g_clear_error(&e);
                return falla(t);
            }
            return hecho();
        });
    }
};

}  // namespace zova::shell
