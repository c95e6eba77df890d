// The window shell: start-up order, the window "main" with its web view, the page bridge, the two
// URL schemes, the setup step, the tray, the global shortcut and the close policy.
#include "plataforma/gtk/shell.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "comun/base.hpp"
#include "despachador.hpp"
#include "escritorio/ventana.hpp"
#include "lib/arranque.hpp"
#include "lib/cierre.hpp"
#include "lib/configuracion.hpp"
#include "lib/cors.hpp"
#include "comun/almacen.hpp"
#include "comun/equipo.hpp"
#include "lib/daemon.hpp"
#include "lib/instancia_unica.hpp"
#include "lib/panico.hpp"
#include "comun/narraciones.hpp"
#include "plataforma/gtk/frente_x11.hpp"
#include "plataforma/linux/llavero_secret.hpp"

namespace fs = std::filesystem;

namespace zova::shell {

namespace {

// GResource prefix under which the interface's files are looked up: a request for "/app.js" reads
// "/zova/interfaz/app.js".
constexpr const char* kPrefijoRecursos = "/zova/interfaz";
// The only origin the page may have: navigations, bridge messages and zova: requests are accepted
// only from URIs beginning with it.
constexpr const char* kOrigen = "zova://localhost/";
// Message handler name, used both as window.webkit.messageHandlers.<name> in script_pagina and as
// the detail of the reply signal in crear_ventana.
constexpr const char* kManejador = "zova";
// Keybinder accelerator for the global shortcut, bound in preparar_app only on X11.
constexpr const char* kAtajo = "<Ctrl><Shift>space";

// ---- main-loop hops ----

std::thread::id g_hilo_principal;

// g_hilo_principal is recorded at the start of run; a default-constructed id matches no thread, so
// calls made before that never count as the main thread.
bool en_hilo_principal() { return std::this_thread::get_id() == g_hilo_principal; }

// One piece of work carried to the main loop, with a promise that the waiting thread blocks on. It
// lives on the waiting thread's stack, which stays valid because that thread does not return until
// the promise is set.
struct Salto {
    std::function<void()> f;
    std::promise<void> hecho;
};

// Runs once on the main context; setting the promise wakes en_principal, and G_SOURCE_REMOVE keeps
// the source from repeating.
gboolean correr_salto(gpointer p) {
    auto* s = static_cast<Salto*>(p);
    s->f();
    s->hecho.set_value();
    return G_SOURCE_REMOVE;
}

// Runs `f` on the main loop and waits for it (runs at once when already there).
void en_principal(std::function<void()> f) {
    // Running inline on the main thread is required: queuing and then waiting would block the very
    // loop that has to run the work.
    if (en_hilo_principal()) {
        f();
        return;
    }
    Salto s{std::move(f), {}};
    auto fut = s.hecho.get_future();
    // A null context means the global default one. Passing the stack object's address works only
    // because fut.wait below keeps this frame alive until correr_salto has finished.
    g_main_context_invoke(nullptr, correr_salto, &s);
    fut.wait();
}

// Queues `f` on the main loop without waiting.
void al_principal(std::function<void()> f) {
    // The function is boxed on the heap because the idle source outlives this call. The destroy
    // notify deletes the box once the source is removed after its single run.
    auto* caja = new std::function<void()>(std::move(f));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        caja, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// The result goes through an optional because T, such as Resultado, need not be
// default-constructible. It is produced on the main loop and moved out to the caller after
// en_principal has returned.
template <class T> T en_principal_valor(std::function<T()> f) {
    std::optional<T> r;
    en_principal([&] { r.emplace(f()); });
    return std::move(*r);
}

// Deleter that drops one GObject reference and ignores null, so a Ref to a failed constructor is
// harmless.
struct UnrefGObject {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
// Ref<T> owns exactly one reference and releases it when it goes out of scope.
template <class T> using Ref = std::unique_ptr<T, UnrefGObject>;

// Writes straight to stderr and flushes at once; callers supply the trailing newline.
void consola(const std::string& linea) {
    std::fwrite(linea.data(), 1, linea.size(), stderr);
    std::fflush(stderr);
}

// ---- the application's one set of native objects ----

struct VentanaWeb {
    // Key under which the window is stored in Aplicacion::ventanas; the main window uses
    // config::kVentanaPrincipal.
    std::string etiqueta;
    // Both pointers are set back to null by al_destruir, which is why every user checks vista or
    // ventana before touching them.
    GtkWindow* ventana = nullptr;
    WebKitWebView* vista = nullptr;
};

struct Aplicacion;
// Points at run's static Aplicacion; it is set before any callback or thread can use it.
Aplicacion* g_app = nullptr;

class EmisorGtk final : public plataforma::Emisor {
public:
    Hecho emitir(const std::string& nombre, const Json& carga) override;
};

class PortapapelesGtk final : public plataforma::Portapapeles {
public:
    Resultado<std::string> leer() override {
        return en_principal_valor<Resultado<std::string>>([]() -> Resultado<std::string> {
            GtkClipboard* c = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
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
            gtk_clipboard_set_text(c, texto.data(), static_cast<gint>(texto.size()));
            gtk_clipboard_store(c);
        });
        return hecho();
    }
};

// The main window behind plataforma::Ventana. Every query and action goes through con_ventana,
// which runs on the main loop and fails with "sin ventana" once the window has been destroyed.
class VentanaGtk final : public plataforma::Ventana {
public:
    GtkWindow* w = nullptr;  // only touched on the main loop

    // Read on the main loop because w is written there, in run and in al_destruir.
    bool existe() override { return en_principal_valor<bool>([&] { return w != nullptr; }); }
    Resultado<double> escala() override {
        return con_ventana<double>([](GtkWindow* v) { return double(gtk_widget_get_scale_factor(GTK_WIDGET(v))); });
    }
    Resultado<plataforma::Tamano> tamano_interior() override {
        return con_ventana<plataforma::Tamano>([](GtkWindow* v) {
            int a = 0, b = 0;
            gtk_window_get_size(v, &a, &b);
            // GTK reports logical pixels, which are multiplied by the widget's scale factor: at
            // factor 2 an 800×600 window reports 1600×1200.
            double s = gtk_widget_get_scale_factor(GTK_WIDGET(v));
            return plataforma::Tamano{a * s, b * s};
        });
    }
    Resultado<plataforma::Punto> posicion_exterior() override {
        return con_ventana<plataforma::Punto>([](GtkWindow* v) {
            int x = 0, y = 0;
            gtk_window_get_position(v, &x, &y);
            // Scaled the same way as the size, so the position is also in device pixels.
            double s = gtk_widget_get_scale_factor(GTK_WIDGET(v));
            return plataforma::Punto{x * s, y * s};
        });
    }
    Resultado<bool> maximizada() override {
        return con_ventana<bool>([](GtkWindow* v) { return bool(gtk_window_is_maximized(v)); });
    }
    Resultado<std::optional<plataforma::Monitor>> monitor_actual() override {
        return con_ventana<std::optional<plataforma::Monitor>>([](GtkWindow* v) -> std::optional<plataforma::Monitor> {
            // Realizing creates the GdkWindow even for a window not yet shown, so the monitor can
            // be found before the first show. If there is still no GdkWindow or monitor, the
            // result is nullopt rather than a failure.
            gtk_widget_realize(GTK_WIDGET(v));
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v));
            GdkMonitor* m = gw ? gdk_display_get_monitor_at_window(gdk_window_get_display(gw), gw) : nullptr;
            if (!m) return std::nullopt;
            GdkRectangle g{};
            gdk_monitor_get_geometry(m, &g);
            double s = gdk_monitor_get_scale_factor(m);
            // Only the horizontal origin and the width go into the result, both in device pixels,
            // plus the factor itself.
            return plataforma::Monitor{g.x * s, g.width * s, s};
        });
    }
    Hecho fijar_tamano_interior(plataforma::Tamano l) override {
        return con_ventana<Nada>([l](GtkWindow* v) {
            // Adding 0.5 before truncation rounds non-negative values to the nearest pixel: 799.6
            // becomes 800, and 799.4 becomes 799.
            gtk_window_resize(v, static_cast<int>(l.ancho + 0.5), static_cast<int>(l.alto + 0.5));
            return Nada{};
        });
    }
    Hecho mover(plataforma::Punto l) override {
        return con_ventana<Nada>([l](GtkWindow* v) {
            // The same rounding as for the size; for negative coordinates it rounds toward zero
            // instead (−3.7 becomes −3).
            gtk_window_move(v, static_cast<int>(l.x + 0.5), static_cast<int>(l.y + 0.5));
            return Nada{};
        });
    }
    Resultado<bool> visible() override {
        return con_ventana<bool>([](GtkWindow* v) { return bool(gtk_widget_get_visible(GTK_WIDGET(v))); });
    }
    Resultado<bool> enfocada() override {
        return con_ventana<bool>([](GtkWindow* v) {
            if (gtk_window_is_active(v)) return true;
            // While the shortcut's key grab is active GTK counts the window as unfocused; the X
            // server still knows where the focus is.
            GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(v));
            // Only an X11-backed window can fall back to asking the server; on any other backend
            // an inactive window counts as unfocused.
            return gw && GDK_IS_X11_WINDOW(gw) &&
                   plataforma::foco_x11_en(GDK_WINDOW_XDISPLAY(gw), GDK_WINDOW_XID(gw));
        });
    }
    Hecho mostrar() override {
        return con_ventana<Nada>([](GtkWindow* v) {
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
            // Off X11 there is no server time, so GDK_CURRENT_TIME is used.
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
            // The hint is cleared again by al_enfocar as soon as the window gains focus.
            gtk_window_set_urgency_hint(v, TRUE);
            return Nada{};
        });
    }

private:
    // The callback captured by reference stays valid because en_principal_valor waits for it. f's
    // value is wrapped as a success; the only failure is a missing window.
    template <class T, class F> Resultado<T> con_ventana(F f) {
        return en_principal_valor<Resultado<T>>([&]() -> Resultado<T> {
            if (!w) return falla("sin ventana");
            return Resultado<T>(f(w));
        });
    }
};

class BandejaGtk final : public plataforma::Bandeja {
public:
    AppIndicator* indicador = nullptr;  // main loop only
    // Becomes true only once preparar_app has fully configured the indicator and stored it.
    bool existe() override { return en_principal_valor<bool>([&] { return indicador != nullptr; }); }
    Hecho fijar_tooltip(const std::string& texto) override {
        // The indicator protocol has no tooltip: its title is what hosts show on hover.
        al_principal([this, texto] {
            if (indicador) app_indicator_set_title(indicador, texto.c_str());
        });
        return hecho();
    }
};

class AbridorGio final : public plataforma::Abridor {
public:
    Hecho abrir(const std::string& destino) override {
        std::string uri = destino;
        // A destination without a scheme is taken as a path. Relative paths are resolved against
        // the current working directory, so "notas.txt" becomes a file: URI under it.
        if (!g_uri_peek_scheme(destino.c_str())) {
            GError* e = nullptr;
            gchar* u = g_filename_to_uri(fs::absolute(destino).c_str(), nullptr, &e);
            if (!u) {
                std::string t = e ? e->message : "ruta no válida";
                g_clear_error(&e);
                return falla(t);
            }
            uri = u;
            g_free(u);
        }
        // Launching happens on the main loop; a failed launch returns GLib's message, or a fixed
        // text when there is none.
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
        return en_principal_valor<Resultado<std::optional<std::string>>>([&]() -> Resultado<std::optional<std::string>> {
            // Free-standing: no parent window, modal.
            Ref<GtkFileChooserNative> d(gtk_file_chooser_native_new(titulo.c_str(), nullptr, accion, nullptr, nullptr));
            gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(d.get()), TRUE);
            gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(d.get()), FALSE);
            if (accion == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER)
                gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(d.get()), TRUE);
            // Cancelling or closing the dialog gives an empty optional, not a failure.
            if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(d.get())) != GTK_RESPONSE_ACCEPT) return std::optional<std::string>();
            gchar* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d.get()));
            // A null filename, as for a selection without a local path, is also treated as no
            // selection.
            if (!f) return std::optional<std::string>();
            std::string s(f);
            g_free(f);
            return std::optional<std::string>(s);
        });
    }
};

