/*
 * Runs the self-update. It fills the endpoint template and fetches the release object through
 * pedir, which checks the first address and every redirect target against the https rule.
 * leer_lanzamiento and the semantic-version comparison then turn that object into an Oferta.
 * update_install downloads the archive into a self-deleting temporary file with a size cap and
 * progress events, checks the Ed25519 signature over the whole file, unpacks it beside the install
 * folder, swaps the two folders and restarts. The signature is checked on the complete file before
 * tar reads it, and the temporary file lives until update_install returns.
 */
#include "escritorio/actualizador.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include "comun/agente_http.hpp"
#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"
#include "comun/configuracion.hpp"

namespace fs = std::filesystem;

namespace zova {

namespace {

// Unpacking a verified archive that takes longer than this is stuck, not slow.
constexpr std::chrono::minutes kPlazoDesempaquetar{10};

// Event carrying the install phases "inicio", "bajando" (with bytes so far and total or null) and
// "instalando".
constexpr const char* kEventoProgreso = "zova://update-progress";

// The search resumes after the inserted text, so a replacement that itself contains `de` is not
// replaced again; e.g. "/u/{{arch}}" with "x86_64" gives "/u/x86_64".
std::string reemplazar(std::string s, std::string_view de, std::string_view a) {
    for (auto p = s.find(de); p != std::string::npos; p = s.find(de, p + a.size())) s.replace(p, de.size(), a);
    return s;
}

bool empieza_sin_caso(std::string_view s, std::string_view prefijo) {
    if (s.size() < prefijo.size()) return false;
    for (size_t i = 0; i < prefijo.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefijo[i]) return false;
    return true;
}

// ---- requests through the one HTTP client ----

constexpr int kMaxRedirecciones = 5;

// Only these five codes are followed; any other non-2xx code, 304 included, ends the request as an
// unexpected answer.
bool redireccion(long estado) {
    return estado == 301 || estado == 302 || estado == 303 || estado == 307 || estado == 308;
}

// One GET, following redirects one by one so that every address, the first and each new one, is
// checked as an update address before anything is asked of it.
Resultado<RespuestaHttp> pedir(const ConfigActualizador& conf, std::string url, const char* accept,
                               const std::string& dispositivo, PeticionHttp p) {
    // The shared client; failing to get it fails the request.
    auto agente = agente_http();
    if (!agente) return agente.falla();
    // These headers replace any the caller put in `p`; an empty device value sends no
    // X-ZOVA-Device header.
    p.cabeceras = {{"Accept", accept}, {"User-Agent", "zova-runtime/" + std::string(config::kVersion)}};
    if (!dispositivo.empty()) p.cabeceras.emplace_back("X-ZOVA-Device", dispositivo);
    // The caller's body gate is wrapped so that redirect and non-2xx bodies are never read, and
    // the caller is asked only for 2xx answers; `leer` is captured by reference and outlives every
    // get below.
    auto leer = std::move(p.leer_cuerpo);
    p.leer_cuerpo = [&leer](long estado, const CabecerasHttp& c) {
        if (redireccion(estado) || estado < 200 || estado > 299) return false;
        return !leer || leer(estado, c);
    };
    // saltos counts redirects already followed: five are followed, and a sixth redirect answer
    // (saltos 5) fails, so at most six requests are made.
    for (int saltos = 0;; ++saltos) {
        // Checked on every pass, so a redirect to plain http or to another scheme is refused
        // before it is requested.
        if (!url_actualizacion_permitida(url, conf.admite_http_local))
            return falla("dirección de actualización no permitida (solo https): «" + url + "»");
        p.url = url;
        auto r = agente->get(p);
        if (!r) return r.falla();
        if (!redireccion(r->estado)) {
            if (r->estado < 200 || r->estado > 299)
                return falla("respuesta inesperada del servidor de actualizaciones: " + std::to_string(r->estado));
            // A read error counts only on a 2xx answer, whose body was actually read.
            if (r->error_lectura) return falla(*r->error_lectura);
            return r;
        }
        auto destino = r->cabecera("Location");
        if (!destino || saltos >= kMaxRedirecciones)
            return falla("redirección no válida del servidor de actualizaciones: " + std::to_string(r->estado));
        // The Location value is combined with the current address by url_resuelta; a missing
        // header, an unresolvable target or too many hops each end the request.
        auto siguiente = url_resuelta(url, *destino);
        if (!siguiente) return falla("redirección no válida del servidor de actualizaciones: «" + *destino + "»");
        url = *siguiente;
    }
}

// ---- release request ----

Resultado<std::optional<Oferta>> consultar(const ConfigActualizador& c, const std::string& dispositivo) {
    // Placeholders are filled in this order; e.g. "/r/{{target}}/{{arch}}/{{current_version}}"
    // becomes "/r/linux/x86_64/1.2.0".
    std::string url = reemplazar(c.endpoint, "{{target}}", kObjetivoActualizacion);
    url = reemplazar(url, "{{arch}}", arquitectura_actualizacion());
    url = reemplazar(url, "{{current_version}}", c.version_actual);
    PeticionHttp p;
    // 1 << 20 is 1 MiB.
    p.max_cuerpo = 1u << 20;  // a release object is small
    auto r = pedir(c, url, "application/json", dispositivo, std::move(p));
    if (!r) return r.falla();
    // 204 means no release is offered; it is checked before the truncation and JSON tests because
    // such an answer has no body.
    if (r->estado == 204) return std::optional<Oferta>();
    // A body cut at the cap is refused rather than parsed as partial JSON.
    if (r->truncado) return falla("respuesta de actualización demasiado grande");
    auto j = json_leer(r->cuerpo);
    if (!j) return falla("respuesta de actualización ilegible: " + j.error());
    return leer_lanzamiento(*j, c.version_actual);
}

// ---- download ----

std::optional<std::uint64_t> longitud(const CabecerasHttp& cabeceras) {
    // The name test is an exact case-insensitive match, because the length must be 14 and the
    // prefix is the whole name. A value that is not entirely decimal digits is skipped, and
    // finding none gives nullopt, which is reported as a null total.
    for (const auto& [k, v] : cabeceras) {
        if (k.size() != 14 || !empieza_sin_caso(k, "content-length")) continue;
        std::uint64_t n = 0;
        auto [fin, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        if (ec == std::errc() && fin == v.data() + v.size()) return n;
    }
    return std::nullopt;
}

// A file that removes itself unless kept.
struct Temporal {
    fs::path ruta;
    ~Temporal() {
        if (!ruta.empty()) ::unlink(ruta.c_str());
    }
};

// Closes the descriptor on every return path; a negative value means nothing to close.
struct CerrarFd {
    int fd;
    ~CerrarFd() {
        if (fd >= 0) ::close(fd);
    }
};

// mkstemp creates the file with mode 0600 inside the private temporary folder. Its path goes into
// `destino` at once, so the caller's Temporal removes the file after any later failure as well.
Hecho descargar(const ConfigActualizador& c, const Oferta& o, const std::string& dispositivo, Temporal& destino,
                const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& al_trozo) {
    if (auto h = crear_carpeta_privada(c.carpeta_temporal); !h) return h.falla();
    std::string plantilla = (c.carpeta_temporal / "zova-actualizacion-XXXXXX").string();
    int fd = ::mkstemp(plantilla.data());
    if (fd < 0) return falla_os(errno);
    CerrarFd cerrar{fd};
    destino.ruta = plantilla;
    std::uint64_t bajados = 0;
    std::optional<std::uint64_t> total;
    std::optional<Falla> error_escritura;
    PeticionHttp p;
    // One byte over the cap tells an oversized archive from one of exactly the cap.
    p.max_cuerpo = static_cast<std::size_t>(c.tope_bytes) + 1;
    // Called once with the 2xx headers before any chunk arrives, so `total` is known before the
    // first progress event.
    p.leer_cuerpo = [&total](long, const CabecerasHttp& cab) {
        total = longitud(cab);
        return true;
    };
    // Each chunk is written in full before it is counted. A write failure stops the transfer, and
    // progress is reported only up to the cap, so no event shows more than tope_bytes.
    p.al_trozo = [&](std::string_view t) {
        if (auto w = escribir_todo(fd, t); !w) {
            error_escritura = w.falla();
            return false;
        }
        bajados += t.size();
        if (bajados <= c.tope_bytes) al_trozo(bajados, total);
        return true;
    };
    auto r = pedir(c, o.url, "application/octet-stream", dispositivo, std::move(p));
    // Checked first, so a write error is what gets reported, whatever the request itself returned.
    if (error_escritura) return *error_escritura;
    if (!r) return r.falla();
    // With the cap at 512 MiB, an archive of exactly 512 MiB passes, while one byte more trips
    // `truncado` or `bajados` and is refused.
    if (r->truncado || bajados > c.tope_bytes)
        return falla("la descarga de la actualización supera el tamaño máximo permitido");
    // The archive is flushed to disk before it is reopened for verification and unpacking.
    if (::fsync(fd) != 0) return falla_os(errno);
    return hecho();
}

}  // namespace

// Any build that is not aarch64 reports x86_64.
std::string_view arquitectura_actualizacion() {
#if defined(__aarch64__)
    return "aarch64";
#else
    return "x86_64";
#endif
}

// read_symlink yields an empty path on error, and its parent is then empty too. The size cap stays
// 512 MiB and local http stays off.
ConfigActualizador config_actualizador() {
    ConfigActualizador c;
    c.endpoint = std::string(config::kGatewayPorDefecto) + std::string(config::kRutaActualizacion);
    c.version_actual = std::string(config::kVersion);
    c.llave_publica_b64 = std::string(config::kLlaveActualizacion);
    std::error_code ec;
    c.carpeta_instalacion = fs::read_symlink("/proc/self/exe", ec).parent_path();
    c.carpeta_temporal = dir_runtime() / "actualizacion";
    return c;
}

std::optional<Version> leer_version(std::string_view t) {
    Version v;
    auto mas = t.find('+');
    if (mas != std::string_view::npos) t = t.substr(0, mas);
    auto guion = t.find('-');
    if (guion != std::string_view::npos) {
        v.pre = std::string(t.substr(guion + 1));
        if (v.pre.empty()) return std::nullopt;
        t = t.substr(0, guion);
    }
    std::uint64_t* partes[] = {&v.mayor, &v.menor, &v.parche};
    for (int i = 0; i < 3; ++i) {
        auto punto = t.find('.');
        std::string_view n = i < 2 ? t.substr(0, punto) : t;
        if (i < 2 && punto == std::string_view::npos) return std::nullopt;
        if (n.empty() || n.size() > 18 || (n.size() > 1 && n[0] == '0')) return std::nullopt;
        std::uint64_t x = 0;
        for (char ch : n) {
            if (ch < '0' || ch > '9') return std::nullopt;
            x = x * 10 + static_cast<std::uint64_t>(ch - '0');
        }
        *partes[i] = x;
        if (i < 2) t = t.substr(punto + 1);
    }
    return v;
}

// Returns -1, 0 or 1, comparing major, minor and patch numerically before the prerelease.
int comparar_versiones(const Version& a, const Version& b) {
    auto num = [](std::uint64_t x, std::uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
    if (int r = num(a.mayor, b.mayor)) return r;
    if (int r = num(a.menor, b.menor)) return r;
    if (int r = num(a.parche, b.parche)) return r;
    // An empty pre marks a release, which ranks above any prerelease of the same numbers: 1.0.0 >
    // 1.0.0-rc.1.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    // Dot-separated identifiers: numbers compare numerically and sort before words.
    std::string_view x = a.pre, y = b.pre;
    while (!x.empty() && !y.empty()) {
        auto px = x.find('.'), py = y.find('.');
        std::string_view ix = x.substr(0, px), iy = y.substr(0, py);
        bool nx = !ix.empty() && ix.find_first_not_of("0123456789") == std::string_view::npos;
        bool ny = !iy.empty() && iy.find_first_not_of("0123456789") == std::string_view::npos;
        int r;
        // Digit-only identifiers compare by length, then by digits, so "9" < "10".
        if (nx && ny) r = ix.size() != iy.size() ? (ix.size() < iy.size() ? -1 : 1) : ix.compare(iy);
        else if (nx != ny) r = nx ? -1 : 1;
        else r = ix.compare(iy);
        if (r) return r < 0 ? -1 : 1;
        x = px == std::string_view::npos ? std::string_view() : x.substr(px + 1);
        y = py == std::string_view::npos ? std::string_view() : y.substr(py + 1);
        // When one list ends while the other goes on, the shorter ranks lower: "alpha" <
        // "alpha.1".
        if (px == std::string_view::npos || py == std::string_view::npos) {
            if (px == py) return 0;
            return px == std::string_view::npos ? -1 : 1;
        }
    }
    return 0;
}

// No identifier gives an empty value, which pedir turns into no header. Bytes of 0x80 and above
// pass, so UTF-8 text is kept.
Resultado<std::string> valor_dispositivo(const std::optional<std::string>& id) {
    if (!id) return std::string();
    std::string_view s = recortar_blancos(*id);
    // A header value may hold tabs; any other control character cannot travel in one.
    for (unsigned char ch : s)
        if ((ch < 0x20 && ch != '\t') || ch == 0x7f)
            return falla("identificador de dispositivo no válido para la cabecera X-ZOVA-Device");
    return std::string(s);
}

bool url_actualizacion_permitida(std::string_view url, bool admite_http_local) {
    if (empieza_sin_caso(url, "https://")) return true;
    if (!admite_http_local) return false;
    return url.rfind("http://127.0.0.1:", 0) == 0 || url.rfind("http://127.0.0.1/", 0) == 0;
}

// Reads "version", else "name", and strips one leading "v" ("v1.4.0" gives "1.4.0"). The offer
// keeps the stripped text.
Resultado<std::optional<Oferta>> leer_lanzamiento(const Json& j, const std::string& actual) {
    if (!j.is_object()) return falla("respuesta de actualización no válida");
    auto texto = [&](const char* k) -> std::optional<std::string> {
        auto it = j.find(k);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto v = texto("version");
    if (!v) v = texto("name");
    if (!v) return falla("la respuesta de actualización no trae versión");
    std::string limpia = (!v->empty() && (*v)[0] == 'v') ? v->substr(1) : *v;
    auto ofrecida = leer_version(limpia);
    if (!ofrecida) return falla("versión no válida en la respuesta de actualización: «" + *v + "»");
    auto corriente = leer_version(actual);
    // When the current version does not parse, any parseable offer is taken as newer.
    if (corriente && comparar_versiones(*ofrecida, *corriente) <= 0) return std::optional<Oferta>();
    Oferta o;
    o.version = limpia;
    o.notas = texto("notes");
    const Json* fuente = &j;
    // With a "platforms" object, "linux-<arch>-tgz" is tried first, then "linux-<arch>". Without
    // one, url and signature are read from the top level.
    if (auto p = j.find("platforms"); p != j.end() && p->is_object()) {
        std::string base = std::string(kObjetivoActualizacion) + "-" + std::string(arquitectura_actualizacion());
        auto it = p->find(base + "-" + std::string(kTipoPaquete));
        if (it == p->end()) it = p->find(base);
        if (it == p->end() || !it->is_object())
            return falla("la actualización no se ofrece para la plataforma " + base);
        fuente = &*it;
    }
    auto url = fuente->find("url");
    auto firma = fuente->find("signature");
    if (url == fuente->end() || !url->is_string() || firma == fuente->end() || !firma->is_string())
        return falla("la respuesta de actualización no trae dirección y firma");
    o.url = url->get<std::string>();
    o.firma = firma->get<std::string>();
    return std::optional<Oferta>(std::move(o));
}

// The key must decode to 32 bytes and the signature to 64. The whole file is mapped read-only and
// verified in one call.
Hecho verificar_firma_archivo(const fs::path& archivo, const std::string& firma_b64, const std::string& llave_b64) {
    auto firma = base64_decodificar(firma_b64);
    auto llave = base64_decodificar(llave_b64);
    if (!llave || llave->size() != 32) return falla("la llave pública de actualizaciones no es válida");
    if (!firma || firma->size() != 64) return falla("la firma de la actualización no es válida");
    int fd = ::open(archivo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return falla_os(errno);
    CerrarFd cerrar{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return falla_os(errno);
    bool ok;
    // mmap cannot map zero bytes, so an empty file is verified as the empty message.
    if (st.st_size == 0) {
        ok = ed25519_verificar(*llave, *firma, std::string_view());
    } else {
        void* m = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) return falla_os(errno);
        ok = ed25519_verificar(*llave, *firma,
                               std::string_view(static_cast<const char*>(m), static_cast<size_t>(st.st_size)));
        ::munmap(m, static_cast<size_t>(st.st_size));
    }
    if (!ok) return falla("la firma de la actualización no es válida");
    return hecho();
}

Hecho instalar_archivo(const fs::path& archivo, const fs::path& destino) {
    std::error_code ec;
    fs::path padre = destino.parent_path();
    // The new folder is made in the destination's own parent, so the later rename or exchange
    // stays within one filesystem.
    std::string plantilla = (padre / ("." + destino.filename().string() + ".nueva-XXXXXX")).string();
    if (!::mkdtemp(plantilla.data())) return falla_os(errno);
    fs::path nueva = plantilla;
    // Removes whatever path it holds on every exit; it is retargeted once the swap is done.
    struct Limpiar {
        fs::path p;
        ~Limpiar() {
            std::error_code e;
            if (!p.empty()) fs::remove_all(p, e);
        }
    } limpiar{nueva};

    // GNU tar refuses members with ".." and strips leading "/"; the archive is already verified.
    auto r = ejecutar(Orden{"tar", {"-xzf", archivo.string(), "-C", nueva.string(), "--no-same-owner"}},
                      kPlazoDesempaquetar, 64 * 1024);
    if (!r) return r.falla();
    // A timeout or a nonzero tar exit both fail the install, and Limpiar removes the partly
    // unpacked folder.
    if (r->vencida || r->codigo != 0) return falla("no se pudo desempaquetar la actualización");
    struct stat st {};
    // lstat does not follow links, so a link named "zova" is refused; it must be a regular file
    // with the owner's execute bit.
    if (::lstat((nueva / "zova").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return falla("la actualización no contiene el ejecutable «zova»");
    ::chmod(nueva.c_str(), 0755);

    // Both folders exist until the exchange, which is one atomic step.
    if (::renameat2(AT_FDCWD, nueva.c_str(), AT_FDCWD, destino.c_str(), RENAME_EXCHANGE) != 0) {
        int err = errno;
        // EINVAL or ENOSYS means the filesystem or kernel lacks RENAME_EXCHANGE; any other error
        // is final.
        if (err != EINVAL && err != ENOSYS) return falla_os(err);
        // mkdtemp only reserves a unique name beside the install folder; the reserved directory is
        // removed so the current folder can be renamed onto that name.
        std::string vieja_t = (padre / ("." + destino.filename().string() + ".vieja-XXXXXX")).string();
        if (!::mkdtemp(vieja_t.data())) return falla_os(errno);
        fs::path vieja = vieja_t;
        ::rmdir(vieja.c_str());
        if (::rename(destino.c_str(), vieja.c_str()) != 0) return falla_os(errno);
        // If the new folder cannot take the install path, the old folder is renamed back before
        // reporting the error.
        if (::rename(nueva.c_str(), destino.c_str()) != 0) {
            err = errno;
            ::rename(vieja.c_str(), destino.c_str());
            return falla_os(err);
        }
        // The install path now holds the new version, so cleanup moves to the old folder instead
        // of `nueva`.
        limpiar.p = vieja;
    }
    // After the exchange `nueva` holds the previous version, removed on the way out.
    return hecho();
}

// Answers {"disponible": false}, or true with "version" and "notas" (null when the release has
// none).
Resultado<Json> update_check(const ConfigActualizador& c, const std::optional<std::string>& device_id) {
    auto disp = valor_dispositivo(device_id);
    if (!disp) return disp.falla();
    auto o = consultar(c, *disp);
    if (!o) return o.falla();
    Json r = Json::object();
    if (!*o) {
        r["disponible"] = false;
        return r;
    }
    r["disponible"] = true;
    r["version"] = (*o)->version;
    r["notas"] = (*o)->notas ? Json(*(*o)->notas) : Json(nullptr);
    return r;
}

Resultado<Json> update_install(const ConfigActualizador& c, const std::optional<std::string>& device_id,
                               plataforma::Emisor& emisor, plataforma::Reinicio* reinicio) {
    auto disp = valor_dispositivo(device_id);
    if (!disp) return disp.falla();
    auto o = consultar(c, *disp);
    if (!o) return o.falla();
    // Nothing newer is offered: no download, no events.
    if (!*o) return Json{{"instalado", false}, {"motivo", "ya está al día"}};
    const Oferta& oferta = **o;
    (void)emisor.emitir(kEventoProgreso, Json{{"fase", "inicio"}, {"version", oferta.version}});
    // Declared before the download so the archive file is removed on every return, success
    // included.
    Temporal archivo;
    auto d = descargar(c, oferta, *disp, archivo, [&](std::uint64_t bajados, std::optional<std::uint64_t> total) {
        Json ev = Json::object();
        ev["fase"] = "bajando";
        ev["bajados"] = bajados;
        ev["total"] = total ? Json(*total) : Json(nullptr);
        (void)emisor.emitir(kEventoProgreso, ev);
    });
    if (!d) return d.falla();
    (void)emisor.emitir(kEventoProgreso, Json{{"fase", "instalando"}});
    // The signature is verified on the complete, flushed file before tar reads it.
    auto f = verificar_firma_archivo(archivo.ruta, oferta.firma, c.llave_publica_b64);
    if (!f) return f.falla();
    auto i = instalar_archivo(archivo.ruta, c.carpeta_instalacion);
    if (!i) return i.falla();
    // Without a restart facility the new version is installed but not running, and this is
    // reported as a failure asking for a restart.
    if (!reinicio) return falla("actualización instalada; reinicia ZOVA para usarla");
    auto r = reinicio->reiniciar();
    if (!r) return r.falla();
    return Json(nullptr);
}

}  // namespace zova
