// The local build of the application, for the end-to-end test and the README's local run: the real
// shell and the real interface, plus the things only a test may have. It trusts the test's own policy
// key (compiled in) instead of the shipped ones; it accepts the certificate named by ZOVA_E2E_CERT for
// 127.0.0.1; and it writes what the window shows (screens, texts, where the fields are) to
// ZOVA_E2E_ESTADO a few times a second, so the test script knows where to click and what the person
// sees; a terminal window's page (its state and the emulator's rows) goes to ZOVA_E2E_ESTADO_TERMINAL. The gateway
// typed in the sign-in form reaches the cross-origin allow-list the way it does in the shipped application.
#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <list>
#include <optional>
#include <string>

#include "canonical/firmas.hpp"
#include "app/shell.hpp"

#ifndef ZOVA_E2E_LLAVE_POLITICA
#error "ZOVA_E2E_LLAVE_POLITICA: the test's policy public key, set by CMake"
#endif

namespace {

// The first view prepared, taken as the main window's. It is the one `kLectura` reads.
WebKitWebView* g_vista = nullptr;
// True while a read of the main view is pending, so there is never more than one in flight.
// `al_leer` clears it.
bool g_leyendo = false;
// Every later window's view (terminals, panels), each cleared by GObject when its view goes.
std::list<WebKitWebView*> g_otras;
// The same guard for terminal reads, cleared by `al_leer_terminal`.
bool g_leyendo_terminal = false;

// Runs in its own script world: it reads the page and changes nothing.
constexpr const char* kLectura = R"JS((() => {
  const caja = (e) => {
    if (!e || e.closest('[hidden]')) return null;
    let r = e.getBoundingClientRect();
    // The settings' tab strip and sections, and the side panels' lists, scroll: a person scrolls to what they
    // press (a button below a list's visible part would be hidden under the panel's footer).
    const lista = e.closest('.lateral-lista');
    const c = lista ? lista.getBoundingClientRect() : null;
    if ((e.closest('#ajustes') && (r.left < 0 || r.top < 0 || r.right > innerWidth || r.bottom > innerHeight))
        || (c && (r.top < c.top || r.bottom > c.bottom))) {
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      r = e.getBoundingClientRect();
    }
    if (r.width <= 0 || r.height <= 0 || getComputedStyle(e).visibility === 'hidden') return null;
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  };
  const id = (n) => document.getElementById(n);
  const texto = (n) => (id(n) ? id(n).textContent.trim() : null);
  const chat = texto('chat');
  // Where a surface is on screen, or null when it is not shown.
  const borde = (e) => {
    if (!e || e.closest('[hidden], .hidden')) return null;
    const r = e.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return null;
    return { top: Math.round(r.top), bottom: Math.round(r.bottom), left: Math.round(r.left), right: Math.round(r.right) };
  };
  const estilo = (e, ...props) => (e ? props.map((p) => getComputedStyle(e).getPropertyValue(p).trim()).join(' ') : null);
  const ave = document.querySelector('.vuelo-ave');
  const lista = id('chat');
  const activo = document.activeElement;
  return JSON.stringify({
    listo: document.readyState,
    login: !!caja(id('login')), shell: !!caja(id('shell')), main: !!caja(id('main')), otp: !!caja(id('otp')),
    campos: {
      email: caja(id('email')), password: caja(id('password')), servidor: caja(document.querySelector('#login summary')),
      baseUrl: caja(id('baseUrl')), loginBtn: caja(id('loginBtn')), otpCode: caja(id('otpCode')),
      input: caja(id('input')), send: caja(id('send')),
      reintentar: caja(id('shellReintentar')), modalOk: caja(id('modalOk')),
      cuentaBtn: caja(id('cuentaBtn')), cfg: caja(id('cfg')), myLog: caja(id('myLog')), logout: caja(id('logout')),
      tabAtajos: caja(document.querySelector('#ajustesNav [data-seccion="atajos"]')),
      tabCierre: caja(document.querySelector('#ajustesNav [data-seccion="cierre"]')),
      tabEspacios: caja(document.querySelector('#ajustesNav [data-seccion="espacios"]')),
      tabComplementos: caja(document.querySelector('#ajustesNav [data-seccion="complementos"]')),
      tabConexiones: caja(document.querySelector('#ajustesNav [data-seccion="conexiones"]')),
      conexCerrar: caja(id('conexCerrarSesiones')),
      hist: caja(id('hist')), histPrimera: caja(document.querySelector('#histList .hist-item')),
      proyBtn: caja(id('proyBtn')), proyPrimero: caja(document.querySelector('#proyList .proy-item .proy-fila')),
      agCerrar: caja(id('agCerrar')), histQ: caja(id('histQ')),
      tabFila: caja(document.querySelector('#tabLista .tab-fila')),
      encargosBtn: caja(id('encargosBtn')), encargoRun: caja(document.querySelector('#encargosList .encargo-run')),
      decisionesBtn: caja(id('decisionesBtn')), decFila: caja(document.querySelector('#decisionesList .dec-abrir')),
      decVolver: caja(id('decVolver')),
      decConfirmar: caja(document.querySelector('#decisionesList .proc-resolver[data-res="confirmar"]')),
      decisionesClose: caja(id('decisionesClose')),
      actBtn: caja(id('actBtn')),
      servidoresBtn: caja(id('servidoresBtn')),
      srvTerminal: caja(document.querySelector('#servidoresLista .srv-tarjeta.e-running button[data-accion="terminal"]')),
      // Voice and the case file.
      mic: caja(id('mic')), tabVoz: caja(document.querySelector('#ajustesNav [data-seccion="voz"]')),
      vozUlvo: caja(document.querySelector('.cfg-voz[data-voz="ulvo"] .cfg-elegir')),
      vozOirUlvo: caja(document.querySelector('.cfg-voz[data-voz="ulvo"] .cfg-oir')),
      casoExportar: caja(id('casoExportar')),
      narrPlay: caja(Array.from(document.querySelectorAll('#chat .narr-play')).pop()),
    },
    servidores: !!caja(id('servidoresPanel')), servidoresTexto: texto('servidoresLista'),
    // Where the keyboard is inside the servers surface (a card's server, or the element), and its detail panel.
    srvFoco: activo && activo.closest && activo.closest('#servidoresPanel') ? activo.getAttribute('data-id') || activo.id || activo.tagName : null,
    srvFicha: !!caja(id('servidoresFicha')),
    decBotones: Array.from(document.querySelectorAll('#decisionesList .proc-resolver'), (b) => b.textContent.trim()),
    // A row of "Mi registro": its layout and the place of its date.
    registroFila: (() => {
      const f = document.querySelector('#logList .log-row');
      if (!f || !caja(f)) return null;
      const q = f.querySelector('.log-que'), c = f.querySelector('.log-cuando');
      return { display: estilo(f, 'display'), fecha: c ? c.textContent : null,
        fechaDebajo: !!(q && c && c.getBoundingClientRect().top >= q.getBoundingClientRect().bottom - 1) };
    })(),
    microfono: id('mic') ? { disabled: id('mic').disabled, clase: id('mic').className, titulo: id('mic').title } : null,
    entrada: id('input') ? id('input').value : null,
    impresion: { clase: document.documentElement.className, copia: !!id('casoExpediente') },
    encargos: !!caja(id('encargosPanel')), encargosTexto: texto('encargosList'),
    decisiones: !!caja(id('decisionesPanel')), decisionesTexto: texto('decisionesList'),
    tablero: !!caja(id('tablero')), casoHilo: !!caja(id('casoHilo')), casoTexto: texto('casoHilo'), titulo: document.title,
    cuenta: !!caja(id('cuentaMenu')), ajustes: !!caja(id('ajustes')), ajustesSec: texto('ajustesSec'),
    avatarIni: texto('avatarIni'), registro: !!caja(id('logPanel')),
    historial: !!caja(id('histPanel')), proyectos: !!caja(id('proyPanel')), panel: !!caja(id('agPanel')),
    histFilas: Array.from(document.querySelectorAll('#histList .hist-titulo'), (e) => e.textContent),
    pasos: Array.from(document.querySelectorAll('#agCuerpo .paso-t'), (e) => e.textContent),
    panelTitulo: texto('agTitulo'), proyNombre: texto('proyNombre'), anchoVentana: window.innerWidth,
    escala: window.devicePixelRatio,
    shellTitle: texto('shellTitle'), shellMsg: texto('shellMsg'), loginErr: texto('loginErr'), status: texto('status'),
    csp: (window.__zovaE2eCsp || []).join(' | '),
    correo: id('email') ? id('email').value : null, servidorValor: id('baseUrl') ? id('baseUrl').value : null,
    // The empty state's suggestions, each with where to click it.
    ideas: Array.from(document.querySelectorAll('#chat .empty-idea'), (b) => ({ texto: b.textContent.trim(), caja: caja(b) })),
    chat: chat && chat.length > 4000 ? chat.slice(-4000) : chat,
    fondo: getComputedStyle(document.documentElement).backgroundColor,
    foco: activo && activo !== document.body ? activo.id || activo.className || activo.tagName : null,
    modal: !!caja(id('modal')),
    vueloVisto: window.__zovaE2eVuelo || null,
    vuelo: ave ? {
      vivo: ave.classList.contains('vivo'), ido: !!ave.closest('.ido'), ancho: ave.getBoundingClientRect().width, alto: ave.getBoundingClientRect().height,
      tam: estilo(ave, 'background-size'), imagen: estilo(ave, 'background-image') !== 'none', n: estilo(ave, '--vivo-n'),
    } : null,
    capas: {
      ultimo: borde(lista && lista.lastElementChild), chat: borde(lista), status: borde(id('status')),
      bandeja: borde(document.querySelector('#main > .tray')), nps: borde(id('nps')),
      resto: lista ? Math.round(lista.scrollHeight - lista.scrollTop - lista.clientHeight) : null,
    },
    estilos: {
      shellTitle: estilo(id('shellTitle'), 'font-size'), shellIcon: estilo(id('shellIcon'), 'font-size'),
      reintentar: estilo(id('shellReintentar'), 'border-top-style', 'border-top-left-radius', 'background-color'),
      retomar: estilo(document.querySelector('.retomar-si'), 'background-color'),
    },
  });
})())JS";

