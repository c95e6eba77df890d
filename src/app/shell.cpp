// The window shell's composition: start-up order, the window "main" with its web view, navigation
// and permission policies, the setup step and the close policy. Each facility lives in its own file
// beside this one (page bridge, URL schemes, command thread, tray, shortcut, dialogs, clipboard).
#include "app/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "lib/almacen.hpp"
#include "comun/base.hpp"
#include "escritorio/lanzador.hpp"
#include "escritorio/ventana.hpp"
#include "lib/arranque.hpp"
#include "lib/cierre.hpp"
#include "comun/configuracion.hpp"
#include "lib/cors.hpp"
#include "lib/daemon.hpp"
#include "lib/panico.hpp"
#include "app/aplicacion.hpp"
#include "app/atajo.hpp"
#include "app/esquemas.hpp"
#include "app/hilo_comandos.hpp"
#include "plataforma/gtk/impresion.hpp"
#include "voz/reproduccion.hpp"

namespace fs = std::filesystem;

namespace zova::shell {

Hecho ReinicioExec::reiniciar() {
    // The new process must find the lock free, or it would hand over to us and exit.
    if (app_.instancia) app_.instancia->liberar();
    std::string ruta = app_.ruta_ejecutable;
    char* argv[] = {const_cast<char*>(ruta.c_str()), nullptr};
    ::execv(ruta.c_str(), argv);
    return falla_os(errno);
}

void VistasWebKit::gateways_cambiados() {
    en_principal([app = &app_] {
        for (auto& [etiqueta, ventana] : app->ventanas)
            if (ventana.vista) aplicar_cors(ventana.vista);
    });
}

[[noreturn]] void salir_app() {
    // Detached command threads may still be waiting on the loop: leave without running destructors.
    std::fflush(nullptr);
    std::_Exit(0);
}

namespace {

// ---- navigation, permissions, windows ----

bool a_fuera(const char* uri) {
    for (const char* p : {"http://", "https://", "mailto:", "tel:"})
        if (g_ascii_strncasecmp(uri, p, strlen(p)) == 0) return true;
    return false;
}

gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType tipo, gpointer datos) {
    const auto* ventana = static_cast<const VentanaWeb*>(datos);
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(d);
        return TRUE;
    }
    WebKitNavigationAction* a =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, kOrigen)) {
        webkit_policy_decision_use(d);
        return TRUE;
    }
    // Anything leaving our origin never loads here; links the person clicked go to the system.
    // A terminal shows untrusted output: its links go only through the page's own checked opener.
    bool terminal = ventana && ventana->terminal;
    if (ventana && !terminal && uri && a_fuera(uri) && webkit_navigation_action_is_user_gesture(a)) {
        if (auto r = ventana->app->abridor.abrir(uri); !r)
            consola("ZOVA: no se pudo abrir el enlace: " + r.error() + "\n");
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
}

gboolean al_pedir_permiso(WebKitWebView*, WebKitPermissionRequest* p, gpointer) {
    webkit_permission_request_deny(p);
    return TRUE;
}
gboolean al_cerrar_ventana(GtkWidget* w, GdkEvent*, gpointer datos) {
    auto* v = static_cast<VentanaWeb*>(datos);
    // Without a tray host nothing could bring a hidden window back: the X quits, whatever was chosen.
    switch (accion_cierre(leer_cierre(), plataforma::anfitrion_del_sistema().presente())) {
        case AccionCierre::Cerrar:
            // A terminal's page closes its socket before the view goes: unload handlers do not run reliably.
            if (v && v->terminal && v->vista && !v->cerrando) {
                v->cerrando = true;
                webkit_web_view_evaluate_javascript(
                    v->vista, "window.__zovaDetenerTerminal && window.__zovaDetenerTerminal()", -1, nullptr, nullptr,
                    nullptr, [](GObject*, GAsyncResult*, gpointer ventana) { gtk_widget_destroy(GTK_WIDGET(ventana)); },
                    w);
                return TRUE;
            }
            return FALSE;
        case AccionCierre::Ocultar: gtk_widget_hide(w); return TRUE;
        case AccionCierre::OcultarYPreguntar:
            gtk_widget_hide(w);
            std::thread(preguntar_cierre).detach();
            return TRUE;
    }
    return TRUE;
}

