#pragma once
// The path-scope guard and the scopes that a verified policy installs.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/base.hpp"
#include "comun/resultado.hpp"

namespace zova {

// The installed scopes: allowed roots and excluded roots or file-name patterns, each already
// expanded and normalised.
struct EstadoPolitica {
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// The scopes in force for one application: none until a verified policy installs them. The
// application's state holds one; every command that touches a path is judged against it.
class PoliticaRutas {
public:
    // Replaces both lists together (the policy commands are the only writer).
    void instalar(EstadoPolitica nueva);
    // A copy of the installed scopes, or nullopt while no policy is installed.
    std::optional<EstadoPolitica> instalada() const;

private:
    // A plain mutex: it has no poisoned state, so there is no path on which the deny list is skipped.
    mutable std::mutex m_;
    std::optional<EstadoPolitica> estado_;
};

std::string expandir_home(std::string_view ruta);
std::string normalizar_ruta(std::string_view ruta);
bool tiene_padre(std::string_view ruta);
// "." and empty components dropped and each ".." taken back against the component before it, by the
// text alone (no link is looked at). The root alone gives the empty text, as normalizar_ruta does.
std::string normalizar_lexicamente(std::string_view ruta);
bool bajo_raiz(std::string_view ruta, std::string_view raiz);

// The path a command must use, or the Spanish refusal that is the command's whole failure.
Resultado<std::string> guardia_ruta(const PoliticaRutas& politica, std::string_view ruta);

// What the deny list excludes inside a folder the guard admitted, for tools that walk the folder
// themselves: the excluded folders below it (relative to it, found as written and through links) and
// the file-name patterns, each split at its first "*" (the suffix may hold more "*", taken literally).
struct ExclusionesEn {
    std::vector<std::string> carpetas;
    std::vector<std::pair<std::string, std::string>> nombres;
    bool vacia() const { return carpetas.empty() && nombres.empty(); }
};
ExclusionesEn exclusiones_en(const PoliticaRutas& politica, std::string_view carpeta);

enum class UsoRuta {
    leer,      // the file the path leads to, links resolved
    escribir,  // the same, missing folders above it created
    entrada,   // the entry itself: a link at the end is not followed (removal, a move's destination);
               // refused when a place the deny list names is reached through it
    mover,     // the entry itself, refused when it holds a place the deny list names
};

// What a command works on once the guard admits a path: the checked folder, opened without
// following links, and the entry's name in it. `ruta` is the guard's answer, for reports.
struct Ubicacion {
    Descriptor carpeta;
    std::string nombre;
    std::string ruta;
};

// guardia_ruta, then the checked path opened so that the operation reaches what was judged.
Resultado<Ubicacion> guardia_ubicar(const PoliticaRutas& politica, std::string_view ruta, UsoRuta uso);

}  // namespace zova
