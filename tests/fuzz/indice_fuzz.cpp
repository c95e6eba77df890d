// Arbitrary bytes as the plain content of an index: the reader must refuse or accept them without
// reading past the end or reserving memory a forged count asks for, and what it accepts must
// write back to the same bytes it read (up to ignored trailing bytes).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "rag/indice.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    std::string_view bytes(reinterpret_cast<const char*>(datos), n);
    auto ix = zova::leer_indice_plano(bytes);
    if (ix) {
        std::string otra = zova::serializar_indice(*ix);
        if (bytes.substr(0, otra.size()) != otra) std::abort();
    }
    return 0;
}