class ReinicioExec final : public plataforma::Reinicio {
public:
    Hecho reiniciar() override;
};

// The application's single set of native objects; run keeps one static instance and g_app points
// at it.
struct Aplicacion {
    Opciones opciones;
    std::string token_eventos;  // the page-side event name carries it so page scripts cannot forge native events
    // Read from /proc/self/exe and used by reiniciar to exec the same binary; it is empty if the
    // link could not be read.
    std::string ruta_ejecutable;
    // Held for the life of the process; reiniciar releases it just before exec.
    std::unique_ptr<InstanciaUnica> instancia;

    EmisorGtk emisor;
    PortapapelesGtk portapapeles;
    VentanaGtk ventana;
    BandejaGtk bandeja;
    AbridorGio abridor;
    SelectoresGtk selectores;
    plataforma::AppFrenteX11 frente;
    ReinicioExec reinicio;
    AppState estado;
    plataforma::LlaveroSecretService llavero;
    // Built from references to members declared above it, which C++ therefore constructs first.
    // Its escritorio part is assigned later in run.
    Servicios servicios{portapapeles, emisor, estado, {}, llavero};

    // Created in run before any window; every view shares it, and with it the schemes and the data
    // directories.
    WebKitWebContext* contexto = nullptr;
    // std::map never moves its nodes, so the &VentanaWeb handed to signal handlers stays valid
    // when more windows are added.
    std::map<std::string, VentanaWeb> ventanas;

