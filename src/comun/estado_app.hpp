#pragma once
// The one state value the shell manages: when the last stop was requested.
#include <cstdint>
#include <mutex>
#include <optional>

namespace zova {

struct AppState {
    std::mutex m;
    std::optional<std::uint64_t> ultimo_stop;
};

}  // namespace zova
