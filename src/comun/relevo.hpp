#pragma once
// A result handed from a worker thread to a caller that may wait a short while for it. Exactly one
// side delivers it: the caller when the worker finished in time, the worker's own path otherwise.
// A caller holding one must end with `esperar` or `renunciar`, or the result would be lost.
#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace zova {

template <class T> class Relevo {
public:
    // Worker: true when the waiting caller takes `valor`; false when the caller has stopped waiting,
    // and `valor` is left to the worker to deliver its own way.
    bool entregar(T& valor) {
        valor_.emplace(std::move(valor));
        int esperado = kEsperando;
        if (estado_.compare_exchange_strong(esperado, kListo, std::memory_order_acq_rel)) return true;
        valor = std::move(*valor_);
        valor_.reset();
        return false;
    }

    // Caller: waits (spinning: the wait is meant to be far shorter than a thread's wake-up) until the
    // worker delivers, `hasta` passes or `seguir()` turns false. Empty when the worker was not in time;
    // it then delivers the result itself.
    template <class Seguir> std::optional<T> esperar(std::chrono::steady_clock::time_point hasta, Seguir seguir) {
        while (estado_.load(std::memory_order_acquire) == kEsperando && seguir() &&
               std::chrono::steady_clock::now() < hasta)
            pausa();
        int esperado = kEsperando;
        if (estado_.compare_exchange_strong(esperado, kRendido, std::memory_order_acq_rel)) return std::nullopt;
        return std::move(valor_);
    }

    // Caller: will not wait at all; the worker delivers the result its own way.
    void renunciar() { estado_.store(kRendido, std::memory_order_release); }

private:
    static void pausa() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    enum : int { kEsperando, kRendido, kListo };
    std::atomic<int> estado_{kEsperando};
    std::optional<T> valor_;
};

}  // namespace zova
