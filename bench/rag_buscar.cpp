// Local search benchmark (run by hand through bench/rag_buscar.sh, never by CTest).
//
//   bench_rag <registros> <dim> <carpeta de datos>
//
// Builds a seeded index of `registros` chunks, saves it sealed under a throw-away HOME and measures:
// the cold load (open + decrypt + parse), the median of 21 whole `rag_buscar` calls (lease check,
// embedding, every score, top 50, JSON), and for 100k chunks a 300-chunk `rag_aplicar_trozos`.
// It leaves the matrix and the query vectors in the data folder for the numpy comparison, and
// checks that the kernel's scores equal the one-record reference bit for bit.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "canonical/canonico.hpp"
#include "canonical/firmas.hpp"
#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/json.hpp"
#include "rag/busca.hpp"
#include "rag/cache.hpp"
#include "rag/comandos.hpp"
#include "rag/estado.hpp"
#include "rag/vector.hpp"

using namespace zova;
using Reloj = std::chrono::steady_clock;

namespace {

// Milliseconds since t0 on the steady clock.
double ms_desde(Reloj::time_point t0) { return std::chrono::duration<double, std::milli>(Reloj::now() - t0).count(); }

// Sorts its own copy and takes the element at size/2, which for an odd count is the middle one;
// for 3 values that is index 1.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Raw floats in native byte order with no header, read back by the numpy comparison; X.f32 holds n
// rows of dim floats.
void volcar(const std::string& ruta, const std::vector<float>& v) {
    std::ofstream f(ruta, std::ios::binary);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "uso: bench_rag <registros> <dim> <carpeta de datos>\n");
        return 2;
    }
    const std::size_t n = std::stoul(argv[1]);
    const std::uint32_t dim = static_cast<std::uint32_t>(std::stoul(argv[2]));
    const std::string datos = argv[3];
    const std::string servidor = "https://bench.example", espacio = "espacio-bench";

    char plantilla[] = "/tmp/zova-bench-rag-XXXXXX";
    // HOME points at the throw-away folder so the lease and the sealed index below are written
    // under it and removed at the end.
    if (!::mkdtemp(plantilla)) return 1;
    ::setenv("HOME", plantilla, 1);

    // A random signer whose public key goes into llaves, so the lease signed with it below is
    // accepted by rag_guardar_lease and by the lease check inside rag_buscar.
    Semilla firmante;
    if (!bytes_aleatorios(firmante.data(), firmante.size())) return 1;
    EstadoRag rag;
    const LlavesConfiadas llaves{base64_codificar(*ed25519_publica(firmante)), std::string("")};
    if (!rag_desbloquear(rag, *rag_llave_nueva()->get_ptr<const std::string*>())) return 1;
    // The expiry lies far in the future so the lease check in every timed search passes.
    Json lease = {{"tipo", "rag-espejo"}, {"espacio", espacio}, {"expira", "2999-01-01T00:00:00Z"}};
    auto firma = base64_codificar(*ed25519_firmar(firmante, json_canonico(lease)));
    if (!rag_guardar_lease(rag, llaves, servidor, espacio, json_texto(lease), firma, std::nullopt)) return 1;

    // A fixed seed gives the same matrix and vectors on every run, so runs with the same arguments
    // are comparable.
    std::mt19937 rng(20261214);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    Indice ix;
    ix.dim = dim;
    ix.trozos.resize(n);
    ix.vectores.resize(n * dim);
    for (auto& x : ix.vectores) x = normal(rng);
    for (std::size_t i = 0; i < n; ++i) {
        ix.trozos[i].id = "trozo-" + std::to_string(i);
        // Forty consecutive chunks share one document name: chunks 0 to 39 are doc-0, 40 to 79
        // doc-1.
        ix.trozos[i].archivo = "doc-" + std::to_string(i / 40);
        ix.trozos[i].carpeta = "General";
        ix.trozos[i].texto = std::string(600, 'x');
    }
    volcar(datos + "/X.f32", ix.vectores);
    if (!guardar_indice(rag, servidor, espacio, ix)) return 1;

    // Each timed search uses its own query text; 21 runs give a median that is one actual
    // measurement.
    constexpr int kConsultas = 21;
    std::vector<float> consultas;
    std::vector<std::string> textos;
    for (int c = 0; c < kConsultas; ++c) {
        textos.push_back("consulta de prueba número " + std::to_string(c) + " sobre contratos y plazos");
        auto q = embeber_texto(textos.back(), dim);
        consultas.insert(consultas.end(), q.begin(), q.end());
    }
    volcar(datos + "/Q.f32", consultas);

    // The kernel against the one-record reference, on the first query.
    std::vector<float> s(n);
    // Only the first query, its first dim floats; the comparison is bitwise, so any difference in
    // the last bit of a score counts.
    cosenos_en_filas(std::span<const float>(consultas.data(), dim), ix.vectores.data(), n, dim, s.data());
    std::size_t distintos = 0;
    for (std::size_t i = 0; i < n; ++i) {
        float ref = coseno(std::span<const float>(consultas.data(), dim), ix.vector(i));
        distintos += std::memcmp(&ref, &s[i], 4) != 0;
    }

    std::vector<double> cargas;
    for (int r = 0; r < 3; ++r) {
        // Emptying the cache first makes each of the 3 loads cold: open, decrypt and parse.
        vaciar_cache_indices(rag);
        auto t0 = Reloj::now();
        if (!cargar_indice(rag, servidor, espacio)) return 1;
        cargas.push_back(ms_desde(t0));
    }

    std::vector<double> busquedas;
    for (int c = 0; c < kConsultas; ++c) {
        auto t0 = Reloj::now();
        auto r = rag_buscar(rag, llaves, servidor, espacio, textos[c], 50, -1.0);
        busquedas.push_back(ms_desde(t0));
        // Any result other than exactly 50 fragments stops the program with exit 1.
        if (!r || (*r)["fragmentos"].size() != 50) return 1;
    }

    double aplicar = 0;
    // Only at 100k chunks or more; otherwise aplicar_ms is printed as 0.
    if (n >= 100000) {
        std::vector<double> v;
        for (int r = 0; r < 3; ++r) {
            Json lote = Json::array();
            std::vector<float> vec(dim);
            for (int i = 0; i < 300; ++i) {
                for (auto& x : vec) x = normal(rng);
                // Half replace existing chunks, half are new.
                std::string id =
                    i % 2 ? "trozo-" + std::to_string(i * 7) : "nuevo-" + std::to_string(r) + "-" + std::to_string(i);
                lote.push_back(
                    {{"id", id},
                     {"vector", base64_codificar(std::string_view(reinterpret_cast<const char*>(vec.data()), dim * 4))},
                     {"archivo", "doc-nuevo"},
                     {"carpeta", "General"},
                     {"texto", std::string(600, 'y')}});
            }
            // The batch is turned into text before the clock starts, so only rag_aplicar_trozos is
            // timed.
            std::string texto = json_texto(lote);
            auto t0 = Reloj::now();
            if (!rag_aplicar_trozos(rag, servidor, espacio, texto, dim)) return 1;
            v.push_back(ms_desde(t0));
        }
        aplicar = mediana(v);
    }

    // One JSON line on standard output.
    std::printf(
        "{\"registros\":%zu,\"dim\":%u,\"carga_ms\":%.2f,\"busqueda_ms\":%.3f,\"aplicar_ms\":%.1f,"
        "\"puntuaciones_distintas\":%zu}\n",
        n, dim, mediana(cargas), mediana(busquedas), aplicar, distintos);
    std::error_code ec;
    std::filesystem::remove_all(plantilla, ec);
    // Exit 3 when any kernel score differs from the reference.
    return distintos == 0 ? 0 : 3;
}
