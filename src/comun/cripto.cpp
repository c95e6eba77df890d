/*
 * Wraps OpenSSL for Ed25519 key derivation, signing and verification, for one-shot and streaming
 * SHA-256, for random bytes and for hex text. Keys and contexts sit in unique_ptr with deleters,
 * so every early return frees them. Failures become Resultado texts through error_openssl, which
 * also empties OpenSSL's error queue. Verification screens out small-order keys before OpenSSL
 * sees the key.
 */
#include "comun/cripto.hpp"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace zova {

namespace {

struct LiberarPkey {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct LiberarMdCtx {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, LiberarPkey>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, LiberarMdCtx>;

// OpenSSL's description of its latest error; never carries key material.
std::string error_openssl(const char* que) {
    // Only the oldest queued error is reported, and clearing the rest keeps stale entries out of
    // the next failure's text.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return std::string(que);
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return std::string(que) + ": " + buf;
}

Resultado<Pkey> privada(const Semilla& semilla) {
    // The seed is used as the raw 32-byte private key; signing and the public key both start from
    // this object.
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, semilla.data(), semilla.size()));
    if (!k) return falla(error_openssl("no se pudo cargar la llave Ed25519"));
    return k;
}

}  // namespace

void borrar_memoria(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

Hecho bytes_aleatorios(unsigned char* destino, std::size_t n) {
    // RAND_bytes answers 1 only when all n bytes were filled; any other answer becomes a failure
    // carrying OpenSSL's text.
    if (RAND_bytes(destino, static_cast<int>(n)) != 1) return falla(error_openssl("sin entropía del sistema"));
    return hecho();
}

Resultado<std::string> ed25519_publica(const Semilla& semilla) {
    auto k = privada(semilla);
    if (!k) return k.falla();
    std::string pub(32, '\0');
    size_t n = pub.size();
    // n is in and out: OpenSSL writes the real length, and anything but 32 is taken as failure, so
    // a short key never comes back padded with zeros.
    if (EVP_PKEY_get_raw_public_key(k->get(), reinterpret_cast<unsigned char*>(pub.data()), &n) != 1 || n != 32)
        return falla(error_openssl("no se pudo derivar la llave pública"));
    return pub;
}

Resultado<std::string> ed25519_firmar(const Semilla& semilla, std::string_view mensaje) {
    auto k = privada(semilla);
    if (!k) return k.falla();
    MdCtx ctx(EVP_MD_CTX_new());
    std::string firma(64, '\0');
    size_t n = firma.size();
    // Ed25519 takes the whole message in one EVP_DigestSign call with a null digest; the context
    // check comes first, so a failed allocation fails like any signing error.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k->get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &n,
                       reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size()) != 1 ||
        n != 64)
        return falla(error_openssl("no se pudo firmar"));
    return firma;
}

bool ed25519_orden_pequeno(std::string_view publica) {
    // The eight points of order dividing 8 and the non-canonical spellings of 0 and 1 (y = p, p + 1);
    // the sign bit is ignored, so each entry stands for two encodings.
    static constexpr unsigned char kBloqueadas[7][32] = {
        {0x00},
        {0x01},
        {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
         0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
        {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
         0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
        {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
        {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
         0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    };
    if (publica.size() != 32) return false;
    // Entries written with a single byte are zero-filled to 32 by aggregate initialization, so
    // they match that byte followed by zeros.
    for (const auto& b : kBloqueadas) {
        unsigned char dif = 0;
        // All 32 bytes of each entry are folded into one difference before it is tested, so the
        // work done does not depend on where a key first differs.
        for (size_t i = 0; i < 31; ++i) dif |= static_cast<unsigned char>(publica[i]) ^ b[i];
        dif |= (static_cast<unsigned char>(publica[31]) & 0x7f) ^ b[31];
        if (dif == 0) return true;
    }
    return false;
}

bool ed25519_verificar(std::string_view publica, std::string_view firma, std::string_view mensaje) {
    // Wrong lengths answer false before OpenSSL is involved.
    if (publica.size() != 32 || firma.size() != 64) return false;
    // A small-order key lets a signature with R and S chosen alike verify any message.
    if (ed25519_orden_pequeno(publica)) return false;
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(publica.data()), publica.size()));
    if (!k) {
        // A key OpenSSL rejects leaves errors queued; clearing them keeps them out of a later
        // error_openssl text.
        ERR_clear_error();
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                               reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size()) == 1;
    // Cleared on both outcomes, since a failed verification also queues errors.
    ERR_clear_error();
    return ok;
}

std::string sha256(std::string_view bytes) {
    // The digest is raw binary; hex_minusculas turns it into text when needed.
    std::string d(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(d.data()));
    return d;
}

// The context is set up for SHA-256 at construction, so agregar may be called any number of times,
// even zero, before terminar.
Sha256Continuo::Sha256Continuo() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}
Sha256Continuo::~Sha256Continuo() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
void Sha256Continuo::agregar(std::string_view bytes) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}
std::string Sha256Continuo::terminar() {
    std::string d(SHA256_DIGEST_LENGTH, '\0');
    unsigned int n = 0;
    // n receives the written length, which for SHA-256 is SHA256_DIGEST_LENGTH, so the string is
    // already the right size.
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), reinterpret_cast<unsigned char*>(d.data()), &n);
    return d;
}

std::string hex_minusculas(std::string_view bytes) {
    static const char digitos[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Example: byte 0xA5 gives digitos[10] and digitos[5], "a5"; empty input gives an empty
    // string.
    for (unsigned char b : bytes) {
        out += digitos[b >> 4];
        out += digitos[b & 0x0F];
    }
    return out;
}

}  // namespace zova
