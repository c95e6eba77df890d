// Running tool servers and the one-line calls to them.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"
#include "comun/proceso.hpp"
#include "mcp/mcp.hpp"

namespace zova {

namespace fs = std::filesystem;

struct ServidorMcp {
    std::unique_ptr<Hijo> hijo;
    // Bytes read past the last line answered; kept between calls so that lines arriving
    // together are not lost.
    std::string pendiente;
    // A call is using the pipes: the entry stays in the table, so a start does not launch a
    // second process and a stop still reaches this one.
    bool ocupado = false;
    std::atomic<bool> detenido{false};
};

namespace {

constexpr const char* kNoIniciado = "servidor no iniciado";

void no_bloqueante(int fd) {
    int f = ::fcntl(fd, F_GETFL);
    if (f >= 0) ::fcntl(fd, F_SETFL, f | O_NONBLOCK);
}

// The end of the string token that starts at `i` (a quote) in valid JSON text.
std::size_t fin_de_cadena(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') ++i;
        else if (t[i] == '"') return i + 1;
    }
    return t.size();
}

// The end of the value that starts at `i` in valid JSON text.
std::size_t fin_de_valor(std::string_view t, std::size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return fin_de_cadena(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int profundidad = 0;
        while (i < t.size()) {
            char c = t[i];
            if (c == '"') {
                i = fin_de_cadena(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++profundidad;
            else if ((c == '}' || c == ']') && --profundidad == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < t.size() && std::string_view(",}] \t\r\n").find(t[i]) == std::string_view::npos) ++i;
    return i;
}

std::size_t tras_blancos(std::string_view t, std::size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
    return i;
}

// The member "id" of a JSON object text (already known to be one) exactly as written, the last one
// when it repeats, as the reader keeps the last.
std::optional<std::string_view> id_escrito(std::string_view t) {
    std::optional<std::string_view> id;
    std::size_t i = tras_blancos(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    i = tras_blancos(t, i + 1);
    while (i < t.size() && t[i] == '"') {
        const std::size_t fin_nombre = fin_de_cadena(t, i);
        auto nombre = json_leer(t.substr(i, fin_nombre - i));
        i = tras_blancos(t, fin_nombre);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        i = tras_blancos(t, i + 1);
        const std::size_t fin = fin_de_valor(t, i);
        if (nombre && *nombre == "id") id = t.substr(i, fin - i);
        i = tras_blancos(t, fin);
        if (i < t.size() && t[i] == ',') i = tras_blancos(t, i + 1);
    }
    return id;
}

// A request id: its value, and for a number the digits as written, since the reader takes a whole
// number beyond 64 bits as a double that a decoy written with a fraction would equal.
struct IdPedido {
    Json valor;
    std::string escrito;
};

std::optional<IdPedido> id_de(std::string_view texto, const Json& objeto) {
    auto it = objeto.find("id");
    if (it == objeto.end()) return std::nullopt;
    return IdPedido{*it, std::string(id_escrito(texto).value_or(""))};
}

// Ids are equal only as the same JSON value: "1" is not 1, 1 is not 1.0, and numbers are compared
// as written.
bool mismo_id(const IdPedido& a, const IdPedido& b) {
    if (a.valor.is_number() && b.valor.is_number()) return a.escrito == b.escrito;
    return a.valor.is_number_float() == b.valor.is_number_float() && a.valor.is_string() == b.valor.is_string() &&
           json_texto(a.valor) == json_texto(b.valor);
}

// How a line read from the server stands against the request.
enum class Respuesta_ { ajena, respuesta, ilegible };

Respuesta_ juzgar_linea(const std::string& linea, const IdPedido& pedido) {
    auto j = json_leer(linea);
    if (j) {
        if (!j->is_object()) return Respuesta_::ajena;
        auto id = id_de(linea, *j);
        return id && mismo_id(*id, pedido) ? Respuesta_::respuesta : Respuesta_::ajena;
    }
    // A line that is JSON once its bad bytes are replaced, and answers this request, is the answer
    // the server meant; it cannot cross as text, and waiting on would only end in the time-out.
    if (es_utf8_valido(linea)) return Respuesta_::ajena;
    const std::string reparada = utf8_con_reemplazo(linea);
    auto r = json_leer(reparada);
    if (!r || !r->is_object()) return Respuesta_::ajena;
    auto id = id_de(reparada, *r);
    return id && mismo_id(*id, pedido) ? Respuesta_::ilegible : Respuesta_::ajena;
}

constexpr const char* kNoUtf8 = "stdout: stream did not contain valid UTF-8";

// Ends the call's use of the server: on failure the server is killed and forgotten.
void soltar(ServidoresMcp& servidores, const std::string& key, const std::shared_ptr<ServidorMcp>& s, bool fallo) {
    if (fallo) s->hijo->matar_y_esperar();
    std::lock_guard<std::mutex> l(servidores.m);
    s->ocupado = false;
    auto it = servidores.tabla.find(key);
    if (fallo && it != servidores.tabla.end() && it->second == s) servidores.tabla.erase(it);
}

// Whatever the server still had to say to an earlier session is dropped.
void descartar_lo_pendiente(ServidorMcp& s) {
    s.pendiente.clear();
    char buf[65536];
    while (::read(s.hijo->salida().get(), buf, sizeof buf) > 0) {}
}

enum class Lectura { linea, fin, error };

}  // namespace

ServidoresMcp::~ServidoresMcp() {
    for (auto& [key, s] : tabla) {
        s->detenido = true;
        s->hijo->matar_y_esperar();
    }
}

void detener_servidor_mcp(ServidoresMcp& servidores, const std::string& key) {
    std::shared_ptr<ServidorMcp> s;
    {
        std::lock_guard<std::mutex> l(servidores.m);
        auto it = servidores.tabla.find(key);
        if (it == servidores.tabla.end()) return;
        s = it->second;
        servidores.tabla.erase(it);
    }
    s->detenido = true;
    s->hijo->matar_y_esperar();
}

Resultado<Json> mcp_start(EstadoMcp& estado, const std::string& key) {
    if (auto v = validar_key_mcp(key); !v) return v.falla();
    // The folder and the executable as our own install left them: reached through no link, so a
    // link planted at mcp or in the server's folder never starts a program from elsewhere.
    auto dir = abrir_carpeta_runtime(dir_mcp().filename().string() + "/" + key, false);
    struct stat st {};
    if (!dir || ::fstatat(dir->get(), key.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return falla("servidor no instalado");

    ServidoresMcp& servidores = estado.servidores;
    std::lock_guard<std::mutex> l(servidores.m);
    if (auto it = servidores.tabla.find(key); it != servidores.tabla.end()) {
        if (it->second->ocupado || !it->second->hijo->termino()) return Json(false);
        servidores.tabla.erase(it);
    }
    Orden o{"./" + key};
    o.carpeta_abierta = dir->get();
    o.sin_variables = {"ZOVA_POLICY_PUBKEY", "ZOVA_POLICY_PUBKEYS"};
    // What the server starts in the background ends with it.
    o.grupo_propio = true;
    auto h = lanzar(o, Conducto::tuberia, Conducto::tuberia, Conducto::nulo);
    if (!h) return falla("no se pudo iniciar: " + h.error());
    if (!(*h)->entrada().valido()) return falla("sin stdin");
    if (!(*h)->salida().valido()) return falla("sin stdout");
    no_bloqueante((*h)->entrada().get());
    no_bloqueante((*h)->salida().get());
    auto s = std::make_shared<ServidorMcp>();
    s->hijo = std::move(*h);
    servidores.tabla[key] = std::move(s);
    return Json(true);
}

Resultado<Json> mcp_call(EstadoMcp& estado, const std::string& key, const std::string& mensaje,
                         std::optional<std::uint64_t> timeout_s) {
    using reloj = std::chrono::steady_clock;
    const std::uint64_t t = timeout_s ? std::min(*timeout_s, kPlazoMcpMaximo) : kPlazoMcpDefecto;
    const std::string vencido = "el servidor no respondió en " + std::to_string(t) + "s";
    // One message is one line: a line break inside would reach the server as several requests.
    if (mensaje.find_first_of("\r\n") != std::string::npos)
        return falla("el mensaje MCP no puede contener saltos de línea");

    std::optional<IdPedido> id;
    bool inicia = false;
    if (auto m = json_leer(mensaje); m && m->is_object()) {
        id = id_de(mensaje, *m);
        if (auto it = m->find("method"); it != m->end()) inicia = *it == "initialize";
    }

    ServidoresMcp& servidores = estado.servidores;
    std::shared_ptr<ServidorMcp> s;
    {
        std::lock_guard<std::mutex> l(servidores.m);
        auto it = servidores.tabla.find(key);
        if (it == servidores.tabla.end() || it->second->ocupado) return falla(kNoIniciado);
        s = it->second;
        s->ocupado = true;
    }
    const auto limite = reloj::now() + std::chrono::seconds(t);
    auto fallar = [&](std::string texto) -> Resultado<Json> {
        soltar(servidores, key, s, true);
        return falla(std::move(texto));
    };
    // Waits until `fd` is ready for `eventos`, the deadline passes or the server is stopped.
    auto esperar = [&](int fd, short eventos) -> std::optional<std::string> {
        for (;;) {
            if (s->detenido) return std::string("el servidor cerró su stdout");
            // A server that ended takes its background work with it, so the output it left ends too
            // instead of staying open in a child's hands.
            if (s->hijo->termino()) s->hijo->matar_y_esperar();
            const auto ahora = reloj::now();
            if (ahora > limite) return vencido;
            auto resta =
                std::chrono::duration_cast<std::chrono::milliseconds>(limite - ahora) + std::chrono::milliseconds(1);
            pollfd pf{fd, eventos, 0};
            int r = ::poll(&pf, 1, static_cast<int>(std::min(resta, kIntervaloSondeo).count()));
            if (r < 0 && errno != EINTR) return "stdout: " + texto_error_os(errno);
            if (r > 0) return std::nullopt;
        }
    };

    if (inicia) descartar_lo_pendiente(*s);

    const std::string linea_enviada = mensaje + "\n";
    std::string_view falta = linea_enviada;
    while (!falta.empty()) {
        ssize_t n = ::write(s->hijo->entrada().get(), falta.data(), falta.size());
        if (n > 0) {
            falta.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return fallar("stdin: " + texto_error_os(errno));
        if (auto e = esperar(s->hijo->entrada().get(), POLLOUT)) return fallar(*e);
    }
    if (!id) {
        soltar(servidores, key, s, false);
        return Json("");
    }

    const int fd = s->hijo->salida().get();
    for (;;) {
        // Whole lines already read come first.
        for (auto nl = s->pendiente.find('\n'); nl != std::string::npos; nl = s->pendiente.find('\n')) {
            std::string linea = s->pendiente.substr(0, nl + 1);
            s->pendiente.erase(0, nl + 1);
            if (linea.size() > kTopeLineaMcp) return fallar("respuesta MCP demasiado grande");
            auto juicio = juzgar_linea(linea, *id);
            if (juicio == Respuesta_::ajena) continue;
            if (juicio == Respuesta_::ilegible) return fallar(kNoUtf8);
            soltar(servidores, key, s, false);
            return Json(linea);
        }
        if (s->pendiente.size() >= kTopeLineaMcp) return fallar("respuesta MCP demasiado grande");
        if (auto e = esperar(fd, POLLIN)) return fallar(*e);
        char buf[65536];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            s->pendiente.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return fallar("stdout: " + texto_error_os(errno));
        // The output ended: a last line without its line feed still counts.
        if (!s->pendiente.empty()) {
            std::string linea = std::move(s->pendiente);
            s->pendiente.clear();
            auto juicio = juzgar_linea(linea, *id);
            if (juicio == Respuesta_::ilegible) return fallar(kNoUtf8);
            if (juicio == Respuesta_::respuesta) {
                soltar(servidores, key, s, false);
                return Json(linea);
            }
        }
        return fallar(reloj::now() > limite ? vencido : "el servidor cerró su stdout");
    }
}

Resultado<Json> mcp_stop(EstadoMcp& estado, const std::string& key) {
    detener_servidor_mcp(estado.servidores, key);
    return Json(nullptr);
}

Resultado<Json> mcp_status(EstadoMcp& estado) {
    std::vector<std::string> corriendo;
    {
        std::lock_guard<std::mutex> l(estado.servidores.m);
        for (auto& [key, s] : estado.servidores.tabla)
            if (s->ocupado || !s->hijo->termino()) corriendo.push_back(key);
    }
    Json out = Json::array();
    // Our own folder only: a link planted at mcp lists nothing, one at a server's name reads nothing.
    auto mcp = abrir_carpeta_runtime(dir_mcp().filename().string(), false);
    if (!mcp) return out;
    for (const auto& nombre : nombres_en_carpeta(mcp->get())) {
        const std::string key = utf8_con_reemplazo(nombre);
        if (!validar_key_mcp(key)) continue;
        Json version = nullptr, sha = nullptr;
        auto dir = abrir_carpeta_bajo(mcp->get(), nombre);
        auto lectura =
            dir ? leer_acotado_en(dir->get(), "manifest.json", (dir_mcp() / key / "manifest.json").string(), 1 << 16)
                : Resultado<LecturaAcotada>(falla(""));
        if (lectura && !lectura->cortada) {
            auto m = json_leer(lectura->datos);
            if (m && m->is_object()) {
                if (auto v = m->find("version"); v != m->end() && v->is_string()) version = *v;
                if (auto v = m->find("sha256"); v != m->end() && v->is_string()) sha = *v;
            }
        }
        Json e = Json::object();
        e["key"] = key;
        e["version"] = version;
        e["sha256"] = sha;
        e["corriendo"] = std::find(corriendo.begin(), corriendo.end(), key) != corriendo.end();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace zova
