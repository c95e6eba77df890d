#pragma once
// The one process-wide key that seals every file of the local copy. It exists only in this process,
// from rag_desbloquear to the process's end: nothing writes it to disk.
#include <string_view>

#include "comun/cripto.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::string_view kSinLlave = "la copia local está bloqueada: falta la llave";

using LlaveRag = Secreto<32>;

// Installs the key (the earlier one is wiped) and forgets every loaded index.
Hecho instalar_llave(const LlaveRag& llave);
// Copies the installed key into `destino`; fails with kSinLlave when there is none.
Hecho llave_actual(LlaveRag& destino);
// Test support: back to the state of a fresh process (no key, empty cache).
void olvidar_llave_para_pruebas();

}  // namespace zova
