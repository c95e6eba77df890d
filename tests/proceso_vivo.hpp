#pragma once
// Whether a test's child is still running: a zombie waiting for whoever adopted it to reap it counts
// as ended, since its signal has already landed.
#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <string>

namespace zova::prueba {

inline bool vivo(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), {});
    auto fin = stat.rfind(')');
    return fin != std::string::npos && fin + 2 < stat.size() && stat[fin + 2] != 'Z';
}

}  // namespace zova::prueba