    // The command thread: every command but the asynchronous ones, one at a time, in call order.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> cola;
};

// Sends the event to every page that still has a view, on the main loop and without waiting for
// script results. Both the DOM event name and the detail are encoded by json_texto as JS literals:
// token "ab12" gives the event "zova-nativo-ab12", which only the listener installed by
// script_pagina with that token hears.
Hecho EmisorGtk::emitir(const std::string& nombre, const Json& carga) {
    Json detalle = Json::object();
    detalle["event"] = nombre;
    detalle["payload"] = carga;
    std::string js = "window.dispatchEvent(new CustomEvent(" + json_texto(Json("zova-nativo-" + g_app->token_eventos)) +
                     ",{detail:" + json_texto(detalle) + "}));";
    al_principal([js] {
        for (auto& [_, v] : g_app->ventanas)
            if (v.vista)
                webkit_web_view_evaluate_javascript(v.vista, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
    });
    return hecho();
}

// execv replaces the process image and does not return when it succeeds, so the return below is
// reached only when exec failed, with errno turned into a failure.
Hecho ReinicioExec::reiniciar() {
    // The new process must find the lock free, or it would hand over to us and exit.
    if (g_app->instancia) g_app->instancia->liberar();
    // argv holds only the program path, so the new process starts without the current arguments.
    std::string ruta = g_app->ruta_ejecutable;
    char* argv[] = {const_cast<char*>(ruta.c_str()), nullptr};
    ::execv(ruta.c_str(), argv);
    return falla_os(errno);
}

[[noreturn]] void salir_app() {
    // Detached command threads may still be waiting on the loop: leave without running destructors.
    std::fflush(nullptr);
    // _Exit runs no atexit handlers or static destructors, including Aplicacion's, and does not
    // flush; fflush(nullptr) flushes every open output stream first.
    std::_Exit(0);
}

// ---- the page side ----

std::string script_pagina(const std::string& token) {
    // Builds the script injected at document start. It defines a frozen, non-writable
    // window.__ZOVA__ with core.invoke and event.listen/emit. invoke and emit post to the message
    // handler and return its promise, with rejections turned into plain strings. listen only
    // records the handler in a page-side map and resolves to a function that removes it. Native
    // events arrive as a DOM event whose name carries the token and are handed to each matching
    // handler, and a throwing handler is only logged. Without the handler nothing is defined.
    return R"JS((() => {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
           std::string(kManejador) + R"JS(;
  if (!h) return;
  const post = h.postMessage.bind(h);
  const texto = (e) => (e && typeof e === 'object' && typeof e.message === 'string') ? e.message : String(e);
  const oyentes = new Map();
  let siguiente = 1;
  function invoke(cmd, args) {
    return post({ tipo: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args })
      .catch((e) => { throw texto(e); });
  }
  function listen(event, handler) {
    const id = siguiente++;
    oyentes.set(id, { event: String(event), handler });
    return Promise.resolve(() => { oyentes.delete(id); });
  }
  function emit(event, payload) {
    return post({ tipo: 'emit', event: String(event), payload: payload === undefined ? null : payload })
      .then(() => undefined, (e) => { throw texto(e); });
  }
  window.addEventListener()JS" +
           json_texto(Json("zova-nativo-" + token)) + R"JS(, (ev) => {
    const d = ev.detail || {};
    for (const [id, o] of Array.from(oyentes)) {
      if (o.event !== d.event) continue;
      try { o.handler({ event: d.event, id, payload: d.payload }); } catch (e) { console.error(e); }
    }
  });
  Object.defineProperty(window, '__ZOVA__', {
    value: Object.freeze({ core: Object.freeze({ invoke }), event: Object.freeze({ listen, emit }) }),
    writable: false, configurable: false, enumerable: false,
  });
})();)JS";
}

