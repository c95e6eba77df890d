#include "rag/llave.hpp"

#include <cstring>
#include <mutex>
#include <string>

#include "rag/cache.hpp"

namespace zova {

namespace {

struct Ranura {
    std::mutex m;
    bool hay = false;
    LlaveRag llave;
};
Ranura& ranura() {
    static Ranura r;
    return r;
}

}  // namespace

Hecho instalar_llave(const LlaveRag& llave) {
    {
        Ranura& r = ranura();
        std::lock_guard g(r.m);
        // Overwriting in place is what wipes the earlier key.
        std::memcpy(r.llave.data(), llave.data(), llave.size());
        r.hay = true;
    }
    vaciar_cache_indices();
    return hecho();
}

Hecho llave_actual(LlaveRag& destino) {
    Ranura& r = ranura();
    std::lock_guard g(r.m);
    if (!r.hay) return falla(std::string(kSinLlave));
    std::memcpy(destino.data(), r.llave.data(), destino.size());
    return hecho();
}

void olvidar_llave_para_pruebas() {
    {
        Ranura& r = ranura();
        std::lock_guard g(r.m);
        borrar_memoria(r.llave.data(), r.llave.size());
        r.hay = false;
    }
    vaciar_cache_indices();
}

}  // namespace zova
