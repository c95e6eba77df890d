/*
 * Tests the child-process runner. ejecutar takes an Orden, a deadline and a cap on the bytes kept
 * from each stream. It returns the exit code, both outputs, truncation flags, and whether the
 * deadline was reached or a signal ended the child. lanzar starts a child with a Conducto for each
 * of the three streams and returns a handle that can be polled, stopped or dropped. The
 * grandchildren that scripts start write their pid to a file in a Carpeta, so Nieto can check them
 * and kill them afterwards.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "comun/proceso.hpp"
#include "proceso_vivo.hpp"

using namespace zova;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

Orden sh(const std::string& guion, std::vector<std::string> mas = {}) {
    // "sh" becomes $0, so the extra arguments land in $1, $2 and so on: with {"a b"}, "$1" is "a
    // b".
    Orden o{"/bin/sh", {"-c", guion, "sh"}};
    o.argumentos.insert(o.argumentos.end(), mas.begin(), mas.end());
    return o;
}

// A temporary folder for the pid files that grandchildren leave behind.
struct Carpeta {
    fs::path p;
    Carpeta() {
        char t[] = "/tmp/zova-proceso-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        p = ::mkdtemp(t);
    }
    ~Carpeta() {
        std::error_code ec;
        fs::remove_all(p, ec);
    }
};

// The pid a grandchild wrote, and whether that process is still alive; kills it afterwards.
struct Nieto {
    pid_t pid = 0;
    explicit Nieto(const fs::path& archivo) {
        std::ifstream f(archivo);
        // pid stays 0 if the file is missing or empty.
        f >> pid;
    }
    // Signal 0 only tests that the pid exists, so a zombie still counts. pid > 0 matters because
    // kill with 0 would target the whole process group.
    bool vivo() const { return pid > 0 && ::kill(pid, 0) == 0; }
    ~Nieto() {
        // Kills the grandchild so a failing case doesn't leave "sleep 1000" running.
        if (pid > 0) ::kill(pid, SIGKILL);
    }
};

TEST(Proceso, ArgumentsReachTheChildLiterallyAndBothStreamsComeBack) {
    // A space, "$HOME", quotes and an empty argument all arrive unchanged. The empty one shows up
    // as the final "||".
    auto r = ejecutar(sh("printf '%s|' \"$@\"; printf err >&2; exit 3", {"a b", "$HOME", "'q'", ""}), 10s, 1000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->vencida);
    EXPECT_EQ(r->codigo, 3);
    EXPECT_EQ(r->salida, "a b|$HOME|'q'||");
    EXPECT_EQ(r->error, "err");
}

TEST(Proceso, InputDataIsWrittenAndWithoutItTheChildSeesEndOfInput) {
    std::string grande(300'000, 'x');  // more than a pipe holds: written while the output is read
    Orden con = sh("cat");
    con.entrada = grande;
    auto r = ejecutar(con, 10s, 1'000'000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->salida, grande);

    // With no `entrada`, cat reads end of input at once, so only "fin" is printed.
    auto sin = ejecutar(sh("cat; echo fin"), 10s, 100);
    ASSERT_TRUE(sin) << sin.error();
    EXPECT_EQ(sin->salida, "fin\n");
}

TEST(Proceso, OutputOverTheCapIsDrainedNotKeptAndTheChildIsNeverHeldBack) {
    // 5 MB on stdout and 70 000 bytes on stderr both go past the 1000-byte cap. The child still
    // exits 0, because the excess is read and thrown away.
    auto r = ejecutar(sh("head -c 5000000 /dev/zero; head -c 70000 /dev/zero >&2; echo ok >&2"), 30s, 1000);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->vencida);
    EXPECT_EQ(r->codigo, 0);
    EXPECT_EQ(r->salida.size(), 1000u);
    EXPECT_TRUE(r->salida_cortada);
    EXPECT_TRUE(r->error_cortado);
}

TEST(Proceso, AtTheDeadlineTheChildAloneIsKilledAndAGrandchildHoldingThePipesDoesNotHoldTheAnswer) {
    Carpeta c;
    // The background sleep inherits the pipes and holds them open. exec makes the shell itself
    // become sleep, so the direct child is the process killed at 700 ms.
    auto r = ejecutar(sh("sleep 1000 & echo $! > \"$1\"; exec sleep 1000", {(c.p / "pid").string()}), 700ms, 100);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->vencida);
    Nieto n(c.p / "pid");
    EXPECT_TRUE(n.vivo()) << "the grandchild must not be signalled, and the answer must not wait for it";
}

TEST(Proceso, AChildThatEndedIsAnsweredWhileItsBackgroundWorkStillHoldsThePipes) {
    Carpeta c;
    // The answer comes when the child exits, not when the pipes close, so the background sleep
    // does not delay it.
    auto r = ejecutar(sh("sleep 1000 & echo $! > \"$1\"; echo hecho", {(c.p / "pid").string()}), 60s, 100);
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(r->vencida);
    EXPECT_EQ(r->codigo, 0);
    EXPECT_EQ(r->salida, "hecho\n");
    Nieto n(c.p / "pid");
    EXPECT_TRUE(n.vivo());
}

TEST(Proceso, AGroupLeaderThatEndedStillTakesItsBackgroundWorkDownWhenDropped) {
    Carpeta c;
    Orden o = sh("sleep 1000 & echo $! > \"$1\"; exit 4", {(c.p / "pid").string()});
    // With its own group, dropping the handle takes down the whole group, background sleep
    // included, even after the leader has exited.
    o.grupo_propio = true;
    auto h = lanzar(o, Conducto::nulo, Conducto::nulo, Conducto::nulo);
    ASSERT_TRUE(h) << h.error();
    const auto limite = std::chrono::steady_clock::now() + 30s;
    while (!(*h)->termino() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE((*h)->termino());
    ASSERT_TRUE((*h)->estado());
    // estado holds the raw wait status, so WEXITSTATUS extracts the 4.
    EXPECT_EQ(WEXITSTATUS(*(*h)->estado()), 4);
    Nieto n(c.p / "pid");
    ASSERT_TRUE(n.vivo());
    h->reset();
    // The grandchild is nobody's child here: once killed it may linger as a zombie, which has ended.
    EXPECT_TRUE(prueba::esperar_fin(n.pid)) << "pid " << n.pid;
}

TEST(Proceso, ASignalEndsWithMinusOneAndPipelinesInsideTheChildGetTheirSigpipe) {
    // The shell kills itself with SIGKILL, so there is no exit code and codigo is -1.
    auto r = ejecutar(sh("kill -9 $$"), 10s, 100);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->por_senal);
    EXPECT_EQ(r->codigo, -1);

    // The runtime ignores SIGPIPE; a child must not inherit that, or "yes" would run into errors.
    auto p = ejecutar(sh("yes | head -n 1"), 10s, 100);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->salida, "y\n");
    EXPECT_EQ(p->error, "");
}

TEST(Proceso, NoDescriptorOfTheRuntimeReachesTheChild) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 3);
    // $$ is the child shell, so /proc/$$/fd/N checks whether that descriptor number is open in the
    // child.
    auto r = ejecutar(sh("[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo filtrado || echo limpio"), 10s, 100);
    ::close(fd);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->salida, "limpio\n");
}

TEST(Proceso, EnvironmentFolderAndStartFailures) {
    ::setenv("ZOVA_PRUEBA_QUITAR", "secreto", 1);
    Orden o = sh("echo \"${ZOVA_PRUEBA_QUITAR:-nada} $ZOVA_PRUEBA_PONER $(pwd)\"");
    // sin_variables removes from the inherited environment, and variables adds to it. The echo
    // prints "nada" when the removal worked.
    o.sin_variables = {"ZOVA_PRUEBA_QUITAR"};
    o.variables = {{"ZOVA_PRUEBA_PONER", "puesta"}};
    o.carpeta = "/tmp";
    auto r = ejecutar(o, 10s, 1000);
    ::unsetenv("ZOVA_PRUEBA_QUITAR");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->salida, "nada puesta /tmp\n");

    auto sin_programa = ejecutar(Orden{"/no/existe/programa"}, 10s, 100);
    ASSERT_FALSE(sin_programa);
    // The start failure is given as the system's error text followed by "(os error N)".
    EXPECT_EQ(sin_programa.error(), "No such file or directory (os error 2)");
    Orden mala_carpeta = sh("true");
    mala_carpeta.carpeta = "/no/existe";
    // A missing working folder also fails the start rather than running in some other folder.
    EXPECT_FALSE(ejecutar(mala_carpeta, 10s, 100));
}

TEST(Proceso, AKilledChildIsReapedAndNeverSignalledAgain) {
    // exec makes pid() the sleep process itself, not a shell around it.
    auto h = lanzar(sh("exec sleep 1000"), Conducto::tuberia, Conducto::tuberia, Conducto::nulo);
    ASSERT_TRUE(h) << h.error();
    pid_t pid = (*h)->pid();
    EXPECT_FALSE((*h)->termino());
    (*h)->matar_y_esperar();
    EXPECT_TRUE((*h)->termino());
    // After reaping, the pid no longer exists, which proves matar_y_esperar waited as well as
    // killed.
    EXPECT_EQ(::kill(pid, 0), -1) << "reaped: the pid no longer names our child";
    (*h)->matar_y_esperar();  // a second stop is harmless
}

}  // namespace