// The view's current URI decides; a view with no URI yet counts as foreign.
bool de_nuestro_origen(WebKitWebView* v) {
    const char* uri = webkit_web_view_get_uri(v);
    return uri && g_str_has_prefix(uri, kOrigen);
}

// Declared here because correr_comando must refresh the allowlist before aplicar_cors is defined.
void aplicar_cors(WebKitWebView* vista);

// Holds one reference each to the reply and to the JS context, taken in al_mensaje and released in
// responder, once per invoke.
struct Respuestaria {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
};

// Must run on the main loop. A success is turned into text and parsed back in the page's context,
// so the promise resolves to a plain JS value; a failure rejects it with the message.
void responder(Respuestaria r, const Resultado<Json>& res) {
    if (res) {
        std::string t = json_texto(*res);
        Ref<JSCValue> v(jsc_value_new_from_json(r.ctx, t.c_str()));
        webkit_script_message_reply_return_value(r.reply, v.get());
    } else {
        webkit_script_message_reply_return_error_message(r.reply, res.error().c_str());
    }
    // Drops the two references taken in al_mensaje; r must not be used after this.
    webkit_script_message_reply_unref(r.reply);
    g_object_unref(r.ctx);
}

// opciones.comando_extra gets the first chance at every name, and the built-in table is consulted
// only when it returns nothing. An unknown name fails with comando_no_encontrado.
void correr_comando(const std::string& nombre, Json args, Respuestaria r) {
    const Comando* c = buscar_comando(nombre);
    auto trabajo = [nombre, args = std::move(args), r, c]() {
        std::optional<Resultado<Json>> res;
        if (g_app->opciones.comando_extra) res = g_app->opciones.comando_extra(nombre, args);
        if (!res) res = c ? ejecutar(*c, args, g_app->servicios) : Resultado<Json>(falla(comando_no_encontrado(nombre)));
        // A successful cache_set of base_url or base_url_pendiente changes which gateways are
        // allowed. The allowlist of every view is recomputed before the reply, so the page's next
        // request after awaiting already sees the new list.
        bool otra_base = nombre == "cache_set" && *res && args.is_object() &&
                         (args.value("nombre", "") == "base_url" || args.value("nombre", "") == "base_url_pendiente");
        // The allowlist update and the reply both touch WebKit objects, so they are queued to the
        // main loop.
        al_principal([r, res = std::move(*res), otra_base] {
            if (otra_base)
                for (auto& [etiqueta, ventana] : g_app->ventanas)
                    if (ventana.vista) aplicar_cors(ventana.vista);
            responder(r, res);
        });
    };
    // Asynchronous commands each get their own detached thread and may finish in any order. All
    // others wait for hilo_comandos, which runs them one at a time in arrival order.
    if (c && c->asincrono) {
        std::thread(trabajo).detach();
        return;
    }
    {
        std::lock_guard l(g_app->m);
        g_app->cola.push_back(std::move(trabajo));
    }
    // Notified after the lock is released, so the woken thread does not block on it again.
    g_app->cv.notify_one();
}

// Runs detached for the life of the process; it never returns, and only salir_app ends it.
void hilo_comandos() {
    for (;;) {
        std::function<void()> t;
        {
            std::unique_lock l(g_app->m);
            // The predicate guards against spurious wakeups and against work queued before the
            // wait began.
            g_app->cv.wait(l, [] { return !g_app->cola.empty(); });
            t = std::move(g_app->cola.front());
            g_app->cola.pop_front();
        }
        // Runs outside the lock, so new commands can be queued while one is running.
        t();
    }
}

// Every branch returns TRUE, which tells WebKit this handler has taken the reply. Each path either
// answers at once or hands a referenced reply to correr_comando.
gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* reply, gpointer datos) {
    auto* v = static_cast<VentanaWeb*>(datos);
    // Only the view's current URI is checked, not anything in the message itself.
    if (!v->vista || !de_nuestro_origen(v->vista)) {
        webkit_script_message_reply_return_error_message(reply, "origen no autorizado");
        return TRUE;
    }
    // A value that cannot be turned into JSON becomes "null", which then fails the object check
    // below.
    gchar* crudo = jsc_value_to_json(valor, 0);
    auto msg = json_leer(crudo ? crudo : "null");
    g_free(crudo);
    if (!msg || !msg->is_object() || !(*msg).contains("tipo")) {
        webkit_script_message_reply_return_error_message(reply, "mensaje no válido");
        return TRUE;
    }
    const Json& m = *msg;
    // Page-sent events go back out through the emitter to every window, the sender included. The
    // reply is null and is sent at once, because emitir only queues the delivery.
    if (m["tipo"] == "emit" && m.contains("event") && m["event"].is_string()) {
        g_app->emisor.emitir(m["event"].get<std::string>(), m.contains("payload") ? m["payload"] : Json(nullptr));
        Ref<JSCValue> nulo(jsc_value_new_null(jsc_value_get_context(valor)));
        webkit_script_message_reply_return_value(reply, nulo.get());
        return TRUE;
    }
    if (m["tipo"] != "invoke" || !m.contains("cmd") || !m["cmd"].is_string()) {
        webkit_script_message_reply_return_error_message(reply, "mensaje no válido");
        return TRUE;
    }
    // References are taken because the reply is answered later, on the main loop, after the
    // command has run.
    Respuestaria r{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(valor)))};
    // Missing args become an empty object; args that are present are passed on whatever their
    // type.
    correr_comando(m["cmd"].get<std::string>(), m.contains("args") ? m["args"] : Json::object(), r);
    return TRUE;
}

// ---- URL schemes ----

