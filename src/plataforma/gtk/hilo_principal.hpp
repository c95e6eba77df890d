#pragma once
// Hops onto the GTK main loop from any thread, and the small RAII and logging helpers every
// facility of the window shell uses.
#include <glib-object.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace zova::shell {

inline std::thread::id g_hilo_principal;

inline bool en_hilo_principal() { return std::this_thread::get_id() == g_hilo_principal; }

struct Salto {
    std::function<void()> f;
    std::promise<void> hecho;
};

inline gboolean correr_salto(gpointer p) {
    auto* s = static_cast<Salto*>(p);
    s->f();
    s->hecho.set_value();
    return G_SOURCE_REMOVE;
}

// Runs `f` on the main loop and waits for it (runs at once when already there).
inline void en_principal(std::function<void()> f) {
    if (en_hilo_principal()) {
        f();
        return;
    }
    Salto s{std::move(f), {}};
    auto fut = s.hecho.get_future();
    g_main_context_invoke(nullptr, correr_salto, &s);
    fut.wait();
}

// Queues `f` on the main loop without waiting.
inline void al_principal(std::function<void()> f) {
    auto* caja = new std::function<void()>(std::move(f));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        caja, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

template <class T> T en_principal_valor(std::function<T()> f) {
    std::optional<T> r;
    en_principal([&] { r.emplace(f()); });
    return std::move(*r);
}

struct UnrefGObject {
    void operator()(gpointer p) const {
        if (p) g_object_unref(p);
    }
};
template <class T> using Ref = std::unique_ptr<T, UnrefGObject>;

inline void consola(const std::string& linea) {
    std::fwrite(linea.data(), 1, linea.size(), stderr);
    std::fflush(stderr);
}

}  // namespace zova::shell
