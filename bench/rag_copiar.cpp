// Copy benchmark (run by hand through bench/rag_copiar.sh, never by CTest).
//
//   bench_rag_copiar <registros> <dim> <pagina> <carpeta>
//
// Copies a space of `registros` chunks the way the synchronisation does (for every document, a
// `rag_olvidar_archivo` and then its chunks in one `rag_aplicar_trozos` page of `pagina`), under a
// throw-away HOME inside `carpeta`, and compares that whole copy with sealing and writing the final
// index once (`guardar_indice` into another space): the time of each and the bytes each handed to
// the file system (/proc/self/io wchar). It then checks that both spaces load back to the same
// index, and times a cold load of each.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "canonical/canonico.hpp"
#include "canonical/firmas.hpp"
#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/json.hpp"
#include "rag/cache.hpp"
#include "rag/comandos.hpp"
#include "rag/estado.hpp"

using namespace zova;
using Reloj = std::chrono::steady_clock;

namespace {

double s_desde(Reloj::time_point t0) { return std::chrono::duration<double>(Reloj::now() - t0).count(); }

std::uint64_t bytes_escritos() {
    std::ifstream f("/proc/self/io");
    std::string clave;
    std::uint64_t valor = 0;
    while (f >> clave >> valor)
        if (clave == "wchar:") return valor;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "uso: bench_rag_copiar <registros> <dim> <pagina> <carpeta>\n");
        return 2;
    }
    const std::size_t n = std::stoul(argv[1]);
    const std::uint32_t dim = static_cast<std::uint32_t>(std::stoul(argv[2]));
    const std::size_t pagina = std::stoul(argv[3]);
    std::string plantilla = std::string(argv[4]) + "/zova-bench-copiar-XXXXXX";
    if (!::mkdtemp(plantilla.data())) return 1;
    ::setenv("HOME", plantilla.c_str(), 1);
    const std::string servidor = "https://bench.example", copia = "espacio-copia", entero = "espacio-entero";

    Semilla firmante;
    if (!bytes_aleatorios(firmante.data(), firmante.size())) return 1;
    EstadoRag rag;
    const LlavesConfiadas llaves{base64_codificar(*ed25519_publica(firmante)), std::string("")};
    if (!rag_desbloquear(rag, *rag_llave_nueva()->get_ptr<const std::string*>())) return 1;
    for (const std::string& e : {copia, entero}) {
        Json lease = {{"tipo", "rag-espejo"}, {"espacio", e}, {"expira", "2999-01-01T00:00:00Z"}};
        auto firma = base64_codificar(*ed25519_firmar(firmante, json_canonico(lease)));
        if (!rag_guardar_lease(rag, llaves, servidor, e, json_texto(lease), firma, std::nullopt)) return 1;
    }

    std::mt19937 rng(20261215);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> vec(dim);
    double t_copia = 0;
    std::uint64_t b_copia = 0;
    for (std::size_t desde = 0, doc = 0; desde < n; desde += pagina, ++doc) {
        // The page as the gateway sends it; making it is not part of the copy's work.
        Json lote = Json::array();
        for (std::size_t i = desde; i < std::min(n, desde + pagina); ++i) {
            for (auto& x : vec) x = normal(rng);
            lote.push_back({{"id", "trozo-" + std::to_string(i)},
                            {"vector", base64_codificar(std::string_view(reinterpret_cast<const char*>(vec.data()),
                                                                         vec.size() * sizeof(float)))},
                            {"archivo", "doc-" + std::to_string(doc)},
                            {"carpeta", "General"},
                            {"ord", i - desde},
                            {"texto", std::string(600, 'x')}});
        }
        const std::string texto = json_texto(lote);
        const std::string archivo = "doc-" + std::to_string(doc);
        const std::uint64_t b0 = bytes_escritos();
        auto t0 = Reloj::now();
        if (!rag_olvidar_archivo(rag, servidor, copia, archivo)) return 1;
        auto r = rag_aplicar_trozos(rag, servidor, copia, texto, dim);
        t_copia += s_desde(t0);
        b_copia += bytes_escritos() - b0;
        if (!r || *r != Json(std::min(n, desde + pagina))) return 1;
    }

    Indice final = **cargar_indice(rag, servidor, copia);
    const std::uint64_t b0 = bytes_escritos();
    auto t0 = Reloj::now();
    if (!guardar_indice(rag, servidor, entero, final)) return 1;
    const double t_entero = s_desde(t0);
    const std::uint64_t b_entero = bytes_escritos() - b0;

    vaciar_cache_indices(rag);
    t0 = Reloj::now();
    auto de_copia = cargar_indice(rag, servidor, copia);
    const double carga_copia = s_desde(t0);
    t0 = Reloj::now();
    auto de_entero = cargar_indice(rag, servidor, entero);
    const double carga_entero = s_desde(t0);
    const bool iguales = de_copia && de_entero && serializar_indice(**de_copia) == serializar_indice(**de_entero) &&
                         serializar_indice(**de_copia) == serializar_indice(final);

    std::printf(
        "{\"registros\":%zu,\"dim\":%u,\"pagina\":%zu,\"copia_s\":%.3f,\"entero_s\":%.3f,\"copia_bytes\":%llu,"
        "\"entero_bytes\":%llu,\"carga_copia_s\":%.3f,\"carga_entero_s\":%.3f,\"iguales\":%s}\n",
        n, dim, pagina, t_copia, t_entero, static_cast<unsigned long long>(b_copia),
        static_cast<unsigned long long>(b_entero), carga_copia, carga_entero, iguales ? "true" : "false");
    std::error_code ec;
    std::filesystem::remove_all(plantilla, ec);
    return iguales ? 0 : 3;
}