std::string tipo_contenido(const std::string& ruta) {
    // The lookup is case-sensitive and uses the last dot in the whole path. "a.min.js" is
    // JavaScript, "app.JS" is octet-stream, and "/dir.v2/file" is also octet-stream because
    // ".v2/file" is not in the table.
    static const std::map<std::string, std::string> tipos = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
        {".webp", "image/webp"}, {".jpg", "image/jpeg"}, {".ico", "image/x-icon"},
        {".mp3", "audio/mpeg"}, {".md", "text/markdown; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"}, {".wasm", "application/wasm"},
    };
    auto punto = ruta.rfind('.');
    if (punto != std::string::npos) {
        auto it = tipos.find(ruta.substr(punto));
        if (it != tipos.end()) return it->second;
    }
    return "application/octet-stream";
}

// Without a body the response gets an empty stream of length 0. The local stream and response
// references are dropped on return, once the request has been finished with them.
void terminar(WebKitURISchemeRequest* req, int estado, const char* razon, GBytes* cuerpo,
              const std::vector<std::pair<std::string, std::string>>& cabeceras) {
    Ref<GInputStream> flujo(cuerpo ? g_memory_input_stream_new_from_bytes(cuerpo) : g_memory_input_stream_new());
    Ref<WebKitURISchemeResponse> r(
        webkit_uri_scheme_response_new(flujo.get(), cuerpo ? static_cast<gint64>(g_bytes_get_size(cuerpo)) : 0));
    webkit_uri_scheme_response_set_status(r.get(), estado, razon);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : cabeceras) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(r.get(), h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, r.get());
}

void esquema_zova(WebKitURISchemeRequest* req, gpointer) {
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    // A null path is treated as the root.
    std::string ruta = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
    if (!g_str_has_prefix(uri.c_str(), kOrigen)) {
        terminar(req, 404, "Not Found", nullptr,
                 {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "0"}});
        return;
    }
    if (ruta.empty() || ruta == "/") ruta = "/index.html";
    GBytes* datos = g_resources_lookup_data((kPrefijoRecursos + ruta).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!datos) {
        terminar(req, 404, "Not Found", nullptr,
                 {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "0"}});
        return;
    }
    // Every file served carries the configured Content-Security-Policy and nosniff, so the
    // declared type is used as given.
    terminar(req, 200, "OK", datos,
             {{"Content-Type", tipo_contenido(ruta)},
              {"Content-Length", std::to_string(g_bytes_get_size(datos))},
              {"Content-Security-Policy", std::string(config::kPoliticaContenido)},
              {"X-Content-Type-Options", "nosniff"}});
    // The memory stream created in terminar holds its own reference to the bytes, so this one can
    // be dropped.
    g_bytes_unref(datos);
}

// Serves narration audio through servir_narracion and passes the Range header on, so media
// elements can seek. The status text is derived from the code.
void esquema_zovavoz(WebKitURISchemeRequest* req, gpointer) {
    const char* ruta = webkit_uri_scheme_request_get_path(req);
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    const char* rango = h ? soup_message_headers_get_one(h, "Range") : nullptr;
    auto r = servir_narracion(ruta ? ruta : "/", rango ? std::optional<std::string_view>(rango) : std::nullopt);
    // Any status other than 200, 206, 400 or 404 is labelled Internal Server Error.
    const char* razon = r.estado == 200 ? "OK" : r.estado == 206 ? "Partial Content" : r.estado == 400 ? "Bad Request"
                        : r.estado == 404 ? "Not Found" : "Internal Server Error";
    // The page's origin is zova://, so a fetch of this scheme is cross-origin: let it read the range.
    if (!r.cabeceras.empty())
        r.cabeceras.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
    // g_bytes_new copies the body, so r may be destroyed independently of the response.
    GBytes* cuerpo = g_bytes_new(r.cuerpo.data(), r.cuerpo.size());
    terminar(req, r.estado, razon, cuerpo, r.cabeceras);
    g_bytes_unref(cuerpo);
}

// ---- navigation, permissions, windows ----

bool a_fuera(const char* uri) {
    for (const char* p : {"http://", "https://", "mailto:", "tel:"})
        if (g_ascii_strncasecmp(uri, p, strlen(p)) == 0) return true;
    return false;
}

// Resource responses are always accepted; navigations are accepted only inside kOrigen.
gboolean al_decidir(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType tipo, gpointer) {
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(d);
        return TRUE;
    }
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(a));
    // Only a plain navigation to our origin loads. A new-window request to it is ignored, and
    // since it is not external it is not passed on either.
    if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri && g_str_has_prefix(uri, kOrigen)) {
        webkit_policy_decision_use(d);
        return TRUE;
    }
    // Anything leaving our origin never loads here; links the person clicked go to the system.
    if (uri && a_fuera(uri) && webkit_navigation_action_is_user_gesture(a)) {
        GError* e = nullptr;
        // A failed hand-off is only logged; the navigation is ignored all the same.
        if (!g_app_info_launch_default_for_uri(uri, nullptr, &e)) {
            consola(std::string("ZOVA: no se pudo abrir el enlace: ") + (e ? e->message : "") + "\n");
            g_clear_error(&e);
        }
    }
    webkit_policy_decision_ignore(d);
    return TRUE;
}

// Every permission request the page makes is refused without asking the person.
gboolean al_pedir_permiso(WebKitWebView*, WebKitPermissionRequest* p, gpointer) {
    webkit_permission_request_deny(p);
    return TRUE;
}

// Called on a detached thread from al_cerrar_ventana and hops to the main loop, where
// gtk_dialog_run spins a nested loop. Any response other than button 2, including closing the
// dialog, passes an empty string to eleccion_de_boton.
void preguntar_cierre() {
    en_principal([] {
        GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                                              kCierreTitulo);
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
        // Leaves from inside the dialog callback; the window stays hidden in every other case.
        if (eleccion == "salir") salir_app();
    });
}

