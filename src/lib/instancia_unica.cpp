/*
 * Keeps one running instance per folder using an exclusive flock on a lock file and a Unix socket
 * in a private folder. InstanciaUnica::tomar either wins the lock, binds the socket and starts a
 * listener thread, or loses it and asks the winner through that socket to show itself. The
 * listener calls the handover callback for each same-user connection that sends data. liberar,
 * which the destructor also runs, stops the listener before closing the descriptors and removing
 * the socket file.
 */
#include "lib/instancia_unica.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "comun/base.hpp"

namespace fs = std::filesystem;

namespace zova {

namespace {

constexpr const char* kCandado = "zova-runtime.lock";
constexpr const char* kSocket = "zova-runtime.sock";

// lstat is used, so a link to a folder is refused; the folder must belong to this user and grant
// nothing to group or others.
bool carpeta_privada_propia(const fs::path& d) {
    struct stat st {};
    if (::lstat(d.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

Resultado<sockaddr_un> direccion(const fs::path& p) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string s = p.string();
    // The path must fit sun_path together with its terminating NUL, hence the >= test.
    if (s.size() >= sizeof a.sun_path) return falla("ruta del socket de instancia demasiado larga: " + s);
    std::memcpy(a.sun_path, s.c_str(), s.size() + 1);
    return a;
}

// The second launch: tell the primary to show itself and wait for its acknowledgement.
Hecho avisar_primaria(const fs::path& ruta) {
    auto a = direccion(ruta);
    if (!a) return a.falla();
    // Retries for up to two seconds with a fresh socket each time, 50 ms apart. A connection that
    // takes the message but gives no reply counts as EPIPE.
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int ultimo_error = 0;
    while (std::chrono::steady_clock::now() < limite) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return falla_os(errno);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&*a), sizeof *a) == 0) {
            const char msg[] = "mostrar\n";
            bool ok = ::write(fd, msg, sizeof msg - 1) == static_cast<ssize_t>(sizeof msg - 1);
            char r[4] = {};
            // Any non-empty reply counts as the acknowledgement (the primary writes "ok\n"); at
            // most 3 bytes are read.
            ok = ok && ::read(fd, r, 3) > 0;
            ::close(fd);
            if (ok) return hecho();
            ultimo_error = EPIPE;
        } else {
            ultimo_error = errno;
            ::close(fd);
        }
        // The primary may still be starting up and not listening yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return falla_os(ultimo_error ? ultimo_error : ETIMEDOUT);
}

}  // namespace

Resultado<fs::path> carpeta_instancia() {
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only when it is absolute and passes the privacy check. Otherwise a
    // per-uid folder under the temp directory is made with mode 0700, and an existing one must
    // pass the same check.
    if (xdg && *xdg == '/' && carpeta_privada_propia(xdg)) return fs::path(xdg);
    fs::path d = fs::temp_directory_path() / ("zova-runtime-" + std::to_string(::getuid()));
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) return falla_os(errno);
    if (!carpeta_privada_propia(d)) return falla("la carpeta de instancia «" + d.string() + "» no es privada");
    return d;
}

Resultado<std::unique_ptr<InstanciaUnica>> InstanciaUnica::tomar(const fs::path& carpeta,
                                                                 std::function<void()> al_abrir_otra) {
    std::unique_ptr<InstanciaUnica> yo(new InstanciaUnica());
    yo->al_abrir_otra_ = std::move(al_abrir_otra);
    yo->ruta_socket_ = carpeta / kSocket;
    fs::path candado = carpeta / kCandado;
    // O_NOFOLLOW refuses a link planted at the lock path. The lock is held for as long as
    // fd_candado_ stays open.
    yo->fd_candado_ = ::open(candado.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (yo->fd_candado_ < 0) return falla_os(errno);
    // EWOULDBLOCK means another process holds the lock; any other error is a failure.
    if (::flock(yo->fd_candado_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK) return falla_os(errno);
        auto r = avisar_primaria(yo->ruta_socket_);
        if (!r) return r.falla();
        // Success with a null pointer tells the caller it is the second launch and that the
        // primary acknowledged.
        return std::unique_ptr<InstanciaUnica>();
    }
    auto a = direccion(yo->ruta_socket_);
    if (!a) return a.falla();
    ::unlink(yo->ruta_socket_.c_str());
    yo->fd_socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (yo->fd_socket_ < 0) return falla_os(errno);
    // A umask of 0177 makes bind create the socket file for the owner only; errno is saved before
    // the old mask is restored.
    mode_t mascara = ::umask(0177);
    int b = ::bind(yo->fd_socket_, reinterpret_cast<sockaddr*>(&*a), sizeof *a);
    int err = errno;
    ::umask(mascara);
    if (b != 0) return falla_os(err);
    if (::listen(yo->fd_socket_, 8) != 0) return falla_os(errno);
    // The thread gets a raw pointer to the object; liberar joins it before the object is
    // destroyed.
    yo->oyente_ = std::thread([p = yo.get()] { p->escuchar(); });
    return yo;
}

void InstanciaUnica::escuchar() {
    // liberar sets cerrando_ and shuts the socket down, so a blocked accept returns an error and
    // the loop ends.
    while (!cerrando_) {
        int c = ::accept4(fd_socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the connecting process's uid; connections from other users are closed
        // without being read and without a callback.
        bool propio = ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        if (propio && !cerrando_) {
            // A one-second receive timeout stops a silent client from blocking the listener. The
            // bytes read are not inspected: any data triggers the reply and the callback.
            timeval tv{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            char buf[64];
            ssize_t n = ::read(c, buf, sizeof buf);
            if (n > 0) {
                (void)!::write(c, "ok\n", 3);
                if (al_abrir_otra_) al_abrir_otra_();
            }
        }
        ::close(c);
    }
}

void InstanciaUnica::liberar() {
    cerrando_ = true;
    // cerrando_ is set before the shutdown, so the listener leaves its loop and the join can
    // return.
    if (fd_socket_ >= 0) ::shutdown(fd_socket_, SHUT_RDWR);
    if (oyente_.joinable()) oyente_.join();
    // Each descriptor is reset to -1 once closed, so a second call does nothing more, such as the
    // destructor running after an explicit liberar. The lock file stays on disk, and its lock is
    // released on close.
    if (fd_socket_ >= 0) {
        ::close(fd_socket_);
        ::unlink(ruta_socket_.c_str());
        fd_socket_ = -1;
    }
    if (fd_candado_ >= 0) {
        ::close(fd_candado_);
        fd_candado_ = -1;
    }
}

InstanciaUnica::~InstanciaUnica() { liberar(); }

}  // namespace zova
