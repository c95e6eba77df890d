// The staged install of a tool server's artefact and the removal of its folder.
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"
#include "mcp/mcp.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

struct InstalacionMcp {
    std::string key;
    Descriptor archivo;
    fs::path ruta;
    Sha256Continuo hash;
    std::uint64_t bytes = 0;
    // A chunk that could not be written leaves a hole: the install can only fail from then on.
    std::optional<std::string> envenenada;
};

// Never destroyed, like the table of running servers.
std::mutex& instalacion_m = *new std::mutex;
std::unique_ptr<InstalacionMcp>& instalacion_mcp = *new std::unique_ptr<InstalacionMcp>;

constexpr const char* kSinInstalacion = "no hay instalación en curso";
constexpr const char* kOtraKey = "instalación de otra key en curso";

// The server's folder, owner-only, refused when something else (a link) stands in its place.
Resultado<fs::path> carpeta_servidor(const std::string& key) {
    const fs::path dir = dir_mcp() / key;
    auto c = crear_carpeta_privada(dir);
    struct stat st {};
    if (c && ::lstat(dir.c_str(), &st) != 0) c = falla_os(errno);
    else if (c && !S_ISDIR(st.st_mode)) c = falla_os(ENOTDIR);
    if (!c) return falla("no se pudo crear la carpeta del servidor (" + dir.string() + "): " + c.error());
    return dir;
}

// Replaces `destino` without following a link in its place: a fresh owner-only file, synced, renamed.
Hecho escribir_privado(const fs::path& destino, std::string_view bytes) {
    const fs::path tmp = destino.string() + ".tmp-" + std::to_string(::getpid());
    Descriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valido()) return falla_os(errno);
    auto r = escribir_todo(fd.get(), bytes);
    if (r && ::fsync(fd.get()) != 0) r = falla_os(errno);
    fd.cerrar();
    if (r && ::rename(tmp.c_str(), destino.c_str()) != 0) r = falla_os(errno);
    if (!r) ::unlink(tmp.c_str());
    return r;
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

Resultado<Json> mcp_install_begin(const std::string& key) {
    if (auto v = validar_key_mcp(key); !v) return v.falla();
    auto dir = carpeta_servidor(key);
    if (!dir) return dir.falla();
    std::error_code ec;
    for (fs::directory_iterator it(*dir, ec), fin; !ec && it != fin; it.increment(ec))
        if (it->path().filename().string().find(".old-") != std::string::npos) fs::remove(it->path(), ec);

    auto nueva = std::make_unique<InstalacionMcp>();
    nueva->key = key;
    nueva->ruta = *dir / "artefacto.part";
    nueva->archivo =
        Descriptor(::open(nueva->ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!nueva->archivo.valido())
        return falla("no se pudo abrir la descarga (" + nueva->ruta.string() + "): " + texto_error_os(errno));
    std::lock_guard<std::mutex> l(instalacion_m);
    instalacion_mcp = std::move(nueva);
    return Json(nullptr);
}

Resultado<Json> mcp_install_chunk(const std::string& key, const std::string& b64) {
    std::lock_guard<std::mutex> l(instalacion_m);
    if (!instalacion_mcp) return falla(kSinInstalacion);
    InstalacionMcp& in = *instalacion_mcp;
    if (in.key != key) return falla(kOtraKey);
    if (in.envenenada) return falla(*in.envenenada);
    auto datos = base64_decodificar(b64);
    if (!datos) return falla("chunk ilegible: " + datos.error());
    in.bytes += datos->size();
    if (in.bytes > kTopeArtefactoMcp) {
        std::error_code ec;
        fs::remove(in.ruta, ec);
        instalacion_mcp.reset();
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

Resultado<Json> mcp_install_finish(const std::string& key, const std::string& sha256_esperado,
                                   const std::optional<std::string>& version) {
    std::lock_guard<std::mutex> l(instalacion_m);
    std::unique_ptr<InstalacionMcp> in = std::move(instalacion_mcp);
    if (!in) return falla(kSinInstalacion);
    if (in->key != key) return falla(kOtraKey);
    std::error_code ec;
    if (in->envenenada) {
        fs::remove(in->ruta, ec);
        return falla(*in->envenenada);
    }
    // On disk before it can take the executable's place; owner-only and executable from the start.
    if (::fchmod(in->archivo.get(), 0700) != 0 || ::fsync(in->archivo.get()) != 0) {
        std::string e = texto_error_os(errno);
        fs::remove(in->ruta, ec);
        return falla("no se pudo escribir la descarga: " + e);
    }
    in->archivo.cerrar();
    const std::string real = hex_minusculas(in->hash.terminar());
    if (minusculas_unicode(sha256_esperado) != real) {
        fs::remove(in->ruta, ec);
        return falla("SHA-256 no coincide con lo aprobado (esperado " +
                     std::string(prefijo_en_caracteres(sha256_esperado, 12)) + ", real " + real.substr(0, 12) +
                     "): artefacto destruido");
    }
    detener_servidor_mcp(key);

    const fs::path dir = in->ruta.parent_path();
    const fs::path ejecutable = dir / key;
    if (fs::exists(fs::symlink_status(ejecutable, ec))) {
        const fs::path apartado = ejecutable.string() + ".old-" + std::to_string(ms_desde_epoca());
        if (::rename(ejecutable.c_str(), apartado.c_str()) != 0)
            return falla("no se pudo apartar la versión anterior (" + ejecutable.string() +
                         "): " + texto_error_os(errno) +
                         ". Cierra ZOVA por completo (incluido el icono de la bandeja) y vuelve a abrirlo");
        fs::remove(apartado, ec);
    }
    if (::rename(in->ruta.c_str(), ejecutable.c_str()) != 0)
        return falla("no se pudo poner el binario en su sitio (" + ejecutable.string() + "): " + texto_error_os(errno));
    ::chmod(ejecutable.c_str(), 0700);

    Json m = Json::object();
    m["bytes"] = in->bytes;
    m["key"] = key;
    m["sha256"] = real;
    m["version"] = version ? Json(*version) : Json(nullptr);
    if (auto w = escribir_privado(dir / "manifest.json", texto_manifiesto(m)); !w)
        return falla("no se pudo escribir manifest.json: " + w.error());
    return m;
}

Resultado<Json> mcp_remove(const std::string& key) {
    if (auto v = validar_key_mcp(key); !v) return v.falla();
    detener_servidor_mcp(key);
    std::error_code ec;
    fs::remove_all(dir_mcp() / key, ec);
    if (ec) return falla_os(ec.value());
    return Json(nullptr);
}

}  // namespace zova
