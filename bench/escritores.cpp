// Office writers benchmark (run by hand, never by CTest).
//
//   bench_escritores [filas]
//
// XLSX: `filas` rows x 10 columns (text, numbers, currency) written by the whole ooxml_xlsx command
// (document spec reading, regional parsing, XML, deflate, verification, atomic write) and by
// libxlsxwriter in constant-memory mode writing the same cells. DOCX of 2,000 paragraphs and PPTX of
// 200 slides through their commands. Then the written workbook read back whole by ooxml_xlsx_leer
// and by openpyxl in read-only mode (/usr/bin/python3), with the ratio of their times. Each case runs
// in its own child process; the peak memory reported is the child's ru_maxrss less that of an idle
// child forked at the same point (the document spec the parent holds), so it is what the case itself
// added.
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

#include <xlsxwriter.h>

#include "comun/json.hpp"
#include "ooxml/inspeccion.hpp"
#include "ooxml/produccion.hpp"

using namespace zova;

namespace {

constexpr int kColumnas = 10;

// The cell texts of row r: a label, integers, decimals with regional marks, amounts with "$".
std::string texto_celda(int r, int c) {
    switch (c % 5) {
    case 0: return "Producto " + std::to_string(r);
    case 1: return std::to_string(r * 7 + c);
    case 2: return std::to_string(r % 1000) + "," + std::to_string(r % 100);
    case 3: return "$ " + std::to_string(1000 + r % 9000) + "." + std::to_string(100 + r % 900) + ",50";
    default: return "Zona " + std::to_string(r % 17);
    }
}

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

bool comando(Resultado<Json> (*f)(const Json&, const std::string&, const std::optional<std::string>&,
                                 const Compositores&),
             const Json& spec, const std::string& ruta) {
    auto r = f(spec, ruta, std::nullopt, compositores_por_defecto());
    if (!r) std::fprintf(stderr, "error: %s\n", r.error().c_str());
    return r.ok();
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

    // The document spec is built before timing: the agent sends it already as JSON.
    Json spec = Json::object();
    spec["region"] = "es_CO";
    Json hoja = Json::object();
    hoja["nombre"] = "Datos";
    hoja["encabezado"] = false;
    hoja["filas"] = Json::array();
    for (int r = 0; r < filas; ++r) {
        Json fila = Json::array();
        for (int c = 0; c < kColumnas; ++c) fila.push_back(texto_celda(r, c));
        hoja["filas"].push_back(std::move(fila));
    }
    spec["hojas"] = Json::array({std::move(hoja)});

    auto zova_xlsx = medir([&] { return comando(ooxml_xlsx, spec, "~/Documents/bench.xlsx"); });
    spec = Json();

    auto lxw = medir([&] {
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
                case 2: worksheet_write_number(hoja_lxw, r, c, (r % 1000) + (r % 100) / (r % 100 < 10 ? 10.0 : 100.0), nullptr); break;
                case 3: worksheet_write_number(hoja_lxw, r, c, 1000000.0 * (1000 + r % 9000) + 1000 * (100 + r % 900) + 0.5, moneda); break;
                default: worksheet_write_string(hoja_lxw, r, c, t.c_str(), nullptr);
                }
            }
        return workbook_close(libro) == LXW_NO_ERROR;
    });

    Json docx = Json::object();
    docx["titulo"] = "Informe de prueba";
    docx["bloques"] = Json::array();
    for (int i = 0; i < 2000; ++i) {
        Json b = Json::object();
        b["tipo"] = i % 50 == 0 ? "titulo" : "parrafo";
        if (i % 50 == 0) b["nivel"] = 1u;
        b["texto"] = "Párrafo " + std::to_string(i) + ": el texto de una sección del informe con algo de contenido que ocupa una línea o dos.";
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

    std::printf("XLSX %d filas x %d columnas (%.0f celdas)\n", filas, kColumnas, celdas);
    informe("ooxml_xlsx (comando)", zova_xlsx, celdas);
    informe("libxlsxwriter constant_memory", lxw, celdas);
    if (zova_xlsx.ok && lxw.ok)
        std::printf("razón celdas/s zova/libxlsxwriter: %.2f   razón pico de memoria: %.2f\n",
                    lxw.segundos / zova_xlsx.segundos, static_cast<double>(zova_xlsx.pico_kib) / lxw.pico_kib);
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
