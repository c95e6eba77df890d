// Office writers benchmark (run by hand, never by CTest).
//
//   bench_escritores [filas]
//   ZOVA_BENCH_PERFIL=1 bench_escritores [filas]   (only the XLSX command, once, in process)
//
// XLSX: `filas` rows x 10 columns (text, numbers, currency) written by the whole ooxml_xlsx command
// starting from the JSON line the agent sends (reading it, document spec, regional parsing, XML,
// deflate, verification, atomic write), and by libxlsxwriter in constant-memory mode writing the
// same cells; the two alternate, 5 runs each, and the medians are compared. DOCX of 2,000
// paragraphs and PPTX of 200 slides through their commands. Then the written workbook read back
// whole by ooxml_xlsx_leer and by openpyxl in read-only mode (/usr/bin/python3), with the ratio of
// their times. Each case runs in its own child process; the peak memory reported is the child's
// ru_maxrss less that of an idle child forked at the same point (what the parent holds), so it is
// what the case itself added: for the JSON line, the child's own copy of the text is part of it, as
// in zova-invocar reading its standard input.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "comun/json.hpp"
#include "despachador.hpp"
#include "ooxml/inspeccion.hpp"
#include "ooxml/produccion.hpp"
#include "spec_json.hpp"

using namespace zova;
using zova::bench::kColumnas;
using zova::bench::texto_celda;

