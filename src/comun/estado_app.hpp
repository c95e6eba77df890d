#pragma once
// The state one application keeps across its commands: the shell, the command-line driver and each
// test build their own, so nothing here outlives the object that holds it.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "comun/politica.hpp"

namespace zova {

struct AppState {
    // When the last stop was requested.
    std::mutex m;
    std::optional<std::uint64_t> ultimo_stop;
    // The path scopes a verified policy installed; the path guard reads them on every command.
    PoliticaRutas politica;
    // Whether the window shell bound its global shortcut (never in a process without a window, nor
    // where the window system grants no global grab).
    std::atomic<bool> atajo_global{false};
};

}  // namespace zova
