/*
 * Launches a headless browser on a profile folder, reads the debugging port it publishes there,
 * and speaks the DevTools protocol to it over a hand-built WebSocket on the loopback address.
 * lanzar_navegador polls for the port file, and conectar_devtools performs the upgrade handshake.
 * The resulting ConexionDevtools carries the socket, the bytes not yet parsed and the last request
 * id. cdp_llamar sends one JSON request and pulls frames out of that buffer until the reply with
 * the same id arrives, reading from the socket only when no whole frame is buffered. evaluar_js,
 * evaluar_js_estricto and abrir_sesion_pagina are built on it, and cerrar_navegador undoes a
 * launch.
 */
#include <cerrno>
#include <charconv>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/cripto.hpp"
#include "comun/json.hpp"
#include "navegador/navegador.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

// The file the browser writes into the profile with its chosen port and endpoint path. It is
// deleted before each launch and after each close, so a stale one is never read.
constexpr std::string_view kArchivoPuerto = "DevToolsActivePort";
// Cap on the handshake reply headers; a peer that sends more without reaching the blank line fails
// the connection attempt.
constexpr std::size_t kTopeCabezaHandshake = 8192;
// Size of one socket read; ws_leer appends whatever arrives, up to this, to the connection's
// buffer.
constexpr std::size_t kTamLectura = 65536;
// How many unrelated text messages cdp_llamar accepts while waiting for one reply: the 300th fails
// the call.
constexpr int kEventosTolerados = 299;

// Strips spaces, tabs, CR and LF from both ends, so a port file written with CRLF lines still
// parses.
std::string_view recortar(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Sends all of `datos` on the socket; never raises SIGPIPE when the browser has gone.
Hecho enviar_todo(int fd, std::string_view datos) {
    // send may take only part of the data; the loop advances past what was sent and retries after
    // an interrupted call.
    while (!datos.empty()) {
        ssize_t n = ::send(fd, datos.data(), datos.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return falla_os(errno);
        }
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return hecho();
}

// Null when `j` is not an object or lacks `clave`, so chained lookups into a reply can stop at the
// first missing level.
const Json* miembro(const Json& j, std::string_view clave) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(clave);
    return it == j.end() ? nullptr : &*it;
}

}  // namespace

// Order matters: buscar_navegador takes the first path that exists.
std::vector<fs::path> ConfigNavegador::candidatos_linux() {
    return {"/usr/bin/google-chrome", "/usr/bin/google-chrome-stable", "/usr/bin/microsoft-edge",
            "/usr/bin/microsoft-edge-stable", "/usr/bin/chromium"};
}

Resultado<fs::path> buscar_navegador(const std::vector<fs::path>& candidatos) {
    for (const auto& c : candidatos) {
        std::error_code ec;
        // A filesystem error on a candidate counts as absent, and the search moves on.
        if (fs::exists(c, ec)) return c;
    }
    return falla(std::string(kSinNavegador));
}

std::vector<std::string> argumentos_lanzamiento(const fs::path& perfil, const ConfigNavegador& cfg) {
    std::vector<std::string> a{"--headless=new"};
    // Chromium refuses to start as root with its sandbox on; any other user keeps the sandbox.
    if (::geteuid() == 0) a.emplace_back("--no-sandbox");
    // Port 0 lets the browser pick a free port, which it then reports in DevToolsActivePort for
    // lanzar_navegador to read.
    a.insert(a.end(), {"--disable-gpu", "--disable-dev-shm-usage", "--remote-debugging-port=0",
                       "--user-data-dir=" + perfil.string(), "--user-agent=" + std::string(kAgenteUsuario)});
    // Extra arguments go before the start page, which stays last.
    a.insert(a.end(), cfg.argumentos_extra.begin(), cfg.argumentos_extra.end());
    a.emplace_back("about:blank");
    return a;
}

// Example: "9222\n/devtools/browser/x\n" gives (9222, "/devtools/browser/x"). Without a first
// newline the file is still being written, nothing is returned, and the caller polls again.
std::optional<std::pair<std::uint16_t, std::string>> leer_puerto_activo(std::string_view texto) {
    auto fin1 = texto.find('\n');
    if (fin1 == std::string_view::npos) return std::nullopt;
    std::string_view l1 = recortar(texto.substr(0, fin1));
    std::string_view resto = texto.substr(fin1 + 1);
    auto fin2 = resto.find('\n');
    std::string_view l2 = recortar(fin2 == std::string_view::npos ? resto : resto.substr(0, fin2));
    // from_chars rejects a leading '+', so it is dropped here; a value over 65535 or trailing
    // non-digits yields nothing.
    if (!l1.empty() && l1.front() == '+') l1.remove_prefix(1);
    if (l1.empty() || l2.empty()) return std::nullopt;
    std::uint16_t puerto = 0;
    auto [p, ec] = std::from_chars(l1.data(), l1.data() + l1.size(), puerto);
    if (ec != std::errc{} || p != l1.data() + l1.size()) return std::nullopt;
    return std::pair{puerto, std::string(l2)};
}

