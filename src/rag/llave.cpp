/*
 * Keeps the installed key in the shared state under llave_m. Installing a key overwrites the old
 * one and drops the cached indexes, and reading the key copies it out under the same lock.
 */
#include "rag/llave.hpp"

#include <cstring>
#include <mutex>
#include <string>

#include "rag/cache.hpp"
#include "rag/estado.hpp"

namespace zova {

Hecho instalar_llave(EstadoRag& rag, const LlaveRag& llave) {
    {
        std::lock_guard g(rag.llave_m);
        // Overwriting in place is what wipes the earlier key.
        std::memcpy(rag.llave.data(), llave.data(), llave.size());
        rag.hay_llave = true;
    }
    // Runs outside the key lock, so indexes opened under the earlier key are not reused.
    vaciar_cache_indices(rag);
    return hecho();
}

Hecho llave_actual(EstadoRag& rag, LlaveRag& destino) {
    std::lock_guard g(rag.llave_m);
    if (!rag.hay_llave) return falla(std::string(kSinLlave));
    std::memcpy(destino.data(), rag.llave.data(), destino.size());
    return hecho();
}

}  // namespace zova