// Returning FALSE lets GTK destroy the window, which leads to al_destruir; returning TRUE keeps
// it.
gboolean al_cerrar_ventana(GtkWidget* w, GdkEvent*, gpointer) {
    switch (accion_cierre(leer_cierre())) {
        case AccionCierre::Cerrar:
            return FALSE;
        case AccionCierre::Ocultar:
            gtk_widget_hide(w);
            return TRUE;
        case AccionCierre::OcultarYPreguntar:
            gtk_widget_hide(w);
            // Asking from another thread that hops back lets this handler return first, so the
            // window is already hidden when the dialog appears.
            std::thread(preguntar_cierre).detach();
            return TRUE;
    }
    // Reached only for a value outside the three cases, which keeps the window.
    return TRUE;
}

// Clearing the pointers makes later emits and messages skip this view and makes VentanaGtk calls
// fail with "sin ventana". When no entry still has a window, gtk_main returns and run calls
// salir_app.
void al_destruir(GtkWidget*, gpointer datos) {
    auto* v = static_cast<VentanaWeb*>(datos);
    if (v->etiqueta == config::kVentanaPrincipal) g_app->ventana.w = nullptr;
    v->ventana = nullptr;
    v->vista = nullptr;
    bool queda = false;
    for (auto& [_, o] : g_app->ventanas) queda = queda || o.ventana;
    if (!queda) gtk_main_quit();  // the last window closed
}

gboolean al_enfocar(GtkWidget* w, GdkEvent*, gpointer) {
    // Clears the hint set by pedir_atencion; returning FALSE lets the default focus handling go
    // on.
    gtk_window_set_urgency_hint(GTK_WINDOW(w), FALSE);
    return FALSE;
}

// Only the configured gateways may be reached across origins without their own CORS answer:
// the built-in one and the https addresses the person chose or is signing in to.
void aplicar_cors(WebKitWebView* vista) {
    // Missing or non-string saved values become nullopt. The pattern strings outlive the WebKit
    // call because patrones lives to the end of the function, and the list is null-terminated as
    // WebKit requires.
    std::vector<std::optional<std::string>> guardadas;
    for (const char* clave : {"base_url", "base_url_pendiente"}) {
        auto r = cache_get(clave);
        guardadas.push_back(r && r->is_string() ? std::optional(r->get<std::string>()) : std::nullopt);
    }
    auto patrones = patrones_cors(config::kGatewayPorDefecto, guardadas);
    std::vector<const gchar*> lista;
    for (const auto& p : patrones) lista.push_back(p.c_str());
    lista.push_back(nullptr);
    webkit_web_view_set_cors_allowlist(vista, lista.data());
}

// operator[] creates the entry or reuses an existing one, and its address is given to the
// handlers. The bridge is wired into the content manager before the view exists, and the load
// comes last, so the first document already finds every handler in place.
VentanaWeb& crear_ventana(const std::string& etiqueta, const std::string& documento, const std::string& titulo) {
    VentanaWeb& v = g_app->ventanas[etiqueta];
    v.etiqueta = etiqueta;
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // Built with this run's token and injected only into the top frame at document start, so
    // __ZOVA__ exists before the page's own scripts run; subframes get no bridge.
    WebKitUserScript* guion = (webkit_user_script_new(script_pagina(g_app->token_eventos).c_str(),
                                                       WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm, guion);
    webkit_user_script_unref(guion);
    // The detail after "::" must match the registered handler name, or replies would never reach
    // al_mensaje.
    g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kManejador).c_str(),
                     G_CALLBACK(al_mensaje), &v);
    // Registering with reply makes postMessage return a promise answered through
    // WebKitScriptMessageReply; null selects the default script world.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kManejador, nullptr);

    // No inspector, no script-opened windows and no file-URL access. Media may start without a
    // gesture, and together with the autoplay policy this lets audio play on its own.
    WebKitSettings* ajustes = webkit_settings_new_with_settings(
        "enable-developer-extras", FALSE, "javascript-can-open-windows-automatically", FALSE,
        "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE,
        "media-playback-requires-user-gesture", FALSE, nullptr);
    WebKitWebsitePolicies* politicas = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    v.vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_app->contexto, "user-content-manager",
                                           ucm, "settings", ajustes, "website-policies", politicas, nullptr));
    // The view holds its own references to these, so ours are dropped.
    g_object_unref(ucm);
    g_object_unref(ajustes);
    g_object_unref(politicas);

    aplicar_cors(v.vista);
    // The hook sees the view after the allowlist is set but before the signals are connected and
    // before anything loads.
    if (g_app->opciones.preparar_vista) g_app->opciones.preparar_vista(v.vista);
    g_signal_connect(v.vista, "decide-policy", G_CALLBACK(al_decidir), nullptr);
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
    gtk_window_set_default_size(v.ventana, config::kAnchoVentana, config::kAltoVentana);
    GdkGeometry g{};
    g.min_width = config::kAnchoMinimoVentana;
    g.min_height = config::kAltoMinimoVentana;
    // Only the minimum size is constrained; the window may grow freely.
    gtk_window_set_geometry_hints(v.ventana, nullptr, &g, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(v.ventana, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(v.ventana), GTK_WIDGET(v.vista));
    g_signal_connect(v.ventana, "delete-event", G_CALLBACK(al_cerrar_ventana), nullptr);
    g_signal_connect(v.ventana, "destroy", G_CALLBACK(al_destruir), &v);
    g_signal_connect(v.ventana, "focus-in-event", G_CALLBACK(al_enfocar), nullptr);
    webkit_web_view_load_uri(v.vista, (std::string(kOrigen) + documento).c_str());
    return v;
}

// ---- setup step ----

void al_atajo(const char*, void*) { alternar_launcher(g_app->servicios.escritorio, g_app->emisor); }