Resultado<NavegadorLanzado> lanzar_navegador(const fs::path& navegador, const fs::path& perfil,
                                             const ConfigNavegador& cfg) {
    std::error_code ec;
    // A port file left by an earlier run would otherwise be read as this browser's.
    fs::remove(perfil / kArchivoPuerto, ec);
    // The profile holds the person's portal cookies: private from its creation.
    if (auto r = crear_carpeta_privada(perfil); !r) return r.falla();
    Orden o{.programa = navegador.string(), .argumentos = argumentos_lanzamiento(perfil, cfg)};
    // The browser's helpers outlive it for a moment and write into the profile: closing kills them all,
    // or a profile deleted after the close comes back.
    o.grupo_propio = true;
    auto hijo = lanzar(o, Conducto::nulo, Conducto::nulo, Conducto::nulo);
    if (!hijo) return falla("no se pudo iniciar el navegador: " + hijo.error());
    // Polling stops at the deadline or as soon as the browser exits; either way the child is
    // killed and reaped before failing.
    auto limite = std::chrono::steady_clock::now() + cfg.plazo_puerto;
    for (;;) {
        std::ifstream f(perfil / kArchivoPuerto, std::ios::binary);
        if (f) {
            // Reads at most 4096 bytes; the file holds two short lines.
            std::string texto(4096, '\0');
            f.read(texto.data(), static_cast<std::streamsize>(texto.size()));
            texto.resize(static_cast<std::size_t>(f.gcount()));
            if (auto p = leer_puerto_activo(texto))
                return NavegadorLanzado{std::move(*hijo), p->first, std::move(p->second)};
        }
        if (std::chrono::steady_clock::now() >= limite || (*hijo)->termino()) {
            (*hijo)->matar_y_esperar();
            return falla("el navegador no publicó el puerto de depuración a tiempo");
        }
        std::this_thread::sleep_for(cfg.sondeo_puerto);
    }
}

Resultado<ConexionDevtools> conectar_devtools(std::uint16_t puerto, const std::string& ruta,
                                              std::chrono::seconds lectura) {
    // Close-on-exec keeps the socket from leaking into the browser or other children.
    Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.valido()) return falla_os(errno);
    sockaddr_in dir{};
    dir.sin_family = AF_INET;
    dir.sin_port = htons(puerto);
    dir.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir) != 0) return falla_os(errno);
    // With SO_RCVTIMEO set, a recv that waits longer than `lectura` seconds fails and that error
    // is returned, so a silent browser cannot block a call forever.
    timeval tv{static_cast<time_t>(lectura.count()), 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    // A random 16-byte key, base64-encoded into Sec-WebSocket-Key as the upgrade requires.
    unsigned char clave[16];
    if (auto r = bytes_aleatorios(clave, sizeof clave); !r) return r.falla();
    std::string peticion = "GET " + ruta + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(puerto) +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                           base64_codificar(std::string_view(reinterpret_cast<const char*>(clave), sizeof clave)) +
                           "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (auto r = enviar_todo(s.get(), peticion); !r) return r.falla();

    std::string cabeza;
    // Reads one byte at a time so nothing past the blank line is consumed here. Frame bytes the
    // browser sends right after the upgrade stay in the socket for ws_leer, because the connection
    // starts with an empty buffer.
    for (;;) {
        char b;
        ssize_t n = ::recv(s.get(), &b, 1, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return falla_os(errno);
        }
        if (n == 0) return falla("EOF en el handshake");
        cabeza.push_back(b);
        if (cabeza.ends_with("\r\n\r\n")) {
            // Only a 101 status line counts as accepted; any other complete header block is a
            // refusal.
            if (cabeza.size() >= 12 && cabeza.starts_with("HTTP/1.1 101")) break;
            return falla("el navegador rechazó el WebSocket de depuración");
        }
        if (cabeza.size() > kTopeCabezaHandshake) return falla("handshake demasiado largo");
    }
    // ultimo_id starts at 0, so the first request gets id 1.
    return ConexionDevtools{std::move(s), {}, 0};
}

