#include "invocar_opciones.hpp"

namespace zova {

Hecho leer_opciones_invocar(int argc, char** argv, std::vector<std::string>& resto, LlavesConfiadas& llaves) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0 && resto.empty()) {
            // Trusted keys for this run only, so tests can sign policies with keys they make.
            if (a == "--llaves-politica" || a == "--raices") {
                if (i + 1 >= argc) return falla("falta el valor de " + a);
                (a == "--raices" ? llaves.raices : llaves.documentos) = std::string(argv[++i]);
                continue;
            }
            return falla("opción desconocida: " + a);
        }
        resto.push_back(a);
    }
    return hecho();
}

}  // namespace zova
