#pragma once
// What the shell hands to commands besides their arguments: its facilities and the managed state.
// The window shell wires the real facilities; tests and zova-invocar wire in-memory ones.
#include <cstdint>
#include <mutex>
#include <optional>

#include "plataforma/eventos.hpp"
#include "plataforma/portapapeles.hpp"

namespace zova {

// The one state value the shell manages: when the last stop was requested.
struct AppState {
    std::mutex m;
    std::optional<std::uint64_t> ultimo_stop;
};

struct Servicios {
    plataforma::Portapapeles& portapapeles;
    plataforma::Emisor& emisor;
    AppState& estado;
};

}  // namespace zova