// The same for a terminal window: its title bar, its state, what the emulator shows (one text per row),
// where the keyboard is and where its buttons are.
constexpr const char* kLecturaTerminal = R"JS((() => {
  const texto = (n) => { const e = document.getElementById(n); return e ? e.textContent.trim() : null; };
  const filas = Array.from(document.querySelectorAll('#term .xterm-rows > div'), (d) => d.textContent.replace(/\u00a0/g, ' ').trimEnd());
  const activo = document.activeElement;
  const caja = (e) => {
    if (!e || e.hidden) return null;
    const r = e.getBoundingClientRect();
    return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
  };
  return JSON.stringify({
    campos: { guardar: caja(document.getElementById('termGuardar')), volver: caja(document.getElementById('termVolver')) },
    escala: window.devicePixelRatio,
    pagina: location.pathname, titulo: document.title, nombre: texto('termNombre'), estado: texto('termTexto'),
    punto: (document.getElementById('termPunto') || {}).className || null, modelo: texto('termModelo'),
    filas, foco: activo ? activo.className || activo.tagName : null, tieneFoco: document.hasFocus(),
    csp: (window.__zovaE2eCsp || []).join(' | '),
    ancho: innerWidth, alto: innerHeight,
  });
})())JS";

// Installed at document start in the same script world, so violations during loading count too:
// what the page's content policy blocked (directive and address).
constexpr const char* kVigiaCsp = R"JS(window.__zovaE2eCsp = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.__zovaE2eCsp.push(`${e.violatedDirective} ${e.blockedURI}`);
});)JS";

