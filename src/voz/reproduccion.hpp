#pragma once
// Native playback of stored narrations: one player at a time in the whole process, a growing
// playback identifier, and one "zova://audio-fin" per playback however it ended.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "comun/json.hpp"
#include "comun/proceso.hpp"
#include "comun/resultado.hpp"
#include "plataforma/eventos.hpp"
#include "plataforma/reproductor.hpp"

namespace zova {

inline constexpr const char* kEventoAudioFin = "zova://audio-fin";

class Reproduccion {
public:
    // `elegir` is asked once, on a thread of its own started here, which player this computer has: a
    // sound server that never answers holds each candidate for seconds, and commands run one at a time.
    Reproduccion(plataforma::Emisor& emisor, std::function<std::optional<plataforma::Reproductor>()> elegir);
    // Silences the current playback, waits for the choice of player and until every watcher has
    // announced its end.
    ~Reproduccion();

    // Until the player is chosen a playback fails at once, so the window sounds the narration itself.
    Resultado<Json> reproducir(const std::string& clave, std::optional<double> volumen);
    Resultado<Json> parar();
    // Whether the choice of player has ended (with a player or without one).
    bool reproductor_elegido() const;

private:
    void parar_reproduccion();
    void vigilar(std::uint64_t id);

    plataforma::Emisor& emisor_;
    mutable std::mutex eleccion_m_;
    std::optional<std::optional<plataforma::Reproductor>> elegido_;
    std::thread eleccion_;
    // Held for a whole call: two calls at once could otherwise leave a player nobody kills.
    std::mutex llamadas_;
    std::mutex slot_m_;
    std::uint64_t actual_ = 0;
    std::unique_ptr<Hijo> jugador_;
    std::atomic<std::uint64_t> siguiente_{1};
    std::mutex vig_m_;
    std::condition_variable vig_cv_;
    int vigilantes_ = 0;
};

// The process-wide playback of the commands; its events go to the first caller's emitter.
Reproduccion& reproduccion_del_proceso(plataforma::Emisor& emisor);

}  // namespace zova
