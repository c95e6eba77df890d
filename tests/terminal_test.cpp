/*
 * Exercises the shell_exec and git_exec commands through invocar, each against a throwaway home
 * set up by the fixtures. The Terminal fixture turns every answer into one string, JSON text or
 * "ERR " plus the failure, so a whole answer is checked with one comparison. The shell cases pin
 * the refusal list, exit codes and both streams, the cutting of long output, the deadline and what
 * it stops, the working folder guard and the environment the shell sees. The git cases read back
 * the exact argument line each operation ran through ultima() and llamadas(), and check that
 * refusals come before any run and that the repository's own settings start no program.
 */
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "despachador.hpp"
#include "git_prueba.hpp"
#include "hogar_temporal.hpp"
#include "orden.hpp"
#include "proceso_vivo.hpp"
#include "terminal/terminal.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class Terminal : public prueba::HogarConComandos {
protected:
    // The answer as JSON text, or the failure prefixed with "ERR ".
    std::string texto(std::string_view cmd, const Json& args) {
        auto r = invocar(cmd, args, s);
        // A successful answer is printed with json_texto, so key order and spacing are part of
        // what the tests compare.
        return r ? json_texto(*r) : "ERR " + r.error();
    }
    std::string shell(const std::string& orden, Json extra = Json::object()) {
        // The command key is written after the extras, so orden always replaces any command placed
        // in extra.
        extra["command"] = orden;
        return texto("shell_exec", extra);
    }
};

// The table is the whole rule as tested: case does not matter, and a refused word counts anywhere
// on the line ("echo sudo", "man mkfs"). The rows marked false are near misses that must still
// run, such as "sudoedit x", "rm -rf /.cache" and lines where a root path is not the target of rm
// -rf.
TEST(ListaDeRechazo, RefusesDestructiveAndElevatingLinesAndLetsNeighboursRun) {
    struct Caso {
        const char* orden;
        bool rechazada;
    } casos[] = {
        {"rm -rf /", true},
        {"rm -fr /*", true},
        {"rm -r -f /", true},
        {"rm -rf c:\\", true},
        {"Rm -Rf /", true},
        {"rm --recursive --force /", true},
        {"echo sudo", true},
        {"SUDO ls", true},
        {"doas ls", true},
        {"shutdown -h now", true},
        {"echo reboot", true},
        {"man mkfs", true},
        {":(){:|:&};:", true},
        {"diskutil eraseDisk x", true},
        // Written so that a plain substring test would miss them, though the shell reads them the same.
        {"rm\t-rf /", true},
        {"r''m -rf /", true},
        {"rm -rf '/'", true},
        {"rm -rf \"/\"", true},
        {"rm -rf //", true},
        {"rm -rf /.", true},
        {"rm -rf /./", true},
        {"rm -rf //*", true},
        {"shutdown\tnow", true},
        {"rm  \t -rf  /", true},
        {"su''do ls", true},
        {"rm -rf ./dist", false},
        {"rm -rf /tmp/x", false},
        {"rm -rf ~/", false},
        {"rm -rf x; rm y /", false},
        {"ls;sudo ls", false},
        {"sudoedit x", false},
        {"echo shutdown", false},
        {"rm -rf /.cache", false},
        {"ls -la /", false},
    };
    // Each failure prints the line under test, so a broken row is named in the output.
    for (const auto& c : casos) EXPECT_EQ(comando_bloqueado(c.orden), c.rechazada) << c.orden;
}

TEST_F(Terminal, ARefusedLineStartsNothing) {
    const auto marca = docs() / "marca";
    // The refusal covers the whole line: the touch before "; sudo true" must not run either, and
    // the absent marker file proves it did not.
    EXPECT_EQ(shell("touch '" + marca.string() + "'; sudo true"),
              "ERR comando bloqueado por el runtime (destructivo o con elevación)");
    EXPECT_FALSE(fs::exists(marca));
}

TEST_F(Terminal, AnEndedCommandAnswersItsCodeAndBothStreamsWhateverTheCode) {
    EXPECT_EQ(shell("printf out; printf err >&2; exit 3"),
              R"({"exit_code":3,"stdout":"out","stderr":"err","truncated":false})");
    // A shell ended by a signal is reported with exit_code -1 and empty streams. In the next case
    // \377 is not valid UTF-8, so it comes back as the replacement character and the answer stays
    // valid JSON text.
    EXPECT_EQ(shell("kill -9 $$"), R"({"exit_code":-1,"stdout":"","stderr":"","truncated":false})");
    // Input is the null device: a reader ends at once.
    EXPECT_EQ(shell("cat; printf '\\377ok'"), R"({"exit_code":0,"stdout":"�ok","stderr":"","truncated":false})");
}

