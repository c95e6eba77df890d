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

#include "comun/json.hpp"
#include "comun/proceso.hpp"
#include "comun/resultado.hpp"
#include "plataforma/eventos.hpp"
#include "plataforma/reproductor.hpp"

namespace zova {

inline constexpr const char* kEventoAudioFin = "zova://audio-fin";

class Reproduccion {
public:
    // `elegir` is asked once, on the first playback, which player this computer has.
    Reproduccion(plataforma::Emisor& emisor, std::function<std::optional<plataforma::Reproductor>()> elegir);
    // Silences the current playback and waits until every watcher has announced its end.
    ~Reproduccion();

    Resultado<Json> reproducir(const std::string& clave, std::optional<double> volumen);
    Resultado<Json> parar();

private:
    void parar_reproduccion();
    void vigilar(std::uint64_t id);

    plataforma::Emisor& emisor_;
    std::function<std::optional<plataforma::Reproductor>()> elegir_;
    std::optional<std::optional<plataforma::Reproductor>> elegido_;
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