void al_destruir(GtkWidget*, gpointer datos) {
    auto* v = static_cast<VentanaWeb*>(datos);
    Aplicacion& app = *v->app;
    if (v->etiqueta == config::kVentanaPrincipal) app.ventana.w = nullptr;
    if (v->terminal) {
        // A terminal window's entry goes with it: the next opening for that server builds a new one.
        if (v->vista) g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(v->vista), v);
        std::string etiqueta = v->etiqueta;  // the entry owns the key being erased
        app.ventanas.erase(etiqueta);
    } else {
        v->ventana = nullptr;
        v->vista = nullptr;
    }
    bool queda = false;
    for (auto& [_, o] : app.ventanas) queda = queda || o.ventana;
    if (!queda) gtk_main_quit();  // the last window closed
}

gboolean al_enfocar(GtkWidget* w, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
    return FALSE;
}

}  // namespace

// Only the configured gateways may be reached across origins without their own CORS answer:
// the built-in one and the https addresses the person chose or is signing in to.
void aplicar_cors(WebKitWebView* vista) {
    std::vector<std::optional<std::string>> guardadas;
    for (std::string_view clave : kClavesGateway) {
        auto r = cache_get(clave);
        guardadas.push_back(r && r->is_string() ? std::optional(r->get<std::string>()) : std::nullopt);
    }
    auto patrones = patrones_cors(config::kGatewayPorDefecto, guardadas);
    std::vector<const gchar*> lista;
    for (const auto& p : patrones) lista.push_back(p.c_str());
    lista.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(vista, lista.data());
}

namespace {

// The view paints the theme's background (the style sheet's --bg) until the page draws, so the
// window never opens grey or light in a dark theme. A theme forced by the person wins over GTK's.
const char* fondo_de_tema() {
    auto r = cache_get("theme");
    std::string forzado = r && r->is_string() ? r->get<std::string>() : "";
    gboolean prefiere_oscuro = FALSE;
    gchar* nombre = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefiere_oscuro, "gtk-theme-name",
                 &nombre, nullptr);
    bool oscuro =
        forzado == "dark" || (forzado != "light" && (prefiere_oscuro || (nombre && g_str_has_suffix(nombre, "-dark"))));
    g_free(nombre);
    return oscuro ? "#0b0d13" : "#fbfbfd";
}