// The take-off bird as first dressed: whether the sheet sits on the moving box itself or on the layer
// inside it, and the sheet's size there.
constexpr const char* kVigiaVuelo = R"JS(new MutationObserver((_, yo) => {
  const a = document.querySelector('.vuelo-ave.vivo');
  if (!a) return;
  const propio = getComputedStyle(a), dentro = getComputedStyle(a, '::before');
  window.__zovaE2eVuelo = {
    propia: propio.backgroundImage, hoja: dentro.backgroundImage !== 'none', tam: dentro.backgroundSize,
    n: propio.getPropertyValue('--vivo-n').trim(),
  };
  yo.disconnect();
}).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });)JS";

// Does nothing when the environment variable is unset. The text is written to "<path>.tmp" and
// then renamed over the path, so a reader sees either the previous file or the new one, never a
// partial one.
void escribir_estado(const char* variable, const std::string& texto) {
    const char* ruta = std::getenv(variable);
    if (!ruta) return;
    // Whole or nothing: the script may read at any moment.
    std::string tmp = std::string(ruta) + ".tmp";
    // The GError is not requested, so a failed write is silently skipped and the previous file
    // stays in place.
    if (g_file_set_contents(tmp.c_str(), texto.c_str(), static_cast<gssize>(texto.size()), nullptr))
        std::rename(tmp.c_str(), ruta);
}

// What a read answered, as text; null when the page was between loads (the next tick reads again).
std::optional<std::string> leido(GObject* fuente, GAsyncResult* res) {
    // Finishes the asynchronous evaluation. A failed evaluation and a non-string result both give
    // an empty optional.
    GError* e = nullptr;
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(fuente), res, &e);
    if (!v) {
        g_clear_error(&e);
        return std::nullopt;
    }
    std::optional<std::string> r;
    if (jsc_value_is_string(v)) {
        // The JSC string is copied into the optional and then released with `g_free`.
        char* s = jsc_value_to_string(v);
        r = s;
        g_free(s);
    }
    // The JSC value is released on every path that got one.
    g_object_unref(v);
    return r;
}

