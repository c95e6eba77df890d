/*
 * Turns uncaught exceptions, fatal signals and explicit panics into one log line, appended to
 * panicos.log under the runtime folder in the home and copied to standard error, then ends the
 * process with kSalidaPanico. instalar_gancho_panico copies the home path, folder name and file
 * name into fixed global buffers and records the process name, so the handlers only read prepared
 * memory. Every entry point ends in registrar_y_salir, which builds the line in a stack Buffer. If
 * any path is too long, the globals stay empty and only standard error gets the line.
 */
#include "lib/panico.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <optional>
#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "comun/base.hpp"

namespace zova {

namespace {

// Everything the signal handlers need, prepared while it is still safe to allocate.
char g_home[4096];
// A bare name, opened relative to the home with O_NOFOLLOW, so it must hold no slash of its own
// meaning.
char g_carpeta[256];  // the runtime folder's own name inside the home
char g_archivo[256];
// Threads that still carry this inherited name are reported as unnamed.
char g_nombre_proceso[16];

// A fixed buffer that never allocates: usable inside a signal handler.
struct Buffer {
    char b[2048];
    size_t n = 0;
    void poner(const char* s, size_t len) {
        // Bytes past the 2048th are dropped, so an overlong message truncates the line rather than
        // overflowing.
        for (size_t i = 0; i < len && n < sizeof b; ++i) b[n++] = s[i];
    }
    void poner(const char* s) { poner(s, std::strlen(s)); }
    void numero(std::uint64_t v) {
        char t[24];
        int i = 0;
        do {
            // Digits come out least significant first and are emitted in reverse: 305 fills t with
            // "503" and writes 3, 0, 5.
            t[i++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (i) poner(&t[--i], 1);
    }
};

void nombre_hilo(char* out, size_t cap) {
    char nombre[16] = {};
    ::prctl(PR_GET_NAME, nombre, 0, 0, 0);
    const char* r;
    // The thread whose id equals the process id is the main thread.
    if (::syscall(SYS_gettid) == ::getpid()) r = "main";
    else if (nombre[0] == '\0' || std::strcmp(nombre, g_nombre_proceso) == 0)
        r = "sin nombre";  // inherited: never named
    else r = nombre;
    // Names longer than cap - 1 bytes are cut, and the last byte is always a terminator.
    std::strncpy(out, r, cap - 1);
    out[cap - 1] = '\0';
}

std::uint64_t segundos_ahora() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    // A clock before the epoch reads as 0.
    return ts.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(ts.tv_sec);
}

void escribir_todo(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        // A zero write or any error other than EINTR gives up, possibly leaving a partial line.
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// mkdir -p with 0700, on a copy in a stack buffer: async-signal-safe.
void crear_carpetas(const char* ruta) {
    char b[sizeof g_home];
    size_t n = std::strlen(ruta);
    if (n >= sizeof b) return;
    std::memcpy(b, ruta, n + 1);
    // Running up to the terminator creates the full path too: for "/home/u", "/home" is made at
    // i=5, then "/home/u" at i=7. Failures on folders that already exist are ignored.
    for (size_t i = 1; i <= n; ++i) {
        if (b[i] != '/' && b[i] != '\0') continue;
        char c = b[i];
        b[i] = '\0';
        ::mkdir(b, 0700);
        b[i] = c;
    }
}

// Async-signal-safe: no allocation, no locks, only system calls. `mensaje` null: the panic carried no text.
[[noreturn]] void registrar_y_salir(const char* mensaje, const char* archivo, int linea) {
    char hilo[32];
    nombre_hilo(hilo, sizeof hilo);
    Buffer l;
    l.poner("[");
    l.numero(segundos_ahora());
    l.poner("] hilo «");
    l.poner(hilo);
    l.poner("» en ");
    if (archivo) {
        l.poner(archivo);
        l.poner(":");
        l.numero(linea < 0 ? 0 : static_cast<std::uint64_t>(linea));
    } else {
        l.poner("sitio desconocido");
    }
    l.poner(": ");
    l.poner(mensaje ? mensaje : "sin mensaje");
    l.poner("\n");
    if (g_home[0]) {
        // Below the home nothing is followed through a link, and the log is private like every
        // file of the runtime folder.
        crear_carpetas(g_home);
        int home = ::open(g_home, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home >= 0) {
            ::mkdirat(home, g_carpeta, 0700);
            int dir = ::openat(home, g_carpeta, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (dir >= 0) {
                // O_NONBLOCK keeps a FIFO at this name from blocking the open, and the S_ISREG
                // check below then skips it.
                int fd =
                    ::openat(dir, g_archivo, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
                struct stat st {};
                if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
                    // A log file that already exists with group or other bits is narrowed to
                    // owner-only before writing.
                    if (st.st_mode & 077) ::fchmod(fd, 0600);
                    escribir_todo(fd, l.b, l.n);
                }
                if (fd >= 0) ::close(fd);
                ::close(dir);
            }
            ::close(home);
        }
    }
    escribir_todo(2, "PÁNICO ", std::strlen("PÁNICO "));
    escribir_todo(2, l.b, l.n);
    escribir_todo(2, "\n", 1);
    ::_exit(kSalidaPanico);
}

void al_terminar() {
    std::optional<std::string> mensaje;
    // When terminate runs with no active exception, mensaje stays empty and the line says "sin
    // mensaje".
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) { mensaje = x.what(); } catch (const std::string& s) {
            mensaje = s;
        } catch (const char* s) {
            // A thrown null pointer leaves the message empty.
            if (s) mensaje = s;
        } catch (...) {}
    }
    registrar_y_salir(mensaje ? mensaje->c_str() : nullptr, nullptr, 0);
}

void al_recibir_senal(int sig) {
    // Any other signal reaching this handler keeps the generic text.
    const char* m = "señal fatal";
    switch (sig) {
        case SIGSEGV: m = "señal SIGSEGV (acceso a memoria no válido)"; break;
        case SIGBUS: m = "señal SIGBUS"; break;
        case SIGFPE: m = "señal SIGFPE"; break;
        case SIGILL: m = "señal SIGILL"; break;
        case SIGABRT: m = "señal SIGABRT"; break;
    }
    registrar_y_salir(m, nullptr, 0);
}

}  // namespace

// Builds the same layout that registrar_y_salir writes, but with allocation, so it is for use
// outside the handlers.
std::string linea_panico(std::uint64_t segundos, std::string_view hilo, std::string_view sitio,
                         std::string_view mensaje) {
    return "[" + std::to_string(segundos) + "] hilo «" + std::string(hilo) + "» en " + std::string(sitio) + ": " +
           std::string(mensaje) + "\n";
}

void instalar_gancho_panico() {
    const std::string home = dir_home(), carpeta = dir_runtime().filename().string(), archivo = "panicos.log";
    if (home.size() < sizeof g_home && carpeta.size() < sizeof g_carpeta && archivo.size() < sizeof g_archivo) {
        std::memcpy(g_home, home.c_str(), home.size() + 1);
        std::memcpy(g_carpeta, carpeta.c_str(), carpeta.size() + 1);
        std::memcpy(g_archivo, archivo.c_str(), archivo.size() + 1);
    }
    ::prctl(PR_GET_NAME, g_nombre_proceso, 0, 0, 0);
    std::set_terminate(al_terminar);
    struct sigaction sa {};
    sa.sa_handler = al_recibir_senal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action on delivery, so a second fault inside the handler
    // ends the process instead of re-entering it.
    sa.sa_flags = SA_RESETHAND;
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::sigaction(s, &sa, nullptr);
}

void panico(std::string_view mensaje, const char* archivo, int linea) {
    // The copy supplies the terminator that a string_view need not have.
    std::string m(mensaje);
    // The place as the source tree names it ("src/..."), not the build machine's absolute path.
    if (archivo)
        if (const char* src = std::strstr(archivo, "/src/")) archivo = src + 1;
    registrar_y_salir(m.c_str(), archivo, linea);
}

}  // namespace zova
