// JSON reading benchmark (run by hand, never by CTest).
//
//   bench_json [filas]
//
// The workbook line the agent sends for `filas` rows x 10 columns (bench/spec_json.hpp), read by the
// current reader, by the flat reader before its scans were widened (tests/json_previo.hpp), by the
// first one, a value per allocation (tests/json_anterior.hpp), and by Python's json.loads,
// alternating (each in turn first), 5 runs each; medians. Each native run is a fresh child process, so page faults of a
// first read count as they do in zova-invocar; the child copies the text before its clock starts.
// Both wall and CPU time are given: on a shared machine the wall time mostly measures the others.
// Memory: the child's peak less an idle child's, less the child's copy of the text; and the
// document's own bytes as it reports them.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "comun/json.hpp"
#include "json_previo.hpp"
#include "json_anterior.hpp"
#include "spec_json.hpp"

using namespace zova;

namespace {

struct Medida {
    double segundos = 0;
    double cpu = 0;
    long pico_kib = 0;
    bool ok = false;
};

double cpu_hilo() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The child times its own work on a text of its own and hands the seconds back through a shared page.
Medida en_hijo(const std::string& linea, const std::function<bool(std::string)>& trabajo) {
    auto* compartido = static_cast<double*>(
        ::mmap(nullptr, 2 * sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    Medida m;
    pid_t pid = ::fork();
    if (pid == 0) {
        std::string copia = linea;
        auto t0 = std::chrono::steady_clock::now();
        double c0 = cpu_hilo();
        bool ok = trabajo(std::move(copia));
        compartido[1] = cpu_hilo() - c0;
        compartido[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ::_exit(ok ? 0 : 1);
    }
    int estado = 0;
    rusage uso{};
    ::wait4(pid, &estado, 0, &uso);
    m.segundos = compartido[0];
    m.cpu = compartido[1];
    m.pico_kib = uso.ru_maxrss;
    m.ok = WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    ::munmap(compartido, 2 * sizeof(double));
    return m;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Serie {
    std::vector<double> pared, cpu, kib;
    void agregar(const Medida& m, long base_kib) {
        pared.push_back(std::max(1e-6, m.segundos));
        cpu.push_back(std::max(1e-6, m.cpu));
        kib.push_back(static_cast<double>(std::max(0L, m.pico_kib - base_kib)));
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int filas = argc > 1 ? std::atoi(argv[1]) : 100000;
    const std::string linea = bench::linea_xlsx(filas, "~/Documents/bench.xlsx");
    const double mb = static_cast<double>(linea.size()) / 1e6;
    char ruta[] = "/tmp/zova-bench-json-XXXXXX";
    int fd = ::mkstemp(ruta);
    if (fd < 0) return 1;
    ::close(fd);
    std::ofstream(ruta, std::ios::binary) << linea;

    // The readers take their text, as zova-invocar hands over the line it read.
    const std::function<bool(std::string)> actual = [](std::string t) { return json_leer_doc(std::move(t)).ok(); };
    const std::function<bool(std::string)> previo = [](std::string t) {
        return json_leer_doc_previo(std::move(t)).ok();
    };
    const std::function<bool(std::string)> primero = [](std::string t) { return anterior::json_leer_anterior(t).ok(); };
    auto python = [&](double& cpu) {
        std::string orden =
            "/usr/bin/python3 -c 'import json,sys,time\n"
            "t=open(sys.argv[1],encoding=\"utf-8\").read()\n"
            "a=time.perf_counter(); c=time.process_time(); json.loads(t)\n"
            "print(time.perf_counter()-a, time.process_time()-c)' " +
            std::string(ruta);
        FILE* p = ::popen(orden.c_str(), "r");
        double s = -1;
        if (p && std::fscanf(p, "%lf %lf", &s, &cpu) != 2) s = -1;
        if (p) ::pclose(p);
        return s;
    };

    // The child's text copy is part of its peak: taken out with the idle child's.
    const long kib_texto = static_cast<long>(linea.size() / 1024);
    const long base = en_hijo(linea, [](std::string t) { return !t.empty(); }).pico_kib;
    std::size_t bytes_doc = 0;
    if (auto d = json_leer_doc(linea)) bytes_doc = d->bytes_propios();
    std::size_t bytes_doc_previo = 0;
    if (auto d = json_leer_doc_previo(linea)) bytes_doc_previo = d->bytes_propios();
    Serie s_actual, s_previo, s_primero;
    std::vector<double> py_pared, py_cpu;
    bool ok = bytes_doc > 0 && bytes_doc_previo > 0;
    struct Lector {
        const std::function<bool(std::string)>* leer;
        Serie* serie;
    };
    std::vector<Lector> lectores = {{&actual, &s_actual}, {&previo, &s_previo}, {&primero, &s_primero}};
    for (int i = 0; i < 5; ++i) {
        // Each reader takes its turn right after Python's run, whose freed memory the kernel may have
        // to put back together before it hands out huge pages again.
        for (size_t k = 0; k < lectores.size(); ++k) {
            const Lector& l = lectores[(k + static_cast<size_t>(i)) % lectores.size()];
            Medida m = en_hijo(linea, *l.leer);
            ok = ok && m.ok;
            l.serie->agregar(m, base);
        }
        double cpu = 0;
        double py = python(cpu);
        ok = ok && py > 0;
        py_pared.push_back(py);
        py_cpu.push_back(cpu);
    }
    std::remove(ruta);

    std::printf("Lectura JSON de la línea de %d filas x %d columnas: %.1f MB; medianas de 5 corridas alternas\n", filas,
                bench::kColumnas, mb);
    std::printf("%-24s %8s %9s %9s %11s %10s\n", "", "pared s", "MB/s", "MB/s CPU", "KiB pico", "x texto");
    auto fila = [&](const char* nombre, const Serie& s) {
        double kib = mediana(s.kib);
        std::printf("%-24s %8.3f %9.0f %9.0f %11.0f %10.2f\n", nombre, mediana(s.pared), mb / mediana(s.pared),
                    mb / mediana(s.cpu), kib, kib / static_cast<double>(kib_texto));
    };
    fila("lector actual", s_actual);
    fila("lector plano previo", s_previo);
    fila("primer lector (Json)", s_primero);
    std::printf("%-24s %8.3f %9.0f %9.0f\n", "python3 json.loads", mediana(py_pared), mb / mediana(py_pared),
                mb / mediana(py_cpu));
    std::printf("bytes propios del documento: actual %.2f x texto, previo %.2f x texto\n",
                static_cast<double>(bytes_doc) / static_cast<double>(linea.size()),
                static_cast<double>(bytes_doc_previo) / static_cast<double>(linea.size()));
    std::printf(
        "razón actual/previo: %.2f (pared) %.2f (CPU)   actual/python: %.1f (pared)   (meta >= 300 MB/s, "
        "<= 3 x texto)\n",
        mediana(s_previo.pared) / mediana(s_actual.pared), mediana(s_previo.cpu) / mediana(s_actual.cpu),
        mediana(py_pared) / mediana(s_actual.pared));
    return ok ? 0 : 1;
}
