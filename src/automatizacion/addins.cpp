/*
 * Installs, checks and removes Office add-in manifests for three hosts (excel, word, powerpoint),
 * each kept as its own file in that application's developer folder. Every path is built from a
 * RaicesAddins, so the same code can run against real system folders or a test folder.
 * parsear_hosts turns the caller's names into known host ids. Installing writes the manifest
 * through descriptors opened under the application's container, then reads it back to confirm.
 * Status and removal only test or delete the file at the fixed path.
 */
#include "automatizacion/addins.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"
#include "comun/texto_unicode.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

// One supported host: the id callers use, the application bundle name looked for under
// `aplicaciones`, and the container folder name under the home's Library/Containers.
struct Host {
    std::string_view id, app, bundle;
};
constexpr std::array<Host, 3> kHosts = {{{"excel", "Microsoft Excel", "com.microsoft.Excel"},
                                         {"word", "Microsoft Word", "com.microsoft.Word"},
                                         {"powerpoint", "Microsoft PowerPoint", "com.microsoft.Powerpoint"}}};

// The id must be one of kHosts: the match is dereferenced without a check. Callers only pass ids
// that parsear_hosts has accepted.
const Host& host(std::string_view id) {
    return *std::find_if(kHosts.begin(), kHosts.end(), [&](const Host& h) { return h.id == id; });
}

// Any error while checking counts as absent.
bool existe(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}
bool office_instalada(const RaicesAddins& r, const Host& h) {
    return existe(r.aplicaciones / (std::string(h.app) + ".app"));
}
fs::path contenedor(const RaicesAddins& r, const Host& h) { return r.home / "Library/Containers" / h.bundle; }
fs::path dir_wef(const RaicesAddins& r, const Host& h) { return contenedor(r, h) / "Data/Documents/wef"; }
// For example, "word" gives "zova-word.manifest.xml". Installing, status and removal all use this
// same name.
std::string nombre_manifiesto(const Host& h) { return "zova-" + std::string(h.id) + ".manifest.xml"; }

Json fallo(std::string texto) { return Json{{"ok", false}, {"error", std::move(texto)}}; }

// Returns {"ok":true,"ruta":...} or {"ok":false,"error":...}. The checks run in order: application
// present, manifest given, size, content, container present. Only after all of them is anything
// written.
Json instalar_host(const RaicesAddins& r, const Host& h, const Json& manifiestos) {
    if (!office_instalada(r, h)) return fallo("esta aplicación de Office no está en el equipo");
    // `manifiestos` is an object keyed by host id. Any other JSON, a missing key or a value that
    // is not a string fails with the same text.
    auto m = manifiestos.is_object() ? manifiestos.find(std::string(h.id)) : manifiestos.end();
    if (!manifiestos.is_object() || m == manifiestos.end() || !m->is_string()) return fallo("no llegó su manifiesto");
    const std::string texto = m->get<std::string>();
    // The limit is 524288 bytes, so a 524289-byte manifest is refused.
    if (texto.size() > kTopeManifiesto) return fallo("manifiesto demasiado grande");
    // A manifest is XML text: bytes that are not UTF-8 or hold a NUL are not one, whatever they contain.
    if (texto.find("<OfficeApp") == std::string::npos || !es_utf8_valido(texto) ||
        texto.find('\0') != std::string::npos)
        return fallo("el contenido no es un manifiesto de Office");
    // The container is never created here. Office creates it on its first start, so its absence
    // means the person must open the application first.
    if (!existe(contenedor(r, h)))
        return fallo("abre " + std::string(h.app) +
                     " al menos una vez y vuelve a intentarlo (Office aún no creó su carpeta)");
    // The container is Office's own; below it nothing is followed through a link.
    Descriptor carpeta(::open(contenedor(r, h).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!carpeta.valido()) return fallo(texto_error_os(errno));
    // The wef folder is reached relative to the container's descriptor rather than by the full
    // path.
    auto wef = abrir_carpeta_bajo(carpeta.get(), "Data/Documents/wef", 0755);
    if (!wef) return fallo(wef.error());
    const std::string nombre = nombre_manifiesto(h);
    const fs::path ruta = dir_wef(r, h) / nombre;
    if (auto w = escribir_atomico_en(wef->get(), nombre, texto, 0644); !w)
        return fallo("no se pudo escribir el manifiesto: " + w.error());
    // The limit is one byte above the largest accepted manifest, so a longer file on disk cannot
    // match `texto`.
    auto leido = leer_acotado_en(wef->get(), nombre, ruta.string(), kTopeManifiesto + 1);
    if (!leido) return fallo(leido.error());
    if (leido->datos != texto) return fallo("el disco no devolvió lo escrito");
    return Json{{"ok", true}, {"ruta", ruta.string()}};
}

// A missing file or missing folder counts as success, so removing a host that was never installed
// answers ok.
Json quitar_host(const RaicesAddins& r, const Host& h) {
    std::error_code ec;
    fs::remove(dir_wef(r, h) / nombre_manifiesto(h), ec);
    if (ec && ec.value() != ENOENT && ec.value() != ENOTDIR) return fallo(texto_error_os(ec.value()));
    return Json{{"ok", true}};
}

}  // namespace

