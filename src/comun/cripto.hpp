#pragma once
// The few primitives the security core needs, over OpenSSL: Ed25519, SHA-256 and the entropy source.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "comun/resultado.hpp"

namespace zova {

// Bytes that zero themselves when they go out of scope (seeds and other key material).
template <std::size_t N> struct Secreto {
    std::array<unsigned char, N> b{};
    Secreto() = default;
    Secreto(const Secreto&) = delete;
    Secreto& operator=(const Secreto&) = delete;
    ~Secreto();
    unsigned char* data() { return b.data(); }
    const unsigned char* data() const { return b.data(); }
    static constexpr std::size_t size() { return N; }
};
void borrar_memoria(void* p, std::size_t n);
template <std::size_t N> Secreto<N>::~Secreto() { borrar_memoria(b.data(), N); }

using Semilla = Secreto<32>;

// Fills `destino` from the system's entropy source; the failure is the source's text.
Hecho bytes_aleatorios(unsigned char* destino, std::size_t n);

// The 32-byte Ed25519 public key of a seed.
Resultado<std::string> ed25519_publica(const Semilla& semilla);
// The 64-byte pure Ed25519 signature (no pre-hash, no context) of `mensaje`.
Resultado<std::string> ed25519_firmar(const Semilla& semilla, std::string_view mensaje);
// True for the encodings of the small-order points, which no honest key ever is.
bool ed25519_orden_pequeno(std::string_view publica);
// True when `firma` (64 bytes) over `mensaje` verifies with `publica` (32 bytes). Malformed keys,
// small-order keys, points off the curve and non-canonical S all answer false.
bool ed25519_verificar(std::string_view publica, std::string_view firma, std::string_view mensaje);

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

// SHA-256 fed piece by piece, for data that never sits whole in memory.
class Sha256Continuo {
public:
    Sha256Continuo();
    ~Sha256Continuo();
    Sha256Continuo(const Sha256Continuo&) = delete;
    Sha256Continuo& operator=(const Sha256Continuo&) = delete;
    void agregar(std::string_view bytes);
    // The 32-byte digest; the state is spent afterwards.
    std::string terminar();

private:
    void* ctx_;
};

// Lower-case hexadecimal, two digits per byte.
std::string hex_minusculas(std::string_view bytes);

}  // namespace zova
