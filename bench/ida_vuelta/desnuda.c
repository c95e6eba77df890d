// The baseline of the page round trip: a bare GTK3 + WebKitGTK window, its page served from a custom
// scheme out of the folder named on the command line, and a script message handler with reply that
// answers `true` at once on the main thread. Prints the page's report (one JSON line) and exits.
//
//   bench_ida_vuelta_desnuda PAGE-FOLDER
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

// Set once in main before the main loop starts; servir resolves every request path against it.
static const char* carpeta;

// Answers each banco: request from a file under carpeta: an empty path or "/" means /index.html, a
// path containing ".." is refused before any file is touched, and both that case and a read
// failure finish the request with an error, the one from g_file_get_contents when there is one,
// otherwise a not-found error naming the path.
static void servir(WebKitURISchemeRequest* req, gpointer datos) {
    (void)datos;
    const char* ruta = webkit_uri_scheme_request_get_path(req);
    if (!ruta || !*ruta || strcmp(ruta, "/") == 0) ruta = "/index.html";
    gchar* archivo = strstr(ruta, "..") ? NULL : g_build_filename(carpeta, ruta, NULL);
    gchar* contenido = NULL;
    gsize n = 0;
    GError* e = NULL;
    if (!archivo || !g_file_get_contents(archivo, &contenido, &n, &e)) {
        if (!e) e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", ruta);
        webkit_uri_scheme_request_finish_error(req, e);
        g_error_free(e);
        g_free(archivo);
        return;
    }
    // The stream owns contenido from here and frees it with g_free, so it is not freed in this
    // function.
    GInputStream* flujo = g_memory_input_stream_new_from_data(contenido, (gssize)n, g_free);
    webkit_uri_scheme_request_finish(req, flujo, (gint64)n,
                                     g_str_has_suffix(ruta, ".js") ? "text/javascript" : "text/html");
    g_object_unref(flujo);
    g_free(archivo);
}

// The measured path: every banco message is answered with JavaScript true in the message value's
// own context, at once and on the main thread, with no other work.
static gboolean al_llamar(WebKitUserContentManager* m, JSCValue* valor, WebKitScriptMessageReply* reply,
                          gpointer datos) {
    (void)m;
    (void)datos;
    JSCValue* respuesta = jsc_value_new_boolean(jsc_value_get_context(valor), TRUE);
    webkit_script_message_reply_return_value(reply, respuesta);
    g_object_unref(respuesta);
    return TRUE;
}

// Receives the page's final report, prints it as one line and flushes so a reader on a pipe has it
// before exit, replies with the same value, then ends gtk_main so main returns 0.
static gboolean al_informe(WebKitUserContentManager* m, JSCValue* valor, WebKitScriptMessageReply* reply,
                           gpointer datos) {
    (void)m;
    (void)datos;
    gchar* texto = jsc_value_to_string(valor);
    printf("%s\n", texto);
    fflush(stdout);
    g_free(texto);
    webkit_script_message_reply_return_value(reply, valor);
    gtk_main_quit();
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "uso: %s CARPETA-DE-LA-PAGINA\n", argv[0]);
        return 2;
    }
    carpeta = argv[1];
    gtk_init(&argc, &argv);
    // An ephemeral context keeps nothing on disk between runs.
    WebKitWebContext* contexto = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(contexto, "banco", servir, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(contexto), "banco");
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // The signal detail must match the handler name registered below, or messages posted to that
    // name reach no callback.
    g_signal_connect(ucm, "script-message-with-reply-received::banco", G_CALLBACK(al_llamar), NULL);
    g_signal_connect(ucm, "script-message-with-reply-received::informe", G_CALLBACK(al_informe), NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "banco", NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "informe", NULL);
    GtkWidget* vista =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto, "user-content-manager", ucm, NULL));
    GtkWidget* ventana = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(ventana), 800, 600);
    gtk_container_add(GTK_CONTAINER(ventana), vista);
    // Closing the window also ends the loop, in which case no report is printed.
    g_signal_connect(ventana, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    // The host part is ignored; servir only reads the path.
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), "banco://localhost/index.html");
    gtk_widget_show_all(ventana);
    gtk_main();
    return 0;
}
