#pragma once
// A real repository in ~/Documents/repo of a temporary HOME, the git_exec command run through the
// command layer, and the argument lists git was started with, as GIT_TRACE records them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "comun/proceso.hpp"
#include "despachador.hpp"
#include "hogar_temporal.hpp"
#include "orden.hpp"

namespace zova::prueba {

class RepositorioGit : public HogarConComandos {
protected:
    std::filesystem::path repo, remoto, traza;

    void SetUp() override {
        HogarConComandos::SetUp();
        repo = docs() / "repo";
        remoto = home() / "remoto.git";
        traza = home() / "traza";
        std::filesystem::create_directories(repo);
        orden(
            "git init -q -b main . && git config user.email a@b.c && git config user.name Ana && "
            "echo uno > a.txt && git add a.txt && git commit -qm primero && git init -q --bare -b main '" +
            remoto.string() + "'");
        ::setenv("GIT_TRACE", traza.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("GIT_TRACE");
        demonio_.reset();
        HogarConComandos::TearDown();
    }
    // Runs a shell line in the repository; the test stops when it fails.
    void orden(const std::string& o, const std::filesystem::path& donde = {}) {
        auto r = correr_orden("cd '" + (donde.empty() ? repo : donde).string() + "' && " + o + " 2>&1");
        ASSERT_EQ(r.codigo, 0) << o << "\n" << r.texto;
    }
    // The answer as JSON text, or the failure prefixed with "ERR ".
    std::string git(const std::string& op, Json args) {
        if (!args.contains("repo")) args["repo"] = repo.string();
        std::filesystem::remove(traza);
        auto r = invocar("git_exec", Json{{"op", op}, {"args", args}}, s);
        return r ? json_texto(*r) : "ERR " + r.error();
    }
    static bool fallo(const std::string& respuesta) { return respuesta.rfind("ERR", 0) == 0; }

    // The operations git was started with ("git status ..."); the runtime's own look-ups (rev-parse,
    // config) and git's housekeeping children (gc, maintenance, receive-pack) are left out.
    std::vector<std::string> llamadas() {
        std::vector<std::string> out;
        std::ifstream f(traza);
        for (std::string l; std::getline(f, l);) {
            auto p = l.find("trace: built-in: ");
            if (p == std::string::npos) continue;
            std::string orden = l.substr(p + 17);
            for (const char* op : {"status", "diff", "log", "add", "commit", "push"})
                if (orden.rfind(std::string("git ") + op + " ", 0) == 0) out.push_back(orden);
        }
        return out;
    }
    std::string ultima() {
        auto l = llamadas();
        return l.empty() ? "" : l.back();
    }

    // The bare repository served by git's own daemon on loopback, which accepts pushes: the address
    // to push to.
    std::string servir_remoto() {
        if (!demonio_) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t n = sizeof a;
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
            ::close(fd);
            puerto_ = ntohs(a.sin_port);
            Orden o{"git",
                    {"daemon", "--reuseaddr", "--listen=127.0.0.1", "--port=" + std::to_string(puerto_),
                     "--base-path=" + home().string(), "--export-all", "--enable=receive-pack"}};
            o.sin_variables = {"GIT_TRACE"};
            o.grupo_propio = true;
            auto h = lanzar(o, Conducto::nulo, Conducto::nulo, Conducto::nulo);
            EXPECT_TRUE(h) << h.error();
            if (h) demonio_ = std::move(*h);
            const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!escucha() && std::chrono::steady_clock::now() < limite)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_TRUE(escucha()) << "git daemon did not start listening";
        }
        return "git://127.0.0.1:" + std::to_string(puerto_) + "/" + remoto.filename().string();
    }

private:
    bool escucha() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(puerto_));
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        return ok;
    }
    std::unique_ptr<Hijo> demonio_;
    int puerto_ = 0;
};

}  // namespace zova::prueba
