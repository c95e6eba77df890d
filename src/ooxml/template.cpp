/*
 * Brings existing Office packages into memory and fetches kit templates into a cache folder.
 * leer_base reads a path straight from the template folder when leer_de_plantillas accepts it, or
 * else through the path guard. Either way the same size cap and "PK" signature check apply.
 * leer_destino_existente reads whatever already sits at a destination without following a link
 * there. traer_plantilla_en answers from the cache when a large enough regular file is present.
 * Otherwise it downloads over https through a client from the factory, checks that the body parses
 * as a package, deletes older files sharing the key's prefix and writes the new one;
 * traer_plantilla supplies the real HTTP agent as that factory.
 */
#include "ooxml/template.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/paquete.hpp"
#include "comun/politica.hpp"
#include "comun/texto_unicode.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

// Read cap for bases and destinations, 512 × 2^20 bytes: the "512 MB" of the error texts.
constexpr std::uint64_t kMaxBase = 512ull << 20;
// Download body cap of 64 × 2^20 bytes; a reply cut at this size is rejected below as truncated.
constexpr std::size_t kMaxDescarga = 64u << 20;
// Cached and decoded templates must be strictly larger than this to count, so a file of exactly
// 512 bytes is treated as absent.
constexpr std::size_t kMinPlantilla = 512;

// The zip signature that starts every Office package; input shorter than two bytes fails.
bool empieza_pk(std::string_view b) { return b.size() >= 2 && b[0] == 'P' && b[1] == 'K'; }

// Whether `ruta`, component by component as written, lies inside `carpeta`.
bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
    // Elements are compared pairwise as written, with no normalisation, so "a/./b" is not taken to
    // lie inside "a/b".
    auto r = ruta.begin();
    for (auto c = carpeta.begin(); c != carpeta.end(); ++c, ++r) {
        if (c->empty()) continue;  // a trailing separator
        if (r == ruta.end() || *r != *c) return false;
    }
    // The path needs at least one element beyond the folder's, so the folder itself does not count
    // as inside.
    return r != ruta.end();
}

