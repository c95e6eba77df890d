#include "comun/fsops.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/ofimatica.hpp"
#include "comun/politica.hpp"

namespace zova {

namespace fs = std::filesystem;

std::string texto_no_es_archivo(const std::string& ruta) {
    return "«" + ruta + "» no es un archivo normal ni una carpeta";
}

namespace {

struct CerrarDir {
    void operator()(DIR* d) const { ::closedir(d); }
};

Resultado<Json> escribir_guardado(const PoliticaRutas& politica, std::string_view ruta, std::string_view bytes) {
    auto u = guardia_ubicar(politica, ruta, UsoRuta::escribir);
    if (!u) return u.falla();
    // A FIFO, socket or device in the way is neither written into (a FIFO without a reader would
    // hang the caller) nor replaced by a plain file; a folder is left to the system's own refusal.
    struct stat st {};
    if (::fstatat(u->carpeta.get(), u->nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        return falla(texto_no_es_archivo(u->ruta));
    std::optional<std::string> respaldo = respaldar_en(u->carpeta.get(), u->nombre, u->ruta, false);
    auto escrito = escribir_atomico_en(u->carpeta.get(), u->nombre, bytes);
    if (!escrito) return escrito.falla();
    Json r = Json::object();
    r["bytes"] = static_cast<std::uint64_t>(bytes.size());
    r["path"] = u->ruta;
    r["respaldo"] = respaldo ? Json(*respaldo) : Json(nullptr);
    return r;
}

// What fstat found on an open file, read up to the cap.
Resultado<LecturaAcotada> leer_abierto(int fd, const std::string& ruta, std::uint64_t tope) {
    struct Cerrar {
        int fd;
        ~Cerrar() { ::close(fd); }
    } cerrar{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return falla_os(errno);
    if (S_ISDIR(st.st_mode)) return falla_os(EISDIR);
    if (!S_ISREG(st.st_mode)) return falla(texto_no_es_archivo(ruta));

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
    return leer_abierto(fd, ruta.string(), tope);
}

Resultado<LecturaAcotada> leer_acotado_en(int carpeta, const std::string& nombre, const std::string& ruta,
                                          std::uint64_t tope) {
    int fd = ::openat(carpeta, nombre.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        struct stat st {};
        if (::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
            !S_ISDIR(st.st_mode))
            return falla(texto_no_es_archivo(ruta));
        return falla_os(err);
    }
    return leer_abierto(fd, ruta, tope);
}

Resultado<Json> fs_list(const PoliticaRutas& politica, std::string_view ruta) {
    auto u = guardia_ubicar(politica, ruta, UsoRuta::leer);
    if (!u) return u.falla();
    int fd = ::openat(u->carpeta.get(), u->nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return falla_os(errno);
    std::unique_ptr<DIR, CerrarDir> dir(::fdopendir(fd));
    if (!dir) {
        int err = errno;
        ::close(fd);
        return falla_os(err);
    }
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

Resultado<Json> fs_read(const PoliticaRutas& politica, std::string_view ruta, std::optional<std::uint64_t> max_bytes) {
    auto u = guardia_ubicar(politica, ruta, UsoRuta::leer);
    if (!u) return u.falla();
    const std::uint64_t tope = max_bytes ? std::min(*max_bytes, kLecturaMaxima) : kLecturaPorDefecto;
    auto leido = leer_acotado_en(u->carpeta.get(), u->nombre, u->ruta, tope);
    if (!leido) return leido.falla();
    Json r = Json::object();
    const bool es_texto = es_utf8_valido(leido->datos);
    r["b64"] = es_texto ? Json(nullptr) : Json(base64_codificar(leido->datos));
    r["bytes"] = leido->tamano;
    r["text"] = es_texto ? Json(leido->datos) : Json(nullptr);
    r["truncated"] = leido->cortada;
    return r;
}

Resultado<Json> fs_stat(const PoliticaRutas& politica, std::string_view ruta) {
    // The guard resolved every link, so the entry it answers is the link's target itself.
    auto u = guardia_ubicar(politica, ruta, UsoRuta::leer);
    if (!u) return u.falla();
    struct stat st {};
    if (::fstatat(u->carpeta.get(), u->nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return falla_os(errno);
    Json r = Json::object();
    r["dir"] = S_ISDIR(st.st_mode);
    r["size"] = static_cast<std::uint64_t>(st.st_size);
    json_ordenar_miembros(r);
    return r;
}

Resultado<Json> fs_write(const PoliticaRutas& politica, std::string_view ruta, std::string_view contenido) {
    return escribir_guardado(politica, ruta, contenido);
}

Resultado<Json> fs_write_b64(const PoliticaRutas& politica, std::string_view ruta, std::string_view b64) {
    auto guardada = guardia_ruta(politica, ruta);
    if (!guardada) return guardada.falla();
    auto bytes = base64_decodificar(b64);
    if (!bytes) return falla("base64 inválido: " + bytes.error());
    return escribir_guardado(politica, ruta, *bytes);
}

Resultado<Json> fs_move(const PoliticaRutas& politica, std::string_view ruta, std::string_view destino) {
    auto p = guardia_ubicar(politica, ruta, UsoRuta::mover);
    if (!p) return p.falla();
    auto q = guardia_ubicar(politica, destino, UsoRuta::entrada);
    if (!q) return q.falla();
    struct stat st_p {
    }, st_q{};
    // A missing source fails before anything is backed up.
    if (::fstatat(p->carpeta.get(), p->nombre.c_str(), &st_p, AT_SYMLINK_NOFOLLOW) != 0) return falla_os(errno);
    // The rename replaces what sits at the destination itself (a link, not its target), so only a
    // regular file there holds contents to keep; moving a file onto itself replaces nothing.
    if (::fstatat(q->carpeta.get(), q->nombre.c_str(), &st_q, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st_q.st_mode) &&
        !(st_p.st_dev == st_q.st_dev && st_p.st_ino == st_q.st_ino))
        (void)respaldar_en(q->carpeta.get(), q->nombre, q->ruta, false);
    if (::renameat(p->carpeta.get(), p->nombre.c_str(), q->carpeta.get(), q->nombre.c_str()) != 0)
        return falla_os(errno);
    return Json(nullptr);
}

Resultado<Json> fs_remove(const PoliticaRutas& politica, std::string_view ruta) {
    auto u = guardia_ubicar(politica, ruta, UsoRuta::entrada);
    if (!u) return u.falla();
    if (::unlinkat(u->carpeta.get(), u->nombre.c_str(), 0) != 0) return falla_os(errno);
    return Json(nullptr);
}

}  // namespace zova
