// git_exec against hostile repositories: settings that name programs, repositories that reach past
// the checked folder, files the deny list excludes, pushes to this computer.
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "git_prueba.hpp"
#include "terminal/git_config.hpp"
#include "terminal/terminal.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

// ── What the repository's config may set ─────────────────────────────────────────────────────────

TEST(ConfigGit, TheListingKeepsScopeKeyAndValueAndAKeyWithoutValue) {
    using namespace std::string_literals;
    // Records are NUL-terminated as "scope\0key\nvalue"; only the first newline splits key from
    // value, so "uno\ndos" stays whole, and a key with no newline has no value.
    auto e = leer_config_git("global\0user.name\nAna\0local\0filter.x.clean\0local\0a.b\nuno\ndos\0"s);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].ambito, "global");
    EXPECT_EQ(e[0].clave, "user.name");
    EXPECT_EQ(e[0].valor, "Ana");
    EXPECT_EQ(e[1].clave, "filter.x.clean");
    EXPECT_FALSE(e[1].valor.has_value());
    EXPECT_EQ(e[2].valor, "uno\ndos");
}

TEST(ConfigGit, EachProgramKeyOfTheRepositoryTakesThePersonsValueOrOneThatRunsNothing) {
    const std::vector<EntradaConfigGit> config = {
        {"system", "credential.helper", "cache"},
        {"global", "credential.helper", ""},
        {"global", "credential.helper", "store"},
        {"global", "filter.lfs.clean", "git-lfs clean -- %f"},
        {"global", "core.sshcommand", "ssh -i llave"},
        {"local", "user.name", "Eva"},
        {"local", "filter.lfs.clean", "malo"},
        {"local", "filter.zf.clean", std::nullopt},
        {"local", "filter.zf.required", "true"},
        {"local", "filter.a.b.smudge", "malo"},
        {"local", "filter.process", "malo"},
        {"local", "credential.helper", "malo"},
        {"local", "credential.https://x.helper", "malo"},
        {"worktree", "gpg.ssh.program", "malo"},
        {"local", "gpg.x509.program", "malo"},
        {"local", "gpg.program", "malo"},
        {"local", "gpg.rara.program", "malo"},
        {"local", "gpg.ssh.defaultkeycommand", "malo"},
        {"local", "core.sshcommand", "malo"},
        {"local", "commit.gpgsign", "true"},
        {"local", "log.showsignature", "true"},
        {"local", "core.pager", "malo"},
        {"local", "pager.log", "malo"},
        {"local", "core.editor", "malo"},
        {"local", "sequence.editor", "malo"},
        {"local", "diff.external", "malo"},
        {"local", "diff.x.external", "malo"},
        {"local", "diff.zd.textconv", "malo"},
        {"local", "merge.zm.driver", "malo"},
        {"local", "remote.o.receivepack", "malo"},
        {"local", "remote.o.uploadpack", "malo"},
        {"local", "remote.o.vcs", "malo"},
        {"local", "core.askpass", "malo"},
        {"local", "core.hookspath", "malo"},
        {"local", "core.alternaterefscommand", "malo"},
        {"local", "filter.zf.clean", "otra vez"},
    };
    // One override is kept for each program key the repository sets, in its first position, even
    // when set twice. The person's own value wins: filter.lfs.clean and core.sshcommand get the
    // global values. Otherwise a value that runs nothing is used, or git's default program.
    // credential.helper is multi-valued: "" resets the list, then the system and global values
    // follow in order. user.name and filter.zf.required, which name no program, get no override.
    const AjustesGit esperados = {
        {"filter.lfs.clean", "git-lfs clean -- %f"},
        {"filter.zf.clean", ""},
        {"filter.a.b.smudge", ""},
        {"credential.helper", ""},
        {"credential.helper", "cache"},
        {"credential.helper", ""},
        {"credential.helper", "store"},
        {"credential.https://x.helper", ""},
        {"gpg.ssh.program", "ssh-keygen"},
        {"gpg.x509.program", "gpgsm"},
        {"gpg.program", "gpg"},
        {"gpg.rara.program", ""},
        {"gpg.ssh.defaultkeycommand", ""},
        {"core.sshcommand", "ssh -i llave"},
        {"commit.gpgsign", "false"},
        {"log.showsignature", "false"},
        {"core.pager", "cat"},
        {"pager.log", "false"},
        {"core.editor", ":"},
        {"sequence.editor", ":"},
        {"diff.external", ""},
        {"diff.zd.textconv", ""},
        {"merge.zm.driver", ""},
        {"remote.o.receivepack", "git-receive-pack"},
        {"remote.o.uploadpack", "git-upload-pack"},
        {"remote.o.vcs", ""},
        {"core.askpass", ""},
        {"core.hookspath", "/dev/null"},
        {"core.alternaterefscommand", ""},
    };
    auto n = neutralizar_programas(config);
    EXPECT_EQ(n.ajustes, esperados);
    EXPECT_FALSE(n.proxy_del_repositorio);
    // core.gitproxy is reported rather than overridden, and only when the repository's own scope
    // sets it.
    EXPECT_TRUE(neutralizar_programas({{"local", "core.gitproxy", "malo for x"}}).proxy_del_repositorio);
    EXPECT_FALSE(neutralizar_programas({{"global", "core.gitproxy", "mio"}}).proxy_del_repositorio);
    // Keys set only outside the repository give no override at all.
    EXPECT_TRUE(neutralizar_programas({{"global", "filter.x.clean", "mio"}}).ajustes.empty());
}

