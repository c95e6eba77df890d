#include "app/dialogos_gtk.hpp"

#include "lib/cierre.hpp"
#include "app/aplicacion.hpp"

namespace zova::shell {

void preguntar_cierre() {
    en_principal([] {
        GtkWidget* d =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", kCierreTitulo);
        // The message as secondary text: the three paragraphs stay as written.
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", kCierreMensaje);
        gtk_window_set_title(GTK_WINDOW(d), kCierreTitulo);
        gtk_dialog_add_button(GTK_DIALOG(d), kCierreBotonBandeja, 1);
        gtk_dialog_add_button(GTK_DIALOG(d), kCierreBotonSalir, 2);
        gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
        gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
        int r = gtk_dialog_run(GTK_DIALOG(d));
        gtk_widget_destroy(d);
        std::string eleccion = eleccion_de_boton(r == 2 ? kCierreBotonSalir : "");
        // Unsaved, the question simply comes back at the next close.
        (void)guardar_cierre(eleccion);
        if (eleccion == "salir") salir_app();
    });
}

}  // namespace zova::shell
