#include "invocar_opciones.hpp"

namespace zova {

Hecho leer_opciones_invocar(int argc, char** argv, std::vector<std::string>& resto) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) == 0 && resto.empty()) {
            return falla("opción desconocida: " + a);
        }
        resto.push_back(a);
    }
    return hecho();
}

}  // namespace zova
