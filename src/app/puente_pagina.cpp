/*
 * Connects pages and the native side in both directions. The injected script posts invoke and emit
 * messages as JSON text; al_mensaje checks the view's origin and hands the text, with a referenced
 * reply, to the command thread; responder later completes and releases that reply. Native events
 * travel back as a CustomEvent dispatched into every window.
 */
#include "app/puente_pagina.hpp"

#include "app/aplicacion.hpp"
#include "app/hilo_comandos.hpp"

namespace zova::shell {

Hecho EmisorGtk::emitir(const std::string& nombre, const Json& carga) {
    Json detalle = Json::object();
    detalle["event"] = nombre;
    detalle["payload"] = carga;
    // The event name joins a fixed prefix with token_eventos, the same name script_pagina listens
    // for, so both must be built from the same token.
    std::string js = "window.dispatchEvent(new CustomEvent(" + json_texto(Json("zova-nativo-" + app_.token_eventos)) +
                     ",{detail:" + json_texto(detalle) + "}));";
    // Evaluation runs on the main loop, which owns the windows map and the views.
    al_principal([js, app = &app_] {
        for (auto& [_, v] : app->ventanas)
            if (v.vista)
                webkit_web_view_evaluate_javascript(v.vista, js.c_str(), static_cast<gssize>(js.size()), nullptr,
                                                    nullptr, nullptr, nullptr, nullptr);
    });
    return hecho();
}

// Defines a frozen, non-configurable window.__ZOVA__ with invoke, listen and emit. listen keeps
// handlers in a page-side map, and each native event reaches every handler whose event name
// matches.
std::string script_pagina(const std::string& token) {
    return R"JS((() => {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.)JS" +
           std::string(kManejador) + R"JS(;
  if (!h) return;
  // The message travels as JSON text: the shell reads it on its command thread, never the window's.
  const post = (m) => {
    let t;
    try { t = JSON.stringify(m); } catch (e) { return Promise.reject(e); }
    return h.postMessage(t);
  };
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

bool de_nuestro_origen(WebKitWebView* v) {
    const char* uri = webkit_web_view_get_uri(v);
    return uri && g_str_has_prefix(uri, kOrigen);
}

// Releases the reply and context references taken in al_mensaje, so each Respuestaria must reach
// this function exactly once.
void responder(Respuestaria r, const Resultado<Json>& res) {
    if (res) {
        std::string t = json_texto(*res);
        // A successful result crosses as JSON text and is parsed back into a JavaScript value in
        // the page's own context.
        Ref<JSCValue> v(jsc_value_new_from_json(r.ctx, t.c_str()));
        webkit_script_message_reply_return_value(r.reply, v.get());
    } else {
        webkit_script_message_reply_return_error_message(r.reply, res.error().c_str());
    }
    webkit_script_message_reply_unref(r.reply);
    g_object_unref(r.ctx);
}

gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* reply, gpointer datos) {
    auto* v = static_cast<VentanaWeb*>(datos);
    if (!v->vista || !de_nuestro_origen(v->vista)) {
        webkit_script_message_reply_return_error_message(reply, "origen no autorizado");
        return TRUE;
    }
    // Strings pass through as written and any other value is serialized to JSON; a failed
    // conversion becomes the text "null".
    gchar* crudo = jsc_value_is_string(valor) ? jsc_value_to_string(valor) : jsc_value_to_json(valor, 0);
    std::string texto = crudo ? crudo : "null";
    g_free(crudo);
    // Both references outlive this handler and are released by responder.
    Respuestaria r{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(valor)))};
    correr_mensaje(*v->app, std::move(texto), r);
    return TRUE;
}

}  // namespace zova::shell
