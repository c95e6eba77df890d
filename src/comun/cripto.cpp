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
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return std::string(que);
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return std::string(que) + ": " + buf;
}

Resultado<Pkey> privada(const Semilla& semilla) {
    Pkey k(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, semilla.data(), semilla.size()));
    if (!k) return falla(error_openssl("no se pudo cargar la llave Ed25519"));
    return k;
}

}  // namespace

void borrar_memoria(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

Hecho bytes_aleatorios(unsigned char* destino, std::size_t n) {
    if (RAND_bytes(destino, static_cast<int>(n)) != 1) return falla(error_openssl("sin entropía del sistema"));
    return hecho();
}

Resultado<std::string> ed25519_publica(const Semilla& semilla) {
    auto k = privada(semilla);
    if (!k) return k.falla();
    std::string pub(32, '\0');
    size_t n = pub.size();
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
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k->get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(firma.data()), &n,
                       reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size()) != 1 ||
        n != 64)
        return falla(error_openssl("no se pudo firmar"));
    return firma;
}

bool ed25519_verificar(std::string_view publica, std::string_view firma, std::string_view mensaje) {
    if (publica.size() != 32 || firma.size() != 64) return false;
    Pkey k(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(publica.data()), publica.size()));
    if (!k) {
        ERR_clear_error();
        return false;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    bool ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) == 1 &&
              EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(firma.data()), firma.size(),
                               reinterpret_cast<const unsigned char*>(mensaje.data()), mensaje.size()) == 1;
    ERR_clear_error();
    return ok;
}

std::string sha256(std::string_view bytes) {
    std::string d(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(d.data()));
    return d;
}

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
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), reinterpret_cast<unsigned char*>(d.data()), &n);
    return d;
}

std::string hex_minusculas(std::string_view bytes) {
    static const char digitos[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += digitos[b >> 4];
        out += digitos[b & 0x0F];
    }
    return out;
}

}  // namespace zova
