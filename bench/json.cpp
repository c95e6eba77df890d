// JSON reading benchmark (run by hand, never by CTest).
//
//   bench_json [filas]
//
// The workbook line the agent sends for `filas` rows x 10 columns (bench/spec_json.hpp), read by the
// current reader, by the previous one (one value per allocation, kept in tests/json_anterior.hpp)
// and by Python's json.loads, alternating, 5 runs each; medians. Each native run is a fresh child
// process, so page faults of a first read count as they do in zova-invocar; the time is that of
// the read alone. Memory: the child's peak less an idle child's, less the child's copy of the text.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "comun/json.hpp"
#include "json_anterior.hpp"
#include "spec_json.hpp"

using namespace zova;

namespace {

struct Medida {
    double segundos = 0;
    long pico_kib = 0;
    bool ok = false;
};

// The child times its own work and hands the seconds back through a shared page.
Medida en_hijo(const std::function<bool()>& trabajo) {
    auto* compartido = static_cast<double*>(
        ::mmap(nullptr, sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    Medida m;
    pid_t pid = ::fork();
    if (pid == 0) {
        auto t0 = std::chrono::steady_clock::now();
        bool ok = trabajo();
        *compartido = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::_exit(ok ? 0 : 1);
    }
    int estado = 0;
    rusage uso{};
    ::wait4(pid, &estado, 0, &uso);
    m.segundos = *compartido;
    m.pico_kib = uso.ru_maxrss;
    m.ok = WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    ::munmap(compartido, sizeof(double));
    return m;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int filas = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string linea = bench::linea_xlsx(filas, "~/Documents/bench.xlsx");
    const double mb = linea.size() / 1e6;
    char ruta[] = "/tmp/zova-bench-json-XXXXXX";
    int fd = ::mkstemp(ruta);
    if (fd < 0) return 1;
    ::close(fd);
    std::ofstream(ruta, std::ios::binary) << linea;

    // The reader takes its text: the child's own copy, as zova-invocar owns the line it read.
    auto nuevo = [&] { return json_leer_doc(std::string(linea)).ok(); };
    auto anterior = [&] { return anterior::json_leer_anterior(linea).ok(); };
    auto python = [&] {
        std::string orden =
            "/usr/bin/python3 -c 'import json,sys,time\n"
            "t=open(sys.argv[1],encoding=\"utf-8\").read()\n"
            "a=time.perf_counter(); json.loads(t); print(time.perf_counter()-a)' " +
            std::string(ruta);
        FILE* p = ::popen(orden.c_str(), "r");
        double s = -1;
        if (p && std::fscanf(p, "%lf", &s) != 1) s = -1;
        if (p) ::pclose(p);
        return s;
    };

    long base = en_hijo([] { return true; }).pico_kib;
    const long kib_texto = static_cast<long>(linea.size() / 1024);
    std::vector<double> t_nuevo, t_anterior, t_python, m_nuevo, m_anterior;
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        // The text copy is inside the child's time here; taken out below with a copy-only run.
        Medida n = en_hijo(nuevo);
        Medida c = en_hijo([&] {
            std::string copia = linea;
            return !copia.empty();
        });
        Medida a = en_hijo(anterior);
        double py = python();
        ok = ok && n.ok && a.ok && c.ok && py > 0;
        t_nuevo.push_back(std::max(1e-6, n.segundos - c.segundos));
        t_anterior.push_back(a.segundos);
        t_python.push_back(py);
        m_nuevo.push_back(static_cast<double>(std::max(0L, n.pico_kib - base - kib_texto)));
        m_anterior.push_back(static_cast<double>(std::max(0L, a.pico_kib - base)));
    }
    std::remove(ruta);

    double tn = mediana(t_nuevo), ta = mediana(t_anterior), tp = mediana(t_python);
    std::printf("Lectura JSON de la línea de %d filas x %d columnas: %.1f MB; medianas de 5 corridas alternas\n", filas,
                bench::kColumnas, mb);
    std::printf("%-28s %8.3f s  %8.0f MB/s  %9.0f KiB leído (%.2f x texto)\n", "lector actual", tn, mb / tn,
                mediana(m_nuevo), mediana(m_nuevo) / kib_texto);
    std::printf("%-28s %8.3f s  %8.0f MB/s  %9.0f KiB leído (%.2f x texto)\n", "lector anterior", ta, mb / ta,
                mediana(m_anterior), mediana(m_anterior) / kib_texto);
    std::printf("%-28s %8.3f s  %8.0f MB/s\n", "python3 json.loads", tp, mb / tp);
    std::printf("razón de velocidad actual/anterior: %.1f   actual/python: %.1f   (meta >= 300 MB/s, <= 3 x texto)\n",
                ta / tn, tp / tn);
    return ok ? 0 : 1;
}
