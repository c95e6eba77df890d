/*
 * Builds the tray indicator: a fixed menu whose items all route to menu_bandeja with their own
 * identifier, and an icon taken from the embedded logo when it can be written to disk, otherwise a
 * themed icon name. The finished indicator is stored in the tray facility, whose methods check it
 * before use.
 */
#include "app/bandeja_gtk.hpp"

#include <gtk/gtk.h>

#include "lib/arranque.hpp"
#include "comun/configuracion.hpp"
#include "lib/panico.hpp"
#include "app/aplicacion.hpp"

namespace zova::shell {

namespace {

// Key under which each menu item stores its Aplicacion pointer, read back in al_menu.
constexpr const char* kDatoApp = "zova-app";

// The item carries its application; the callback's own data is the item's identifier.
void al_menu(GtkMenuItem* item, gpointer id) {
    auto* app = static_cast<Aplicacion*>(g_object_get_data(G_OBJECT(item), kDatoApp));
    menu_bandeja(app->servicios.escritorio, app->emisor, static_cast<const char*>(id), salir_app);
}

// The tray's picture: the interface's logo when embedded, written where the indicator can read it.
std::pair<std::string, std::string> icono_bandeja() {
    GBytes* logo = g_resources_lookup_data((std::string(kPrefijoRecursos) + "/logo.png").c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    // With no embedded logo, the empty theme path makes crear_bandeja look the icon up by name in
    // the system theme.
    if (!logo) return {"", "applications-system"};
    gsize n = 0;
    const char* b = static_cast<const char*>(g_bytes_get_data(logo, &n));
    // The returned folder becomes the indicator's icon theme path, and "zova-tray" is the icon
    // name inside it.
    auto dir = guardar_icono_bandeja("zova-tray", std::string_view(b, n));
    g_bytes_unref(logo);
    if (!dir) return {"", "applications-system"};
    return {dir->string(), "zova-tray"};
}

}  // namespace

void crear_bandeja(Aplicacion& app) {
    static const std::pair<const char*, const char*> kItems[] = {{kMenuShow, "Abrir ZOVA"},
                                                                 {kMenuAjustes, "Ajustes…"},
                                                                 {kMenuStop, "Detener lo que esté haciendo"},
                                                                 {kMenuQuit, "Salir"}};
    GtkWidget* menu = gtk_menu_new();
    for (auto& [id, etiqueta] : kItems) {
        GtkWidget* item = gtk_menu_item_new_with_label(etiqueta);
        g_object_set_data(G_OBJECT(item), kDatoApp, &app);
        // The item identifier is the signal's user data and the application rides on the item
        // itself, so one callback serves every item.
        g_signal_connect(item, "activate", G_CALLBACK(al_menu), const_cast<char*>(id));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    auto [tema, icono] = icono_bandeja();
    // An empty theme path means the icon is found by name in the system theme; otherwise it is
    // found in the folder written by icono_bandeja.
    AppIndicator* ind = tema.empty()
                            ? app_indicator_new(std::string(config::kBandejaId).c_str(), icono.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                            : app_indicator_new_with_path(std::string(config::kBandejaId).c_str(), icono.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tema.c_str());
    if (!ind) ZOVA_PANICO("no se pudo crear el icono de la bandeja");
    app_indicator_set_menu(ind, GTK_MENU(menu));
    app_indicator_set_title(ind, std::string(config::kBandejaTooltip).c_str());
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    app.bandeja.indicador = ind;
}

}  // namespace zova::shell
