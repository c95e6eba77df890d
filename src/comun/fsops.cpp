#include "comun/fsops.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/ofimatica.hpp"
#include "comun/politica.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

std::string texto_no_es_archivo(const std::string& ruta) {
    return "«" + ruta + "» no es un archivo normal ni una carpeta";
}

struct CerrarDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

// Missing folders above `ruta` with the default permissions (0777 before the umask).
Hecho crear_padres(const fs::path& ruta) {
    fs::path padre = ruta.parent_path();
    if (padre.empty()) return hecho();
    std::error_code ec;
    fs::create_directories(padre, ec);
    if (ec) return falla_os(ec.value());
    return hecho();
}

Resultado<Json> escribir_guardado(const std::string& p, std::string_view bytes) {
    auto padres = crear_padres(p);
    if (!padres) return padres.falla();
    // A FIFO, socket or device in the way is neither written into (a FIFO without a reader would
    // hang the caller) nor replaced by a plain file; a folder is left to the system's own refusal.
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return falla(texto_no_es_archivo(p));
    std::optional<std::string> respaldo = respaldar(p);
    auto escrito = escribir_atomico(p, bytes);
    if (!escrito) return escrito.falla();
    Json r = Json::object();
    r["bytes"] = static_cast<std::uint64_t>(bytes.size());
    r["path"] = p;
    r["respaldo"] = respaldo ? Json(*respaldo) : Json(nullptr);
    return r;
}

}  // namespace

Resultado<LecturaAcotada> leer_archivo_acotado(const fs::path& ruta, std::uint64_t tope) {
    // O_NONBLOCK: opening a FIFO with no writer must not hang the caller.
    int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A socket cannot be opened at all; it is refused like any other special file.
        int err = errno;
        struct stat st {};
        if (::stat(ruta.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return falla(texto_no_es_archivo(ruta.string()));
        return falla_os(err);
    }
    struct Cerrar {
        int fd;
        ~Cerrar() { ::close(fd); }
    } cerrar{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return falla_os(errno);
    if (S_ISDIR(st.st_mode)) return falla_os(EISDIR);
    if (!S_ISREG(st.st_mode)) return falla(texto_no_es_archivo(ruta.string()));

    LecturaAcotada l{{}, static_cast<std::uint64_t>(st.st_size), false};
    // One byte past the cap tells a longer file apart even when its metadata size is off.
    const std::uint64_t querer = tope + 1;
    l.datos.resize(static_cast<size_t>(std::min<std::uint64_t>(querer, l.tamano + 1)));
    size_t leidos = 0;
    for (;;) {
        if (leidos == l.datos.size()) {
            if (leidos >= querer) break;
            l.datos.resize(static_cast<size_t>(std::min<std::uint64_t>(querer, leidos * 2 + 4096)));
        }
        ssize_t n = ::read(fd, l.datos.data() + leidos, l.datos.size() - leidos);
        if (n < 0) {
            if (errno == EINTR) continue;
            return falla_os(errno);
        }
        if (n == 0) break;
        leidos += static_cast<size_t>(n);
    }
    l.cortada = leidos > tope || l.tamano > tope;
    l.datos.resize(std::min<size_t>(leidos, static_cast<size_t>(tope)));
    return l;
}

Resultado<Json> fs_list(std::string_view ruta) {
    auto guardada = guardia_ruta(ruta);
    if (!guardada) return guardada.falla();
    const std::string& p = *guardada;
    std::unique_ptr<DIR, CerrarDir> dir(::opendir(p.c_str()));
    if (!dir) return falla_os(errno);
    Json lista = Json::array();
    while (lista.size() < kMaxEntradasListado) {
        errno = 0;
        dirent* e = ::readdir(dir.get());
        if (!e) break;
        std::string_view nombre = e->d_name;
        if (nombre == "." || nombre == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Removed since it was listed: it is simply no longer there.
            if (errno == ENOENT) continue;
            return falla_os(errno);
        }
        Json entrada = Json::object();
        entrada["name"] = utf8_con_reemplazo(nombre);
        entrada["dir"] = S_ISDIR(st.st_mode);
        entrada["size"] = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : std::uint64_t{0};
        lista.push_back(std::move(entrada));
    }
    return lista;
}

Resultado<Json> fs_read(std::string_view ruta, std::optional<std::uint64_t> max_bytes) {
    auto guardada = guardia_ruta(ruta);
    if (!guardada) return guardada.falla();
    const std::uint64_t tope = max_bytes ? std::min(*max_bytes, kLecturaMaxima) : kLecturaPorDefecto;
    auto leido = leer_archivo_acotado(*guardada, tope);
    if (!leido) return leido.falla();
    Json r = Json::object();
    const bool es_texto = es_utf8_valido(leido->datos);
    r["b64"] = es_texto ? Json(nullptr) : Json(base64_codificar(leido->datos));
    r["bytes"] = leido->tamano;
    r["text"] = es_texto ? Json(leido->datos) : Json(nullptr);
    r["truncated"] = leido->cortada;
    return r;
}

Resultado<Json> fs_stat(std::string_view ruta) {
    auto guardada = guardia_ruta(ruta);
    if (!guardada) return guardada.falla();
    struct stat st {};
    if (::stat(guardada->c_str(), &st) != 0) return falla_os(errno);
    Json r = Json::object();
    r["dir"] = S_ISDIR(st.st_mode);
    r["size"] = static_cast<std::uint64_t>(st.st_size);
    json_ordenar_miembros(r);
    return r;
}

Resultado<Json> fs_write(std::string_view ruta, std::string_view contenido) {
    auto guardada = guardia_ruta(ruta);
    if (!guardada) return guardada.falla();
    return escribir_guardado(*guardada, contenido);
}

Resultado<Json> fs_write_b64(std::string_view ruta, std::string_view b64) {
    auto guardada = guardia_ruta(ruta);
    if (!guardada) return guardada.falla();
    auto bytes = base64_decodificar(b64);
    if (!bytes) return falla("base64 inválido: " + bytes.error());
    return escribir_guardado(*guardada, *bytes);
}

Resultado<Json> fs_move(std::string_view ruta, std::string_view destino) {
    auto p = guardia_ruta(ruta);
    if (!p) return p.falla();
    auto q = guardia_ruta(destino);
    if (!q) return q.falla();
    struct stat st_p {}, st_q {};
    // A missing source fails before anything is backed up.
    if (::lstat(p->c_str(), &st_p) != 0) return falla_os(errno);
    // The rename replaces what sits at the destination itself (a link, not its target), so only a
    // regular file there holds contents to keep; moving a file onto itself replaces nothing.
    if (::lstat(q->c_str(), &st_q) == 0 && S_ISREG(st_q.st_mode) &&
        !(st_p.st_dev == st_q.st_dev && st_p.st_ino == st_q.st_ino))
        (void)respaldar(*q);
    if (::rename(p->c_str(), q->c_str()) != 0) return falla_os(errno);
    return Json(nullptr);
}

Resultado<Json> fs_remove(std::string_view ruta) {
    auto guardada = guardia_ruta(ruta);
    if (!guardada) return guardada.falla();
    if (::unlink(guardada->c_str()) != 0) return falla_os(errno);
    return Json(nullptr);
}

Resultado<Json> clipboard_read(Servicios& s) {
    auto texto = s.portapapeles.leer();
    if (!texto) return texto.falla();
    return Json(*texto);
}

Resultado<Json> clipboard_write(Servicios& s, const std::string& texto) {
    auto r = s.portapapeles.escribir(texto);
    if (!r) return r.falla();
    return Json(nullptr);
}

}  // namespace zova
