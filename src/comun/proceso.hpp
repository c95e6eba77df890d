#pragma once
// Every child process the native side starts goes through here.
//
// - Argument lists only: nothing is ever handed to a shell by this helper.
// - No descriptor of the runtime leaks into a child: pipes are created close-on-exec and every
//   descriptor above 2 is closed in the child before exec.
// - SIGPIPE is ignored in the runtime (a child that dies mid-write must not end it) and restored to
//   its default in every child, so pipelines inside a child behave as in a terminal.
// - `ejecutar` drains both pipes while the child runs, keeps at most a cap of each, enforces its
//   deadline by polling, and at the deadline sends SIGKILL to the child alone and closes the pipes:
//   the answer comes then even if a grandchild still holds them open. The child is always reaped.
// - A child started with `grupo_propio` leads a process group of its own, and every kill reaches the
//   whole group, also after the child itself ended (its background work dies with it). Such a child
//   is only reaped by that kill: while it is unreaped its id cannot be reused, so the group signalled
//   is always ours.
// - `lanzar` starts a long-lived child with pipes (tool servers); `Hijo` owns it and reaps it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/types.h>

#include "comun/base.hpp"
#include "comun/resultado.hpp"

namespace zova {

struct Orden {
    std::string programa;                 // a path, or a name looked up in PATH
    std::vector<std::string> argumentos;  // after the program's own name
    std::optional<std::filesystem::path> carpeta;
    // A working folder already open: the child enters it by descriptor, so no link on its path is
    // followed again. Used instead of `carpeta`; it must stay open until `lanzar` returns.
    int carpeta_abierta = -1;
    std::vector<std::string> sin_variables;                      // removed from the runtime's environment
    std::vector<std::pair<std::string, std::string>> variables;  // added or replaced
    std::optional<std::string> entrada;                          // written to standard input; none: the null device
    bool grupo_propio = false;  // leads a process group of its own, so killing it reaches its children
};

// What one finished run left.
struct Salida {
    bool vencida = false;    // the deadline passed: the child was killed and nothing else counts
    bool por_senal = false;  // ended by a signal
    int codigo = -1;         // exit status when it exited, else -1
    std::string salida, error;
    bool salida_cortada = false, error_cortado = false;  // more arrived than the cap kept
    int fallo_entrada = 0;  // errno of a write to standard input that failed (EPIPE: the child closed it)
};

// How long output is still collected after the child exited while something it left behind keeps
// the pipes open without writing.
inline constexpr std::chrono::milliseconds kGraciaTrasSalida{150};
inline constexpr std::chrono::milliseconds kIntervaloSondeo{80};

// A started child with its pipes; killed and reaped when dropped. Thread-safe: one thread may
// kill it while another waits on its pipes.
class Hijo {
public:
    // `grupo`: it leads its own process group, and every kill goes to the whole group.
    Hijo(pid_t pid, Descriptor entrada, Descriptor salida, Descriptor error, bool grupo = false);
    Hijo(const Hijo&) = delete;
    Hijo& operator=(const Hijo&) = delete;
    ~Hijo();

    pid_t pid() const { return pid_; }
    Descriptor& entrada() { return entrada_; }
    Descriptor& salida() { return salida_; }
    Descriptor& error() { return error_; }

    // Asks without blocking whether it ended (and reaps it then, unless it leads a group); the failure
    // is the system's text.
    Resultado<bool> sondear();
    // The same, a failed question counting as ended.
    bool termino();
    // SIGKILL (to its group when it leads one, even once it ended itself), never to a reaped one;
    // then waits for it. Also what dropping it does.
    void matar_y_esperar();
    // The same, the signal going to its whole process group (children started with `grupo_propio`).
    void matar_grupo_y_esperar();
    // The wait status once reaped.
    std::optional<int> estado() const;

private:
    void matar(pid_t destino);
    std::mutex m_;
    pid_t pid_;
    bool grupo_ = false;
    bool salio_ = false;  // a group leader that ended, left unreaped until its group is killed
    bool recogido_ = false;
    int estado_ = 0;
    Descriptor entrada_, salida_, error_;
};

enum class Conducto { nulo, tuberia };

// Starts the order with each standard stream either the null device or a pipe (`orden.entrada`
// is not written here). The failure is the system's text.
Resultado<std::unique_ptr<Hijo>> lanzar(const Orden& orden, Conducto entrada, Conducto salida, Conducto error);

// Runs the order to its end or to `plazo` after the start, keeping at most `tope_por_flujo` bytes of
// each stream. The failure is the system's text when the child cannot be started (missing
// program, refused folder) or cannot be watched.
Resultado<Salida> ejecutar(const Orden& orden, std::chrono::milliseconds plazo, std::size_t tope_por_flujo);

// The waiting half of `ejecutar`, for callers that report a failed start in their own words: the
// child must have been started with output and error as pipes (and input as a pipe to receive
// `entrada`). Its failure is the system's text of a failed wait.
Resultado<Salida> recoger(Hijo& hijo, std::string_view entrada, std::chrono::milliseconds plazo,
                          std::size_t tope_por_flujo);

// "{} no respondió a tiempo (¿hay un diálogo abierto?)": what a caller answers when the child it
// waited on missed its deadline, naming the program as the person knows it.
std::string texto_sin_respuesta(std::string_view nombre);

// SIGPIPE ignored for the whole runtime; idempotent. `lanzar` calls it.
void ignorar_sigpipe();

}  // namespace zova
