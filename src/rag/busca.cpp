/*
 * Splits text into lower-cased Unicode word runs and hashes each word and each adjacent pair with
 * MD5 into a signed slot of a fixed-size vector, then scales it to length 1, so equal text always
 * gives the same embedding. `rag_embed` hands that vector out as base64 of its raw floats.
 * `rag_buscar` checks the lease, loads the space's index, scores the query against every row,
 * keeps the rows in permitted folders, and returns the best k above a minimum score.
 */
#include "rag/busca.hpp"
#include "rag/estado.hpp"

#include <algorithm>
#include <cmath>

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "rag/cache.hpp"
#include "rag/permiso.hpp"
#include "rag/vector.hpp"

namespace zova {

namespace {

// The upper bound on k in `rag_buscar`; larger requests are cut to this.
constexpr std::uint64_t kMaxFragmentos = 50;

// A word character is "_", anything with the Unicode Alphabetic property, or any decimal, letter
// or other number such as "²".
bool de_palabra(UChar32 c) {
    if (c == '_') return true;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    switch (u_charType(c)) {
        case U_DECIMAL_DIGIT_NUMBER:
        case U_LETTER_NUMBER:
        case U_OTHER_NUMBER: return true;
        default: return false;
    }
}

// The token lower-cased on its own, so final sigma looks only at its own letters.
std::string minusculas(std::string_view token) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(token.data(), static_cast<int32_t>(token.size())));
    // The root locale keeps lower-casing the same whatever the user's locale is.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

void sumar_rasgo(std::vector<double>& acc, std::string_view rasgo) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(rasgo.data(), rasgo.size(), md, &n, EVP_md5(), nullptr);
    // The digest as one big-endian 128-bit number, reduced byte by byte.
    const std::uint64_t d = acc.size();
    std::uint64_t slot = 0;
    // Taking the remainder after each byte keeps slot below d, so slot*256+255 stays well within
    // 64 bits. When d is 1, every feature lands in slot 0.
    for (int i = 0; i < 16; ++i) slot = (slot * 256 + md[i]) % d;
    // The sign comes from a bit of byte 14, so features that share a slot can cancel rather than
    // only add.
    acc[slot] += (md[14] & 1) ? -1.0 : 1.0;
}

}  // namespace

std::vector<std::string> tokens_de(std::string_view texto) {
    std::vector<std::string> tokens;
    const auto* s = reinterpret_cast<const uint8_t*>(texto.data());
    const int32_t n = static_cast<int32_t>(texto.size());
    int32_t i = 0, inicio = -1;
    while (i < n) {
        int32_t antes = i;
        UChar32 c;
        // U8_NEXT gives a negative c for malformed bytes, which then end a token like any other
        // non-word character.
        U8_NEXT(s, i, n, c);
        bool dentro = c >= 0 && de_palabra(c);
        // `antes` is the byte offset where this character starts, so the token later spans whole
        // characters only.
        if (dentro && inicio < 0) inicio = antes;
        if (!dentro && inicio >= 0) {
            tokens.push_back(minusculas(texto.substr(inicio, antes - inicio)));
            inicio = -1;
        }
    }
    // A token that runs to the end of the text is flushed here.
    if (inicio >= 0) tokens.push_back(minusculas(texto.substr(inicio)));
    return tokens;
}

std::vector<float> embeber_texto(std::string_view texto, std::uint32_t dim) {
    std::vector<double> acc(dim == 0 ? 1 : dim, 0.0);
    auto tokens = tokens_de(texto);
    for (const auto& t : tokens) sumar_rasgo(acc, t);
    // Pairs are joined with "_". Since "_" is itself a word character, the pair from "a b" hashes
    // the same as the single token "a_b".
    for (std::size_t i = 1; i < tokens.size(); ++i) sumar_rasgo(acc, tokens[i - 1] + "_" + tokens[i]);
    double s = 0.0;
    for (double v : acc) s += v * v;
    // Text with no tokens leaves every slot at 0, and the zero vector is returned unscaled.
    if (s > 0.0) {
        double r = std::sqrt(s);
        for (double& v : acc) v /= r;
    }
    return std::vector<float>(acc.begin(), acc.end());
}