// The first byte 0x81 is the final-fragment bit plus the text opcode. Client frames must be
// masked, so the length byte always has its top bit set. Example: 5 bytes give the header 0x81
// 0x85; 300 bytes give 0x81 0xFE 0x01 0x2C (the 126 marker, then 300 in two bytes).
std::string trama_texto(std::string_view datos, const std::array<unsigned char, 4>& mascara) {
    std::string t;
    // 14 is the largest header: two bytes, eight of length and four of mask.
    t.reserve(datos.size() + 14);
    t.push_back(static_cast<char>(0x81));
    const std::uint64_t n = datos.size();
    if (n <= 125) {
        t.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        t.push_back(static_cast<char>(0xFE));
        t.push_back(static_cast<char>(n >> 8));
        t.push_back(static_cast<char>(n & 0xFF));
    } else {
        // Above 65535 bytes, the 127 marker and a big-endian 64-bit length follow.
        t.push_back(static_cast<char>(0xFF));
        for (int i = 7; i >= 0; --i) t.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    t.append(reinterpret_cast<const char*>(mascara.data()), 4);
    // Each payload byte is XORed with the mask byte at its position modulo 4.
    for (std::size_t i = 0; i < datos.size(); ++i)
        t.push_back(static_cast<char>(static_cast<unsigned char>(datos[i]) ^ mascara[i % 4]));
    return t;
}

Hecho ws_escribir_texto(ConexionDevtools& c, std::string_view datos) {
    std::array<unsigned char, 4> mascara{};
    // A fresh random mask is drawn for each frame.
    if (auto r = bytes_aleatorios(mascara.data(), mascara.size()); !r) return r;
    return enviar_todo(c.socket.get(), trama_texto(datos, mascara));
}

// Appends one read of whatever is available. It does not wait for a whole frame, so callers loop
// with ws_tomar_trama.
Hecho ws_leer(ConexionDevtools& c) {
    char b[kTamLectura];
    for (;;) {
        ssize_t n = ::recv(c.socket.get(), b, sizeof b, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return falla_os(errno);
        }
        if (n == 0) return falla("EOF");
        c.buffer.append(b, static_cast<std::size_t>(n));
        return hecho();
    }
}

// Parses the header at the front of the buffer but consumes nothing until the whole frame is
// there, so a partial frame is retried after the next read. Example: 0x81 0x7E 0x01 0x00 announces
// 256 bytes behind a 4-byte header.
Resultado<std::optional<Trama>> ws_tomar_trama(std::string& buffer, std::uint64_t tope) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
    if (buffer.size() < 2) return std::optional<Trama>{};
    std::size_t cabeza = 2;
    std::uint64_t largo = byte(1) & 0x7F;
    if (largo == 126) {
        cabeza = 4;
        if (buffer.size() < cabeza) return std::optional<Trama>{};
        largo = (std::uint64_t{byte(2)} << 8) | byte(3);
    } else if (largo == 127) {
        cabeza = 10;
        if (buffer.size() < cabeza) return std::optional<Trama>{};
        largo = 0;
        for (std::size_t i = 2; i < 10; ++i) largo = (largo << 8) | byte(i);
    }
    // Checked before waiting for the body, so a huge announced length fails at once instead of
    // growing the buffer toward it.
    if (largo > tope) return falla("trama de depuración demasiado larga");
    // When the mask bit is set, the four key bytes count as part of the header.
    if (byte(1) & 0x80) cabeza += 4;
    // Subtracting instead of adding cabeza and largo keeps the comparison from overflowing.
    if (buffer.size() < cabeza || buffer.size() - cabeza < largo) return std::optional<Trama>{};
    // The opcode is the low four bits of the first byte; the FIN and reserved bits are not kept.
    Trama t{byte(0) & 0x0F, buffer.substr(cabeza, static_cast<std::size_t>(largo))};
    buffer.erase(0, cabeza + static_cast<std::size_t>(largo));
    return std::optional<Trama>{std::move(t)};
}

Resultado<std::uint64_t> cdp_enviar(ConexionDevtools& c, std::string_view metodo, const Json& params,
                                    const std::optional<std::string>& sesion) {
    // Ids rise by one per request on this connection, and cdp_llamar matches replies against them.
    const std::uint64_t id = ++c.ultimo_id;
    Json m = Json::object();
    m["id"] = id;
    m["method"] = metodo;
    m["params"] = params;
    if (sesion) m["sessionId"] = *sesion;
    // Compact output, with invalid UTF-8 replaced instead of throwing. Returns right after
    // sending; no reply is read.
    if (auto r = ws_escribir_texto(c, m.dump(-1, ' ', false, Json::error_handler_t::replace)); !r) return r.falla();
    return id;
}