void pintar_fondo(GtkWindow* ventana, WebKitWebView* vista) {
    const char* color = fondo_de_tema();
    GdkRGBA fondo{};
    gdk_rgba_parse(&fondo, color);
    webkit_web_view_set_background_color(vista, &fondo);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, (std::string("window { background-color: ") + color + "; }").c_str(), -1,
                                    nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(ventana)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace

VentanaWeb& crear_ventana(Aplicacion& app, const std::string& etiqueta, const std::string& documento,
                          const std::string& titulo, const FormaVentana& forma) {
    VentanaWeb& v = app.ventanas[etiqueta];
    v.app = &app;
    v.etiqueta = etiqueta;
    v.terminal = forma.terminal;
    // Each window has its own content manager: its own bridge and, for a terminal, its own seed script.
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    if (!forma.guion.empty()) {
        WebKitUserScript* semilla =
            webkit_user_script_new(forma.guion.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, semilla);
        webkit_user_script_unref(semilla);
    }
    WebKitUserScript* guion =
        (webkit_user_script_new(script_pagina(app.token_eventos).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, guion);
    webkit_user_script_unref(guion);
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kManejador).c_str(),
                     G_CALLBACK(al_mensaje), &v);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kManejador, nullptr);

    WebKitSettings* ajustes = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "media-playback-requires-user-gesture", FALSE, nullptr);
    WebKitWebsitePolicies* politicas =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    v.vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.contexto, "user-content-manager",
                                           ucm, "settings", ajustes, "website-policies", politicas, nullptr));
    g_object_unref(ucm);
    g_object_unref(ajustes);
    g_object_unref(politicas);

    aplicar_cors(v.vista);
    if (app.opciones.preparar_vista) app.opciones.preparar_vista(v.vista);
    g_signal_connect(v.vista, "decide-policy", G_CALLBACK(al_decidir), &v);
    g_signal_connect(v.vista, "permission-request", G_CALLBACK(al_pedir_permiso), nullptr);
    // A crashed web process would leave a blank window: load the page again.
    g_signal_connect(v.vista, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* w, WebKitWebProcessTerminationReason, gpointer) {
                         consola("interfaz: el proceso de la página terminó; se vuelve a cargar\n");
                         webkit_web_view_reload(w);
                     }),
                     nullptr);

    v.ventana = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(v.ventana, titulo.c_str());
    gtk_window_set_default_size(v.ventana, forma.ancho, forma.alto);
    GdkGeometry g{};
    g.min_width = forma.ancho_minimo;
    g.min_height = forma.alto_minimo;
    gtk_window_set_geometry_hints(v.ventana, nullptr, &g, GDK_HINT_MIN_SIZE);
    if (forma.centrada) gtk_window_set_position(v.ventana, GTK_WIN_POS_CENTER);
    pintar_fondo(v.ventana, v.vista);
    gtk_container_add(GTK_CONTAINER(v.ventana), GTK_WIDGET(v.vista));
    // Nothing dropped on a terminal may become a navigation.
    if (forma.terminal) gtk_drag_dest_unset(GTK_WIDGET(v.vista));
    g_signal_connect(v.ventana, "delete-event", G_CALLBACK(al_cerrar_ventana), &v);
    g_signal_connect(v.ventana, "destroy", G_CALLBACK(al_destruir), &v);
    g_signal_connect(v.ventana, "focus-in-event", G_CALLBACK(al_enfocar), nullptr);
    if (etiqueta == config::kVentanaPrincipal) {
        imprimir_con_numeros(v.vista, v.ventana);
        // The page's title carries the count of cases waiting, "(n) ZOVA": the window shows it too.
        g_signal_connect(v.vista, "notify::title", G_CALLBACK(+[](WebKitWebView* w, GParamSpec*, gpointer ventana) {
                             const char* t = webkit_web_view_get_title(w);
                             if (t && *t) gtk_window_set_title(GTK_WINDOW(ventana), t);
                         }),
                         v.ventana);
    }
    webkit_web_view_load_uri(v.vista, (std::string(kOrigen) + documento).c_str());
    return v;
}

namespace {

// ---- setup step ----

// What the clearing's completion needs: the application and the version being left.
struct Limpieza {
    Aplicacion* app;
    std::string previo;
};

void limpiar_cache(Aplicacion& app, const std::string& previo) {
    auto it = app.ventanas.find(std::string(config::kVentanaPrincipal));
    if (it == app.ventanas.end() || !it->second.vista) return;
    WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(app.contexto);
    auto* limpieza = new Limpieza{&app, previo};
    webkit_website_data_manager_clear(
        dm, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* o, GAsyncResult* res, gpointer p) {
            std::unique_ptr<Limpieza> limpieza(static_cast<Limpieza*>(p));
            const std::string& previo = limpieza->previo;
            Aplicacion& app = *limpieza->app;
            GError* e = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(o), res, &e)) {
                consola(std::string("interfaz: no se pudo limpiar la caché (") + (e ? e->message : "") + ")\n");
                g_clear_error(&e);
                return;
            }
            auto it = app.ventanas.find(std::string(config::kVentanaPrincipal));
            if (it != app.ventanas.end() && it->second.vista)
                webkit_web_view_evaluate_javascript(it->second.vista, "location.reload()", -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            consola("interfaz: caché del WebView limpiada al pasar de «" + previo + "» a «" +
                    std::string(config::kVersion) + "»\n");
        },
        limpieza);
}