TEST_F(Terminal, OutputIsCutInCharactersOnceItsTextIsOverTheLimitInBytes) {
    // This writes ten million 'a' bytes to stdout at one byte per character, so the kept text is
    // exactly kLimiteSalidaShell bytes. stderr is still read to its end after stdout was cut.
    auto r = invocar("shell_exec", Json{{"command", "head -c 10000000 /dev/zero | tr '\\0' a; echo fin >&2"}}, s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["stdout"].get<std::string>().size(), kLimiteSalidaShell);
    EXPECT_EQ((*r)["stderr"], "fin\n");
    EXPECT_EQ((*r)["truncated"], true);

    // 150,000 two-byte characters: over the byte limit, under the character limit; all kept, marked cut.
    auto e = invocar("shell_exec", Json{{"command", "head -c 150000 /dev/zero | sed 's/\\x0/\\xc3\\xa9/g'"}}, s);
    ASSERT_TRUE(e) << e.error();
    // 300,000 bytes is 150,000 × 2, so no character was dropped even though truncated is true.
    EXPECT_EQ((*e)["stdout"].get<std::string>().size(), 300'000u);
    EXPECT_EQ((*e)["truncated"], true);
}

TEST_F(Terminal, TheDeadlineEndsTheShellWithWhatItStartedInTheBackground) {
    // A timeout of 0 ends the run at once, and the error names the limit in whole seconds.
    EXPECT_EQ(shell("sleep 5", {{"timeoutS", 0}}), "ERR el comando superó el límite de 0s y se detuvo");

    const auto pid = docs() / "nieto.pid";
    // The background sleep writes its pid into docs() through cwd. The foreground sleep keeps the
    // shell alive until the 1 s deadline stops it.
    EXPECT_EQ(shell("sleep 1000 & echo $! > nieto.pid; sleep 1000", {{"timeoutS", 1}, {"cwd", docs().string()}}),
              "ERR el comando superó el límite de 1s y se detuvo");
    std::ifstream f(pid);
    pid_t nieto = 0;
    f >> nieto;
    ASSERT_GT(nieto, 0);
    // esperar_fin decides the outcome. The SIGKILL after it only cleans up a grandchild that
    // outlived the deadline, so a failing run does not leave a 1000 s sleep behind.
    EXPECT_TRUE(prueba::esperar_fin(nieto)) << "pid " << nieto;
    ::kill(nieto, SIGKILL);
}

TEST_F(Terminal, AnAnsweredCommandLeavesNothingRunningInTheBackground) {
    // Held pipes do not hold the answer either: it comes once the shell has ended.
    EXPECT_EQ(shell("sleep 1000 & echo $! > nieto.pid; echo hecho", {{"cwd", docs().string()}}),
              R"({"exit_code":0,"stdout":"hecho\n","stderr":"","truncated":false})");
    std::ifstream f(docs() / "nieto.pid");
    pid_t nieto = 0;
    f >> nieto;
    ASSERT_GT(nieto, 0);
    // This is the same check as after a deadline: the background sleep must be gone even though
    // the shell answered normally.
    EXPECT_TRUE(prueba::esperar_fin(nieto)) << "pid " << nieto;
    ::kill(nieto, SIGKILL);
}

TEST_F(Terminal, FolderAndEnvironment) {
    ::setenv("ZOVA_POLICY_PUBKEY", "llave", 1);
    ::setenv("ZOVA_POLICY_PUBKEYS", "llaves", 1);
    // Both keys are set in the test process, yet printenv finds neither and exits 1 with nothing
    // printed, so the shell does not see them. pwd shows that with no cwd the run starts in
    // home().
    EXPECT_EQ(shell("pwd; printenv ZOVA_POLICY_PUBKEY ZOVA_POLICY_PUBKEYS"),
              R"({"exit_code":1,"stdout":")" + home().string() + R"(\n","stderr":"","truncated":false})");
    ::unsetenv("ZOVA_POLICY_PUBKEY");
    ::unsetenv("ZOVA_POLICY_PUBKEYS");

    // ~ is expanded against home(), so "~/Documents" lands in docs().
    EXPECT_EQ(shell("pwd", {{"cwd", "~/Documents"}}),
              R"({"exit_code":0,"stdout":")" + docs().string() + R"(\n","stderr":"","truncated":false})");
    const auto marca = home() / "marca";
    // home() itself given as cwd is refused, even though it is the folder the run starts in
    // without cwd, and the touch never runs.
    auto fuera = shell("touch marca", {{"cwd", home().string()}});
    // rfind(prefix, 0) == 0 is a prefix test, so only the start of the message is pinned.
    EXPECT_EQ(fuera.rfind("ERR «" + home().string() + "» está fuera", 0), 0u) << fuera;
    EXPECT_FALSE(fs::exists(marca));
    // A negative timeoutS is rejected as invalid arguments.
    EXPECT_EQ(shell("true", {{"timeoutS", -1}}).rfind("ERR invalid args `timeoutS`", 0), 0u);
}

// ── git ──────────────────────────────────────────────────────────────────────────────────────────────

class Git : public prueba::RepositorioGit {};

// Each row pairs a request with the one line ultima() recorded. log clamps a limit of 500 to 100,
// keeps 0 as -0, and falls back to 10 for -3, 2.5 and the string "5". diff takes staged only as
// the boolean true. A path is joined to the repository as a literal pathspec after "--", so
// "--output=x" stays a file name, and the absent file x confirms it.
TEST_F(Git, EachOperationRunsItsFixedArgumentList) {
    // Paths of the request reach git as the guard answered them, absolute and literal, so git reads
    // what was judged.
    const std::string r = "':(literal)" + repo.string();
    struct Caso {
        const char* op;
        Json args;
        std::string argumentos;
    } casos[] = {
        {"status", Json::object(), "git status --porcelain=v1 --branch --ignore-submodules=dirty"},
        {"log", Json::object(), "git log -10 '--pretty=%h %ad %an %s' --date=short"},
        {"log", {{"limit", 500}}, "git log -100 '--pretty=%h %ad %an %s' --date=short"},
        {"log", {{"limit", -3}}, "git log -10 '--pretty=%h %ad %an %s' --date=short"},
        {"log", {{"limit", 2.5}}, "git log -10 '--pretty=%h %ad %an %s' --date=short"},
        {"log", {{"limit", 0}}, "git log -0 '--pretty=%h %ad %an %s' --date=short"},
        {"log", {{"limit", "5"}}, "git log -10 '--pretty=%h %ad %an %s' --date=short"},
        {"diff", Json::object(), "git diff --no-ext-diff --no-textconv --ignore-submodules=dirty"},
        {"diff",
         {{"staged", true}, {"path", "src"}},
         "git diff --no-ext-diff --no-textconv --ignore-submodules=dirty --staged -- " + r + "/src'"},
        {"diff",
         {{"staged", "true"}, {"path", "--output=x"}},
         "git diff --no-ext-diff --no-textconv --ignore-submodules=dirty -- " + r + "/--output=x'"},
    };
    for (const auto& c : casos) {
        auto respuesta = git(c.op, c.args);
        EXPECT_FALSE(fallo(respuesta)) << respuesta;
        EXPECT_EQ(ultima(), c.argumentos) << c.op << " " << json_texto(c.args);
    }
    EXPECT_FALSE(fs::exists(repo / "x"));
}

TEST_F(Git, AnswersCarryOpOutputAndNote) {
    // limit 1 keeps only the newest commit, the fixture's first one, whose line carries its author
    // and subject.
    auto r = invocar("git_exec", Json{{"op", "log"}, {"args", {{"repo", repo.string()}, {"limit", 1}}}}, s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["op"], "log");
    EXPECT_NE((*r)["output"].get<std::string>().find(" Ana primero\n"), std::string::npos);
    EXPECT_EQ((*r)["note"], "");
    // op is the first key of the answer object.
    EXPECT_EQ(r->begin().key(), "op");
}

TEST_F(Git, CommitAddsTheTextPathsBehindTheSeparatorAndPushesBehindTheEndOfOptions) {
    escribir(repo / "a.txt", "dos\n");
    escribir(repo / "b.txt", "b\n");
    escribir(repo / "-c.txt", "c\n");
    // The number 7 in paths is skipped. "-c.txt" reaches git add as a literal pathspec behind
    // "--", so it is not read as an option.
    auto r = git("commit", {{"message", "segundo"}, {"paths", {"a.txt", 7, "b.txt", "-c.txt"}}});
    EXPECT_EQ(r.rfind("ERR", 0), std::string::npos) << r;
    auto l = llamadas();
    ASSERT_GE(l.size(), 2u);
    const std::string raiz = "':(literal)" + repo.string();
    // The add is the call before last and the commit is the last call.
    EXPECT_EQ(l[l.size() - 2], "git add -- " + raiz + "/a.txt' " + raiz + "/b.txt' " + raiz + "/-c.txt'");
    EXPECT_EQ(l.back(), "git commit -m segundo");

    orden("git remote add origin " + servir_remoto());
    // With no remote given, push names origin and places both names behind --end-of-options.
    auto p = git("push", {{"branch", "main"}});
    EXPECT_FALSE(fallo(p)) << p;
    EXPECT_EQ(ultima(), "git push --end-of-options origin main");
    // This reads the remote's history directly to show the push landed, newest commit first.
    auto en_remoto = prueba::correr_orden("git --git-dir='" + remoto.string() + "' log --format=%s main");
    EXPECT_EQ(en_remoto.texto, "segundo\nprimero\n");

    escribir(repo / "d.txt", "d\n");
    // An empty paths array stages everything with git add -A.
    git("commit", {{"message", "tercero"}, {"paths", Json::array()}});
    l = llamadas();
    ASSERT_GE(l.size(), 2u);
    EXPECT_EQ(l[l.size() - 2], "git add -A");
}

TEST_F(Git, RefusalsComeBeforeAnythingRuns) {
    struct Caso {
        const char* op;
        Json args;
        std::string error;
    } casos[] = {
        {"fetch", Json::object(), "ERR operación de git no permitida: fetch"},
        {"Status", Json::object(), "ERR operación de git no permitida: Status"},
        {"commit", {{"message", 5}}, "ERR falta el mensaje del commit"},
        {"push", {{"remote", "-oupload-pack=x"}}, std::string("ERR ") + kNombrePushInvalido},
        {"push", {{"branch", "+main"}}, std::string("ERR ") + kNombrePushInvalido},
        {"push", {{"branch", "main:otra"}}, std::string("ERR ") + kNombrePushInvalido},
    };
    // Every refused request leaves llamadas() empty. Op names match exactly ("Status" is not
    // status), a message must be a string, and a push remote or branch is refused when it starts
    // with - or + or holds a colon.
    for (const auto& c : casos) {
        EXPECT_EQ(git(c.op, c.args), c.error);
        EXPECT_TRUE(llamadas().empty()) << c.op;
    }
    // The guard speaks first, whatever the operation.
    auto fuera = git("fetch", {{"repo", home().string()}});
    EXPECT_EQ(fuera.rfind("ERR «" + home().string() + "» está fuera", 0), 0u) << fuera;
    // A repo that is not a string is judged as an empty path, hence «» in the message.
    EXPECT_EQ(git("status", {{"repo", 3}}).rfind("ERR «» está fuera", 0), 0u);
}

TEST_F(Git, AFailedRunAnswersGitsOwnErrorText) {
    fs::create_directories(docs() / "suelta");
    // A folder inside docs() that is not a repository passes the guard, so the error text is git's
    // own.
    auto r = git("status", {{"repo", (docs() / "suelta").string()}});
    EXPECT_EQ(r.rfind("ERR fatal: not a git repository", 0), 0u) << r;
}

TEST_F(Git, TheRepositorysOwnSettingsRunNoProgram) {
    const auto marca = home() / "marca";
    // This is a command that leaves the marker file and then fails; every setting below points at
    // it.
    const std::string toca = "touch '" + marca.string() + "'; false";
    orden("git config core.fsmonitor \"" + toca + "\"");
    // The fixture is real: git on its own would run it.
    prueba::correr_orden("cd '" + repo.string() + "' && git status >/dev/null 2>&1");
    ASSERT_TRUE(fs::exists(marca)) << "this git does not run core.fsmonitor: the case proves nothing";
    // The marker is removed so that only the runs through git_exec below can recreate it.
    fs::remove(marca);

    orden("printf '#!/bin/sh\\n" + toca + "\\n' > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit");
    orden("git config diff.external \"" + toca + "\"");
    orden("git config core.sshCommand \"" + toca + "\"");
    // An ssh remote on port 1 of the local host gives push a reason to start core.sshCommand.
    orden("git remote add ssh ssh://nadie@127.0.0.1:1/x.git");

    EXPECT_EQ(git("status", Json::object()).rfind("ERR", 0), std::string::npos);
    escribir(repo / "a.txt", "cambio\n");
    git("diff", Json::object());
    EXPECT_EQ(git("commit", {{"message", "con gancho"}}).rfind("ERR", 0), std::string::npos);
    // The push result is not checked; what matters is whether any of the four settings touched the
    // marker.
    git("push", {{"remote", "ssh"}});
    EXPECT_FALSE(fs::exists(marca));
}

}  // namespace
