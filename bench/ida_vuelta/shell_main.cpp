// The shell side of the page round trip: the real window shell with the measuring page embedded in
// place of the interface. The page's report arrives as one more command, printed as one JSON line.
// The view also gets the bare window's handler (answers `true` at once on the main thread), so the
// page can time both paths in one window, taking turns, where the machine's noise is the same.
#include <cstdio>
#include <cstdlib>

#include <webkit2/webkit2.h>

#include "app/shell.hpp"

namespace {

gboolean al_llamar_directo(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* respuesta = jsc_value_new_boolean(jsc_value_get_context(valor), TRUE);
    webkit_script_message_reply_return_value(reply, respuesta);
    g_object_unref(respuesta);
    return TRUE;
}

}  // namespace

int main() {
    zova::shell::Opciones o;
    o.comando_extra = [](const std::string& nombre,
                         const zova::Json& args) -> std::optional<zova::Resultado<zova::Json>> {
        if (nombre != "ida_vuelta_informe") return std::nullopt;
        std::string linea = zova::json_texto(args) + "\n";
        std::fwrite(linea.data(), 1, linea.size(), stdout);
        std::fflush(stdout);
        std::_Exit(0);
    };
    o.preparar_vista = [](WebKitWebView* vista) {
        WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(vista);
        g_signal_connect(ucm, "script-message-with-reply-received::banco", G_CALLBACK(al_llamar_directo), nullptr);
        webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "banco", nullptr);
    };
    return zova::shell::run(o);
}
