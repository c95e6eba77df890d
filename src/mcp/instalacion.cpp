// The staged install of a tool server's artefact and the removal of its folder.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/json.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"
#include "mcp/mcp.hpp"

namespace zova {

namespace fs = std::filesystem;

struct InstalacionMcp {
    std::string key;
    Descriptor carpeta;  // the server's folder, as opened when the install began
    Descriptor archivo;
    fs::path ruta;
    Sha256Continuo hash;
    std::uint64_t bytes = 0;
    // A chunk that could not be written leaves a hole: the install can only fail from then on.
    std::optional<std::string> envenenada;
};

InstalacionMcpEnCurso::InstalacionMcpEnCurso() = default;
InstalacionMcpEnCurso::~InstalacionMcpEnCurso() = default;

namespace {

constexpr const char* kSinInstalacion = "no hay instalación en curso";
constexpr const char* kOtraKey = "instalación de otra key en curso";

constexpr const char* kParcial = "artefacto.part";

// The server's folder, owner-only, opened without following a link anywhere below the home: a link
// planted at mcp or at the server's own name is refused, never written through.
Resultado<Descriptor> carpeta_servidor(const std::string& key) {
    auto c = abrir_carpeta_runtime(dir_mcp().filename().string() + "/" + key);
    if (!c) return falla("no se pudo crear la carpeta del servidor (" + (dir_mcp() / key).string() + "): " + c.error());
    return c;
}

std::uint64_t ms_desde_epoca() {
    auto d = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The manifest's fixed layout: one member per line, two-space indent, no final line feed.
std::string texto_manifiesto(const Json& m) {
    std::string out = "{\n";
    bool primero = true;
    for (auto it = m.begin(); it != m.end(); ++it) {
        if (!primero) out += ",\n";
        primero = false;
        out += "  " + json_texto(it.key()) + ": " + json_texto(it.value());
    }
    return out + "\n}";
}

}  // namespace

fs::path dir_mcp() { return dir_runtime() / "mcp"; }

Hecho validar_key_mcp(std::string_view key) {
    bool ok = !key.empty() && key.size() <= 40;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) ok = false;
    if (!ok) return falla("key de servidor MCP inválida");
    return hecho();
}

Resultado<Json> mcp_install_begin(EstadoMcp& estado, const std::string& key) {
    if (auto v = validar_key_mcp(key); !v) return v.falla();
    auto dir = carpeta_servidor(key);
    if (!dir) return dir.falla();
    for (const auto& n : nombres_en_carpeta(dir->get()))
        if (n.find(".old-") != std::string::npos) (void)borrar_arbol_en(dir->get(), n);

    auto nueva = std::make_unique<InstalacionMcp>();
    nueva->key = key;
    nueva->ruta = dir_mcp() / key / kParcial;
    nueva->archivo =
        Descriptor(::openat(dir->get(), kParcial, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!nueva->archivo.valido())
        return falla("no se pudo abrir la descarga (" + nueva->ruta.string() + "): " + texto_error_os(errno));
    nueva->carpeta = std::move(*dir);
    std::lock_guard<std::mutex> l(estado.instalacion.m);
    estado.instalacion.actual = std::move(nueva);
    return Json(nullptr);
}

Resultado<Json> mcp_install_chunk(EstadoMcp& estado, const std::string& key, const std::string& b64) {
    std::lock_guard<std::mutex> l(estado.instalacion.m);
    if (!estado.instalacion.actual) return falla(kSinInstalacion);
    InstalacionMcp& in = *estado.instalacion.actual;
    if (in.key != key) return falla(kOtraKey);
    if (in.envenenada) return falla(*in.envenenada);
    auto datos = base64_decodificar(b64);
    if (!datos) return falla("chunk ilegible: " + datos.error());
    in.bytes += datos->size();
    if (in.bytes > kTopeArtefactoMcp) {
        ::unlinkat(in.carpeta.get(), kParcial, 0);
        estado.instalacion.actual.reset();
        return falla("artefacto demasiado grande");
    }
    // Only bytes that reached the file count towards the digest.
    if (auto w = escribir_todo(in.archivo.get(), *datos); !w) {
        in.envenenada = "no se pudo escribir la descarga: " + w.error();
        return falla(*in.envenenada);
    }
    in.hash.agregar(*datos);
    return Json(nullptr);
}

Resultado<Json> mcp_install_finish(EstadoMcp& estado, const std::string& key, const std::string& sha256_esperado,
                                   const std::optional<std::string>& version) {
    std::lock_guard<std::mutex> l(estado.instalacion.m);
    std::unique_ptr<InstalacionMcp> in = std::move(estado.instalacion.actual);
    if (!in) return falla(kSinInstalacion);
    if (in->key != key) return falla(kOtraKey);
    const int dir = in->carpeta.get();
    if (in->envenenada) {
        ::unlinkat(dir, kParcial, 0);
        return falla(*in->envenenada);
    }
    // On disk before it can take the executable's place; owner-only and executable from the start.
    if (::fchmod(in->archivo.get(), 0700) != 0 || ::fsync(in->archivo.get()) != 0) {
        std::string e = texto_error_os(errno);
        ::unlinkat(dir, kParcial, 0);
        return falla("no se pudo escribir la descarga: " + e);
    }
    in->archivo.cerrar();
    const std::string real = hex_minusculas(in->hash.terminar());
    if (minusculas_unicode(sha256_esperado) != real) {
        ::unlinkat(dir, kParcial, 0);
        return falla("SHA-256 no coincide con lo aprobado (esperado " +
                     std::string(prefijo_en_caracteres(sha256_esperado, 12)) + ", real " + real.substr(0, 12) +
                     "): artefacto destruido");
    }
    detener_servidor_mcp(estado.servidores, key);

    // Every step below works inside the folder opened at the start, by name.
    const fs::path ejecutable = in->ruta.parent_path() / key;
    struct stat st {};
    if (::fstatat(dir, key.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const std::string apartado = key + ".old-" + std::to_string(ms_desde_epoca());
        if (::renameat(dir, key.c_str(), dir, apartado.c_str()) != 0)
            return falla("no se pudo apartar la versión anterior (" + ejecutable.string() +
                         "): " + texto_error_os(errno) +
                         ". Cierra ZOVA por completo (incluido el icono de la bandeja) y vuelve a abrirlo");
        (void)borrar_arbol_en(dir, apartado);
    }
    if (::renameat(dir, kParcial, dir, key.c_str()) != 0)
        return falla("no se pudo poner el binario en su sitio (" + ejecutable.string() + "): " + texto_error_os(errno));

    Json m = Json::object();
    m["bytes"] = in->bytes;
    m["key"] = key;
    m["sha256"] = real;
    m["version"] = version ? Json(*version) : Json(nullptr);
    if (auto w = escribir_privado_en(dir, "manifest.json", texto_manifiesto(m)); !w)
        return falla("no se pudo escribir manifest.json: " + w.error());
    return m;
}

Resultado<Json> mcp_remove(EstadoMcp& estado, const std::string& key) {
    if (auto v = validar_key_mcp(key); !v) return v.falla();
    detener_servidor_mcp(estado.servidores, key);
    // Only what lies inside our own mcp folder goes: a link there, at any depth, is removed as a link.
    auto mcp = abrir_carpeta_runtime(dir_mcp().filename().string(), false);
    if (!mcp) {
        if (mcp.error() == texto_error_os(ENOENT)) return Json(nullptr);
        return mcp.falla();
    }
    if (auto b = borrar_arbol_en(mcp->get(), key); !b) return b.falla();
    return Json(nullptr);
}

}  // namespace zova
