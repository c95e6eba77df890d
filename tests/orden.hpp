#pragma once
// Runs a shell command from a test and gives back its exit status and standard output.
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace zova::prueba {

struct SalidaOrden {
    int codigo;  // -1 when the command could not be started or did not exit normally
    std::string texto;
};

inline SalidaOrden correr_orden(const std::string& orden) {
    SalidaOrden s{-1, ""};
    FILE* f = ::popen(orden.c_str(), "r");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.texto.append(buf, n);
    int estado = ::pclose(f);
    s.codigo = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
    return s;
}

}  // namespace zova::prueba
