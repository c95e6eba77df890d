/*
 * Prepares and opens a terminal window through the desktop's terminal facility. It builds a label
 * per server and a startup script that sets window.__ZOVA_TERMINAL__ from JSON-escaped values. It
 * also returns the content policy, which allows inline styles for the terminal document only.
 */
#include "escritorio/terminal_ventana.hpp"

#include "comun/configuracion.hpp"
#include "comun/cripto.hpp"
#include "comun/json.hpp"

namespace zova {

// Each other byte becomes "_" and two hex digits, so "ab-1" gives "terminal-ab_2d1".
std::string etiqueta_terminal(const std::string& env_id) {
    std::string r = "terminal-";
    for (unsigned char c : env_id) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (alnum) {
            r += static_cast<char>(c);
        } else {
            r += '_';
            r += hex_minusculas(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
    return r;
}

std::string json_para_script(const std::string& valor) {
    std::string j = Json(valor).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string r;
    r.reserve(j.size());
    for (char c : j) {
        if (c == '<') r += "\\u003C";
        else r += c;
    }
    return r;
}

std::string guion_terminal(const std::string& env_id, const std::string& titulo) {
    return "window.__ZOVA_TERMINAL__ = { env: " + json_para_script(env_id) + ", nombre: " + json_para_script(titulo) +
           " };";
}

std::string politica_de_documento(std::string_view ruta) {
    std::string p(config::kPoliticaContenido);
    // Only "/terminal.html" is relaxed; a policy without the exact text "style-src 'self';" is
    // returned unchanged.
    if (ruta != std::string("/") + kDocumentoTerminal) return p;
    static constexpr std::string_view kEstilos = "style-src 'self';";
    auto i = p.find(kEstilos);
    if (i != std::string::npos) p.replace(i, kEstilos.size(), "style-src 'self' 'unsafe-inline';");
    return p;
}

Resultado<Json> abrir_terminal(plataforma::Escritorio& e, const std::string& env_id, const std::string& titulo) {
    if (!e.terminales) return falla("no hay ventanas de terminal en este equipo");
    auto r = e.terminales->abrir(etiqueta_terminal(env_id), "Terminal · " + titulo, guion_terminal(env_id, titulo));
    if (!r) return r.falla();
    return Json(nullptr);
}

}  // namespace zova
