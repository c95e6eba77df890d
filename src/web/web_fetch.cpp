/*
 * Fetches one http or https page and returns it as text, following each redirect by hand so every
 * hop is validated, resolved and screened before any request leaves. On each hop the host's
 * addresses are resolved, the host is refused if any address is internal, and the connection is
 * pinned to exactly those addresses, with each socket address checked again when it is opened. The
 * HTTP agent reads a body only for 2xx text replies. The final body is decoded as UTF-8, converted
 * from HTML when its type mentions html, and reported with its code-point count. One 60-second
 * deadline covers all hops together.
 */
#include <chrono>
#include <netdb.h>

#include "comun/agente_http.hpp"
#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/texto_unicode.hpp"
#include "web/web.hpp"

namespace zova {

namespace {

// 2u << 20 is 2097152 bytes (2 MiB), the ceiling for any body whatever max_bytes asks for.
constexpr std::uint64_t kTopeBytes = 2u << 20;
constexpr std::chrono::seconds kPlazoTotal{60};
constexpr const char* kAgenteUsuario = "ZOVA-Desktop/1.0 (+https://zova.app)";
constexpr const char* kAceptar = "text/html,application/xhtml+xml,text/plain,application/json;q=0.9,*/*;q=0.1";
constexpr const char* kIdiomas = "es,en;q=0.8";

// Addresses the test network lists as public override the verdict; with no red, every address is
// judged by es_interna alone.
bool interna(const DireccionIp& ip, const RedDePruebas* red) {
    if (red && red->publicas.count(ip)) return false;
    return es_interna(ip);
}

// Every address of the host, in the resolver's order without repeats; or the refusal text.
Resultado<std::vector<DireccionIp>> resolver(const UrlValidada& u, const RedDePruebas* red) {
    std::vector<DireccionIp> out;
    // Keeps the resolver's order and drops repeats by a linear scan, so an address returned twice
    // is checked and pinned once.
    auto agregar = [&](const DireccionIp& d) {
        for (const auto& x : out)
            if (x == d) return;
        out.push_back(d);
    };
    // A test resolver that answers nullopt falls through to the system resolver; an empty answer
    // fails like a name with no addresses.
    if (red && red->resolver) {
        if (auto r = red->resolver(u.host)) {
            for (const auto& d : *r) agregar(d);
            if (out.empty()) return falla("«" + u.host + "» no resuelve a ninguna dirección");
            return out;
        }
    }
    addrinfo pistas{};
    // AF_UNSPEC asks for both IPv4 and IPv6, and SOCK_STREAM keeps one entry per address instead
    // of one per socket type.
    pistas.ai_family = AF_UNSPEC;
    pistas.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    std::string puerto = std::to_string(u.puerto);
    if (::getaddrinfo(u.host.c_str(), puerto.c_str(), &pistas, &lista) != 0)
        return falla("no se pudo resolver «" + u.host + "»");
    // Entries that de_sockaddr cannot read are skipped; if every entry is skipped, the empty check
    // below refuses the host.
    for (addrinfo* a = lista; a; a = a->ai_next)
        if (auto d = DireccionIp::de_sockaddr(a->ai_addr)) agregar(*d);
    ::freeaddrinfo(lista);
    if (out.empty()) return falla("«" + u.host + "» no resuelve a ninguna dirección");
    return out;
}

size_t caracteres(std::string_view s) {
    size_t n = 0;
    // Counts UTF-8 code points by counting each byte that is not a continuation byte (10xxxxxx);
    // "añ" is 61 C3 B1, and only B1 is a continuation byte, so the count is 2.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

Resultado<Json> web_fetch(const std::string& url_pedida, std::optional<std::uint64_t> max_bytes,
                          const RedDePruebas* red) {
    // The cap is the smaller of max_bytes and kTopeBytes: 5000 gives 5000, 10 MiB gives 2 MiB, 0
    // gives 0, and no value gives 2 MiB.
    const std::uint64_t tope = max_bytes && *max_bytes < kTopeBytes ? *max_bytes : kTopeBytes;
    auto agente = agente_http();
    if (!agente) return agente.falla();
    // A single deadline for the whole chain of redirects, not one per request.
    const auto limite = std::chrono::steady_clock::now() + kPlazoTotal;

    std::string url(recortar_blancos(url_pedida));
    int contador = 0;
    RespuestaHttp r;
    while (true) {
        auto u = validar_url(url);
        if (!u) return u.falla();
        auto direcciones = resolver(*u, red);
        if (!direcciones) return direcciones.falla();
        // One internal address is enough to refuse the host, even when its other addresses are
        // public.
        for (const auto& d : *direcciones)
            if (interna(d, red))
                return falla("«" + u->host + "» apunta a una dirección interna de tu red (" + d.texto() +
                             "). Esta capacidad solo consulta sitios públicos de internet.");

        auto resta = std::chrono::duration_cast<std::chrono::milliseconds>(limite - std::chrono::steady_clock::now());
        // Once the deadline has passed, the next hop is refused before it connects.
        if (resta.count() <= 0) return falla("no se pudo consultar: se agotó el tiempo de la consulta");

        PeticionHttp p;
        p.url = url;
        p.cabeceras = {{"User-Agent", kAgenteUsuario}, {"Accept", kAceptar}, {"Accept-Language", kIdiomas}};
        p.max_cuerpo = static_cast<size_t>(tope);
        p.plazo_total = resta;
        // Pins the host and port to the address texts just checked, so the request goes only to
        // those addresses.
        PeticionHttp::Fijacion f{u->host, u->puerto, {}};
        for (const auto& d : *direcciones) f.direcciones.push_back(d.texto());
        p.fijar = f;
        // Connect only to the addresses just checked, and check each again as it is opened.
        const std::vector<DireccionIp> comprobadas = *direcciones;
        // A socket address passes only if it reads as an IP, is not internal, and equals one of
        // the checked addresses.
        p.permitir_conexion = [&comprobadas, red](const sockaddr* sa) {
            auto d = DireccionIp::de_sockaddr(sa);
            if (!d || interna(*d, red)) return false;
            for (const auto& c : comprobadas)
                if (c == *d) return true;
            return false;
        };
        // Redirects, errors and non-text replies are decided on their headers; their bodies stay unread.
        p.leer_cuerpo = [](long estado, const CabecerasHttp& cab) {
            if (estado < 200 || estado >= 300) return false;
            // A reply without Content-Type counts as HTML, the same default used after the loop;
            // the first header named content-type in any letter case decides.
            std::string tipo = "text/html";
            for (const auto& [k, v] : cab) {
                const std::string kl = minusculas_ascii(k);
                if (kl == "content-type") {
                    tipo = v;
                    break;
                }
            }
            return es_texto(tipo);
        };

        auto resp = agente->get(p);
        if (!resp) return falla("no se pudo consultar: " + resp.error());
        // Any 3xx goes to resolver_enlace, which raises contador and returns the next URL or its
        // own refusal; the loop then validates, resolves and screens the new URL from the start.
        if (resp->estado >= 300 && resp->estado <= 399) {
            auto siguiente = resolver_enlace(url, resp->cabecera("Location"), contador);
            if (!siguiente) return siguiente.falla();
            url = *siguiente;
            continue;
        }
        // Replies below 200 and from 200 to 299 leave the loop as the final reply.
        if (resp->estado >= 400) return falla("el sitio respondió " + std::to_string(resp->estado));
        r = std::move(*resp);
        break;
    }

    // Repeats leer_cuerpo's type test on the final headers, so a 2xx reply that is not text, whose
    // body was never read, fails here; the message drops any parameters after ';'.
    const std::string tipo = r.cabecera("Content-Type").value_or("text/html");
    if (!es_texto(tipo))
        return falla("esa dirección devuelve «" + tipo.substr(0, tipo.find(';')) +
                     "», que no es texto. Esta capacidad lee páginas, no descarga archivos.");
    if (r.error_lectura) return falla("se cortó la lectura: " + *r.error_lectura);

    const std::string decodificado = utf8_con_reemplazo(r.cuerpo);
    const std::string bajo = minusculas_ascii(tipo);
    Json titulo = nullptr;
    std::string texto;
    // "html" anywhere in the lowercased type, as in application/xhtml+xml, selects HTML conversion
    // and title extraction; titulo stays null otherwise or when no title is found.
    if (bajo.find("html") != std::string::npos) {
        texto = html_a_texto(decodificado);
        if (auto t = titulo_html(decodificado)) titulo = *t;
    } else {
        texto = decodificado;
    }
    Json out = Json::object();
    out["ok"] = true;
    out["url"] = url;
    // True as soon as at least one redirect was followed.
    out["redirigido"] = contador > 0;
    out["titulo"] = titulo;
    out["tipo"] = tipo;
    // The count is taken before texto is moved into the result.
    const size_t n = caracteres(texto);
    out["texto"] = std::move(texto);
    out["caracteres"] = n;
    out["truncado"] = r.truncado;
    return out;
}

}  // namespace zova
