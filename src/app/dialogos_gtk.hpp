#pragma once
// Dialogs: the file and folder choosers and the question asked when the window is first closed.
#include <gtk/gtk.h>

#include "plataforma/escritorio.hpp"
#include "plataforma/gtk/hilo_principal.hpp"

namespace zova::shell {

class SelectoresGtk final : public plataforma::Selectores {
public:
    Resultado<std::optional<std::string>> elegir_archivo(const std::string& t) override {
        return elegir(t, GTK_FILE_CHOOSER_ACTION_OPEN);
    }
    Resultado<std::optional<std::string>> elegir_carpeta(const std::string& t) override {
        return elegir(t, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    }

private:
    static Resultado<std::optional<std::string>> elegir(const std::string& titulo, GtkFileChooserAction accion) {
        return en_principal_valor<Resultado<std::optional<std::string>>>(
            [&]() -> Resultado<std::optional<std::string>> {
                // Free-standing: no parent window, modal.
                Ref<GtkFileChooserNative> d(
                    gtk_file_chooser_native_new(titulo.c_str(), nullptr, accion, nullptr, nullptr));
                gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d.get()), TRUE);
                gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d.get()), FALSE);
                if (accion == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
                    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(d.get()), TRUE);
                if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d.get())) != GTK_RESPONSE_ACCEPT)
                    return std::optional<std::string>();
                gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d.get()));
                if (!f) return std::optional<std::string>();
                std::string s(f);
                g_free(f);
                return std::optional<std::string>(s);
            });
    }
};

// Asks whether closing the window keeps the application in the tray, stores the answer, and quits
// when the person chose to.
void preguntar_cierre();

}  // namespace zova::shell