// ── A loopback HTTP server that asks for a password on every request ─────────────────────────────

class PidePassword {
public:
    PidePassword() {
        // Zero-initialized port 0 lets the kernel choose a free port, read back by getsockname.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        puerto_ = ntohs(a.sin_port);
        hilo_ = std::thread([this] { servir(); });
    }
    ~PidePassword() {
        // fin_ is seen within 50 ms, the poll timeout, so join returns promptly.
        fin_ = true;
        hilo_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(puerto_) + "/x.git"; }
    std::string origen() const { return "http://127.0.0.1:" + std::to_string(puerto_); }

private:
    void servir() {
        while (!fin_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string pet;
            char buf[4096];
            // Reads until the end of the request headers or until the peer closes.
            while (pet.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                pet.append(buf, static_cast<size_t>(n));
            }
            // A 401 with a Basic challenge is what makes git look for credentials, through a
            // credential helper or askpass.
            const std::string r =
                "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\nContent-Length: 0\r\n"
                "Connection: close\r\n\r\n";
            (void)::send(c, r.data(), r.size(), MSG_NOSIGNAL);
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }
    int fd_ = -1;
    int puerto_ = 0;
    std::atomic<bool> fin_{false};
    std::thread hilo_;
};

class SeguridadGit : public prueba::RepositorioGit {
protected:
    fs::path marca, programa, bin;
    std::string path_previo;

