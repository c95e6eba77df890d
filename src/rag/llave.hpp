#pragma once
// The key that seals every file of the local copy. It exists only in memory, held by the copy's state
// (rag/estado.hpp): nothing writes it to disk.
#include <string_view>

#include "comun/cripto.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::string_view kSinLlave = "la copia local está bloqueada: falta la llave";

using LlaveRag = Secreto<32>;

struct EstadoRag;

// Installs the key (the earlier one is wiped) and forgets every loaded index.
Hecho instalar_llave(EstadoRag& rag, const LlaveRag& llave);
// Copies the installed key into `destino`; fails with kSinLlave when there is none.
Hecho llave_actual(EstadoRag& rag, LlaveRag& destino);

}  // namespace zova
