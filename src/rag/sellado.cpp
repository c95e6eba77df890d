/*
 * Turns server names into safe path components and builds the associated data that binds a sealed
 * file to its server, space, role and label. It seals and opens bytes with AES-256-GCM through
 * OpenSSL's EVP interface. cifrar draws a fresh nonce for each call and lays out nonce, ciphertext
 * and tag; descifrar reads that layout back and releases the plain bytes only after the tag
 * verifies. Both functions feed their input through por_tramos, because EVP takes lengths as int.
 */
#include "rag/sellado.hpp"

#include <array>
#include <cstring>

#include <openssl/evp.h>

#include "comun/base.hpp"
#include "comun/cripto.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNonce = kNonceSello;
constexpr std::size_t kTag = 16;
constexpr std::uint64_t kLimiteGcm = 1ull << 36;

void anexar_u64(std::string& s, std::uint64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);
    s.append(b, 8);
}

// Owns the EVP context, so every early return frees it. A failed allocation leaves ctx null, and
// both ok chains test for that first.
struct Cifrador {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Cifrador() { EVP_CIPHER_CTX_free(ctx); }
};

// EVP takes int lengths: long inputs go in slices.
template <class F> bool por_tramos(std::size_t n, F&& f) {
    // For example, 3 GiB of input goes in three 1 GiB slices. Zero bytes make no call and succeed,
    // so empty associated data or empty plain bytes seal normally.
    constexpr std::size_t kTramo = 1u << 30;
    for (std::size_t hecho = 0; hecho < n;) {
        std::size_t t = std::min(kTramo, n - hecho);
        if (!f(hecho, static_cast<int>(t))) return false;
        hecho += t;
    }
    return true;
}

}  // namespace

std::string segmento_seguro(std::string_view texto) {
    std::size_t recogidos = 0;
    bool todo = true;
    for (char c : texto) {
        bool vale = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        // Stops at the 41st character, so a name of 41 or more allowed characters takes the hashed
        // form as well.
        if (!vale || recogidos == 40) {
            todo = false;
            break;
        }
        ++recogidos;
    }
    // For example, an 8-letter name stays as it is, while a 7-letter name, or one containing a
    // dot, becomes the hashed form.
    if (todo && recogidos >= 8) return std::string(texto);
    return "_" + hex_minusculas(sha256(texto).substr(0, 16));
}

std::string subcarpeta_espacio(std::string_view servidor, std::string_view espacio) {
    return "rag/" + segmento_seguro(servidor) + "/" + segmento_seguro(espacio);
}

fs::path dir_espacio(std::string_view servidor, std::string_view espacio) {
    return dir_runtime() / subcarpeta_espacio(servidor, espacio);
}

std::string aad_de(std::string_view servidor, std::string_view espacio, RolSellado rol, std::string_view etiqueta) {
    std::string s = "ZOVARAG-AAD1";
    s += static_cast<char>(rol);
    // Each part carries its 8-byte length, so ("ab","c") and ("a","bc") produce different
    // associated data.
    for (std::string_view parte : {servidor, espacio, etiqueta}) {
        anexar_u64(s, parte.size());
        s.append(parte);
    }
    return s;
}

Resultado<std::string> cifrar(const LlaveRag& llave, std::string_view plano, std::string_view aad) {
    if (plano.size() > kLimiteGcm || aad.size() > kLimiteGcm) return falla("no se pudo cifrar");
    // The output is the plain length plus kTamanoSello. The nonce is drawn straight into its first
    // bytes and then used as the IV.
    std::string out(kNonce + plano.size() + kTag, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    auto azar = bytes_aleatorios(o, kNonce);
    if (!azar) return falla("sin azar del sistema: " + azar.error());
    Cifrador c;
    int n = 0;
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, llave.data(), o) == 1 &&
        por_tramos(aad.size(),
                   [&](std::size_t d, int t) {
                       return EVP_EncryptUpdate(c.ctx, nullptr, &n,
                                                reinterpret_cast<const unsigned char*>(aad.data()) + d, t) == 1;
                   }) &&
        por_tramos(plano.size(),
                   [&](std::size_t d, int t) {
                       return EVP_EncryptUpdate(c.ctx, o + kNonce + d, &n,
                                                reinterpret_cast<const unsigned char*>(plano.data()) + d, t) == 1 &&
                              n == t;
                   }) &&
        EVP_EncryptFinal_ex(c.ctx, o + kNonce + plano.size(), &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTag, o + kNonce + plano.size()) == 1;
    if (!ok) return falla("no se pudo cifrar");
    return out;
}

std::optional<std::string> descifrar(const LlaveRag& llave, std::string_view sellado, std::string_view aad) {
    // Input must hold at least the nonce plus the tag, 28 bytes; exactly 28 bytes opens as empty
    // plain bytes.
    if (sellado.size() <= kNonce || sellado.size() - kNonce < kTag) return std::nullopt;
    const std::size_t n = sellado.size() - kNonce - kTag;
    if (n > kLimiteGcm || aad.size() > kLimiteGcm) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(sellado.data());
    std::string plano(n, '\0');
    auto* p = reinterpret_cast<unsigned char*>(plano.data());
    Cifrador c;
    int m = 0;
    std::array<unsigned char, kTag> tag;
    // The tag is copied out because the tag control takes a writable pointer. It must be set
    // before DecryptFinal, which is the step that checks it.
    std::memcpy(tag.data(), s + kNonce + n, kTag);
    bool ok =
        c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, llave.data(), s) == 1 &&
        por_tramos(aad.size(),
                   [&](std::size_t d, int t) {
                       return EVP_DecryptUpdate(c.ctx, nullptr, &m,
                                                reinterpret_cast<const unsigned char*>(aad.data()) + d, t) == 1;
                   }) &&
        por_tramos(n, [&](std::size_t d,
                          int t) { return EVP_DecryptUpdate(c.ctx, p + d, &m, s + kNonce + d, t) == 1 && m == t; }) &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(c.ctx, p + n, &m) == 1;
    if (!ok) {
        // Unauthenticated plaintext never leaves this function, not even in freed memory.
        borrar_memoria(plano.data(), plano.size());
        return std::nullopt;
    }
    return plano;
}

}  // namespace zova
