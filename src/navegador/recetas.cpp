/*
 * Runs portal recipes in the headless browser. A consultation logs a person into a portal with
 * their credential, extracts data with the recipe's script and logs out. A clean-up pass logs out
 * of each recipe's stored profile and deletes the profile folders. Each run takes the
 * CerrojosRecetas mutex for its profile name first, so a consultation and a clean-up of the same
 * profile never overlap. consultar_receta validates the recipe and credential before launching
 * anything, drives the page through estado_pagina, dentro_del_portal, guion_formulario and
 * salir_del_portal, and closes the browser before returning. The password is masked out of
 * returned data, and out of failure texts once it has been typed into a page.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>

#include "navegador/navegador.hpp"

#include "comun/json.hpp"

namespace zova {

namespace fs = std::filesystem;
using Reloj = std::chrono::steady_clock;

namespace {

constexpr std::string_view kSinBase = "la receta no tiene una base_url https válida";
constexpr std::string_view kSinCredencial = "falta la credencial de la persona para este portal";
constexpr std::string_view kSinForm = "no se encontró el formulario de login en el portal";
constexpr std::string_view kRutaFuera = "la ruta de la receta sale del portal";
constexpr std::string_view kFormInseguro =
    "el formulario de login del portal no envía por POST a su propio origen; no se escribió la credencial";
constexpr std::string_view kFormFallo = "el script del formulario de login falló";
constexpr std::string_view kPerfilRaro = "la carpeta de perfil del navegador no es una carpeta";
// The default success check: logged in once the page's path is anything but the root.
constexpr std::string_view kExitoDefecto = "location.pathname !== '/' ";
// The default extraction: the page's visible text, first 20000 characters.
constexpr std::string_view kExtraerDefecto = "document.body.innerText.slice(0, 20000)";
// Replacement text for every occurrence of the secret.
constexpr std::string_view kMascara = "••••••";

// A missing key, a non-object or a non-string value all give nothing, so a recipe field of the
// wrong type falls back to its default.
std::optional<std::string> texto_de(const Json& o, std::string_view clave) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(clave);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A JSON string literal with quotes and escapes, which is also a valid JavaScript string literal;
// every value put into a page script goes through it.
std::string literal(std::string_view s) { return json_texto(Json(std::string(s))); }

// Keeps only ASCII letters, digits and '-', so the result cannot hold '/', '.' or other path
// syntax. Example: "Banco/Ñ_1" becomes "Banco1", with '/', the non-ASCII bytes and '_' dropped.
std::string filtrar_nombre(std::string_view id) {
    std::string n;
    for (unsigned char c : id)
        if ((std::isalnum(c) && c < 0x80) || c == '-') n.push_back(static_cast<char>(c));
    return n;
}

bool es_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Percent-encodes each byte outside the kept set. In form mode a space becomes '+' and ~ ! ' ( )
// are encoded; otherwise they stay. Example: "a b~" gives "a+b%7E" in form mode and "a%20b~"
// otherwise.
std::string codificar_url(std::string_view s, bool formulario) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string o;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*' ||
            (!formulario && (c == '~' || c == '!' || c == '\'' || c == '(' || c == ')')))
            o.push_back(static_cast<char>(c));
        else if (formulario && c == ' ') o.push_back('+');
        else {
            o.push_back('%');
            o.push_back(kHex[c >> 4]);
            o.push_back(kHex[c & 15]);
        }
    }
    return o;
}

std::string escapar_html(std::string_view s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            case '\'': o += "&#39;"; break;
            default: o.push_back(c);
        }
    }
    return o;
}

// The next search starts after the inserted text, so a replacement that contains the pattern
// cannot loop. An empty pattern is ignored for the same reason.
void reemplazar_todo(std::string& s, const std::string& de, std::string_view a) {
    if (de.empty()) return;
    for (std::size_t i = s.find(de); i != std::string::npos; i = s.find(de, i + a.size())) s.replace(i, de.size(), a);
}

// What the page reports of where it is, and whether the recipe's own check says "logged in".
struct EstadoPagina {
    std::string origen, direccion, listo;
    bool en_login = false;
};

// One evaluation reads the origin, the address, readyState and whether the path equals the login
// address's path. On any failure the fields stay empty, and an empty origin never equals a portal
// origin, so callers treat the page as not loaded.
EstadoPagina estado_pagina(ConexionDevtools& c, const std::string& sesion, const std::string& login) {
    const std::string guion =
        "({o: location.origin, h: location.href, r: document.readyState, l: " +
        (login.empty() ? std::string("false") : "location.pathname === new URL(" + literal(login) + ").pathname") +
        "})";
    EstadoPagina e;
    auto v = evaluar_js(c, guion, sesion);
    if (!v || !v->is_object()) return e;
    e.origen = texto_de(*v, "o").value_or("");
    e.direccion = texto_de(*v, "h").value_or("");
    e.listo = texto_de(*v, "r").value_or("");
    auto l = v->find("l");
    e.en_login = l != v->end() && l->is_boolean() && l->get<bool>();
    return e;
}

// Waits until the page has loaded on the portal's origin.
Hecho esperar_carga(ConexionDevtools& c, const std::string& sesion, const BasePortal& b, const ConfigNavegador& cfg) {
    auto limite = Reloj::now() + cfg.plazo_carga;
    // Polls five times as often as cfg.sondeo, but no faster than every 50 ms; the default 500 ms
    // gives 100 ms steps.
    auto paso = std::max(std::chrono::milliseconds{50}, cfg.sondeo / 5);
    EstadoPagina e;
    for (;;) {
        e = estado_pagina(c, sesion, "");
        if (e.origen == b.origen && e.listo == "complete") return hecho();
        if (Reloj::now() >= limite) break;
        std::this_thread::sleep_for(paso);
    }
    // Only the origin and path of the last address seen are quoted, never its query.
    return falla("el portal no cargó en " + b.origen + ". Página: " + origen_y_ruta(e.direccion));
}

// Logged in by the recipe's check, on the portal's origin and away from its login page. A check that
// throws is a failure; a call that fails counts as "not yet".
Resultado<bool> dentro_del_portal(ConexionDevtools& c, const std::string& sesion, const BasePortal& b,
                                  const std::string& login, const std::string& exito_js) {
    EstadoPagina e = estado_pagina(c, sesion, login);
    // Checked before running the recipe's script, so that script never runs on a page still on the
    // login path or off the origin.
    if (e.origen != b.origen || e.listo != "complete" || e.en_login) return false;
    auto v = evaluar_js_estricto(c, exito_js, sesion);
    if (!v) {
        // Only a script exception is told apart, by the prefix evaluar gives its message. Timeouts
        // and other call failures return false, and polling goes on.
        if (v.error().starts_with("el script lanzó")) return falla("el script de éxito de la receta falló");
        return false;
    }
    return v->is_boolean() && v->get<bool>();
}

// The script returns 'otro-origen', 'sin-form' or 'form-inseguro' to refuse, or 'clicked' or
// 'sent' after filling. A form with no method counts as GET and is refused; a form with no action
// posts to the current address. With no form but a submit button present, the fields are filled
// and the button clicked.
std::string guion_formulario(const std::string& campo_u, const std::string& campo_c, const std::string& usuario,
                             const std::string& clave, const std::string& origen) {
    // Field names and the credential enter the page only as JSON string literals: no selector text
    // is ever built from them. Nothing is typed off the portal's origin or into a form that would put
    // the credential in an address or send it elsewhere.
    return "(function(CU, CP, U, P, O) {"
           "if (location.origin !== O) return 'otro-origen';"
           "var u = document.getElementsByName(CU)[0], p = document.getElementsByName(CP)[0];"
           "if (!u || !p) return 'sin-form';"
           "var f = u.form || p.form || document.forms[0] || null;"
           "var b = (f || document).querySelector('input[type=submit],button[type=submit],button:not([type])');"
           "if (!b && !f) return 'sin-form';"
           "if (f) {"
           "var m = ((b && b.getAttribute('formmethod')) || f.getAttribute('method') || 'get').toLowerCase();"
           "if (m !== 'post') return 'form-inseguro';"
           "var a = (b && b.getAttribute('formaction')) || f.getAttribute('action') || location.href;"
           "if (new URL(a, document.baseURI).origin !== location.origin) return 'form-inseguro';"
           "}"
           "var poner = function(el, v) { el.removeAttribute('readonly'); el.focus(); el.value = v;"
           "el.dispatchEvent(new Event('input', {bubbles: true}));"
           "el.dispatchEvent(new Event('change', {bubbles: true})); };"
           "poner(u, U); poner(p, P);"
           "if (b) { b.click(); return 'clicked'; }"
           "f.submit(); return 'sent';"
           "})(" +
           literal(campo_u) + ", " + literal(campo_c) + ", " + literal(usuario) + ", " + literal(clave) + ", " +
           literal(origen) + ")";
}

// Clicks the first link, button or submit input, in document order, whose text, href, value or
// onclick matches a log-out word.
constexpr std::string_view kGuionSalir =
    "(function() {"
    "var re = /cerrar\\s*sesi|logout|log\\s*off|salir|sign\\s*out/i;"
    "var cs = document.querySelectorAll('a,button,input[type=submit],input[type=button]');"
    "for (var i = 0; i < cs.length; i++) { var e = cs[i];"
    "var t = [e.textContent || '', e.getAttribute('href') || '', e.value || '', e.getAttribute('onclick') || '']"
    ".join(' ');"
    "if (re.test(t)) { e.click(); return 'clicked'; } }"
    "return 'none'; })()";

// Records how the log-out was done and whether the success check turned false afterwards.
struct Salida_ {
    std::string via;
    bool confirmada = false;
};

// A non-blank logout_ruta on the portal's origin is navigated to. Otherwise, including a route off
// the origin, the log-out script looks for a link. The navigation is only sent, not awaited.
Salida_ salir_del_portal(ConexionDevtools& c, const std::string& sesion, const BasePortal& b, const Json& receta,
                         const std::string& exito_js, const ConfigNavegador& cfg) {
    Salida_ s{"no", false};
    auto ruta = texto_de(receta, "logout_ruta");
    bool con_ruta = ruta && ruta->find_first_not_of(" \t\r\n\f\v") != std::string::npos;
    std::optional<std::string> dir;
    if (con_ruta) dir = direccion_en_portal(b, *ruta, true);
    if (dir) {
        if (cdp_enviar(c, "Page.navigate", Json{{"url", *dir}}, sesion)) s.via = "ruta";
    } else {
        auto v = evaluar_js(c, std::string(kGuionSalir), sesion);
        if (v && v->is_string() && v->get<std::string>() == "clicked") s.via = "enlace";
    }
    // Confirmation polls the success check until it is no longer true; an evaluation failure stops
    // polling, leaving the log-out unconfirmed.
    if (s.via != "no") {
        auto limite = Reloj::now() + cfg.plazo_salida;
        while (Reloj::now() < limite) {
            std::this_thread::sleep_for(cfg.sondeo);
            auto v = evaluar_js(c, exito_js, sesion);
            if (!v) break;
            if (!(v->is_boolean() && v->get<bool>())) {
                s.confirmada = true;
                break;
            }
        }
    }
    // Cookies are cleared in every case. "cookies" is reported only when neither a route nor a
    // link was used and clearing succeeded.
    if (cdp_llamar(c, "Network.clearBrowserCookies", Json::object(), sesion) && s.via == "no") s.via = "cookies";
    return s;
}

// The profile folder of a name under nav-udd, made private; a link or a file there is refused.
Resultado<fs::path> preparar_perfil(const std::string& nombre) {
    // Opens the nav-udd folder through the runtime helpers, creating it when missing.
    auto raiz = abrir_carpeta_runtime("nav-udd", true);
    if (!raiz) return raiz.falla();
    fs::path p = dir_runtime() / "nav-udd" / nombre;
    std::error_code ec;
    // symlink_status does not follow links, so a link at the profile's name counts as neither
    // missing nor a folder and is refused. A missing profile is accepted, because lanzar_navegador
    // creates the folder.
    auto st = fs::symlink_status(p, ec);
    if (!ec && st.type() != fs::file_type::not_found && st.type() != fs::file_type::directory)
        return falla(std::string(kPerfilRaro));
    return p;
}

}  // namespace

// An id made only of filtered-out characters shares the "comun" profile with recipes that have no
// id.
std::string nombre_perfil(const std::optional<std::string>& receta_id) {
    std::string n = receta_id ? filtrar_nombre(*receta_id) : std::string();
    return n.empty() ? "comun" : n;
}

std::optional<BasePortal> leer_base_portal(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    constexpr std::string_view kEsquema = "https://";
    if (!url.starts_with(kEsquema)) return std::nullopt;
    std::string_view resto = url.substr(kEsquema.size());
    std::size_t fin = resto.find_first_of("/?#");
    std::string_view autoridad = resto.substr(0, fin);
    std::string_view camino = fin == std::string_view::npos ? std::string_view{} : resto.substr(fin);
    // The path of a base is a plain path: a query or fragment would swallow every route put after it.
    if (!camino.empty() && camino.front() != '/') return std::nullopt;
    std::string host;
    std::string_view puerto;
    // A bracketed IPv6 host is kept as written, brackets included, after checking that it holds
    // only hex digits, ':' and '.'.
    if (autoridad.starts_with("[")) {
        auto cierre = autoridad.find(']');
        if (cierre == std::string_view::npos) return std::nullopt;
        host = std::string(autoridad.substr(0, cierre + 1));
        std::string_view tras = autoridad.substr(cierre + 1);
        if (!tras.empty()) {
            if (tras.front() != ':') return std::nullopt;
            puerto = tras.substr(1);
        }
        for (char c : host.substr(1, host.size() - 2))
            if (!es_hex(c) && c != ':' && c != '.') return std::nullopt;
    } else {
        // A host name may hold only ASCII letters, digits, '-' and '.', so a login part with '@'
        // is refused.
        auto dos = autoridad.find(':');
        host = std::string(autoridad.substr(0, dos));
        if (dos != std::string_view::npos) puerto = autoridad.substr(dos + 1);
        for (char& c : host) {
            unsigned char u = static_cast<unsigned char>(c);
            if (!(std::isalnum(u) && u < 0x80) && c != '-' && c != '.') return std::nullopt;
            c = static_cast<char>(std::tolower(u));
        }
    }
    if (host.empty() || host == "[]") return std::nullopt;
    unsigned numero = 443;
    // A bare trailing ':' also requires a port and is refused. More than five digits is refused
    // before summing, so the number cannot overflow.
    if (!puerto.empty() || autoridad.ends_with(":")) {
        if (puerto.empty() || puerto.size() > 5) return std::nullopt;
        numero = 0;
        for (char c : puerto) {
            if (c < '0' || c > '9') return std::nullopt;
            numero = numero * 10 + static_cast<unsigned>(c - '0');
        }
        if (numero == 0 || numero > 65535) return std::nullopt;
    }
    BasePortal b;
    // Port 443 is left out, matching how a page reports location.origin.
    b.origen = "https://" + host + (numero == 443 ? "" : ":" + std::to_string(numero));
    b.base = b.origen + std::string(camino);
    return b;
}

std::optional<std::string> direccion_en_portal(const BasePortal& b, std::string_view ruta, bool admite_absoluta) {
    // Any route starting with "http" takes this branch, so with admite_absoluta false it is
    // refused instead of being appended.
    if (ruta.starts_with("http")) {
        if (!admite_absoluta) return std::nullopt;
        auto otra = leer_base_portal(ruta);
        if (!otra || otra->origen != b.origen) return std::nullopt;
        // Returned as given, without normalising, once its origin matches.
        return std::string(ruta);
    }
    // After the origin's own "/", nothing in the route can change the host the address goes to.
    return b.base + (ruta.starts_with("/") ? "" : "/") + std::string(ruta);
}

std::string origen_y_ruta(std::string_view d) {
    auto esquema = d.find("://");
    std::size_t desde = esquema == std::string_view::npos ? 0 : esquema + 3;
    // Anything before an "@" in the authority is a login; it never shows.
    auto fin_aut = d.find_first_of("/?#", desde);
    auto aut = d.substr(desde, fin_aut == std::string_view::npos ? std::string_view::npos : fin_aut - desde);
    std::string o(d.substr(0, desde));
    auto arroba = aut.rfind('@');
    o += arroba == std::string_view::npos ? aut : aut.substr(arroba + 1);
    if (fin_aut != std::string_view::npos) {
        auto resto = d.substr(fin_aut);
        o += resto.substr(0, resto.find_first_of("?#"));
    }
    return o;
}

// Each form of the secret is replaced in turn: plain, URL-encoded in both styles, JSON-escaped
// without its quotes, and HTML-escaped. An empty secret leaves the text as it is.
std::string ocultar_secreto(const std::string& texto, const std::string& secreto) {
    if (secreto.empty()) return texto;
    std::string s = texto;
    std::string json = literal(secreto);
    for (const std::string& forma : {secreto, codificar_url(secreto, false), codificar_url(secreto, true),
                                     json.substr(1, json.size() - 2), escapar_html(secreto)})
        reemplazar_todo(s, forma, kMascara);
    return s;
}

// Walks arrays and objects recursively; numbers, booleans and null come back unchanged.
Json ocultar_secreto(const Json& v, const std::string& secreto) {
    if (secreto.empty()) return v;
    if (v.is_string()) return ocultar_secreto(v.get<std::string>(), secreto);
    if (v.is_array()) {
        Json o = Json::array();
        for (const auto& e : v) o.push_back(ocultar_secreto(e, secreto));
        return o;
    }
    if (v.is_object()) {
        Json o = Json::object();
        for (auto it = v.begin(); it != v.end(); ++it)
            o[ocultar_secreto(it.key(), secreto)] = ocultar_secreto(*it, secreto);
        return o;
    }
    return v;
}

std::string cerrar_sesion_portal(ConexionDevtools& c, const std::string& sesion, const BasePortal& base,
                                 const Json& receta, const std::string& exito_js, const ConfigNavegador& cfg) {
    return salir_del_portal(c, sesion, base, receta, exito_js, cfg).via;
}

// Mutexes are handed out by name and never removed. Each sits behind a unique_ptr, so the returned
// reference stays valid as the map grows.
std::mutex& CerrojosRecetas::de(const std::string& perfil) {
    std::lock_guard g(m_);
    auto& m = cerrojos_[perfil];
    if (!m) m = std::make_unique<std::mutex>();
    return *m;
}

Resultado<Json> consultar_receta(CerrojosRecetas& cerrojos, const Json& receta, const Json& credencial,
                                 const ConfigNavegador& cfg) {
    const std::string nombre = nombre_perfil(texto_de(receta, "receta_id"));
    // Held for the whole consultation, the browser close included.
    std::lock_guard cerrojo(cerrojos.de(nombre));

    auto base = leer_base_portal(texto_de(receta, "base_url").value_or(""));
    if (!base) return falla(std::string(kSinBase));
    const std::string login_ruta = texto_de(receta, "login_ruta").value_or("/");
    const std::string campo_u = texto_de(receta, "campo_usuario").value_or("usuario");
    const std::string campo_c = texto_de(receta, "campo_clave").value_or("clave");
    const std::string exito_js = texto_de(receta, "exito_js").value_or(std::string(kExitoDefecto));
    const std::string extraer_js = texto_de(receta, "extraer_js").value_or(std::string(kExtraerDefecto));
    auto usuario = texto_de(credencial, "usuario");
    auto clave = texto_de(credencial, "clave");
    // The credential is checked before any browser starts; an empty user or password counts as
    // missing.
    if (!usuario || !clave || usuario->empty() || clave->empty()) return falla(std::string(kSinCredencial));
    // The login route must be relative to the base; an absolute address is refused here.
    auto login = direccion_en_portal(*base, login_ruta, false);
    if (!login) return falla(std::string(kRutaFuera));

    auto perfil = preparar_perfil(nombre);
    if (!perfil) return perfil.falla();
    auto navegador = buscar_navegador(cfg.candidatos);
    if (!navegador) return navegador.falla();
    auto lanzado = lanzar_navegador(*navegador, *perfil, cfg);
    if (!lanzado) return lanzado.falla();

    std::optional<ConexionDevtools> conexion;
    // Until the form script ran, no page of this run can hold the password.
    bool tecleado = false;
    // correr leaves the connection in `conexion`, so cerrar_navegador can close it whichever step
    // failed.
    auto correr = [&]() -> Resultado<Json> {
        auto c = conectar_devtools(lanzado->puerto, lanzado->ruta, cfg.lectura);
        if (!c) return c.falla();
        conexion = std::move(*c);
        ConexionDevtools& cx = *conexion;
        auto sesion = abrir_sesion_pagina(cx);
        if (!sesion) return sesion.falla();
        if (auto r = cdp_enviar(cx, "Page.navigate", Json{{"url", *login}}, *sesion); !r) return r.falla();
        if (auto r = esperar_carga(cx, *sesion, *base, cfg); !r) return r.falla();

        // Extraction runs before log-out, and log-out happens even when extraction failed, so the
        // portal session is not left open. Only after that is the failure returned.
        auto responder = [&](bool reutilizada) -> Resultado<Json> {
            auto datos = evaluar_js_estricto(cx, extraer_js, *sesion);
            // Single-session portals lock the person out if a run leaves without logging out.
            Salida_ salida = salir_del_portal(cx, *sesion, *base, receta, exito_js, cfg);
            if (!datos) return falla("el script de extracción de la receta falló");
            Json r = Json::object();
            r["cierre_confirmado"] = salida.confirmada;
            // The extracted data is masked for the password before it leaves.
            r["datos"] = ocultar_secreto(*datos, *clave);
            r["ok"] = true;
            if (reutilizada) r["sesion"] = "reutilizada";
            r["sesion_cerrada"] = salida.via;
            return r;
        };

        // A profile kept from an earlier run may already be logged in. In that case the form is
        // skipped and the reply is marked "reutilizada".
        auto reuso = dentro_del_portal(cx, *sesion, *base, *login, exito_js);
        if (!reuso) return reuso.falla();
        if (*reuso) return responder(true);

        // Set before the script runs, so any failure from here on is masked for the password.
        tecleado = true;
        auto form =
            evaluar_js_estricto(cx, guion_formulario(campo_u, campo_c, *usuario, *clave, base->origen), *sesion);
        // Only a script exception becomes kFormFallo; other call failures pass on their own text.
        if (!form) return falla(form.error().starts_with("el script lanzó") ? std::string(kFormFallo) : form.error());
        // A non-string result matches no refusal code and goes on to polling, as 'clicked' and
        // 'sent' do.
        const std::string valor = form->is_string() ? form->get<std::string>() : "";
        if (valor == "sin-form") return falla(std::string(kSinForm));
        if (valor == "form-inseguro") return falla(std::string(kFormInseguro));
        if (valor == "otro-origen") {
            // The current address is read only to quote its origin and path.
            auto e = estado_pagina(cx, *sesion, "");
            return falla("el portal llevó a otro origen (" + origen_y_ruta(e.direccion) +
                         "); no se escribió la credencial");
        }

        // Polls every cfg.sondeo until plazo_entrada runs out. A success check that throws
        // triggers a log-out before the failure is returned.
        auto limite = Reloj::now() + cfg.plazo_entrada;
        while (Reloj::now() < limite) {
            std::this_thread::sleep_for(cfg.sondeo);
            auto dentro = dentro_del_portal(cx, *sesion, *base, *login, exito_js);
            if (!dentro) {
                (void)salir_del_portal(cx, *sesion, *base, receta, exito_js, cfg);
                return dentro.falla();
            }
            if (*dentro) return responder(false);
        }
        // Where the page stands is read before logging out, which may move it.
        auto e = estado_pagina(cx, *sesion, "");
        auto texto = [&](const char* guion) {
            auto v = evaluar_js(cx, guion, *sesion);
            return v && v->is_string() ? v->get<std::string>() : std::string();
        };
        std::string titulo = texto("document.title");
        std::string dice =
            texto("(document.body&&document.body.innerText||'').replace(/\\s+/g,' ').trim().slice(0,240)");
        (void)salir_del_portal(cx, *sesion, *base, receta, exito_js, cfg);
        // Example: a plazo_entrada of 25000 ms is quoted as 25 s.
        auto segundos = std::chrono::duration_cast<std::chrono::seconds>(cfg.plazo_entrada).count();
        // The title and page text may echo what was typed, so both are masked.
        return falla("el portal no confirmó la entrada en " + std::to_string(segundos) +
                     " s. Página: " + ocultar_secreto(titulo, *clave) + " (" + origen_y_ruta(e.direccion) +
                     "). Dice: «" + ocultar_secreto(dice, *clave) + "»");
    };
    auto r = correr();
    // Runs after correr on success and failure alike.
    cerrar_navegador(conexion, *lanzado, *perfil);
    // Before typing, no page held the password, so errors from that stage pass unmasked.
    if (!r) return falla(tecleado ? ocultar_secreto(r.error(), *clave) : r.error());
    return r;
}

// For each recipe with a profile folder, the browser is launched on that folder to log out, and
// then the folder is deleted. Afterwards, folders under nav-udd that no recipe names are deleted
// as orphans. Returns one line per portal; failures are recorded in the lines, never returned as
// errors.
Json cerrar_sesiones_recetas(CerrojosRecetas& cerrojos, const Json& recetas, const ConfigNavegador& cfg) {
    std::vector<std::string> conocidos;
    Json lineas = Json::array();
    const fs::path raiz = dir_runtime() / "nav-udd";
    // Our own profiles folder, reached through no link: a link planted at nav-udd holds no profile.
    auto carpeta = abrir_carpeta_runtime(raiz.filename().string(), false);
    // What stands at a name in it, itself (0 when nothing does).
    auto tipo_en = [&](const std::string& n) -> mode_t {
        // fstatat works relative to the opened folder and does not follow links. With no folder
        // open, every name reads as 0.
        struct stat st {};
        if (!carpeta || ::fstatat(carpeta->get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        return st.st_mode & S_IFMT;
    };
    // True only for a link whose target resolves to a directory; a link to anything else is left
    // as it is.
    auto enlace_a_carpeta = [&](const std::string& n) {
        struct stat st {};
        return tipo_en(n) == S_IFLNK && ::fstatat(carpeta->get(), n.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
    };
    // A non-array input is treated as an empty list.
    auto lista = recetas.is_array() ? recetas : Json::array();
    for (const auto& e : lista) {
        auto id = texto_de(e, "receta_id");
        if (!id) continue;
        std::string nombre = filtrar_nombre(*id);
        // Names that filter to empty are skipped, not mapped to "comun".
        if (nombre.empty()) continue;
        std::string portal = texto_de(e, "portal").value_or("portal");
        // Recorded so the orphan pass below leaves this profile alone.
        conocidos.push_back(nombre);
        Json linea = Json::object();
        linea["portal"] = portal;

        // A consultation of the same profile finishes before its folder goes.
        std::lock_guard cerrojo(cerrojos.de(nombre));
        fs::path perfil = raiz / nombre;
        if (tipo_en(nombre) != S_IFDIR) {
            linea["via"] = "sin-perfil";
            // A link in a profile's place is no profile of ours: nothing is started through it, and it
            // goes as a link, as an orphan's would.
            if (enlace_a_carpeta(nombre)) {
                (void)borrar_arbol_en(carpeta->get(), nombre);
                // True when nothing is left at the name.
                linea["perfil_borrado"] = tipo_en(nombre) == 0;
                json_ordenar_miembros(linea);
            }
            lineas.push_back(std::move(linea));
            continue;
        }
        // Launches the browser on the existing profile, opens the "dentro" route (default "/"),
        // waits for the load and logs out.
        auto correr = [&]() -> Resultado<std::pair<std::string, bool>> {
            auto base = leer_base_portal(texto_de(e, "base_url").value_or(""));
            if (!base) return falla("receta sin base_url https");
            auto dentro = direccion_en_portal(*base, texto_de(e, "dentro").value_or("/"), false);
            if (!dentro) return falla(std::string(kRutaFuera));
            const std::string exito_js = texto_de(e, "exito_js").value_or(std::string(kExitoDefecto));
            auto navegador = buscar_navegador(cfg.candidatos);
            if (!navegador) return navegador.falla();
            auto lanzado = lanzar_navegador(*navegador, perfil, cfg);
            if (!lanzado) return lanzado.falla();
            std::optional<ConexionDevtools> conexion;
            auto usar = [&]() -> Resultado<std::pair<std::string, bool>> {
                auto c = conectar_devtools(lanzado->puerto, lanzado->ruta, cfg.lectura);
                if (!c) return c.falla();
                conexion = std::move(*c);
                auto sesion = abrir_sesion_pagina(*conexion);
                if (!sesion) return sesion.falla();
                if (auto r = cdp_enviar(*conexion, "Page.navigate", Json{{"url", *dentro}}, *sesion); !r)
                    return r.falla();
                if (auto r = esperar_carga(*conexion, *sesion, *base, cfg); !r) return r.falla();
                Salida_ s = salir_del_portal(*conexion, *sesion, *base, e, exito_js, cfg);
                return std::pair{s.via, s.confirmada};
            };
            auto r = usar();
            cerrar_navegador(conexion, *lanzado, perfil);
            return r;
        };
        auto r = correr();
        (void)borrar_arbol_en(carpeta->get(), nombre);
        if (r) {
            linea["via"] = r->first;
            linea["cierre_confirmado"] = r->second;
        } else {
            linea["via"] = "error";
            linea["error"] = r.error();
            linea["cierre_confirmado"] = false;
        }
        // Reported from a fresh check, so a deletion that left anything behind shows false.
        linea["perfil_borrado"] = tipo_en(nombre) == 0;
        json_ordenar_miembros(linea);
        lineas.push_back(std::move(linea));
    }

    std::vector<std::string> huerfanos;
    if (carpeta)
        for (const auto& n : nombres_en_carpeta(carpeta->get())) {
            // Names are compared and reported as UTF-8 with replacement characters; locking and
            // deletion use the raw name.
            std::string nombre = utf8_con_reemplazo(n);
            if (std::find(conocidos.begin(), conocidos.end(), nombre) != conocidos.end()) continue;
            // Only directories and links to directories count as orphan profiles; other files
            // stay.
            if (tipo_en(n) != S_IFDIR && !enlace_a_carpeta(n)) continue;
            huerfanos.push_back(n);
        }
    for (const auto& h : huerfanos) {
        // A profile in use by a running consultation is not removed under it.
        std::unique_lock cerrojo(cerrojos.de(h), std::try_to_lock);
        if (!cerrojo.owns_lock()) continue;
        // A link is removed as a link: nothing outside nav-udd is ever reached through one.
        (void)borrar_arbol_en(carpeta->get(), h);
        lineas.push_back(Json{{"portal", utf8_con_reemplazo(h)}, {"via", "perfil-huerfano-borrado"}});
    }
    // The overall result is ok even when individual portals failed; their lines carry the detail.
    return Json{{"ok", true}, {"portales", std::move(lineas)}};
}

}  // namespace zova
