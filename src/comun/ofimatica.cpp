/*
 * Copies a non-empty regular file into a ".zova-respaldos" folder beside it, so the file can be
 * recovered after it is overwritten. respaldar opens the file's folder and hands the entry name to
 * respaldar_en, which checks the entry, opens the backup folder through abrir_carpeta_bajo, claims
 * a free name built from the current second and copies the bytes with copiar_contenido. Every
 * failure ends in nullopt instead of an error.
 */
#include "comun/ofimatica.hpp"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

// Tries a copy-on-write clone first; when the file system refuses it, copies in 64 KiB blocks from
// the source's current offset, which is 0 for a freshly opened file. Retries reads and writes
// interrupted by a signal, and loops on short writes until each block is fully written.
bool copiar_contenido(int origen, int destino) {
    if (::ioctl(destino, FICLONE, origen) == 0) return true;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(origen, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        ssize_t escrito = 0;
        while (escrito < n) {
            ssize_t m = ::write(destino, buf + escrito, static_cast<size_t>(n - escrito));
            if (m < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            escrito += m;
        }
    }
}

}  // namespace

std::optional<std::string> respaldar_en(int carpeta, const std::string& nombre, const std::string& ruta_texto,
                                        bool seguir_enlace) {
    // Accepts only a single entry name: a path with "/", "." or ".." could reach outside the open
    // folder.
    if (nombre.empty() || nombre == "." || nombre == ".." || nombre.find('/') != std::string::npos) return std::nullopt;
    // O_NONBLOCK keeps the open from waiting on a FIFO; fstat then rejects it as not regular.
    Descriptor origen(
        ::openat(carpeta, nombre.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (seguir_enlace ? 0 : O_NOFOLLOW)));
    struct stat st_origen {};
    if (!origen.valido() || ::fstat(origen.get(), &st_origen) != 0 || !S_ISREG(st_origen.st_mode) ||
        st_origen.st_size == 0)
        return std::nullopt;
    // A backup folder that is a link could carry the copy anywhere; only a real folder is used.
    auto dir = abrir_carpeta_bajo(carpeta, kCarpetaRespaldos, mode_t{0777});
    if (!dir) return std::nullopt;

    // Splits at the last dot unless it is the first character, so "informe.final.docx" gives
    // "informe.final" and ".docx", while ".bashrc" keeps no extension.
    std::string raiz = nombre, extension;
    auto punto = nombre.rfind('.');
    if (punto != std::string::npos && punto != 0) {
        raiz = nombre.substr(0, punto);
        extension = "." + nombre.substr(punto + 1);
    }
    raiz = utf8_con_reemplazo(raiz);
    extension = utf8_con_reemplazo(extension);

    // Two backups of one file within a second must not replace each other.
    const std::string segundos = std::to_string(ahora_segundos());
    // Names tried in turn: at second 123, "informe-123.docx", then "informe-123-2.docx" and so on
    // up to the 1000th; after that no backup is made.
    for (int n = 1; n <= 1000; ++n) {
        std::string copia = raiz + "-" + segundos + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
        Descriptor destino(
            ::openat(dir->get(), copia.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!destino.valido()) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        // A partial or unprotected copy is removed so no broken backup remains; on success it
        // takes the source's permission bits.
        if (!copiar_contenido(origen.get(), destino.get()) || ::fchmod(destino.get(), st_origen.st_mode & 0777) != 0) {
            ::unlinkat(dir->get(), copia.c_str(), 0);
            return std::nullopt;
        }
        // The answer is built from the caller's path text, not the folder actually opened.
        return utf8_con_reemplazo((fs::path(ruta_texto).parent_path() / kCarpetaRespaldos / copia).string());
    }
    return std::nullopt;
}

// A path with no folder part is looked up in the current directory; links at the entry are
// followed.
std::optional<std::string> respaldar(std::string_view ruta_texto) {
    const fs::path ruta{std::string(ruta_texto)};
    const fs::path padre = ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
    Descriptor carpeta(::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!carpeta.valido()) return std::nullopt;
    return respaldar_en(carpeta.get(), ruta.filename().string(), std::string(ruta_texto), true);
}

}  // namespace zova