void al_leer(GObject* fuente, GAsyncResult* res, gpointer) {
    // The flag is cleared before looking at the result, so a read that yields nothing still lets
    // the next tick start a new one.
    g_leyendo = false;
    if (auto t = leido(fuente, res)) escribir_estado("ZOVA_E2E_ESTADO", *t);
}

void al_leer_terminal(GObject* fuente, GAsyncResult* res, gpointer) {
    g_leyendo_terminal = false;
    auto t = leido(fuente, res);
    // Only a page at /terminal.html is written. Other secondary windows, such as panels, are read
    // too but must not overwrite the terminal state. The match relies on `JSON.stringify` writing
    // no spaces.
    if (t && t->find(R"("pagina":"/terminal.html")") != std::string::npos)
        escribir_estado("ZOVA_E2E_ESTADO_TERMINAL", *t);
}

// A timer callback that starts at most one main read and one terminal read per tick. It returns
// `G_SOURCE_CONTINUE`, so the timer keeps firing for the life of the process.
gboolean leer_pagina(gpointer) {
    if (g_vista && !g_leyendo) {
        g_leyendo = true;
        webkit_web_view_evaluate_javascript(g_vista, kLectura, -1, "zova-e2e", nullptr, nullptr, al_leer, nullptr);
    }
    // The other windows: the newest one still open is the terminal being watched.
    if (!g_leyendo_terminal) {
        // Walks from the newest view back. Entries whose view is gone were nulled by the weak
        // pointer and are skipped. Entries are never removed from the list.
        for (auto it = g_otras.rbegin(); it != g_otras.rend(); ++it) {
            if (!*it) continue;
            // Only the first live view found is read; `break` stops the search.
            g_leyendo_terminal = true;
            webkit_web_view_evaluate_javascript(*it, kLecturaTerminal, -1, "zova-e2e", nullptr, nullptr,
                                                al_leer_terminal, nullptr);
            break;
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

// Fills the shell options with the test-only hooks and returns the exit status of
// `zova::shell::run`.
int main() {
    zova::shell::Opciones o;
    // The test's compiled-in public key takes the place of the document policy key.
    o.llaves.documentos = std::string(ZOVA_E2E_LLAVE_POLITICA);
    // Without `ZOVA_E2E_CERT`, TLS is left as it is. If the named file cannot be read, the process
    // prints the error and exits with status 3 before any window loads.
    o.preparar_contexto = [](WebKitWebContext* contexto) {
        const char* cert = std::getenv("ZOVA_E2E_CERT");
        if (!cert) return;
        GError* e = nullptr;
        GTlsCertificate* c = g_tls_certificate_new_from_file(cert, &e);
        if (!c) {
            g_printerr("zova-e2e: no se pudo leer %s: %s\n", cert, e->message);
            g_error_free(e);
            std::exit(3);
        }
        // The certificate is accepted only for host 127.0.0.1.
        webkit_web_context_allow_tls_certificate_for_host(contexto, c, "127.0.0.1");
        g_object_unref(c);
    };
    // Runs for each web view the shell creates. The CSP watcher goes into the "zova-e2e" world,
    // the same world the read scripts use, so `window.__zovaE2eCsp` is visible to them.
    o.preparar_vista = [](WebKitWebView* vista) {
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(vista);
        WebKitUserScript* vigia =
            webkit_user_script_new_for_world(kVigiaCsp, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "zova-e2e", nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, vigia);
        webkit_user_script_unref(vigia);
        // The main window's view is the first; the later ones are read as terminals.
        if (g_vista) {
            g_otras.push_back(vista);
            // The weak pointer targets the list element itself. `std::list` keeps element
            // addresses stable across `push_back`, so GObject can null that slot when the view is
            // finalized.
            g_object_add_weak_pointer(G_OBJECT(vista), reinterpret_cast<gpointer*>(&g_otras.back()));
            return;
        }
        // The main view gets the flight watcher in addition to the CSP watcher.
        g_vista = vista;
        WebKitUserScript* vuelo =
            webkit_user_script_new_for_world(kVigiaVuelo, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "zova-e2e", nullptr, nullptr);
        webkit_user_content_manager_add_script(ucm, vuelo);
        webkit_user_script_unref(vuelo);
        // The timer starts only once, with the main view, and only when `ZOVA_E2E_ESTADO` is set.
        // Without that variable, terminal state is never written even if
        // `ZOVA_E2E_ESTADO_TERMINAL` is set.
        if (std::getenv("ZOVA_E2E_ESTADO")) g_timeout_add(250, leer_pagina, nullptr);
    };
    // The shell runs the application and calls the hooks above as it creates its context and
    // views.
    return zova::shell::run(o);
}
