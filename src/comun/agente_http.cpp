/*
 * Runs one GET at a time over a single reused libcurl easy handle held by AgenteHttp. get() builds
 * the header and resolve lists and points curl's header, body and socket callbacks at an
 * Intercambio on its stack. It then performs the transfer and sorts curl's outcome into a reply, a
 * reply with a read error, or a failure. The callbacks share that Intercambio: one fills the
 * headers, one asks the caller once whether to read and enforces the cap, and one asks whether
 * each address may be dialed. url_coincide and url_resuelta use curl's own URL parser, so the host
 * and port that are checked are the ones curl will read.
 */
#include "comun/agente_http.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include "comun/texto_unicode.hpp"

namespace zova {

namespace {

constexpr long kConectarSegundos = 8;
constexpr long kLecturaSegundos = 15;

struct LiberarCurl {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct LiberarLista {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct LiberarUrl {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Lista = std::unique_ptr<curl_slist, LiberarLista>;

// curl_slist_append returns the head of the list, which stays the same node once the list is not
// empty. The old pointer is released before reset so the list is not freed under itself. On
// failure the list is untouched and still owned.
bool agregar(Lista& l, const std::string& s) {
    curl_slist* n = curl_slist_append(l.get(), s.c_str());
    if (!n) return false;
    (void)l.release();
    l.reset(n);
    return true;
}

// State of one exchange, reached from curl's callbacks.
struct Intercambio {
    const PeticionHttp* p = nullptr;
    RespuestaHttp r;
    // Set by the blank line that ends a header block and cleared by each new status line, so it is
    // true only once the final reply's headers are complete.
    bool cabeceras_completas = false;
    bool sin_cuerpo = false;  // the caller declined the body
    bool cortado = false;     // we ended the read at the cap
    bool conexion_negada = false;
    // Makes leer_cuerpo be asked at most once, on the first body bytes; a reply with an empty body
    // never consults it.
    bool decidido = false;
    std::size_t recibidos = 0;
    CURL* curl = nullptr;
};

// curl calls this once per header line, status lines included, with the CR LF still attached;
// returning n accepts the line.
size_t al_recibir_cabecera(char* datos, size_t, size_t n, void* u) {
    auto* x = static_cast<Intercambio*>(u);
    std::string_view linea(datos, n);
    while (!linea.empty() && (linea.back() == '\n' || linea.back() == '\r')) linea.remove_suffix(1);
    if (linea.rfind("HTTP/", 0) == 0) {
        // A new status line: headers of an earlier interim reply are forgotten.
        x->r.cabeceras.clear();
        x->cabeceras_completas = false;
        return n;
    }
    if (linea.empty()) {
        x->cabeceras_completas = true;
        return n;
    }
    auto dp = linea.find(':');
    if (dp == std::string_view::npos) return n;
    std::string_view nombre = linea.substr(0, dp), valor = linea.substr(dp + 1);
    while (!valor.empty() && (valor.front() == ' ' || valor.front() == '\t')) valor.remove_prefix(1);
    while (!valor.empty() && (valor.back() == ' ' || valor.back() == '\t')) valor.remove_suffix(1);
    x->r.cabeceras.emplace_back(std::string(nombre), std::string(valor));
    return n;
}

// Returning anything other than n makes curl abort with CURLE_WRITE_ERROR; the flags set before
// such a return tell get() that the abort was chosen here.
size_t al_recibir_cuerpo(char* datos, size_t, size_t n, void* u) {
    auto* x = static_cast<Intercambio*>(u);
    // Before the first body byte the caller may decline the body (a file, a redirect).
    if (!x->decidido) {
        x->decidido = true;
        long estado = 0;
        curl_easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &estado);
        if (x->p->leer_cuerpo && !x->p->leer_cuerpo(estado, x->r.cabeceras)) x->sin_cuerpo = true;
    }
    if (x->sin_cuerpo) return 0;
    // Room left under the cap, never negative. With max_cuerpo 100 and 90 bytes received, a
    // 30-byte piece gives cabe 10: 10 bytes are kept, recibidos becomes 100, and the excess marks
    // the reply truncated and stops the read.
    size_t cabe = x->p->max_cuerpo - std::min(x->p->max_cuerpo, x->recibidos);
    size_t tomar = std::min(n, cabe);
    if (x->p->al_trozo) {
        // A false from al_trozo stops the read with neither flag set, so get() reports it as
        // error_lectura once headers had arrived.
        if (tomar > 0 && !x->p->al_trozo(std::string_view(datos, tomar))) return 0;
    } else {
        x->r.cuerpo.append(datos, tomar);
    }
    x->recibidos += tomar;
    if (n > cabe) {
        x->r.truncado = true;
        x->cortado = true;
        return 0;
    }
    return n;
}

// Returning CURL_SOCKET_BAD fails that connection; conexion_negada lets get() name the refusal
// instead of curl's generic text. SOCK_CLOEXEC keeps the socket from being inherited across exec.
curl_socket_t al_abrir_socket(void* u, curlsocktype, struct curl_sockaddr* a) {
    auto* x = static_cast<Intercambio*>(u);
    if (x->p->permitir_conexion && !x->p->permitir_conexion(&a->addr)) {
        x->conexion_negada = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// Whether curl reads the URL with exactly the host and port that were checked.
bool url_coincide(const std::string& url, const PeticionHttp::Fijacion& f) {
    std::unique_ptr<CURLU, LiberarUrl> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* host = nullptr;
    char* puerto = nullptr;
    bool ok = curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
              curl_url_get(u.get(), CURLUPART_PORT, &puerto, CURLU_DEFAULT_PORT) == CURLUE_OK;
    std::string h = ok ? minusculas_ascii(host) : "";
    std::string p = ok ? puerto : "";
    curl_free(host);
    curl_free(puerto);
    if (!ok) return false;
    // curl returns an IPv6 host in brackets; they are stripped so it compares with the bare
    // address in the Fijacion.
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return h == minusculas_ascii(f.host) && p == std::to_string(f.puerto);
}

}  // namespace

struct AgenteHttp::Impl {
    std::unique_ptr<CURL, LiberarCurl> curl;
};

AgenteHttp::AgenteHttp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AgenteHttp::AgenteHttp(AgenteHttp&&) noexcept = default;
AgenteHttp& AgenteHttp::operator=(AgenteHttp&&) noexcept = default;
AgenteHttp::~AgenteHttp() = default;

Resultado<AgenteHttp> agente_http() {
    // curl_global_init runs once per process and its result is kept, so after a failed start every
    // later call fails with the same text.
    static std::once_flag una_vez;
    static CURLcode inicio = CURLE_OK;
    std::call_once(una_vez, [] { inicio = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (inicio != CURLE_OK)
        return falla(std::string("no se pudo preparar el cliente HTTP: ") + curl_easy_strerror(inicio));
    auto impl = std::make_unique<AgenteHttp::Impl>();
    impl->curl.reset(curl_easy_init());
    if (!impl->curl) return falla("no se pudo preparar el cliente HTTP");
    return AgenteHttp(std::move(impl));
}

std::optional<std::string> url_resuelta(const std::string& base, const std::string& destino) {
    std::unique_ptr<CURLU, LiberarUrl> u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(u.get(), CURLUPART_URL, destino.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* url = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &url, 0) != CURLUE_OK) return std::nullopt;
    std::string r = url;
    curl_free(url);
    return r;
}

std::optional<std::string> RespuestaHttp::cabecera(std::string_view nombre) const {
    std::string buscado = minusculas_ascii(nombre);
    for (const auto& [k, v] : cabeceras)
        if (minusculas_ascii(k) == buscado) return v;
    return std::nullopt;
}

Resultado<RespuestaHttp> AgenteHttp::get(const PeticionHttp& p) {
    CURL* c = impl_->curl.get();
    // Returns every option to its default, including callbacks and data pointers that referred to
    // an earlier Intercambio that no longer exists.
    curl_easy_reset(c);
    // Checked before any network work, so a URL that curl would read with another host or port
    // never reaches the resolve entry.
    if (p.fijar && !url_coincide(p.url, *p.fijar))
        return falla("la dirección no se puede leer tal como fue comprobada");

    Intercambio x;
    x.p = &p;
    x.curl = c;
    char error[CURL_ERROR_SIZE] = {0};
    Lista cabeceras, resolver;
    for (const auto& [k, v] : p.cabeceras)
        if (!agregar(cabeceras, k + ": " + v)) return falla("sin memoria para la petición");
    // curl adds "Accept: */*" unless told otherwise; the caller's headers are the only ones.
    bool con_accept = std::any_of(p.cabeceras.begin(), p.cabeceras.end(),
                                  [](const auto& h) { return minusculas_ascii(h.first) == "accept"; });
    // A header given an empty value tells curl to drop its own header of that name.
    if (!con_accept && !agregar(cabeceras, "Accept:")) return falla("sin memoria para la petición");
    // An address written in the URL is never resolved; only names get an entry.
    unsigned char literal[16];
    const bool es_literal = p.fijar && (::inet_pton(AF_INET, p.fijar->host.c_str(), literal) == 1 ||
                                        ::inet_pton(AF_INET6, p.fijar->host.c_str(), literal) == 1);
    if (p.fijar && !es_literal) {
        std::string entrada = p.fijar->host + ":" + std::to_string(p.fijar->puerto) + ":";
        for (size_t i = 0; i < p.fijar->direcciones.size(); ++i) {
            const auto& d = p.fijar->direcciones[i];
            if (i) entrada += ",";
            entrada += d.find(':') != std::string::npos ? "[" + d + "]" : d;
        }
        if (!agregar(resolver, entrada)) return falla("sin memoria para la petición");
    }

    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_URL, p.url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConectarSegundos);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLecturaSegundos);
    if (p.plazo_total.count() > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(p.plazo_total.count()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabeceras.get());
    if (resolver) curl_easy_setopt(c, CURLOPT_RESOLVE, resolver.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, al_recibir_cabecera);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, al_recibir_cuerpo);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, al_abrir_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &x);
    CURLcode rc = curl_easy_perform(c);
    long estado = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &estado);
    x.r.estado = estado;
    // The buffer is a local array, so curl must stop pointing at it before this function returns.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

    std::string texto = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OK) return std::move(x.r);
    // A write error that the body callback chose, because the cap was reached or the body was
    // declined, is a normal ending.
    if (rc == CURLE_WRITE_ERROR && (x.cortado || x.sin_cuerpo)) return std::move(x.r);
    // Without a status or complete final headers, no reply arrived and the exchange fails. Past
    // that point the partial reply is returned with the error text in error_lectura.
    if (estado == 0 || !x.cabeceras_completas) {
        if (x.conexion_negada) return falla("conexión rechazada: la dirección no es la comprobada");
        return falla(texto);
    }
    x.r.error_lectura = texto;
    return std::move(x.r);
}

}  // namespace zova