// id is the item's static string, passed as signal user data; salir_app is given as the quit
// action.
void al_menu(GtkMenuItem*, gpointer id) {
    menu_bandeja(g_app->servicios.escritorio, g_app->emisor, static_cast<const char*>(id), salir_app);
}

// The tray's picture: the interface's logo when embedded, written where the indicator can read it.
std::pair<std::string, std::string> icono_bandeja() {
    // Returns the directory to search and the icon name. When the logo is missing or cannot be
    // written, the directory is empty and the theme icon "applications-system" is used, which the
    // caller detects by the empty directory.
    GBytes* logo = g_resources_lookup_data((std::string(kPrefijoRecursos) + "/logo.png").c_str(),
                                           G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!logo) return {"", "applications-system"};
    fs::path dir = dir_runtime() / "iconos";
    std::error_code ec;
    // A failure here is not checked separately; the write below then fails and leads to the
    // fallback.
    fs::create_directories(dir, ec);
    gsize n = 0;
    const char* b = static_cast<const char*>(g_bytes_get_data(logo, &n));
    bool ok = escribir_atomico(dir / "zova-tray.png", std::string_view(b, n)).ok();
    g_bytes_unref(logo);
    if (!ok) return {"", "applications-system"};
    return {dir.string(), "zova-tray"};
}

// Only acts while the main window has a view. All website data of every age is cleared, and the
// main page is reloaded only when clearing succeeded. The heap copy of the previous version is
// freed by the unique_ptr on every path of the callback.
void limpiar_cache(const std::string& previo) {
    auto it = g_app->ventanas.find(std::string(config::kVentanaPrincipal));
    if (it == g_app->ventanas.end() || !it->second.vista) return;
    WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(g_app->contexto);
    auto* anterior = new std::string(previo);
    webkit_website_data_manager_clear(
        dm, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* o, GAsyncResult* res, gpointer p) {
            std::unique_ptr<std::string> previo(static_cast<std::string*>(p));
            GError* e = nullptr;
            if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(o), res, &e)) {
                consola(std::string("interfaz: no se pudo limpiar la caché (") + (e ? e->message : "") + ")\n");
                g_clear_error(&e);
                return;
            }
            auto it = g_app->ventanas.find(std::string(config::kVentanaPrincipal));
            if (it != g_app->ventanas.end() && it->second.vista)
                webkit_web_view_evaluate_javascript(it->second.vista, "location.reload()", -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            consola("interfaz: caché del WebView limpiada al pasar de «" + *previo + "» a «" +
                    std::string(config::kVersion) + "»\n");
        },
        anterior);
}

// WebKitGTK answers "prefers-color-scheme" from GTK's dark flag, which no desktop sets for us: the choice lives
// in the Settings portal, so the flag follows it (the page's own light or dark choice still wins over it).
void aplicar_esquema(GVariant* valor) {
    // An extra reference lets the loop below unref each level uniformly while leaving the caller's
    // reference intact.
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

// Receives every portal SettingChanged signal but acts only on org.freedesktop.appearance's
// color-scheme. The "&s" strings are borrowed from params, and the "v" value comes with its own
// reference, dropped at the end.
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
    // The reply has type (v); child 0 is the boxed value, which aplicar_esquema unboxes.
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
    // The subscription is made before the read, so a change happening while the read is in flight
    // is still seen. The read is answered within a 5000 ms timeout.
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                       "SettingChanged", "/org/freedesktop/portal/desktop", nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, al_cambio_de_ajuste, nullptr, nullptr);
    g_dbus_connection_call(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", "Read",
                           g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, al_leer_esquema, nullptr);
}

