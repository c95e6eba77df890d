/*
 * Implements the clipboard interface on GTK's CLIPBOARD selection. Each read and write is run on
 * the main loop through en_principal_valor and en_principal, so the caller blocks until GTK has
 * finished.
 */
#pragma once
// The clipboard facility on GTK: the CLIPBOARD selection, read and written on the main loop.
#include <gtk/gtk.h>

#include "plataforma/gtk/hilo_principal.hpp"
#include "plataforma/portapapeles.hpp"

namespace zova::shell {

class PortapapelesGtk final : public plataforma::Portapapeles {
public:
    Resultado<std::string> leer() override {
        return en_principal_valor<Resultado<std::string>>([]() -> Resultado<std::string> {
            GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // No text on the clipboard gives the kPortapapelesVacio failure rather than an empty
            // string.
            gchar* t = gtk_clipboard_wait_for_text(c);
            if (!t) return falla(plataforma::kPortapapelesVacio);
            std::string s(t);
            g_free(t);
            return s;
        });
    }
    Hecho escribir(const std::string& texto) override {
        en_principal([&] {
            GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // The explicit length lets embedded zero bytes through. The store call asks a
            // clipboard manager to keep the text after the process exits.
            gtk_clipboard_set_text(c, texto.data(), static_cast<gint>(texto.size()));
            gtk_clipboard_store(c);
        });
        return hecho();
    }
};

}  // namespace zova::shell
