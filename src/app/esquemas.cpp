#include "app/esquemas.hpp"

#include <map>
#include <string>
#include <vector>

#include "comun/narraciones.hpp"
#include "comun/configuracion.hpp"
#include "escritorio/terminal_ventana.hpp"
#include "app/aplicacion.hpp"

namespace zova::shell {

namespace {

// Maps the text after the last dot to a MIME type; for example "/app/main.mjs" gives ".mjs" and so
// JavaScript. A path with no dot, or with an unlisted extension, gets application/octet-stream.
std::string tipo_contenido(const std::string& ruta) {
    static const std::map<std::string, std::string> tipos = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".webp", "image/webp"},
        {".jpg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".mp3", "audio/mpeg"},
        {".md", "text/markdown; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
    };
    auto punto = ruta.rfind('.');
    if (punto != std::string::npos) {
        auto it = tipos.find(ruta.substr(punto));
        if (it != tipos.end()) return it->second;
    }
    return "application/octet-stream";
}

void terminar(WebKitURISchemeRequest* req, int estado, const char* razon, GBytes* cuerpo,
              const std::vector<std::pair<std::string, std::string>>& cabeceras) {
    // A null body becomes an empty stream with length 0, so error answers still complete the
    // request.
    Ref<GInputStream> flujo(cuerpo ? g_memory_input_stream_new_from_bytes(cuerpo) : g_memory_input_stream_new());
    Ref<WebKitURISchemeResponse> r(
        webkit_uri_scheme_response_new(flujo.get(), cuerpo ? static_cast<gint64>(g_bytes_get_size(cuerpo)) : 0));
    webkit_uri_scheme_response_set_status(r.get(), estado, razon);
    SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (auto& [k, v] : cabeceras) soup_message_headers_append(h, k.c_str(), v.c_str());
    webkit_uri_scheme_response_set_http_headers(r.get(), h);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(req, r.get());
}

}  // namespace

void esquema_zova(WebKitURISchemeRequest* req, gpointer) {
    std::string uri = webkit_uri_scheme_request_get_uri(req);
    std::string ruta = webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "/";
    // Only URIs under the exact kOrigen prefix are served; anything else gets an empty 404.
    if (!g_str_has_prefix(uri.c_str(), kOrigen)) {
        terminar(req, 404, "Not Found", nullptr,
                 {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "0"}});
        return;
    }
    if (ruta.empty() || ruta == "/") ruta = "/index.html";
    // The path is appended to the resource prefix; for example "/app.js" is looked up as
    // "/zova/interfaz/app.js".
    GBytes* datos = g_resources_lookup_data((kPrefijoRecursos + ruta).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!datos) {
        terminar(req, 404, "Not Found", nullptr,
                 {{"Content-Type", "text/plain; charset=utf-8"}, {"Content-Length", "0"}});
        return;
    }
    terminar(req, 200, "OK", datos,
             {{"Content-Type", tipo_contenido(ruta)},
              {"Content-Length", std::to_string(g_bytes_get_size(datos))},
              {"Content-Security-Policy", politica_de_documento(ruta)},
              {"X-Content-Type-Options", "nosniff"}});
    // The memory stream holds its own reference to the bytes, so the lookup's reference is dropped
    // once the request is finished.
    g_bytes_unref(datos);
}

void esquema_zovavoz(WebKitURISchemeRequest* req, gpointer) {
    const char* ruta = webkit_uri_scheme_request_get_path(req);
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    const char* rango = h ? soup_message_headers_get_one(h, "Range") : nullptr;
    auto r = servir_narracion(ruta ? ruta : "/", rango ? std::optional<std::string_view>(rango) : std::nullopt);
    // Any status other than the four named ones is sent with the reason "Internal Server Error".
    const char* razon = r.estado == 200   ? "OK"
                        : r.estado == 206 ? "Partial Content"
                        : r.estado == 400 ? "Bad Request"
                        : r.estado == 404 ? "Not Found"
                                          : "Internal Server Error";
    // The page's origin is zova://, so a fetch of this scheme is cross-origin: let it read the range.
    if (!r.cabeceras.empty())
        r.cabeceras.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
    // The body is copied into GBytes, so the stream does not depend on `r` after this function
    // returns.
    GBytes* cuerpo = g_bytes_new(r.cuerpo.data(), r.cuerpo.size());
    terminar(req, r.estado, razon, cuerpo, r.cabeceras);
    g_bytes_unref(cuerpo);
}

}  // namespace zova::shell
