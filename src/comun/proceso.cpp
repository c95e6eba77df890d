/*
 * Starts child processes with posix_spawn, wiring each standard stream to the null device or to a
 * close-on-exec pipe, and tracks each child through a Hijo that reaps it under its own mutex.
 * lanzar builds the file actions, signal attributes, argument list and environment. ejecutar pairs
 * lanzar with recoger, which drains the output and error pipes, feeds any pending input, and
 * notices the exit through a pidfd or by looking every kIntervaloSondeo. A group leader is only
 * observed with WNOWAIT, so its pid and its group id stay reserved until matar signals the group
 * and reaps it.
 */
#include "comun/proceso.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "comun/base.hpp"

extern char** environ;

namespace zova {

void ignorar_sigpipe() {
    // call_once makes concurrent first calls set the disposition exactly once.
    static std::once_flag una;
    std::call_once(una, [] { ::signal(SIGPIPE, SIG_IGN); });
}

Hijo::Hijo(pid_t pid, Descriptor entrada, Descriptor salida, Descriptor error, bool grupo)
    : pid_(pid), grupo_(grupo), entrada_(std::move(entrada)), salida_(std::move(salida)), error_(std::move(error)) {}

// Dropping a child that was already reaped does nothing more, because matar returns early once
// recogido_ is set.
Hijo::~Hijo() { matar_y_esperar(); }

namespace {

// The wait status that waitpid would have given for what waitid saw.
int estado_de(const siginfo_t& info) {
    // An exit code of 3 becomes W_EXITCODE(3, 0), so WIFEXITED and WEXITSTATUS read 3 from it.
    // WEXITED reports only exits, kills and core dumps, so any other code is taken as a signal
    // number in the low 7 bits.
    if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status & 0xff, 0);
    return W_EXITCODE(0, info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
}

}  // namespace

Resultado<bool> Hijo::sondear() {
    std::lock_guard<std::mutex> l(m_);
    // Each of these answers without a system call.
    if (recogido_ || salio_) return true;
    if (grupo_) {
        siginfo_t info{};
        int r;
        // WNOWAIT leaves the leader a zombie. Its pid, and with it the group id that -pid_ names,
        // cannot be reused until matar reaps it.
        do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        while (r < 0 && errno == EINTR);
        if (r < 0) {
            int err = errno;
            recogido_ = true;
            return falla_os(err);
        }
        // info was zeroed, so si_pid stays 0 when WNOHANG finds the child still running.
        if (info.si_pid == 0) return false;
        salio_ = true;
        estado_ = estado_de(info);
        return true;
    }
    // A child that is not a group leader is reaped here at once, and its status is kept.
    int st = 0;
    pid_t r;
    do r = ::waitpid(pid_, &st, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r < 0) {
        int err = errno;
        // Nothing more can be learnt of it; never signal that pid again.
        recogido_ = true;
        return falla_os(err);
    }
    recogido_ = true;
    estado_ = st;
    return true;
}

bool Hijo::termino() {
    // A failed question counts as ended, so callers stop waiting on a child that cannot be
    // observed.
    auto r = sondear();
    return !r || *r;
}

// A negative pid sends the signal to the process group whose id equals pid_, which is the group
// lanzar creates with setpgroup(0).
void Hijo::matar_y_esperar() { matar(grupo_ ? -pid_ : pid_); }
void Hijo::matar_grupo_y_esperar() { matar(-pid_); }

void Hijo::matar(pid_t destino) {
    // The check and the kill happen under the same lock as sondear, so a pid that was already
    // reaped (and may have been reused) is never signalled.
    std::lock_guard<std::mutex> l(m_);
    if (recogido_) return;
    ::kill(destino, SIGKILL);
    int st = 0;
    pid_t r;
    // The wait blocks, but only after SIGKILL. For a leader already seen ended, this is the wait
    // that finally reaps the zombie.
    do r = ::waitpid(pid_, &st, 0);
    while (r < 0 && errno == EINTR);
    recogido_ = true;
    // A leader that had ended keeps the status it ended with, not the kill's.
    if (r == pid_ && !salio_) estado_ = st;
}

std::optional<int> Hijo::estado() const {
    // The lock has to be taken inside a const method. A leader that was seen ended but not yet
    // reaped already reports the status that waitid gave.
    auto& m = const_cast<std::mutex&>(m_);
    std::lock_guard<std::mutex> l(m);
    if (!recogido_ && !salio_) return std::nullopt;
    return estado_;
}

namespace {

// These are RAII holders, so every early return from lanzar destroys the spawn structures.
struct Acciones {
    posix_spawn_file_actions_t a;
    Acciones() { posix_spawn_file_actions_init(&a); }
    ~Acciones() { posix_spawn_file_actions_destroy(&a); }
};
struct Atributos {
    posix_spawnattr_t a;
    Atributos() { posix_spawnattr_init(&a); }
    ~Atributos() { posix_spawnattr_destroy(&a); }
};

std::string nombre_variable(const char* entrada) {
    // "PATH=/bin" gives "PATH". An entry with no '=' is its own name.
    const char* igual = std::strchr(entrada, '=');
    return igual ? std::string(entrada, igual) : std::string(entrada);
}

// Every variable named in sin_variables or in variables is dropped from the runtime's environment,
// then each pair of variables is appended. Example: HOME=/h and LANG=C with variables {LANG, es}
// give HOME=/h, LANG=es.
std::vector<std::string> entorno_de(const Orden& o) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string n = nombre_variable(*e);
        bool fuera = std::find(o.sin_variables.begin(), o.sin_variables.end(), n) != o.sin_variables.end();
        for (const auto& v : o.variables)
            if (v.first == n) fuera = true;
        if (!fuera) out.emplace_back(*e);
    }
    for (const auto& v : o.variables) out.push_back(v.first + "=" + v.second);
    return out;
}