// The key becomes a file name, so only letters, digits, '_' and '-' are allowed, up to 120
// characters: no separator or dot can reach the path, and `clave`.`ext` stays one entry of the
// folder.
bool clave_valida(std::string_view clave) {
    if (clave.empty() || clave.size() > 120) return false;
    return std::all_of(clave.begin(), clave.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

bool es_https(std::string_view url) {
    constexpr std::string_view kHttps = "https://";
    return url.size() > kHttps.size() && iguales_sin_mayusculas_ascii(url.substr(0, kHttps.size()), kHttps);
}

// The command's answer: size in bytes, origin ("cache" or "descarga") and the path, made valid
// UTF-8.
Json plantilla_asegurada(std::uint64_t bytes, const char* origen, const fs::path& ruta) {
    Json o = Json::object();
    o["bytes"] = bytes;
    o["origen"] = origen;
    o["ruta"] = utf8_con_reemplazo(ruta.string());
    return o;
}

// Wraps the HTTP agent behind ClienteDescarga, so the download code depends only on the interface
// and on the factory that builds it.
class ClienteAgente final : public ClienteDescarga {
public:
    explicit ClienteAgente(AgenteHttp a) : agente_(std::move(a)) {}
    Resultado<RespuestaHttp> get(const PeticionHttp& p) override { return agente_.get(p); }

private:
    AgenteHttp agente_;
};

}  // namespace

fs::path dir_plantillas() { return dir_runtime() / "plantillas"; }

namespace {

// A plain file of our own template folder, reached without following any link; nothing when the
// path leads anywhere else, which then goes through the guard.
std::optional<Resultado<LecturaAcotada>> leer_de_plantillas(const fs::path& ruta) {
    // A path with a parent component, or one outside the folder, gives nullopt so that the caller
    // falls back to the guard instead of failing.
    if (!dentro_de(ruta, dir_plantillas()) || tiene_padre(ruta.string())) return std::nullopt;
    fs::path relativa = ruta.lexically_relative(dir_plantillas());
    // The directory part is reopened by name under the runtime folder, so the read goes through a
    // held directory descriptor rather than through the whole path string.
    fs::path sub = fs::path("plantillas") / relativa.parent_path();
    auto dir = abrir_carpeta_runtime(sub.string(), false);
    // A subfolder that cannot be opened also falls back to the guard.
    if (!dir) return std::nullopt;
    struct stat st {};
    const std::string nombre = relativa.filename().string();
    // With AT_SYMLINK_NOFOLLOW a link as the last component shows as a link, and it is then left
    // to the guard instead of being read here.
    if (::fstatat(dir->get(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        return std::nullopt;
    return leer_acotado_en(dir->get(), nombre, ruta.string(), kMaxBase);
}

}  // namespace

Resultado<std::string> leer_base(const PoliticaRutas& politica, std::string_view ruta) {
    auto propia = leer_de_plantillas(fs::path(ruta));
    // Placeholder only: each of the two branches below overwrites it.
    Resultado<LecturaAcotada> datos = falla("");
    if (propia) {
        datos = std::move(*propia);
    } else {
        // Paths the template folder does not take must pass the read policy; a refusal is returned
        // with the guard's own text.
        auto u = guardia_ubicar(politica, ruta, UsoRuta::leer);
        if (!u) return u.falla();
        datos = leer_acotado_en(u->carpeta.get(), u->nombre, u->ruta, kMaxBase);
    }
    if (!datos) return falla("no se pudo leer la base «" + std::string(ruta) + "»: " + datos.error());
    // A cut read means the file is larger than kMaxBase, and a partial package is never returned.
    if (datos->cortada) return falla("no se pudo leer la base «" + std::string(ruta) + "»: pasa de 512 MB");
    if (!empieza_pk(datos->datos)) return falla("«" + std::string(ruta) + "» no es un documento de Office");
    return std::move(datos->datos);
}

Resultado<std::optional<std::string>> leer_destino_existente(const Ubicacion& destino) {
    struct stat st {};
    // A missing entry (fstatat failing for any reason) or a directory counts as no document, not
    // as an error.
    if (::fstatat(destino.carpeta.get(), destino.nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
        return std::optional<std::string>();
    auto datos = leer_acotado_en(destino.carpeta.get(), destino.nombre, destino.ruta, kMaxBase);
    if (!datos) {
        // A failed read of a non-regular entry (FIFO, socket, device, link) is reported as a
        // failure, while on a regular file it only means there is no document to compose onto.
        if (!S_ISREG(st.st_mode)) return datos.falla();
        return std::optional<std::string>();
    }
    if (datos->cortada) return falla("no se pudo leer la base «" + destino.ruta + "»: pasa de 512 MB");
    // An empty file is treated as absent, so nothing is composed onto zero bytes.
    if (datos->datos.empty()) return std::optional<std::string>();
    return std::optional<std::string>(std::move(datos->datos));
}

std::optional<std::string> plantilla_de_b64(const std::optional<std::string>& b64) {
    if (!b64) return std::nullopt;
    std::string_view t = *b64;
    // Everything up to the last comma is dropped, so a data URL keeps only its payload; text
    // without a comma is decoded whole.
    auto coma = t.rfind(',');
    if (coma != std::string_view::npos) t.remove_prefix(coma + 1);
    auto bytes = base64_decodificar(recortar_blancos(t));
    // Undecodable text, 512 bytes or fewer, or bytes not starting with "PK" all give nullopt
    // silently, the same as sending no template.
    if (!bytes || bytes->size() <= kMinPlantilla || !empieza_pk(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

Resultado<Json> traer_plantilla_en(const fs::path& carpeta, std::string_view clave, std::string_view url,
                                   std::string_view token, std::string_view ext, const FabricaDescarga& fabrica) {
    // Both checks run before the filesystem is touched: the key cannot name a path, and only the
    // three package kinds are allowed.
    if (!clave_valida(clave) || (ext != "docx" && ext != "pptx" && ext != "xlsx"))
        return falla("clave o extensión de plantilla inválida");
    std::error_code ec;
    // The folder is ours: a link planted in it is neither followed to read nor written through.
    auto abierta = abrir_carpeta_privada(carpeta);
    if (!abierta) return abierta.falla();
    Descriptor dir = std::move(*abierta);
    std::string nombre = std::string(clave) + "." + std::string(ext);
    fs::path ruta = carpeta / nombre;

    struct stat st {};
    // Cache hit: a regular file (not a link) over 512 bytes is answered without contacting the
    // server; a smaller entry is fetched again.
    if (::fstatat(dir.get(), nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kMinPlantilla)
        return plantilla_asegurada(static_cast<std::uint64_t>(st.st_size), "cache", ruta);

    // The bearer token never travels in the clear.
    if (!es_https(url))
        return falla("la plantilla solo se descarga por https; «" + std::string(url) +
                     "» no lo es y la credencial no se envía");
    // The token goes in the Authorization header; max_cuerpo caps the body, so a reply over 64 MB
    // arrives truncated.
    PeticionHttp p;
    p.url = std::string(url);
    p.cabeceras = {{"Authorization", "Bearer " + std::string(token)}};
    p.max_cuerpo = kMaxDescarga;
    // The client is built only after a cache miss and a passing URL check, so its setup cannot
    // fail a request that the cache answers.
    auto cliente = fabrica();
    if (!cliente) return cliente.falla();
    auto r = (*cliente)->get(p);
    if (!r) return falla("sin conexión para traer la plantilla: " + r.error());
    // A 404 has its own message; every other status of 400 or more gets the generic one with the
    // code.
    if (r->estado == 404) return falla("el kit no tiene esa plantilla (404)");
    if (r->estado >= 400) return falla("el servidor no entregó la plantilla (HTTP " + std::to_string(r->estado) + ")");
    if (r->error_lectura) return falla(*r->error_lectura);
    // A body over the cap is cut and can never be a whole package.
    if (r->truncado || !empieza_pk(r->cuerpo) || !leer_paquete_ooxml(r->cuerpo))
        return falla("lo que llegó no es una plantilla de Office válida");

    // Pruning prefix is the key up to its last '_', plus '_': "acme_v3" gives "acme_", so
    // "acme_v2.xlsx" is removed; a key with no '_' gives "acme" -> "acme_".
    std::string_view clave_v = clave;
    auto guion = clave_v.rfind('_');
    std::string prefijo = std::string(guion == std::string_view::npos ? clave_v : clave_v.substr(0, guion)) + "_";
    // An iteration error just ends the pruning; it never fails the command.
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        std::string n = utf8_con_reemplazo(it->path().filename().string());
        // The entry about to be written keeps its name and is skipped.
        if (n.rfind(prefijo, 0) != 0 || n == nombre) continue;
        std::error_code ignorado;
        // Directories are kept; other entries are unlinked relative to the held descriptor, so a
        // link itself is removed, never its target.
        if (!fs::is_directory(it->symlink_status(ignorado))) ::unlinkat(dir.get(), it->path().filename().c_str(), 0);
    }

    // The write happens only after the download has passed validation and the old versions are
    // gone.
    auto escrito = escribir_privado_en(dir.get(), nombre, r->cuerpo);
    if (!escrito) return escrito.falla();
    return plantilla_asegurada(r->cuerpo.size(), "descarga", ruta);
}

Resultado<Json> traer_plantilla(std::string_view clave, std::string_view url, std::string_view token,
                                std::string_view ext) {
    return traer_plantilla_en(
        dir_plantillas(), clave, url, token, ext, []() -> Resultado<std::unique_ptr<ClienteDescarga>> {
            auto agente = agente_http();
            if (!agente) return agente.falla();
            return std::unique_ptr<ClienteDescarga>(std::make_unique<ClienteAgente>(std::move(*agente)));
        });
}

}  // namespace zova