// WebKitGTK answers "prefers-color-scheme" from GTK's dark flag, which no desktop sets for us: the choice lives
// in the Settings portal, so the flag follows it (the page's own light or dark choice still wins over it).
void aplicar_esquema(GVariant* valor) {
    GVariant* v = g_variant_ref(valor);
    // Some portal versions box the value twice.
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* dentro = g_variant_get_variant(v);
        g_variant_unref(v);
        v = dentro;
    }
    // 1 prefers dark; 0 (no preference) and 2 (prefers light) keep the light look.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32))
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                     g_variant_get_uint32(v) == 1 ? TRUE : FALSE, nullptr);
    g_variant_unref(v);
}

void al_cambio_de_ajuste(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                         gpointer) {
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* espacio = nullptr;
    const gchar* clave = nullptr;
    GVariant* valor = nullptr;
    g_variant_get(params, "(&s&sv)", &espacio, &clave, &valor);
    if (g_strcmp0(espacio, "org.freedesktop.appearance") == 0 && g_strcmp0(clave, "color-scheme") == 0)
        aplicar_esquema(valor);
    g_variant_unref(valor);
}

void al_leer_esquema(GObject* origen, GAsyncResult* res, gpointer) {
    GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(origen), res, nullptr);
    if (!r) return;  // no portal: GTK's own setting stays
    GVariant* v = g_variant_get_child_value(r, 0);
    aplicar_esquema(v);
    g_variant_unref(v);
    g_variant_unref(r);
}

void al_bus_de_sesion(GObject*, GAsyncResult* res, gpointer) {
    // Kept for the life of the process: the subscription lives on it.
    GDBusConnection* bus = g_bus_get_finish(res, nullptr);
    if (!bus) return;
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                       "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, al_cambio_de_ajuste, nullptr, nullptr);
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, al_leer_esquema, nullptr);
}

// Docks show the launcher count only on an entry they know: ours goes into the person's own
// applications folder, naming this executable wherever it now lives.
void instalar_entrada_de_escritorio(const Aplicacion& app) {
    std::error_code ec;
    const std::string& exe = app.ruta_ejecutable;
    if (exe.empty() || !fs::is_regular_file(exe, ec)) return;  // replaced under us by an update
    std::string icono;
    if (GBytes* b = g_resources_lookup_data((std::string(kPrefijoRecursos) + "/logo.png").c_str(),
                                            G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)) {
        gsize n = 0;
        const auto* d = static_cast<const char*>(g_bytes_get_data(b, &n));
        icono.assign(d, n);
        g_bytes_unref(b);
    }
    if (auto h = instalar_lanzador(carpeta_datos_usuario(), exe, icono); !h)
        consola("ZOVA: no se pudo instalar la entrada de escritorio: " + h.error() + "\n");
}

gboolean preparar_app(gpointer datos) {
    Aplicacion& app = *static_cast<Aplicacion*>(datos);
    instalar_entrada_de_escritorio(app);

    // 1. Stale web content of another version.
    if (auto previo = renovar_marcador_interfaz(config::kVersion)) limpiar_cache(app, *previo);

    // 2. Global shortcut (X11 only: Wayland gives applications no global grabs).
    registrar_atajo(app);

    // The desktop's light or dark choice, for the theme "system".
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, al_bus_de_sesion, nullptr);

    // 3-4. Tray menu and icon.
    crear_bandeja(app);

    // 5. Daemon-status watcher, never joined.
    try {
        std::thread([&app] { vigilante_daemon(app.emisor); }).detach();
    } catch (const std::system_error& e) {
        ZOVA_PANICO(std::string("no se pudo iniciar el vigilante del daemon: ") + e.what());
    }

    // The narration player is chosen now, on a thread of its own, so the first narration finds it ready.
    (void)reproduccion_del_proceso(app.emisor);

    // 6. Show and focus "main".
    if (app.ventana.w) {
        gtk_widget_show_all(GTK_WIDGET(app.ventana.w));
        gtk_window_present_with_time(app.ventana.w, GDK_CURRENT_TIME);
    }
    return G_SOURCE_REMOVE;
}

// ---- configuration on a deep stack ----

struct ConfiguracionApp {
    std::string version, titulo, documento;
};

