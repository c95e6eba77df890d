#pragma once
// Whether a test's child is still running: a zombie waiting for whoever adopted it to reap it counts
// as ended, since its signal has already landed.
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace zova::prueba {

inline bool vivo(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    auto fin = stat.rfind(')');
    return fin != std::string::npos && fin + 2 < stat.size() && stat[fin + 2] != 'Z';
}

// Waits, with a deadline no healthy machine reaches, until the process no longer runs.
inline bool esperar_fin(pid_t pid) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (vivo(pid)) {
        if (std::chrono::steady_clock::now() > limite) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace zova::prueba