// One end of a pipe for the child (`hijo`) and one for us, both close-on-exec until the child's
// dup2 gives its copy a standard number.
struct Par {
    Descriptor nuestro, suyo;
};
Resultado<Par> tuberia(bool el_hijo_lee) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return falla_os(errno);
    Descriptor lectura(fds[0]), escritura(fds[1]);
    // When the child reads (standard input) we keep the write end. Otherwise we keep the read end.
    if (el_hijo_lee) return Par{std::move(escritura), std::move(lectura)};
    return Par{std::move(lectura), std::move(escritura)};
}

}  // namespace

Resultado<std::unique_ptr<Hijo>> lanzar(const Orden& orden, Conducto entrada, Conducto salida, Conducto error) {
    ignorar_sigpipe();
    Acciones acc;
    std::array<Descriptor, 3> nuestros, suyos;
    const Conducto modos[3] = {entrada, salida, error};
    for (int i = 0; i < 3; ++i) {
        if (modos[i] == Conducto::nulo) {
            // The child opens the null device itself: read-only for input, write-only for output
            // and error.
            posix_spawn_file_actions_addopen(&acc.a, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
            continue;
        }
        auto p = tuberia(i == 0);
        if (!p) return p.falla();
        nuestros[i] = std::move(p->nuestro);
        suyos[i] = std::move(p->suyo);
        // Our copy of the child's end is closed when suyos goes out of scope at return. After that
        // only the child holds it, so end of file arrives when the child and its descendants close
        // it.
        posix_spawn_file_actions_adddup2(&acc.a, suyos[i].get(), i);
    }
    if (orden.carpeta_abierta >= 0) posix_spawn_file_actions_addfchdir_np(&acc.a, orden.carpeta_abierta);
    else if (orden.carpeta) posix_spawn_file_actions_addchdir_np(&acc.a, orden.carpeta->c_str());
    // Whatever another thread opened without close-on-exec still stays out of the child.
    posix_spawn_file_actions_addclosefrom_np(&acc.a, 3);

    Atributos at;
    sigset_t por_defecto, vacia;
    // The runtime ignores SIGPIPE, and an ignored disposition survives exec. Resetting it to the
    // default, with an empty mask, gives the child ordinary signal behaviour.
    sigemptyset(&por_defecto);
    sigaddset(&por_defecto, SIGPIPE);
    sigemptyset(&vacia);
    posix_spawnattr_setsigdefault(&at.a, &por_defecto);
    posix_spawnattr_setsigmask(&at.a, &vacia);
    short banderas = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (orden.grupo_propio) {
        // Group 0 makes the child's group id equal its pid, which is the id matar targets with
        // -pid_.
        posix_spawnattr_setpgroup(&at.a, 0);
        banderas |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&at.a, banderas);

    // The pointers in argv and envp point into argv_s and env_s, which must outlive the spawn
    // call.
    std::vector<std::string> argv_s;
    argv_s.push_back(orden.programa);
    argv_s.insert(argv_s.end(), orden.argumentos.begin(), orden.argumentos.end());
    std::vector<char*> argv;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_s = entorno_de(orden);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // A name with a '/' is used as a path. Any other name is looked up by posix_spawnp.
    const bool con_ruta = orden.programa.find('/') != std::string::npos;
    int e = con_ruta ? ::posix_spawn(&pid, orden.programa.c_str(), &acc.a, &at.a, argv.data(), envp.data())
                     : ::posix_spawnp(&pid, orden.programa.c_str(), &acc.a, &at.a, argv.data(), envp.data());
    // posix_spawn returns its error number rather than setting errno.
    if (e != 0) return falla_os(e);
    // Null streams leave their slot in nuestros as a default Descriptor.
    return std::make_unique<Hijo>(pid, std::move(nuestros[0]), std::move(nuestros[1]), std::move(nuestros[2]),
                                  orden.grupo_propio);
}

namespace {

// One wait never outlasts this, so a deadline hours away does not overflow poll's milliseconds.
constexpr std::chrono::milliseconds kEsperaMaxima{60'000};

// A Flujo ties one pipe to the Salida string and truncation flag it fills. fin is set once that
// pipe is closed.
struct Flujo {
    Descriptor* fd;
    std::string* datos;
    bool* cortado;
    bool fin = false;
};

// A descriptor that becomes readable when the child ends, so a wait wakes at its exit rather than
// at the next look; none on a kernel without pidfd_open, and then the wait looks every
// kIntervaloSondeo. Close-on-exec like every pidfd.
Descriptor aviso_de_fin(pid_t pid) {
#ifdef SYS_pidfd_open
    return Descriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return Descriptor();
#endif
}

void no_bloqueante(int fd) {
    // Without O_NONBLOCK, leer_disponible would block instead of stopping at EAGAIN, and the
    // deadline could not be kept.
    int f = ::fcntl(fd, F_GETFL);
    if (f >= 0) ::fcntl(fd, F_SETFL, f | O_NONBLOCK);
}

// Reads what is there now; answers whether anything arrived.
bool leer_disponible(Flujo& f, std::size_t tope) {
    bool algo = false;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(f.fd->get(), buf, sizeof buf);
        if (n > 0) {
            algo = true;
            std::size_t cabe = tope > f.datos->size() ? tope - f.datos->size() : 0;
            std::size_t toma = std::min(cabe, static_cast<std::size_t>(n));
            f.datos->append(buf, toma);
            if (toma < static_cast<std::size_t>(n)) *f.cortado = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return algo;
        f.fin = true;  // end of file, or a read error that will not go away
        f.fd->cerrar();
        return algo;
    }
}

}  // namespace

Resultado<Salida> ejecutar(const Orden& orden, std::chrono::milliseconds plazo, std::size_t tope) {
    // Input is a pipe only when there is input to write. The Hijo returned by lanzar is dropped on
    // return, which kills and reaps whatever is still unreaped.
    auto h = lanzar(orden, orden.entrada ? Conducto::tuberia : Conducto::nulo, Conducto::tuberia, Conducto::tuberia);
    if (!h) return h.falla();
    return recoger(**h, orden.entrada ? std::string_view(*orden.entrada) : std::string_view(), plazo, tope);
}

std::string texto_sin_respuesta(std::string_view nombre) {
    return std::string(nombre) + " no respondió a tiempo (¿hay un diálogo abierto?)";
}

Resultado<Salida> recoger(Hijo& hijo, std::string_view pendiente, std::chrono::milliseconds plazo, std::size_t tope) {
    using reloj = std::chrono::steady_clock;
    // The deadline counts from this call, not from when the child was started.
    const auto limite = reloj::now() + plazo;

    Salida s;
    Flujo flujos[2] = {{&hijo.salida(), &s.salida, &s.salida_cortada}, {&hijo.error(), &s.error, &s.error_cortado}};
    for (auto& f : flujos) no_bloqueante(f.fd->get());
    if (hijo.entrada().valido()) {
        no_bloqueante(hijo.entrada().get());
        // With nothing to write, input is closed at once so the child sees end of file.
        if (pendiente.empty()) hijo.entrada().cerrar();
    }

    Descriptor fin_hijo = aviso_de_fin(hijo.pid());
    bool salio = false;
    auto ultimo_dato = reloj::now();
    for (;;) {
        const auto ahora = reloj::now();
        if (!salio) {
            auto r = hijo.sondear();
            if (!r) return r.falla();
            if (*r) {
                // The grace period after the exit counts from the exit itself until more output
                // arrives.
                salio = true;
                ultimo_dato = ahora;
            }
        }
        if (!salio && ahora > limite) {
            // At the deadline everything collected so far is dropped: only vencida is reported.
            hijo.matar_y_esperar();
            Salida v;
            v.vencida = true;
            return v;  // the pipes close with `hijo`, whoever else still holds them
        }
        if (flujos[0].fin && flujos[1].fin && salio) break;
        // After the exit, waiting stops when kGraciaTrasSalida passes with no output (something
        // left behind still holds a pipe) or when the deadline passes.
        if (salio && (ahora > limite || ahora - ultimo_dato > kGraciaTrasSalida)) break;

        pollfd pf[4];
        int n = 0;
        int indice[4] = {-1, -1, -1, -1};
        for (int i = 0; i < 2; ++i)
            if (!flujos[i].fin) {
                indice[n] = i;
                pf[n++] = {flujos[i].fd->get(), POLLIN, 0};
            }
        const bool escribe = hijo.entrada().valido();
        if (escribe) {
            indice[n] = 2;
            pf[n++] = {hijo.entrada().get(), POLLOUT, 0};
        }
        // Until the deadline, or after the exit until the grace after the last output; the child's end
        // wakes the wait when the kernel can tell it.
        const bool avisa = !salio && fin_hijo.valido();
        if (avisa) {
            indice[n] = 3;
            pf[n++] = {fin_hijo.get(), POLLIN, 0};
        }
        auto hasta = salio ? std::min(limite, ultimo_dato + kGraciaTrasSalida) : limite;
        auto espera =
            std::chrono::duration_cast<std::chrono::milliseconds>(hasta - ahora) + std::chrono::milliseconds(1);
        // Without a pidfd and before the exit, waits are capped at kIntervaloSondeo so the exit is
        // noticed. Example: a limit 5 s away gives 80 ms without a pidfd and 5001 ms with one.
        espera = std::clamp(espera, std::chrono::milliseconds(0), avisa || salio ? kEsperaMaxima : kIntervaloSondeo);
        int listo = ::poll(pf, static_cast<nfds_t>(n), static_cast<int>(espera.count()));
        if (listo < 0 && errno != EINTR) return falla_os(errno);
        // EINTR and timeouts both go back to the top of the loop, where the exit and the deadline
        // are checked.
        if (listo <= 0) continue;
        for (int k = 0; k < n; ++k) {
            if (!pf[k].revents || indice[k] == 3) continue;  // the exit is taken by the next look
            if (indice[k] == 2) {
                // Input is non-blocking, so a write takes only what fits in the pipe, and the rest
                // waits for the next POLLOUT.
                ssize_t w = ::write(hijo.entrada().get(), pendiente.data(), pendiente.size());
                if (w > 0) pendiente.remove_prefix(static_cast<std::size_t>(w));
                // A child that closed its input (EPIPE) simply does not get the rest.
                if (w < 0 && errno != EAGAIN && errno != EINTR) {
                    s.fallo_entrada = errno;
                    hijo.entrada().cerrar();
                } else if (pendiente.empty()) {
                    // Input is closed once everything has been written, so the child sees end of
                    // file.
                    hijo.entrada().cerrar();
                }
            } else if (leer_disponible(flujos[indice[k]], tope)) {
                ultimo_dato = reloj::now();
            }
        }
    }
    // This covers input still pending when the child exited.
    hijo.entrada().cerrar();
    auto st = hijo.estado();
    // A missing status counts as an end by signal, just like a real signal does.
    if (st && WIFEXITED(*st)) s.codigo = WEXITSTATUS(*st);
    else s.por_senal = true;
    return s;
}

}  // namespace zova
