#pragma once
// What the JSON readers share: the flat document's node and block layout.
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/json_fwd.hpp"

namespace zova {

namespace json_interno {

// Node flags: a member whose name repeats an earlier one (its value went to the first one), and a
// first member whose value is the one after its last repeat.
constexpr std::uint8_t kOmitido = 1;
constexpr std::uint8_t kReemplazado = 2;
constexpr int kProfundidadMaxima = 128;
constexpr size_t kBloque = 64 * 1024;
// Up to this many members an object looks for repeated names by comparing them all.
constexpr size_t kMiembrosLineales = 16;

// Eight bytes at a time. Borrows only ever mark bytes after a real hit, so the lowest mark is exact.
constexpr std::uint64_t kUnos = 0x0101010101010101ULL;
constexpr std::uint64_t kAltos = 0x8080808080808080ULL;
static_assert(std::endian::native == std::endian::little, "the string scan reads words low byte first");
inline std::uint64_t bytes_cero(std::uint64_t v) { return (v - kUnos) & ~v & kAltos; }
inline std::uint64_t bytes_menores_20(std::uint64_t v) { return (v - kUnos * 0x20) & ~v & kAltos; }

// Large node blocks come straight from the kernel in huge pages where it allows them: a document of
// megabytes otherwise spends more time in first-touch page faults than in reading.
template <class T> struct AsignadorNodos {
    using value_type = T;
    static constexpr size_t kGrande = size_t{4} << 20;
    AsignadorNodos() = default;
    template <class U> AsignadorNodos(const AsignadorNodos<U>&) {}
    T* allocate(size_t n) {
        size_t bytes = n * sizeof(T);
        if (bytes < kGrande) return std::allocator<T>().allocate(n);
        void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        ::madvise(p, bytes, MADV_HUGEPAGE);
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        size_t bytes = n * sizeof(T);
        if (bytes < kGrande) return std::allocator<T>().deallocate(p, n);
        ::munmap(p, bytes);
    }
    template <class U> bool operator==(const AsignadorNodos<U>&) const { return true; }
};

}  // namespace json_interno

struct NodoJson {
    union {
        const char* p;
        std::uint64_t u;
        std::int64_t i;
        double d;
        std::uint64_t fin;  // lists and objects: the node after the last one of their contents
    };
    std::uint32_t n;  // string bytes, or the elements or members of a list or object
    std::uint8_t tipo;
    std::uint8_t marcas;
};
static_assert(sizeof(NodoJson) == 16);

struct DatosJson {
    std::unique_ptr<std::string> texto;
    std::vector<NodoJson, json_interno::AsignadorNodos<NodoJson>> nodos;
    std::vector<std::unique_ptr<char[]>> bloques;
    char* cursor = nullptr;
    size_t libre = 0;
    size_t bytes_bloques = 0;
    // Repeated members: the first name's node and the node of the value that replaced its own.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reemplazos;

    TipoJson tipo(std::uint32_t i) const { return static_cast<TipoJson>(nodos[i].tipo); }
    std::uint32_t siguiente(std::uint32_t i) const {
        auto t = tipo(i);
        return t == TipoJson::lista || t == TipoJson::objeto ? static_cast<std::uint32_t>(nodos[i].fin) : i + 1;
    }
    std::uint32_t valor_de_clave(std::uint32_t clave) const {
        if (!(nodos[clave].marcas & json_interno::kReemplazado)) return clave + 1;
        auto it = std::lower_bound(reemplazos.begin(), reemplazos.end(), std::make_pair(clave, std::uint32_t{0}));
        return it->second;
    }
    std::string_view cadena(std::uint32_t i) const { return {nodos[i].p, nodos[i].n}; }

    const char* guardar(std::string_view s) {
        if (s.size() > libre) {
            size_t tam = std::max(s.size(), json_interno::kBloque);
            bloques.emplace_back(new char[tam]);
            bytes_bloques += tam;
            cursor = bloques.back().get();
            libre = tam;
        }
        char* p = cursor;
        if (!s.empty()) std::memcpy(p, s.data(), s.size());
        cursor += s.size();
        libre -= s.size();
        return p;
    }
};

}  // namespace zova