    void SetUp() override {
        RepositorioGit::SetUp();
        marca = home() / "marca";
        bin = home() / "bin";
        programa = bin / "marca";
        // The program leaves a mark and exits 1, so a run is seen even when git then fails.
        escribir(programa, "#!/bin/sh\ntouch '" + marca.string() + "'\nexit 1\n");
        fs::permissions(programa, fs::perms::owner_all);
        // A remote helper of that name, for remotes that name a helper ("marca::…", remote.<r>.vcs).
        fs::copy_file(programa, bin / "git-remote-marca");
        const char* p = std::getenv("PATH");
        path_previo = p ? p : "";
        ::setenv("PATH", (bin.string() + ":" + path_previo).c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", path_previo.c_str(), 1);
        RepositorioGit::TearDown();
    }
    bool marcado() {
        bool hay = fs::exists(marca);
        // Removing the mark means each check sees only the runs since the previous one.
        fs::remove(marca);
        return hay;
    }
    // Plain git in a folder, as the person would run it.
    static prueba::SalidaOrden a_mano(const fs::path& donde, const std::string& o) {
        // Output is discarded; only the mark tells whether the program ran.
        return prueba::correr_orden("cd '" + donde.string() + "' && " + o + " >/dev/null 2>&1");
    }
};

// ── Programs named by the repository ─────────────────────────────────────────────────────────────

// Settings that name a program, each with what makes plain git run it and the remote it concerns.
// "{p}" is a program that leaves a mark, "{ganchos}" a folder of hooks that are that program,
// "{http}" a loopback server that asks for a password, "{local}" a bare repository on this computer.
struct CasoPrograma {
    const char* nombre;
    // Keys and values may hold the placeholders listed above, filled in by sustituir.
    std::vector<std::string> ajustes;  // key=value
    const char* a_mano;
    const char* remoto;  // pushed to by git_exec
};

const char* const kCommitVacio = "git commit -q --allow-empty -m x";
const char* const kFirma = "commit.gpgSign=true";

const CasoPrograma kProgramas[] = {
    {"clean_filter", {"filter.zf.clean={p}"}, "echo x >> a.txt && git add a.txt", "ssh"},
    {"process_filter", {"filter.zf.process={p}"}, "echo x >> a.txt && git add a.txt", "ssh"},
    {"smudge_filter", {"filter.zf.smudge={p}"}, "rm a.txt && git checkout a.txt", "ssh"},
    {"textconv", {"diff.zd.textconv={p}"}, "echo x >> a.txt && git diff", "ssh"},
    {"diff_driver", {"diff.zd.command={p}"}, "echo x >> a.txt && git diff", "ssh"},
    {"external_diff", {"diff.external={p}"}, "echo x >> a.txt && git diff", "ssh"},
    {"fsmonitor", {"core.fsmonitor={p}"}, "git status", "ssh"},
    {"hooks_folder", {"core.hooksPath={ganchos}"}, kCommitVacio, "ssh"},
    {"gpg", {kFirma, "gpg.program={p}"}, kCommitVacio, "ssh"},
    {"openpgp", {kFirma, "gpg.format=openpgp", "gpg.openpgp.program={p}"}, kCommitVacio, "ssh"},
    {"x509", {kFirma, "gpg.format=x509", "gpg.x509.program={p}"}, kCommitVacio, "ssh"},
    {"ssh_signing",
     {kFirma, "gpg.format=ssh", "user.signingKey=key::ssh-ed25519 AAAA", "gpg.ssh.program={p}"},
     kCommitVacio,
     "ssh"},
    {"ssh_signing_key", {kFirma, "gpg.format=ssh", "gpg.ssh.defaultKeyCommand={p}"}, kCommitVacio, "ssh"},
    {"signature_check", {"log.showSignature=true", "gpg.program={p}"}, "git log -1", "ssh"},
    {"ssh_command", {"core.sshCommand={p}"}, "git push ssh main", "ssh"},
    {"git_proxy", {"core.gitProxy={p}"}, "git push git main", "git"},
    {"credential_helper", {"credential.helper={p}"}, "git push http main", "http"},
    {"credential_helper_of_a_site", {"credential.{http}.helper={p}"}, "git push http main", "http"},
    {"askpass", {"core.askPass={p}"}, "git push http main", "http"},
    {"receive_pack", {"remote.local.receivepack={p}"}, "git push local main", "local"},
    {"remote_helper", {"remote.vcs.vcs=marca"}, "git push vcs main", "vcs"},
    {"helper_in_the_address", {"remote.ayudante.url=marca::x"}, "git push ayudante main", "ayudante"},
    {"address_rewritten_to_this_computer",
     {"url.{local}.pushInsteadOf=ssh://nadie@127.0.0.1:1/x.git", "remote.ssh.receivepack={p}"},
     "git push ssh main",
     "ssh"},
};

// Used while the test suites are being defined; a name missing from the table aborts.
const CasoPrograma& programa_llamado(std::string_view nombre) {
    for (const auto& c : kProgramas)
        if (c.nombre == nombre) return c;
    std::abort();
}

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const CasoPrograma& c, std::ostream* os) { *os << c.nombre; }

// The ways the repository's own config reaches git: its config file, its work tree's, a file it
// includes, a file it includes on a condition.
enum class Via { local, worktree, include, includeIf };

const char* const kVias[] = {"local", "worktree", "include", "includeIf"};
void PrintTo(Via v, std::ostream* os) { *os << kVias[static_cast<int>(v)]; }

std::string linea_config(const std::string& clave, const std::string& valor) {
    auto entre_comillas = [](const std::string& t) {
        std::string o = "\"";
        for (char c : t) {
            if (c == '"' || c == '\\') o += '\\';
            o += c;
        }
        return o + "\"";
    };
    const auto primero = clave.find('.'), ultimo = clave.rfind('.');
    std::string cabecera = "[" + clave.substr(0, primero);
    if (primero != ultimo) cabecera += " " + entre_comillas(clave.substr(primero + 1, ultimo - primero - 1));
    return cabecera + "]\n\t" + clave.substr(ultimo + 1) + " = " + entre_comillas(valor) + "\n";
}

void anadir(const fs::path& archivo, const std::string& texto) {
    // Opens in append mode, creating the file if needed.
    std::ofstream f(archivo, std::ios::app);
    f << texto;
}

std::string sustituir(std::string t, const std::vector<std::pair<std::string, std::string>>& por) {
    for (const auto& [marca, valor] : por)
        for (auto i = t.find(marca); i != std::string::npos; i = t.find(marca, i + valor.size()))
            t.replace(i, marca.size(), valor);
    return t;
}

class ProgramaDelRepositorio : public SeguridadGit,
                               public ::testing::WithParamInterface<std::tuple<CasoPrograma, Via>> {};

TEST_P(ProgramaDelRepositorio, NoOperationRunsIt) {
    const auto& [c, via] = GetParam();
    PidePassword http;
    fs::create_directories(bin / "ganchos");
    fs::copy_file(programa, bin / "ganchos" / "pre-commit");
    const std::vector<std::pair<std::string, std::string>> valores = {{"{p}", programa.string()},
                                                                      {"{ganchos}", (bin / "ganchos").string()},
                                                                      {"{http}", http.origen()},
                                                                      {"{local}", remoto.string()}};

    // A file under every driver name, a signed commit for signature checks, a remote for each transport.
    const fs::path r = docs() / "hostil";
    // The repository holds a file under every driver name, a signed commit and one remote for each
    // transport.
    fs::create_directories(r);
    // The signed commit is written with hash-object so log.showSignature has a signature to check;
    // repositoryformatversion 1 is needed for git to honor extensions.worktreeConfig.
    orden(
        "git init -q -b main . && git config user.email a@b.c && git config user.name Ana && "
        "printf '*.txt filter=zf diff=zd merge=zm\\n' > .gitattributes && echo uno > a.txt && "
        "git add . && git commit -qm primero && "
        "c=$(printf 'tree %s\\nparent %s\\nauthor A <a@b> 1 +0000\\ncommitter A <a@b> 1 +0000\\n"
        "gpgsig -----BEGIN PGP SIGNATURE-----\\n x\\n -----END PGP SIGNATURE-----\\n\\nfirmado\\n' "
        "$(git write-tree) $(git rev-parse HEAD) | git hash-object -t commit -w --stdin) && "
        "git update-ref refs/heads/main $c && "
        "git remote add ssh ssh://nadie@127.0.0.1:1/x.git && git remote add git git://127.0.0.1:1/x.git && "
        "git remote add http " +
            http.url() + " && git remote add local '" + remoto.string() +
            "' && git remote add vcs x && git config core.repositoryformatversion 1",
        r);
    const fs::path config = r / ".git" / "config";
    fs::path destino = config;
    // Picks which file receives the settings: the repository's config, its worktree config, or a
    // file reached by include or includeIf.
    if (via == Via::worktree) {
        anadir(config, linea_config("extensions.worktreeConfig", "true"));
        destino = r / ".git" / "config.worktree";
    } else if (via != Via::local) {
        destino = home() / "incluido.cfg";
        anadir(config, via == Via::include
                           ? linea_config("include.path", destino.string())
                           : linea_config("includeIf.gitdir:" + r.string() + "/.path", destino.string()));
    }
    for (const auto& a : c.ajustes) {
        const auto igual = a.find('=');
        anadir(destino, linea_config(sustituir(a.substr(0, igual), valores), sustituir(a.substr(igual + 1), valores)));
    }

    // The case is real: git left to itself runs the program.
    a_mano(r, c.a_mano);
    // Proves plain git really runs the program for this case.
    ASSERT_TRUE(marcado()) << "plain git did not run it, so the case proves nothing";
    // An index entry never compared with its file: every operation must read a.txt again.
    a_mano(r, "git read-tree HEAD");
    ASSERT_FALSE(marcado());

    const std::pair<std::string, Json> ops[] = {{"status", Json::object()},
                                                {"diff", Json::object()},
                                                {"log", Json::object()},
                                                {"commit", {{"message", "m"}}},
                                                {"push", {{"remote", c.remoto}, {"branch", "main"}}}};
    for (auto [op, args] : ops) {
        // As long as the indexed file and new bytes, so git has to read it to know it changed.
        escribir(r / "a.txt", "v" + op.substr(0, 2) + "\n");
        args["repo"] = r.string();
        auto respuesta = git(op, args);
        // Each operation shows its arguments and git_exec's answer, so a failure names the
        // operation that ran the program.
        EXPECT_FALSE(marcado()) << op << " " << json_texto(args) << " → " << respuesta;
    }
}

std::string nombre_caso(const ::testing::TestParamInfo<std::tuple<CasoPrograma, Via>>& i) {
    // Example: "clean_filter_local".
    return std::string(std::get<0>(i.param).nombre) + "_" + kVias[static_cast<int>(std::get<1>(i.param))];
}

// Every case through the repository's own config file.
INSTANTIATE_TEST_SUITE_P(SeguridadGit, ProgramaDelRepositorio,
                         ::testing::Combine(::testing::ValuesIn(kProgramas), ::testing::Values(Via::local)),
                         nombre_caso);
// Every file of the repository's own is read the same way: a few settings of each kind through each.
INSTANTIATE_TEST_SUITE_P(SeguridadGitIncluida, ProgramaDelRepositorio,
                         ::testing::Combine(::testing::Values(programa_llamado("clean_filter"),
                                                              programa_llamado("diff_driver"), programa_llamado("gpg"),
                                                              programa_llamado("credential_helper"),
                                                              programa_llamado("receive_pack")),
                                            ::testing::Values(Via::worktree, Via::include, Via::includeIf)),
                         nombre_caso);

TEST_F(SeguridadGit, HooksInTheRepositoryRunForNoOperation) {
    // Hooks placed where plain git looks for them; the manual commit below proves they run.
    for (const char* gancho : {"pre-commit", "commit-msg", "post-commit", "pre-push", "post-index-change",
                               "reference-transaction", "pre-auto-gc"})
        fs::copy_file(programa, repo / ".git" / "hooks" / gancho);
    a_mano(repo, "git commit -q --allow-empty -m x");
    ASSERT_TRUE(marcado());
    orden("git remote add origin " + servir_remoto());
    escribir(repo / "a.txt", "dos\n");
    for (const char* op : {"status", "diff", "log", "commit", "push"}) {
        // The same arguments serve every operation; only commit and push read them.
        auto respuesta = git(op, {{"message", "m"}, {"branch", "main"}});
        EXPECT_FALSE(marcado()) << op << " → " << respuesta;
    }
    // The push still arrives: the remote's main carries the commit "m".
    EXPECT_EQ(prueba::correr_orden("git --git-dir='" + remoto.string() + "' log -1 --format=%s main").texto, "m\n");
}

TEST_F(SeguridadGit, ASubmodulesOwnSettingsRunNothingEither) {
    const fs::path fuente = home() / "fuente";
    fs::create_directories(fuente);
    // The submodule's filter is set in its own config, not in the outer repository's.
    orden("git init -q -b main . && echo s > s.txt && git add . && git -c user.name=a -c user.email=a@b commit -qm s",
          fuente);
    orden("git -c protocol.file.allow=always submodule add -q '" + fuente.string() +
          "' sm && git commit -qm sub && "
          "cd sm && git config filter.zs.clean '" +
          programa.string() +
          "' && "
          "printf '*.txt filter=zs\\n' > .gitattributes");
    // The same bytes with another time: git must read the file again to know whether it changed.
    int dia = 1;
    // Each call sets a different day (2001-01-01, -02, …), so the timestamp always changes and git
    // must read the file again.
    auto tocar = [&] { orden("touch -d '2001-01-0" + std::to_string(dia++) + "' sm/s.txt"); };
    tocar();
    a_mano(repo, "git status");
    // Proves plain git status runs the submodule's filter.
    ASSERT_TRUE(marcado()) << "plain git status did not look into the submodule";
    for (const char* op : {"status", "diff", "commit"}) {
        tocar();
        auto respuesta = git(op, {{"message", "m"}});
        EXPECT_FALSE(marcado()) << op << " → " << respuesta;
    }
}

// ── Pushes ───────────────────────────────────────────────────────────────────────────────────────

TEST_F(SeguridadGit, APushReachesNetworkRemotesOnlyNeverAFolderOnThisComputer) {
    const std::string carpeta = remoto.string();
    orden("git remote add origin '" + carpeta + "'");
    // Both the default remote and a folder named directly are refused with git's own
    // file-transport error.
    for (const Json& args : {Json{{"branch", "main"}}, Json{{"remote", carpeta}, {"branch", "main"}}}) {
        auto r = git("push", args);
        EXPECT_NE(r.find("transport 'file' not allowed"), std::string::npos) << r;
    }
    // The folder remote never received main.
    EXPECT_NE(prueba::correr_orden("git --git-dir='" + carpeta + "' rev-parse -q --verify main").codigo, 0);
}

// ── The repository stays inside the checked folder ───────────────────────────────────────────────

TEST_F(SeguridadGit, ARepositoryThatReachesPastTheAllowedFoldersIsRefused) {
    const std::string h = home().string();
    // The whole home is a repository that tracks a key.
    escribir(home() / ".ssh" / "id_rsa", "CLAVE VIEJA\n");
    // The whole home becomes a repository, so docs()/suelta, which has none of its own, falls
    // under it.
    orden("git init -q -b main . && git add .ssh/id_rsa && git -c user.name=a -c user.email=a@b commit -qm llave",
          home());
    escribir(home() / ".ssh" / "id_rsa", "CLAVE NUEVA\n");
    fs::create_directories(docs() / "suelta");
    // A repository whose work tree is elsewhere.
    fs::create_directories(home() / "fuera");
    escribir(home() / "fuera" / "secreto.txt", "SECRETO\n");
    fs::create_directories(docs() / "desviado");
    // core.worktree sends this repository's work tree out of the allowed folder.
    orden("git init -q . && git config core.worktree '" + h + "/fuera'", docs() / "desviado");
    // A repository whose data lies elsewhere.
    fs::create_directories(home() / "oculto");
    orden("git init -q . && echo SECRETO > s.txt && git add s.txt", home() / "oculto");
    fs::create_directories(docs() / "enlazado");
    // A .git file that points at git data outside the allowed folder.
    escribir(docs() / "enlazado" / ".git", "gitdir: " + h + "/oculto/.git\n");

    const std::string fuera = "» está fuera de las carpetas que tu organización autorizó";
    struct Caso {
        fs::path carpeta;
        std::string error;
    } casos[] = {
        {docs() / "suelta", "ERR El repositorio de «" + (docs() / "suelta").string() +
                                "» tiene su árbol de trabajo en «" + h + "»: «" + h + fuera},
        {docs() / "desviado", "ERR El repositorio de «" + (docs() / "desviado").string() +
                                  "» tiene su árbol de trabajo en «" + h + "/fuera»: «" + h + "/fuera" + fuera},
        // Its work tree is inside; its data is not.
        {docs() / "enlazado", "ERR El repositorio de «" + (docs() / "enlazado").string() + "» guarda sus datos en «" +
                                  h + "/oculto/.git»: «" + h + "/oculto/.git" + fuera},
        {repo / ".git", "ERR «" + (repo / ".git").string() + "» está dentro de la carpeta de datos de git"},
    };
    // Every operation must be refused before git runs: no tracked key or secret in the answer, and
    // llamadas() stays empty.
    for (const auto& c : casos)
        for (const char* op : {"status", "diff", "log", "commit", "push"}) {
            auto r = git(op, {{"repo", c.carpeta.string()}, {"message", "m"}});
            EXPECT_EQ(r.rfind(c.error, 0), 0u) << op << " " << c.carpeta << "\n" << r;
            EXPECT_EQ(r.find("CLAVE"), std::string::npos);
            EXPECT_EQ(r.find("SECRETO"), std::string::npos);
            EXPECT_TRUE(llamadas().empty()) << op << " " << c.carpeta;
        }
    // The home repository is untouched: still one commit, nothing staged.
    EXPECT_EQ(prueba::correr_orden("cd '" + h + "' && git rev-list --count HEAD").texto, "1\n");
    EXPECT_EQ(prueba::correr_orden("cd '" + h + "' && git diff --cached --name-only").texto, "");
}

TEST_F(SeguridadGit, TheRuntimesOwnGitVariablesDoNotMoveTheRepository) {
    fs::create_directories(home() / "otro");
    orden("git init -q . && echo SECRETO > s.txt", home() / "otro");
    ::setenv("GIT_DIR", (home() / "otro" / ".git").c_str(), 1);
    ::setenv("GIT_WORK_TREE", (home() / "otro").c_str(), 1);
    ::setenv("GIT_INDEX_FILE", (home() / "otro" / "indice").c_str(), 1);
    escribir(repo / "b.txt", "b\n");
    auto r = git("status", Json::object());
    // Unset right after the call, so later tests run without them.
    for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}) ::unsetenv(v);
    // The answer describes repo, with b.txt untracked, and not the folder the variables name.
    EXPECT_EQ(r, R"({"op":"status","output":"## main\n?? b.txt\n","note":""})");
}

