// Child-process round trip benchmark (run by hand, never by CTest).
//
//   bench_proceso [veces]
//
// Runs `true` (nothing to read) and `printf` (one short line) `veces` times each through `ejecutar`,
// alternating, and prints the median and the 90th percentile of the wall time of one run: the time
// from starting the child to having its exit status, which the shell, git and every tool pay once.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "comun/proceso.hpp"

namespace {

using reloj = std::chrono::steady_clock;

double ms_de(const zova::Orden& orden) {
    const auto t0 = reloj::now();
    auto r = zova::ejecutar(orden, std::chrono::seconds(10), 1 << 16);
    const auto t1 = reloj::now();
    if (!r || r->vencida || r->codigo != 0) {
        std::fprintf(stderr, "bench_proceso: %s failed\n", orden.programa.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

void informar(const char* nombre, std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const double mediana = v[v.size() / 2];
    const double p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
    std::printf("%-8s median %7.2f ms   p90 %7.2f ms   (%zu runs)\n", nombre, mediana, p90, v.size());
}

}  // namespace

int main(int argc, char** argv) {
    const int veces = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    const zova::Orden nada{"true", {}};
    const zova::Orden linea{"printf", {"una linea\\n"}};
    std::vector<double> a, b;
    for (int i = 0; i < veces; ++i) {
        a.push_back(ms_de(nada));
        b.push_back(ms_de(linea));
    }
    informar("true", a);
    informar("printf", b);
}