ConfiguracionApp contexto_generado() {
    return {std::string(config::kVersion), std::string(config::kTituloVentana), "index.html"};
}

ConfiguracionApp configuracion_en_pila_grande() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    ConfiguracionApp out;
    pthread_t t;
    auto cuerpo = [](void* p) -> void* {
        *static_cast<ConfiguracionApp*>(p) = contexto_generado();
        return nullptr;
    };
    if (pthread_create(&t, &attr, cuerpo, &out) != 0) ZOVA_PANICO("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(t, nullptr);
    return out;
}

std::string ficha_aleatoria() {
    std::random_device rd;
    char b[33];
    std::snprintf(b, sizeof b, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    return b;
}

}  // namespace

int run(const Opciones& opciones) {
    instalar_gancho_panico();
    g_hilo_principal = std::this_thread::get_id();
    // Global shortcuts, the front window's name and window positions need X11; XWayland gives it.
    ::setenv("GDK_BACKEND", "x11", 0);

    // Lives as long as the process: detached command threads and GTK callbacks hold it until _Exit.
    static Aplicacion app;
    app.opciones = opciones;
    app.servicios.llaves = opciones.llaves;
    app.token_eventos = ficha_aleatoria();
    std::error_code ec;
    app.ruta_ejecutable = fs::read_symlink("/proc/self/exe", ec).string();

    // Single instance first: a second launch hands over and leaves before opening any window.
    auto carpeta = carpeta_instancia();
    if (!carpeta) ZOVA_PANICO("error al arrancar el ZOVA Agent Runtime: " + carpeta.error());
    auto inst = InstanciaUnica::tomar(*carpeta,
                                      [] { al_principal([] { al_abrir_otra_instancia(app.servicios.escritorio); }); });
    if (!inst) ZOVA_PANICO("error al arrancar el ZOVA Agent Runtime: " + inst.error());
    if (!*inst) return 0;
    app.instancia = std::move(*inst);

    app.servicios.escritorio = {&app.ventana,  &app.bandeja, &app.abridor,    &app.selectores, &app.frente,
                                &app.reinicio, &app.vistas,  &app.terminales, &app.insignia};
    ConfiguracionApp conf = configuracion_en_pila_grande();

    if (!gtk_init_check(nullptr, nullptr))
        ZOVA_PANICO("error al arrancar el ZOVA Agent Runtime: no se pudo abrir la pantalla");

    // The application's default window icon, also the tray's picture: the interface's logo.
    if (GdkPixbuf* icono =
            gdk_pixbuf_new_from_resource((std::string(kPrefijoRecursos) + "/logo.png").c_str(), nullptr)) {
        gtk_window_set_default_icon(icono);
        g_object_unref(icono);
    }

    fs::path datos = fs::path(g_get_user_data_dir()) / std::string(config::kPaquete) / "webview";
    fs::path cache = fs::path(g_get_user_cache_dir()) / std::string(config::kPaquete) / "webview";
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new("base-data-directory", datos.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
    app.contexto = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(app.contexto);
    for (const char* esquema : {"zova", "zovavoz"}) {
        webkit_security_manager_register_uri_scheme_as_secure(sm, esquema);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, esquema);
    }
    webkit_web_context_register_uri_scheme(app.contexto, "zova", esquema_zova, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(app.contexto, "zovavoz", esquema_zovavoz, nullptr, nullptr);
    if (app.opciones.preparar_contexto) app.opciones.preparar_contexto(app.contexto);

    std::thread([] { hilo_comandos(app); }).detach();

    FormaVentana forma;
    forma.ancho = config::kAnchoVentana;
    forma.alto = config::kAltoVentana;
    forma.ancho_minimo = config::kAnchoMinimoVentana;
    forma.alto_minimo = config::kAltoMinimoVentana;
    forma.centrada = true;
    VentanaWeb& principal =
        crear_ventana(app, std::string(config::kVentanaPrincipal), conf.documento, conf.titulo, forma);
    app.ventana.w = principal.ventana;

    g_idle_add(preparar_app, &app);
    gtk_main();
    salir_app();
}

}  // namespace zova::shell