// Runs once, from the idle source added in run, after gtk_main has started; G_SOURCE_REMOVE keeps
// it from repeating.
gboolean preparar_app(gpointer) {
    // 1. Stale web content of another version.
    if (auto previo = renovar_marcador_interfaz(config::kVersion)) limpiar_cache(*previo);

    // 2. Global shortcut (X11 only: Wayland gives applications no global grabs).
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        consola("ZOVA: no se pudo registrar el atajo global: el sistema de ventanas no es X11\n");
    } else {
        keybinder_init();
        // fijar_atajo_global(true) is recorded only when the bind succeeds; a combination already
        // taken is only logged.
        if (keybinder_bind(kAtajo, al_atajo, nullptr))
            fijar_atajo_global(true);
        else
            consola("ZOVA: no se pudo registrar el atajo global: la combinación Ctrl+Mayús+Espacio ya está en uso\n");
    }

    // The desktop's light or dark choice, for the theme "system".
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, al_bus_de_sesion, nullptr);

    // 3-4. Tray menu and icon.
    static const std::pair<const char*, const char*> kItems[] = {
        {kMenuShow, "Abrir ZOVA"}, {kMenuAjustes, "Ajustes…"}, {kMenuStop, "Detener lo que esté haciendo"}, {kMenuQuit, "Salir"}};
    // The ids are static strings, so they stay valid as signal user data for the life of the menu.
    GtkWidget* menu = gtk_menu_new();
    for (auto& [id, etiqueta] : kItems) {
        GtkWidget* item = gtk_menu_item_new_with_label(etiqueta);
        g_signal_connect(item, "activate", G_CALLBACK(al_menu), const_cast<char*>(id));
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    auto [tema, icono] = icono_bandeja();
    // With a directory, the icon is looked up by name inside it; otherwise icono is taken as a
    // theme icon name.
    AppIndicator* ind = tema.empty()
                            ? app_indicator_new(std::string(config::kBandejaId).c_str(), icono.c_str(),
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
                            : app_indicator_new_with_path(std::string(config::kBandejaId).c_str(), icono.c_str(),
                                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, tema.c_str());
    if (!ind) ZOVA_PANICO("no se pudo crear el icono de la bandeja");
    app_indicator_set_menu(ind, GTK_MENU(menu));
    app_indicator_set_title(ind, std::string(config::kBandejaTooltip).c_str());
    app_indicator_set_status(ind, APP_INDICATOR_STATUS_ACTIVE);
    // Stored only once fully configured, so BandejaGtk sees no indicator until then.
    g_app->bandeja.indicador = ind;

    // 5. Daemon-status watcher, never joined.
    try {
        // Thread creation reports failure by throwing std::system_error, which becomes a panic
        // here.
        std::thread([] { vigilante_daemon(g_app->emisor); }).detach();
    } catch (const std::system_error& e) {
        ZOVA_PANICO(std::string("no se pudo iniciar el vigilante del daemon: ") + e.what());
    }

    // 6. Show and focus "main".
    if (g_app->ventana.w) {
        gtk_widget_show_all(GTK_WIDGET(g_app->ventana.w));
        gtk_window_present_with_time(g_app->ventana.w, GDK_CURRENT_TIME);
    }
    return G_SOURCE_REMOVE;
}

// ---- configuration on a deep stack ----

struct ConfiguracionApp {
    std::string version, titulo, documento;
};

// The window's title, the version and the document that run loads into "main".
ConfiguracionApp contexto_generado() {
    return {std::string(config::kVersion), std::string(config::kTituloVentana), "index.html"};
}

// Runs contexto_generado on a thread with an 8 MiB stack and waits for it. The result is written
// through the pointer to out, which outlives the thread because of the join.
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

// Four 32-bit draws printed as 8 hex digits each give a 32-character token; the 33rd byte holds
// the terminator.
std::string ficha_aleatoria() {
    std::random_device rd;
    char b[33];
    std::snprintf(b, sizeof b, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    return b;
}

}  // namespace

// Order matters. The single-instance lock comes before GTK is initialised, so a second launch
// hands over and leaves without a display. The web context and both schemes exist before the first
// view, the command thread starts before the page can post, and the tray and shortcut wait for the
// running loop. The function never returns normally: salir_app ends the process when gtk_main
// returns.
int run(const Opciones& opciones) {
    instalar_gancho_panico();
    g_hilo_principal = std::this_thread::get_id();
    // Global shortcuts, the front window's name and window positions need X11; XWayland gives it.
    ::setenv("GDK_BACKEND", "x11", 0);

    // Static, so g_app and every callback stay valid beyond this frame; salir_app exits without
    // destroying it.
    static Aplicacion app;
    g_app = &app;
    app.opciones = opciones;
    app.token_eventos = ficha_aleatoria();
    std::error_code ec;
    // An error leaves the path empty, and a later reiniciar then fails at exec.
    app.ruta_ejecutable = fs::read_symlink("/proc/self/exe", ec).string();

    // Single instance first: a second launch hands over and leaves before opening any window.
    auto carpeta = carpeta_instancia();
    if (!carpeta) ZOVA_PANICO("error al arrancar el ZOVA Agent Runtime: " + carpeta.error());
    // The callback runs when another launch hands over, and hops to the main loop before touching
    // the desktop.
    auto inst = InstanciaUnica::tomar(*carpeta, [] { al_principal([] { al_abrir_otra_instancia(g_app->servicios.escritorio); }); });
    if (!inst) ZOVA_PANICO("error al arrancar el ZOVA Agent Runtime: " + inst.error());
    // An empty result means another instance holds the lock and has been told, so this process
    // leaves quietly.
    if (!*inst) return 0;
    app.instancia = std::move(*inst);

    // Set before the command thread starts, so no command can see the desktop services unset.
    app.servicios.escritorio = {&app.ventana, &app.bandeja, &app.abridor, &app.selectores, &app.frente, &app.reinicio};
    ConfiguracionApp conf = configuracion_en_pila_grande();

    if (!gtk_init_check(nullptr, nullptr)) ZOVA_PANICO("error al arrancar el ZOVA Agent Runtime: no se pudo abrir la pantalla");

    // The application's default window icon, also the tray's picture: the interface's logo.
    if (GdkPixbuf* icono = gdk_pixbuf_new_from_resource((std::string(kPrefijoRecursos) + "/logo.png").c_str(), nullptr)) {
        gtk_window_set_default_icon(icono);
        g_object_unref(icono);
    }

    // Persistent web data goes under the user data directory and the cache under the user cache
    // directory, each in kPaquete/webview.
    fs::path datos = fs::path(g_get_user_data_dir()) / std::string(config::kPaquete) / "webview";
    fs::path cache = fs::path(g_get_user_cache_dir()) / std::string(config::kPaquete) / "webview";
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new(
        "base-data-directory", datos.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    app.contexto = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(app.contexto);
    for (const char* esquema : {"zova", "zovavoz"}) {
        // Both schemes count as secure and CORS-enabled, so zova: pages are a secure context and
        // can fetch zovavoz: across origins.
        webkit_security_manager_register_uri_scheme_as_secure(sm, esquema);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, esquema);
    }
    webkit_web_context_register_uri_scheme(app.contexto, "zova", esquema_zova, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(app.contexto, "zovavoz", esquema_zovavoz, nullptr, nullptr);
    if (app.opciones.preparar_contexto) app.opciones.preparar_contexto(app.contexto);

    // Started before the first window, so commands posted by the page are served as soon as they
    // arrive.
    std::thread(hilo_comandos).detach();

    VentanaWeb& principal = crear_ventana(std::string(config::kVentanaPrincipal), conf.documento, conf.titulo);
    // From here on VentanaGtk answers for this window until al_destruir clears it.
    app.ventana.w = principal.ventana;

    // The tray, shortcut and first showing happen only once gtk_main is running.
    g_idle_add(preparar_app, nullptr);
    gtk_main();
    // Reached when al_destruir has quit the loop after the last window closed.
    salir_app();
}

}  // namespace zova::shell
