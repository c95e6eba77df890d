#include "invocar_opciones.hpp"

#include <optional>

#include "canonical/firmas.hpp"

namespace zova {

Hecho leer_opciones_invocar(int argc, char** argv, std::vector<std::string>& resto) {
    std::optional<std::string> llaves_politica, raices;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0 && resto.empty()) {
            // Trusted keys for this process only, so tests can sign policies with keys they make.
            if (a == "--llaves-politica" || a == "--raices") {
                if (i + 1 >= argc) return falla("falta el valor de " + a);
                (a == "--raices" ? raices : llaves_politica) = std::string(argv[++i]);
                sustituir_llaves_del_proceso(llaves_politica, raices);
                continue;
            }
            return falla("opción desconocida: " + a);
        }
        resto.push_back(a);
    }
    return hecho();
}

}  // namespace zova