Json puntuacion_redondeada(float score) {
    // For 0.123456, the score becomes 1234.56, rounds to 1235 and then to 0.1235. NaN or infinity
    // gives null.
    float r = std::round(score * 10000.0f) / 10000.0f;
    if (!std::isfinite(r)) return Json(nullptr);
    return Json(static_cast<double>(r));
}

Resultado<Json> rag_embed(std::string_view texto, std::optional<std::uint64_t> dim) {
    std::uint64_t d = dim.value_or(0);
    // A missing or zero dimension passes and yields a one-slot embedding.
    if (d > kDimMaxima) return falla("la dimensión no puede pasar de " + std::to_string(kDimMaxima));
    auto v = embeber_texto(texto, static_cast<std::uint32_t>(d));
    // The float bytes are encoded in the host's own byte order.
    return Json(base64_codificar(std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float))));
}

Resultado<Json> rag_buscar(EstadoRag& rag, const LlavesConfiadas& llaves, std::string_view servidor,
                           std::string_view espacio, std::string_view consulta, std::optional<std::uint64_t> k,
                           std::optional<double> min_score) {
    // The lease is checked before any index is loaded or decrypted.
    auto alcance = validar_permiso(llaves, servidor, espacio);
    if (!alcance) return alcance.falla();
    auto cargado = cargar_indice(rag, servidor, espacio);
    if (!cargado) return cargado.falla();
    const Indice& ix = **cargado;
    Json respuesta = Json::object();
    respuesta["fragmentos"] = Json::array();
    // This counts every chunk in the index, including chunks the lease filters out below.
    respuesta["total_local"] = static_cast<std::uint64_t>(ix.trozos.size());
    // An empty index returns at once, without embedding the query.
    if (ix.trozos.empty()) return respuesta;

    // The query uses the index's dimension, so its slots line up with the stored rows.
    const auto q = embeber_texto(consulta, ix.dim);
    std::vector<float> scores(ix.trozos.size());
    cosenos_en_filas(q, ix.vectores.data(), ix.trozos.size(), ix.dim, scores.data());

    std::vector<std::uint32_t> orden;
    orden.reserve(ix.trozos.size());
    for (std::uint32_t i = 0; i < ix.trozos.size(); ++i)
        if (en_carpetas(*alcance, ix.trozos[i].carpeta)) orden.push_back(i);

    // A strict total order (ids are unique), so the partial sort picks exactly what a full stable
    // sort would: score descending, a score that is not a number after every number, then id bytes.
    auto antes = [&](std::uint32_t a, std::uint32_t b) {
        float sa = scores[a], sb = scores[b];
        bool na = std::isnan(sa), nb = std::isnan(sb);
        if (na != nb) return nb;
        if (!na && sa != sb) return sa > sb;
        return ix.trozos[a].id < ix.trozos[b].id;
    };
    std::uint64_t kk = k.value_or(6);
    // k defaults to 6; 0 becomes 1 and anything above 50 becomes 50.
    kk = kk == 0 ? 1 : std::min(kk, kMaxFragmentos);
    const std::size_t tomar = std::min<std::size_t>(kk, orden.size());
    std::partial_sort(orden.begin(), orden.begin() + static_cast<std::ptrdiff_t>(tomar), orden.end(), antes);

    // Rows are filtered after the top k are taken, so fewer than k may come back. Rows further
    // down score no higher, so nothing is lost by skipping.
    const float minimo = static_cast<float>(min_score.value_or(0.05));
    for (std::size_t r = 0; r < tomar; ++r) {
        const std::uint32_t i = orden[r];
        const float s = scores[i];
        if (std::isnan(s) || s < minimo) continue;
        const Trozo& t = ix.trozos[i];
        Json f = Json::object();
        f["chunk_id"] = t.id;
        f["file"] = t.archivo;
        f["ord"] = t.ord;
        // A negative page number means no page and is written as null.
        f["pagina_fin"] = t.pagina_fin < 0 ? Json(nullptr) : Json(t.pagina_fin);
        f["pagina_ini"] = t.pagina_ini < 0 ? Json(nullptr) : Json(t.pagina_ini);
        f["score"] = puntuacion_redondeada(s);
        f["text"] = t.texto;
        respuesta["fragmentos"].push_back(std::move(f));
    }
    return respuesta;
}

}  // namespace zova
