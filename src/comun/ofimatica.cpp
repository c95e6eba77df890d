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

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valido() const { return fd_ >= 0; }

private:
    int fd_;
};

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

std::optional<std::string> respaldar(std::string_view ruta_texto) {
    const fs::path ruta{std::string(ruta_texto)};
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return std::nullopt;

    const std::string nombre = ruta.filename().string();
    if (nombre.empty() || nombre == "." || nombre == "..") return std::nullopt;
    const fs::path carpeta = ruta.parent_path() / kCarpetaRespaldos;
    std::error_code ec;
    fs::create_directories(carpeta, ec);
    if (ec) return std::nullopt;
    // A backup folder that is a link could carry the copy anywhere; only a real folder is used.
    Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valido()) return std::nullopt;

    std::string raiz = nombre, extension;
    auto punto = nombre.rfind('.');
    if (punto != std::string::npos && punto != 0) {
        raiz = nombre.substr(0, punto);
        extension = "." + nombre.substr(punto + 1);
    }
    raiz = utf8_con_reemplazo(raiz);
    extension = utf8_con_reemplazo(extension);

    Descriptor origen(::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st_origen {};
    if (!origen.valido() || ::fstat(origen.get(), &st_origen) != 0 || !S_ISREG(st_origen.st_mode))
        return std::nullopt;

    // Two backups of one file within a second must not replace each other.
    const std::string segundos = std::to_string(ahora_segundos());
    for (int n = 1; n <= 1000; ++n) {
        std::string copia = raiz + "-" + segundos + (n == 1 ? "" : "-" + std::to_string(n)) + extension;
        Descriptor destino(
            ::openat(dir.get(), copia.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!destino.valido()) {
            if (errno == EEXIST) continue;
            return std::nullopt;
        }
        if (!copiar_contenido(origen.get(), destino.get()) || ::fchmod(destino.get(), st_origen.st_mode & 0777) != 0) {
            ::unlinkat(dir.get(), copia.c_str(), 0);
            return std::nullopt;
        }
        return utf8_con_reemplazo((carpeta / copia).string());
    }
    return std::nullopt;
}

}  // namespace zova
