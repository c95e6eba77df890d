#pragma once
// The path-scope guard and the process-wide scopes that a verified policy installs.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/resultado.hpp"

namespace zova {

// The installed scopes: allowed roots and excluded roots or file-name patterns, each already
// expanded and normalised.
struct EstadoPolitica {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// Replaces both lists together (the policy commands are the only writer).
void instalar_politica(EstadoPolitica nueva);
// A copy of the installed scopes, or nullopt while no policy is installed.
std::optional<EstadoPolitica> politica_instalada();
// Forgets the installed scopes; only tests use it, to start each case from a clean process state.
void olvidar_politica_para_pruebas();

std::string expandir_home(std::string_view ruta);
std::string normalizar_ruta(std::string_view ruta);
bool tiene_padre(std::string_view ruta);
bool bajo_raiz(std::string_view ruta, std::string_view raiz);

// The path a command must use, or the Spanish refusal that is the command's whole failure.
Resultado<std::string> guardia_ruta(std::string_view ruta);

}  // namespace zova