namespace {

struct Medida {
    double segundos = 0;
    long pico_kib = 0;
    bool ok = false;
};

Medida en_hijo(const std::function<bool()>& trabajo) {
    Medida m;
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(trabajo() ? 0 : 1);
    int estado = 0;
    rusage uso{};
    ::wait4(pid, &estado, 0, &uso);
    m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.pico_kib = uso.ru_maxrss;
    m.ok = WIFEXITED(estado) && WEXITSTATUS(estado) == 0;
    return m;
}

bool comando(Resultado<Json> (*f)(VistaJson, const std::string&, const std::optional<std::string>&,
                                  const Compositores&),
             const Json& spec, const std::string& ruta) {
    auto doc = json_doc(spec);
    auto r = f(doc.raiz(), ruta, std::nullopt, compositores_por_defecto());
    if (!r) std::fprintf(stderr, "error: %s\n", r.error().c_str());
    return r.ok();
}

// One JSON line {"cmd", "args"} read and run the way zova-invocar does.
bool linea_de_comando(const std::string& linea) {
    plataforma::PortapapelesMemoria portapapeles;
    plataforma::EmisorMemoria emisor;
    AppState estado;
    Servicios s{portapapeles, emisor, estado};
    auto doc = json_leer_doc(std::string(linea));
    if (!doc) {
        std::fprintf(stderr, "error: %s\n", doc.error().c_str());
        return false;
    }
    auto raiz = doc->raiz();
    auto r = invocar(raiz.buscar("cmd")->cadena(), *raiz.buscar("args"), s);
    if (!r) std::fprintf(stderr, "error: %s\n", r.error().c_str());
    return r.ok();
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The same child measure, less an idle child's peak taken just before.
Medida medir(const std::function<bool()>& trabajo) {
    long base = en_hijo([] { return true; }).pico_kib;
    Medida m = en_hijo(trabajo);
    m.pico_kib = std::max(0L, m.pico_kib - base);
    return m;
}

void informe(const char* nombre, const Medida& m, double celdas) {
    std::printf("%-30s %8.3f s  %9ld KiB pico  %s", nombre, m.segundos, m.pico_kib, m.ok ? "ok" : "FALLÓ");
    if (celdas > 0) std::printf("  %12.0f celdas/s", celdas / m.segundos);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const int filas = argc > 1 ? std::atoi(argv[1]) : 100000;
    char plantilla[] = "/tmp/zova-bench-XXXXXX";
    if (!::mkdtemp(plantilla)) return 1;
    const std::filesystem::path home = plantilla;
    std::filesystem::create_directories(home / "Documents");
    ::setenv("HOME", home.c_str(), 1);
    const double celdas = static_cast<double>(filas) * kColumnas;

    // The JSON line is built before timing: the agent sends it as text.
    const std::string linea = bench::linea_xlsx(filas, "~/Documents/bench.xlsx");
    // ZOVA_BENCH_PERFIL=1: the XLSX command once, in this process, for a profiler to watch.
    if (const char* perfil = std::getenv("ZOVA_BENCH_PERFIL"); perfil && *perfil == '1') {
        bool ok = linea_de_comando(linea);
        std::filesystem::remove_all(home);
        return ok ? 0 : 1;
    }
    auto escribir_lxw = [&] {
        lxw_workbook_options opciones{};
        opciones.constant_memory = LXW_TRUE;
        opciones.tmpdir = nullptr;
        std::string ruta = (home / "lxw.xlsx").string();
        lxw_workbook* libro = workbook_new_opt(ruta.c_str(), &opciones);
        if (!libro) return false;
        lxw_worksheet* hoja_lxw = workbook_add_worksheet(libro, "Datos");
        lxw_format* moneda = workbook_add_format(libro);
        format_set_num_format(moneda, "#,##0.00");
        for (int r = 0; r < filas; ++r)
            for (int c = 0; c < kColumnas; ++c) {
                // The same cells: numbers parsed by the caller, amounts with their format.
                std::string t = texto_celda(r, c);
                switch (c % 5) {
                    case 1: worksheet_write_number(hoja_lxw, r, c, std::strtod(t.c_str(), nullptr), nullptr); break;
                    case 2:
                        worksheet_write_number(hoja_lxw, r, c, (r % 1000) + (r % 100) / (r % 100 < 10 ? 10.0 : 100.0),
                                               nullptr);
                        break;
                    case 3:
                        worksheet_write_number(hoja_lxw, r, c,
                                               1000000.0 * (1000 + r % 9000) + 1000 * (100 + r % 900) + 0.5, moneda);
                        break;
                    default: worksheet_write_string(hoja_lxw, r, c, t.c_str(), nullptr);
                }
            }
        return workbook_close(libro) == LXW_NO_ERROR;
    };
    // Alternating runs, so a burst of load on the shared machine falls on both sides.
    std::vector<double> t_zova, t_lxw, m_zova, m_lxw;
    Medida zova_xlsx, lxw;
    for (int i = 0; i < 5; ++i) {
        zova_xlsx = medir([&] { return linea_de_comando(linea); });
        lxw = medir(escribir_lxw);
        t_zova.push_back(zova_xlsx.segundos);
        t_lxw.push_back(lxw.segundos);
        m_zova.push_back(static_cast<double>(zova_xlsx.pico_kib));
        m_lxw.push_back(static_cast<double>(lxw.pico_kib));
        if (!zova_xlsx.ok || !lxw.ok) break;
    }
    zova_xlsx.segundos = mediana(t_zova);
    zova_xlsx.pico_kib = static_cast<long>(mediana(m_zova));
    lxw.segundos = mediana(t_lxw);
    lxw.pico_kib = static_cast<long>(mediana(m_lxw));

    Json docx = Json::object();
    docx["titulo"] = "Informe de prueba";
    docx["bloques"] = Json::array();
    for (int i = 0; i < 2000; ++i) {
        Json b = Json::object();
        b["tipo"] = i % 50 == 0 ? "titulo" : "parrafo";
        if (i % 50 == 0) b["nivel"] = 1u;
        b["texto"] = "Párrafo " + std::to_string(i) +
                     ": el texto de una sección del informe con algo de contenido que ocupa una línea o dos.";
        docx["bloques"].push_back(std::move(b));
    }
    auto zova_docx = medir([&] { return comando(ooxml_docx, docx, "~/Documents/bench.docx"); });

    Json pptx = Json::object();
    pptx["titulo"] = "Presentación de prueba";
    pptx["diapositivas"] = Json::array();
    for (int i = 0; i < 199; ++i) {
        Json d = Json::object();
        d["titulo"] = "Diapositiva " + std::to_string(i + 2);
        d["vinetas"] = Json::array({"primer punto", "segundo punto", "tercer punto"});
        d["notas"] = "notas del orador " + std::to_string(i);
        pptx["diapositivas"].push_back(std::move(d));
    }
    auto zova_pptx = medir([&] { return comando(ooxml_pptx, pptx, "~/Documents/bench.pptx"); });

    const double kib_texto = static_cast<double>(linea.size()) / 1024;
    std::printf("XLSX %d filas x %d columnas (%.0f celdas), línea JSON de %.1f MB; medianas de %zu corridas alternas\n",
                filas, kColumnas, celdas, linea.size() / 1e6, t_zova.size());
    informe("ooxml_xlsx desde texto JSON", zova_xlsx, celdas);
    informe("libxlsxwriter constant_memory", lxw, celdas);
    if (zova_xlsx.ok && lxw.ok)
        std::printf(
            "razón celdas/s zova/libxlsxwriter: %.2f (meta >= 1.0)   razón pico de memoria zova/libxlsxwriter: "
            "%.2f   pico zova / texto JSON: %.2f (meta <= 4.0)\n",
            lxw.segundos / zova_xlsx.segundos, static_cast<double>(zova_xlsx.pico_kib) / std::max(1L, lxw.pico_kib),
            zova_xlsx.pico_kib / kib_texto);
    informe("ooxml_docx 2000 párrafos", zova_docx, 0);
    informe("ooxml_pptx 200 diapositivas", zova_pptx, 0);

    // Reading the workbook just written, whole, against openpyxl's read-only mode on the same file.
    const std::string libro = (home / "Documents" / "bench.xlsx").string();
    auto zova_leer = medir([&] {
        auto r = leer_rango_xlsx(libro, "Datos", std::nullopt, std::nullopt);
        if (!r) std::fprintf(stderr, "error: %s\n", r.error().c_str());
        return r.ok() && (*r)["total_filas"].get<std::size_t>() == static_cast<std::size_t>(filas);
    });
    const std::string guion =
        "import sys, openpyxl\n"
        "libro = openpyxl.load_workbook(sys.argv[1], read_only=True)\n"
        "n = sum(1 for fila in libro['Datos'].iter_rows(values_only=True) if any(v is not None for v in fila))\n"
        "sys.exit(0 if n == int(sys.argv[2]) else 1)\n";
    // Its own peak, not less the idle child's: exec replaces the forked image.
    auto openpyxl = en_hijo([&] {
        ::execl("/usr/bin/python3", "python3", "-c", guion.c_str(), libro.c_str(), std::to_string(filas).c_str(),
                static_cast<char*>(nullptr));
        return false;
    });
    std::printf("Lectura del libro de %d filas, entero\n", filas);
    informe("ooxml_xlsx_leer (lectura)", zova_leer, celdas);
    informe("openpyxl read_only", openpyxl, celdas);
    if (zova_leer.ok && openpyxl.ok)
        std::printf("razón de tiempo de lectura openpyxl/zova: %.2f (más de 1: zova es más rápido)\n",
                    openpyxl.segundos / zova_leer.segundos);

    std::error_code ec;
    // ZOVA_BENCH_GUARDAR=<dir> keeps the written files, to compare outputs across changes.
    if (const char* guardar = std::getenv("ZOVA_BENCH_GUARDAR"))
        for (const char* n : {"bench.xlsx", "bench.docx", "bench.pptx"})
            std::filesystem::copy_file(home / "Documents" / n, std::filesystem::path(guardar) / n,
                                       std::filesystem::copy_options::overwrite_existing, ec);
    std::filesystem::remove_all(home, ec);
    return zova_xlsx.ok && lxw.ok && zova_docx.ok && zova_pptx.ok && zova_leer.ok && openpyxl.ok ? 0 : 1;
}