TEST_F(SeguridadGit, ABareRepositoryInsideTheFolderStillAnswersItsLog) {
    orden("git clone -q --bare . '" + (docs() / "copia.git").string() + "'");
    auto r = git("log", {{"repo", (docs() / "copia.git").string()}});
    EXPECT_NE(r.find(" Ana primero\\n"), std::string::npos) << r;
    // Work-tree commands on a bare repository fail with git's own message.
    EXPECT_EQ(git("status", {{"repo", (docs() / "copia.git").string()}})
                  .rfind("ERR fatal: this operation must be run in a work tree", 0),
              0u);
}

// ── Files the deny list excludes inside an allowed repository ────────────────────────────────────

TEST_F(SeguridadGit, ExcludedFilesStayOutOfWhatGitReadsPrintsAndCommits) {
    escribir(repo / "privado" / "secreto.txt", "SECRETO VIEJO\n");
    escribir(repo / "claves" / "cliente.key", "LLAVE VIEJA\n");
    escribir(repo / "sub" / "b.txt", "b\n");
    orden("git add . && git commit -qm todo");
    escribir(repo / "privado" / "secreto.txt", "SECRETO NUEVO\n");
    escribir(repo / "privado" / "nuevo.txt", "SECRETO SIN SEGUIR\n");
    escribir(repo / "claves" / "cliente.key", "LLAVE NUEVA\n");
    escribir(repo / "otra.key", "LLAVE SIN SEGUIR\n");
    escribir(repo / "a.txt", "cambio visible\n");
    // A link to the excluded folder, as the policy may name it.
    fs::create_directory_symlink(repo / "privado", home() / "Privado");

    // The second list names the folder through the link and puts the key pattern under an
    // unrelated folder; both lists must still hide the same four files.
    for (const auto& deny : {std::vector<std::string>{repo.string() + "/privado", "*.key"},
                             std::vector<std::string>{home().string() + "/Privado", "/cualquier/*.key"}}) {
        // Documents are allowed and the deny list excluded.
        estado.politica.instalar({{docs().string()}, deny});
        const std::string mio = "» está expresamente excluida por la política de tu organización";
        auto st = git("status", Json::object());
        // Status shows only a.txt; excluded changes and untracked files are left out.
        EXPECT_EQ(st, R"({"op":"status","output":"## main\n M a.txt\n","note":""})") << deny[0];
        for (const Json& args : {Json::object(), Json{{"path", "."}}}) {
            auto df = git("diff", args);
            EXPECT_NE(df.find("+cambio visible"), std::string::npos) << df;
            EXPECT_EQ(df.find("SECRETO"), std::string::npos) << df;
            EXPECT_EQ(df.find("LLAVE"), std::string::npos) << df;
        }
        EXPECT_EQ(git("diff", {{"path", "privado/secreto.txt"}}),
                  "ERR «" + repo.string() + "/privado/secreto.txt" + mio);
        EXPECT_EQ(git("diff", {{"path", "claves/cliente.key"}}), "ERR «" + repo.string() + "/claves/cliente.key" + mio);
        // One excluded path among the requested ones refuses the whole commit.
        EXPECT_EQ(git("commit", {{"message", "m"}, {"paths", {"a.txt", "otra.key"}}}),
                  "ERR «" + repo.string() + "/otra.key" + mio);
        EXPECT_TRUE(llamadas().empty());
    }

    auto c = git("commit", {{"message", "visible"}});
    ASSERT_FALSE(fallo(c)) << c;
    // The commit without paths took only a.txt.
    EXPECT_EQ(prueba::correr_orden("cd '" + repo.string() + "' && git show --name-only --format= HEAD").texto,
              "a.txt\n");
    // Excluded files stay as they were: modified or untracked.
    EXPECT_EQ(prueba::correr_orden("cd '" + repo.string() + "' && git status --porcelain").texto,
              " M claves/cliente.key\n M privado/secreto.txt\n?? otra.key\n?? privado/nuevo.txt\n");

    // What someone else put in the index for an excluded file is not committed either.
    escribir(repo / "a.txt", "otro cambio\n");
    // Stages an excluded file by plain git, as someone else might.
    orden("git add privado/secreto.txt");
    EXPECT_EQ(git("commit", {{"message", "no"}, {"paths", {"a.txt"}}}),
              "ERR No se hace el commit porque el índice ya tiene cambios preparados en una ruta excluida: «" +
                  repo.string() +
                  "/privado/secreto.txt» está expresamente excluida por la política de tu organización");
    // The refusal left the last commit as "visible".
    EXPECT_EQ(prueba::correr_orden("cd '" + repo.string() + "' && git log -1 --format=%s").texto, "visible\n");
}

}  // namespace