// This build always reports "linux" and always fills `no_soportado`, so status answers `soportado`
// false.
RaicesAddins raices_addins_del_sistema() {
    RaicesAddins r{"/Applications", dir_home(), "linux", std::nullopt};
    r.no_soportado =
        "los complementos de Office se instalan en las carpetas de Office para Mac, y en este sistema (Linux) no hay "
        "Office de escritorio.";
    return r;
}

// Matching ignores case and keeps first-seen order. For example, {"Excel","excel","WORD"} gives
// {"excel","word"}. {"outlook"} fails as unknown, and an empty list fails with "sin hosts". Any
// unknown name rejects the whole list.
Resultado<std::vector<std::string>> parsear_hosts(const std::vector<std::string>& nombres) {
    std::vector<std::string> out;
    for (const auto& n : nombres) {
        std::string bajo = minusculas_unicode(n);
        if (std::none_of(kHosts.begin(), kHosts.end(), [&](const Host& h) { return h.id == bajo; }))
            return falla("host desconocido: " + bajo);
        if (std::find(out.begin(), out.end(), bajo) == out.end()) out.push_back(std::move(bajo));
    }
    if (out.empty()) return falla("sin hosts");
    return out;
}

Json addins_status(const RaicesAddins& r) {
    Json hosts = Json::object();
    for (const auto& h : kHosts) {
        Json e = Json::object();
        const bool office = office_instalada(r, h);
        e["office"] = office;
        if (!office) {
            e["instalado"] = false;
            e["detalle"] = "No se encontró en este equipo.";
        } else if (existe(dir_wef(r, h) / nombre_manifiesto(h))) {
            e["instalado"] = true;
            e["detalle"] = nullptr;
        } else {
            e["instalado"] = false;
            // The detail is null when the container exists; otherwise it tells the person to start
            // the application once.
            if (existe(contenedor(r, h))) e["detalle"] = nullptr;
            else e["detalle"] = "Ábrelo una vez antes de instalar: Office crea su carpeta en el primer arranque.";
        }
        hosts[std::string(h.id)] = e;
    }
    Json out = Json::object();
    out["soportado"] = !r.no_soportado.has_value();
    if (r.no_soportado) out["motivo"] = *r.no_soportado;
    else out["motivo"] = nullptr;
    out["plataforma"] = r.plataforma;
    out["variante"] = "retail";
    out["hosts"] = hosts;
    return out;
}

// An invalid host list fails before anything is written. After that, a failure for one host
// appears only in that host's entry, and the other hosts are still installed.
Resultado<Json> addins_install(const RaicesAddins& r, const std::vector<std::string>& nombres,
                               const Json& manifiestos) {
    auto hosts = parsear_hosts(nombres);
    if (!hosts) return hosts.falla();
    Json out = Json::object();
    for (const auto& id : *hosts) out[id] = instalar_host(r, host(id), manifiestos);
    return Json{{"hosts", out}};
}

Resultado<Json> addins_remove(const RaicesAddins& r, const std::vector<std::string>& nombres) {
    auto hosts = parsear_hosts(nombres);
    if (!hosts) return hosts.falla();
    Json out = Json::object();
    for (const auto& id : *hosts) out[id] = quitar_host(r, host(id));
    return Json{{"hosts", out}};
}

}  // namespace zova
