// zova-lista-comandos: writes the native command list (names, arguments and their kinds) as JSON.
// The build runs it once and embeds the file with the interface, whose bridges and tests read it.
#include <cstdio>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "despachador.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "uso: zova-lista-comandos DESTINO.json\n");
        return 2;
    }
    auto r = zova::escribir_atomico(argv[1], zova::lista_comandos().dump(2) + "\n");
    if (!r) {
        std::fprintf(stderr, "zova-lista-comandos: %s\n", r.error().c_str());
        return 1;
    }
    return 0;
}
