// The shell side of the page round trip: the real window shell with the measuring page embedded in
// place of the interface. The page's report arrives as one more command, printed as one JSON line.
#include <cstdio>
#include <cstdlib>

#include "plataforma/gtk/shell.hpp"

int main() {
    zova::shell::Opciones o;
    o.comando_extra = [](const std::string& nombre,
                         const zova::Json& args) -> std::optional<zova::Resultado<zova::Json>> {
        if (nombre != "ida_vuelta_informe") return std::nullopt;
        std::string linea = zova::json_texto(args) + "\n";
        std::fwrite(linea.data(), 1, linea.size(), stdout);
        std::fflush(stdout);
        std::_Exit(0);
    };
    return zova::shell::run(o);
}
