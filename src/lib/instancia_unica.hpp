#pragma once
// One running instance per user: a lock file held with flock and a private Unix socket beside it.
// The kernel drops the lock when the holder dies (even by kill -9), so a stale socket file never
// blocks a new primary. Works with or without a D-Bus session.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "comun/resultado.hpp"

namespace zova {

// $XDG_RUNTIME_DIR when usable, else /tmp/zova-runtime-<uid>; created 0700 and owner-checked.
Resultado<std::filesystem::path> carpeta_instancia();

class InstanciaUnica {
public:
    ~InstanciaUnica();
    InstanciaUnica(const InstanciaUnica&) = delete;
    InstanciaUnica& operator=(const InstanciaUnica&) = delete;

    // Becomes the primary (answers it) or hands over to the running one (answers null: the caller
    // exits). `al_abrir_otra` runs on the listener's thread for every accepted second launch.
    static Resultado<std::unique_ptr<InstanciaUnica>> tomar(const std::filesystem::path& carpeta,
                                                            std::function<void()> al_abrir_otra);

    // Stops listening and drops the lock, so a new process can become primary (restart).
    void liberar();

private:
    InstanciaUnica() = default;
    void escuchar();

    int fd_candado_ = -1;
    int fd_socket_ = -1;
    std::filesystem::path ruta_socket_;
    std::function<void()> al_abrir_otra_;
    std::atomic<bool> cerrando_{false};
    std::thread oyente_;
};

}  // namespace zova