Resultado<Json> cdp_llamar(ConexionDevtools& c, std::string_view metodo, const Json& params,
                           const std::optional<std::string>& sesion) {
    auto id = cdp_enviar(c, metodo, params, sesion);
    if (!id) return id.falla();
    // Counts text messages that were not the reply, such as events or replies to earlier
    // cdp_enviar calls; they are dropped.
    int otros = 0;
    for (;;) {
        auto t = ws_tomar_trama(c.buffer);
        if (!t) return t.falla();
        // No whole frame is buffered yet, so one more socket read follows; it may fail on timeout
        // or EOF.
        if (!*t) {
            if (auto r = ws_leer(c); !r) return r.falla();
            continue;
        }
        const Trama& trama = **t;
        // Opcode 8 is a close frame.
        if (trama.opcode == 8) return falla("el navegador cerró la sesión de depuración");
        if (trama.opcode != 1) continue;  // pings are not answered and do not count
        auto j = json_leer(trama.datos);
        if (!j) return j.falla();
        // The non-negative check comes first, so a negative id cannot convert to an unsigned value
        // equal to ours.
        if (const Json* i = miembro(*j, "id");
            i && i->is_number_integer() && i->get<std::int64_t>() >= 0 && i->get<std::uint64_t>() == *id)
            return std::move(*j);
        if (++otros > kEventosTolerados) return falla("demasiados eventos sin la respuesta esperada");
    }
}

namespace {

// Returns the reply's result.result.value. In non-strict mode a thrown exception is not a failure:
// the value is looked up as usual and, when absent, null is returned. A protocol error reply has
// no "result" and also gives null.
Resultado<Json> evaluar(ConexionDevtools& c, const std::string& expresion, const std::string& sesion, bool estricto) {
    auto r = cdp_llamar(c, "Runtime.evaluate", Json{{"expression", expresion}, {"returnByValue", true}}, sesion);
    if (!r) return r;
    const Json* res = miembro(*r, "result");
    if (estricto && res) {
        if (const Json* ex = miembro(*res, "exceptionDetails")) {
            std::string texto = "el script lanzó una excepción";
            const Json* e = miembro(*ex, "exception");
            const Json* d = e ? miembro(*e, "description") : nullptr;
            if (d && d->is_string()) {
                std::string desc = d->get<std::string>();
                // Only the first line of the description, cut to 200 by texto_para_diagnostico,
                // enters the failure text.
                desc = desc.substr(0, desc.find('\n'));
                texto += ": " + texto_para_diagnostico(desc, 200);
            }
            return falla(texto);
        }
    }
    const Json* rr = res ? miembro(*res, "result") : nullptr;
    const Json* v = rr ? miembro(*rr, "value") : nullptr;
    return v ? *v : Json(nullptr);
}

}  // namespace

Resultado<Json> evaluar_js(ConexionDevtools& c, const std::string& expresion, const std::string& sesion) {
    return evaluar(c, expresion, sesion, false);
}

Resultado<Json> evaluar_js_estricto(ConexionDevtools& c, const std::string& expresion, const std::string& sesion) {
    return evaluar(c, expresion, sesion, true);
}

Resultado<std::string> abrir_sesion_pagina(ConexionDevtools& c) {
    // Creates a blank tab, then attaches in flattened mode, so its messages travel on this same
    // socket tagged with the returned session id.
    auto t = cdp_llamar(c, "Target.createTarget", Json{{"url", "about:blank"}}, std::nullopt);
    if (!t) return t.falla();
    const Json* res = miembro(*t, "result");
    const Json* target = res ? miembro(*res, "targetId") : nullptr;
    if (!target || !target->is_string()) return falla("sin targetId");
    auto a = cdp_llamar(c, "Target.attachToTarget", Json{{"targetId", *target}, {"flatten", true}}, std::nullopt);
    if (!a) return a.falla();
    res = miembro(*a, "result");
    const Json* sesion = res ? miembro(*res, "sessionId") : nullptr;
    if (!sesion || !sesion->is_string()) return falla("sin sessionId");
    std::string s = sesion->get<std::string>();
    (void)cdp_llamar(c, "Page.enable", Json::object(), s);
    return s;
}

void cerrar_navegador(std::optional<ConexionDevtools>& c, NavegadorLanzado& n, const fs::path& perfil) {
    // The socket closes first, then the browser is killed and reaped. The port file goes last, so
    // the next launch on this profile starts clean. A missing connection or child is skipped.
    if (c) c->socket.cerrar();
    if (n.hijo) n.hijo->matar_y_esperar();
    std::error_code ec;
    fs::remove(perfil / kArchivoPuerto, ec);
}

}  // namespace zova
