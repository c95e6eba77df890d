/*
 * Keeps an encrypted local copy of a space's retrieval index and documents under
 * dir_runtime()/rag, sealed with AES-256-GCM under one process-wide key, with additional data that
 * binds the server, the space, a role and a file name. The index is a native little-endian layout
 * sealed into indice.bin. cargar_indice opens it and shares the result through a cache, and a
 * generation counter keeps stale loads out of that cache. Commands that change a space hold that
 * space's own mutex across load, change and save. A signed lease.json decides whether files can be
 * read and from which folders, and saving a lease whose folder scope differs wipes the copy.
 */
#include "comun/rag_local.hpp"

#include <sys/stat.h>

#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

#include <openssl/evp.h>

#include "canonical/canonico.hpp"
#include "canonical/firmas.hpp"
#include "comun/base.hpp"
#include "comun/fsops.hpp"

namespace zova {

namespace fs = std::filesystem;

// Integers and floats are copied into and out of the index bytes in native order, so only a
// little-endian host can read files written anywhere.
static_assert(std::endian::native == std::endian::little, "the index layout is read and written in place");

namespace {

// These are the eight bytes that leer_indice_plano requires at the start of a plain index.
constexpr std::string_view kMagia = "ZOVARAG2";
constexpr std::string_view kCorrupto = "el índice local está corrupto";
constexpr std::string_view kIndiceNoAbre = "el índice local no abre con esta llave";
constexpr std::string_view kArchivoNoAbre = "ese archivo local no abre con esta llave";
constexpr std::string_view kArchivoFueraDeAlcance = "ese archivo local queda fuera de las carpetas de su permiso";
// A sealed blob is the 12-byte nonce, then the ciphertext, then the 16-byte tag.
constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
// Plaintext or additional data longer than 2^36 bytes is refused before any encryption.
constexpr std::uint64_t kLimiteGcm = 1ull << 36;
// This caps how many records are reserved ahead of parsing, whatever the stored count says.
constexpr std::size_t kReservaMaxima = 200000;
// Larger than any sealed file the copy can hold; the bounded reader still refuses FIFOs and devices.
constexpr std::uint64_t kTopeLectura = 1ull << 40;
constexpr std::uint64_t kTopeLease = 16ull << 20;

std::string hex(std::string_view bytes) {
    // Each byte becomes two lowercase digits, so 0xAB becomes "ab".
    static const char* d = "0123456789abcdef";
    std::string s;
    s.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

void anexar_u32(std::string& s, std::uint32_t v) {
    char b[4];
    // The value is written in native order, which the static_assert fixes as little-endian.
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

void anexar_u64(std::string& s, std::uint64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);
    s.append(b, 8);
}

Falla falla_ec(const std::error_code& ec) { return falla_os(ec.value()); }

// ---- key slot ----

struct Ranura {
    // There is a single key slot for the process. hay stays false until a key is installed.
    std::mutex m;
    bool hay = false;
    LlaveRag llave;
};
Ranura& ranura() {
    static Ranura r;
    return r;
}

struct Cifrador {
    // The context is freed on every return. It may be null if allocation failed, and the callers
    // check for that before use.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~Cifrador() { EVP_CIPHER_CTX_free(ctx); }
};

// EVP takes int lengths: long inputs go in slices.
template <class F> bool por_tramos(std::size_t n, F&& f) {
    // Example: n of 3 GiB gives three calls of 1 GiB each at offsets 0, 1 GiB and 2 GiB. n of 0
    // makes no call and returns true. The first false stops the loop.
    constexpr std::size_t kTramo = 1u << 30;
    for (std::size_t hecho = 0; hecho < n;) {
        std::size_t t = std::min(kTramo, n - hecho);
        if (!f(hecho, static_cast<int>(t))) return false;
        hecho += t;
    }
    return true;
}

// ---- index cache ----

// The generation moves on every save, eviction and key change; a load stores what it read only
// when nothing moved it meanwhile, so a slow load never puts back content a save or a new key replaced.
struct Cache {
    std::mutex m;
    std::map<std::string, IndiceCompartido> mapa;
    std::uint64_t generacion = 0;
};
Cache& cache() {
    static Cache c;
    return c;
}

std::string clave_cache(std::string_view servidor, std::string_view espacio) {
    // The key uses the same segments as the folder names, so two spellings that map to one folder
    // share a cache entry and a lock.
    return segmento_seguro(servidor) + "/" + segmento_seguro(espacio);
}

// One lock per space, held across load-change-save so that two changes never lose one another.
std::shared_ptr<std::mutex> cerrojo_espacio(std::string_view servidor, std::string_view espacio) {
    static std::mutex m;
    // Entries are never removed. The shared_ptr keeps a lock alive for a caller that still holds
    // it.
    static std::map<std::string, std::shared_ptr<std::mutex>> cerrojos;
    std::lock_guard g(m);
    auto& c = cerrojos[clave_cache(servidor, espacio)];
    if (!c) c = std::make_shared<std::mutex>();
    return c;
}

struct Lector {
    std::string_view b;
    std::size_t pos = 0;
    // quedan() never underflows, because every read checks the remaining size before it advances
    // pos.
    std::size_t quedan() const { return b.size() - pos; }
    bool u32(std::uint32_t& v) {
        if (quedan() < 4) return false;
        std::memcpy(&v, b.data() + pos, 4);
        pos += 4;
        return true;
    }
    // This reads a u32 length followed by that many bytes. Text that is not valid UTF-8 is
    // refused, and pos moves only on success.
    bool texto(std::string& s) {
        std::uint32_t n;
        if (!u32(n) || quedan() < n) return false;
        std::string_view t = b.substr(pos, n);
        if (!es_utf8_valido(t)) return false;
        s.assign(t);
        pos += n;
        return true;
    }
};

fs::path ruta_documento(std::string_view servidor, std::string_view espacio, std::string_view archivo, bool pdf) {
    // A .pdf and a .bin can be stored under the same file name side by side.
    return dir_espacio(servidor, espacio) / "archivos" / (segmento_seguro(archivo) + (pdf ? ".pdf" : ".bin"));
}

std::optional<std::string> leer_entero(const fs::path& p, std::uint64_t tope) {
    auto l = leer_archivo_acotado(p, tope);
    // A file longer than tope counts the same as a missing file.
    if (!l || l->cortada) return std::nullopt;
    return std::move(l->datos);
}

// ---- lease ----

struct LeaseLeido {
    Json lease;
    std::string firma;
    std::optional<std::string> cert;
};

Resultado<LeaseLeido> leer_lease(std::string_view servidor, std::string_view espacio) {
    auto texto = leer_entero(dir_espacio(servidor, espacio) / "lease.json", kTopeLease);
    if (!texto) return falla("sin permiso local para este Espacio");
    auto j = json_leer(*texto);
    if (!j) return falla("el permiso local está ilegible");
    if (!j->is_object() || !j->contains("lease")) return falla("el permiso local no tiene lease");
    LeaseLeido l;
    l.lease = (*j)["lease"];
    const Json& f = (*j)["firma"];
    // A missing or non-string signature leaves firma empty, and firma_valida decides what that
    // means.
    if (j->contains("firma") && f.is_string()) l.firma = f.get<std::string>();
    if (j->contains("cert") && (*j)["cert"].is_string()) l.cert = (*j)["cert"].get<std::string>();
    return l;
}

// Removes what was copied under a lease: the index, the stored documents and the loaded index.
void borrar_copia(std::string_view servidor, std::string_view espacio) {
    fs::path dir = dir_espacio(servidor, espacio);
    std::error_code ec;
    // Errors are ignored, and lease.json is kept.
    fs::remove(dir / "indice.bin", ec);
    fs::remove_all(dir / "archivos", ec);
    desalojar_indice(servidor, espacio);
}

// "1" and "1.0" are different scopes: the canonical text keeps numbers' kinds and the order of lists.
bool mismo_alcance(const Json& a, const Json& b) { return json_canonico(a) == json_canonico(b); }

std::uint64_t tamano_dir(const fs::path& p) {
    std::error_code ec;
    fs::directory_iterator it(p, ec), fin;
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != fin; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        // lstat counts a link as its own size without following it. Entries that cannot be
        // examined are skipped.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += tamano_dir(it->path());
        else total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

bool es_carpeta_real(const fs::path& p) {
    struct stat st {};
    // A link to a folder is not a real folder here.
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// ---- sealed space store ----

std::string segmento_seguro(std::string_view texto) {
    std::size_t recogidos = 0;
    bool todo = true;
    for (char c : texto) {
        bool vale = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!vale || recogidos == 40) {
            todo = false;
            break;
        }
        ++recogidos;
    }
    if (todo && recogidos >= 8) return std::string(texto);
    return "_" + hex(sha256(texto).substr(0, 16));
}

fs::path dir_espacio(std::string_view servidor, std::string_view espacio) {
    return dir_runtime() / "rag" / segmento_seguro(servidor) / segmento_seguro(espacio);
}

std::string aad_de(std::string_view servidor, std::string_view espacio, RolSellado rol, std::string_view etiqueta) {
    // The role byte follows the label, then server, space and label, each with an 8-byte length.
    // So ("ab","c") and ("a","bc") differ, and a blob moved to another space, role or file fails
    // to open.
    std::string s = "ZOVARAG-AAD1";
    s += static_cast<char>(rol);
    for (std::string_view parte : {servidor, espacio, etiqueta}) {
        anexar_u64(s, parte.size());
        s.append(parte);
    }
    return s;
}

Hecho instalar_llave(const LlaveRag& llave) {
    {
        Ranura& r = ranura();
        std::lock_guard g(r.m);
        // Overwriting in place is what wipes the earlier key.
        std::memcpy(r.llave.data(), llave.data(), llave.size());
        r.hay = true;
    }
    // Indexes in the cache were opened under the old key, so they are dropped.
    vaciar_cache_indices();
    return hecho();
}

Hecho llave_actual(LlaveRag& destino) {
    Ranura& r = ranura();
    std::lock_guard g(r.m);
    // Without an installed key, every sealing and opening fails with this text.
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

Resultado<std::string> cifrar(const LlaveRag& llave, std::string_view plano, std::string_view aad) {
    if (plano.size() > kLimiteGcm || aad.size() > kLimiteGcm) return falla("no se pudo cifrar");
    // Example: 100 bytes of plaintext seal into 128 bytes. A fresh random nonce is drawn for every
    // call.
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
                       // Additional data is fed with a null output buffer, so it is authenticated
                       // but produces no bytes.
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
    // Anything of 12 bytes or fewer, or too short to hold a tag, is refused. Exactly 28 bytes
    // opens to empty plaintext.
    if (sellado.size() <= kNonce || sellado.size() - kNonce < kTag) return std::nullopt;
    const std::size_t n = sellado.size() - kNonce - kTag;
    if (n > kLimiteGcm || aad.size() > kLimiteGcm) return std::nullopt;
    const auto* s = reinterpret_cast<const unsigned char*>(sellado.data());
    std::string plano(n, '\0');
    auto* p = reinterpret_cast<unsigned char*>(plano.data());
    Cifrador c;
    int m = 0;
    std::array<unsigned char, kTag> tag;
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

// ---- index file ----

std::string serializar_indice(const Indice& indice) {
    // The layout is: magic, dim, count, then for each chunk the id, file and folder texts, ord,
    // first page, last page, the dim floats, and the text.
    std::string s;
    s.reserve((4 * static_cast<std::size_t>(indice.dim) + 128) * indice.trozos.size() + 64);
    s.append(kMagia);
    anexar_u32(s, indice.dim);
    anexar_u32(s, static_cast<std::uint32_t>(indice.trozos.size()));
    auto texto = [&s](const std::string& t) {
        anexar_u32(s, static_cast<std::uint32_t>(t.size()));
        s.append(t);
    };
    for (std::size_t i = 0; i < indice.trozos.size(); ++i) {
        const Trozo& t = indice.trozos[i];
        texto(t.id);
        texto(t.archivo);
        texto(t.carpeta);
        anexar_u32(s, t.ord);
        // A negative page is stored as its two's-complement u32, so -1 is stored as 0xFFFFFFFF and
        // reads back as -1.
        anexar_u32(s, static_cast<std::uint32_t>(t.pagina_ini));
        anexar_u32(s, static_cast<std::uint32_t>(t.pagina_fin));
        auto v = indice.vector(i);
        s.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(float));
        texto(t.texto);
    }
    return s;
}

Resultado<Indice> leer_indice_plano(std::string_view bytes) {
    auto corrupto = [] { return falla(std::string(kCorrupto)); };
    // The 16-byte minimum covers the magic, dim and count, so the next two u32 reads cannot fail.
    if (bytes.size() < 16 || bytes.substr(0, 8) != kMagia) return corrupto();
    Lector l{bytes, 8};
    Indice ix;
    std::uint32_t cuenta = 0;
    l.u32(ix.dim);
    l.u32(cuenta);
    if (ix.dim == 0 || ix.dim > kDimMaxima) return corrupto();
    const std::size_t bytes_vector = 4 * static_cast<std::size_t>(ix.dim);
    // A forged count reserves no more than the bytes present could hold.
    const std::size_t minimo_registro = 4 * 4 + 12 + bytes_vector;
    std::size_t reserva = std::min<std::size_t>({cuenta, l.quedan() / minimo_registro, kReservaMaxima});
    ix.trozos.reserve(reserva);
    ix.vectores.reserve(reserva * ix.dim);
    for (std::uint32_t i = 0; i < cuenta; ++i) {
        Trozo t;
        std::uint32_t ini = 0, fin = 0;
        if (!l.texto(t.id) || !l.texto(t.archivo) || !l.texto(t.carpeta) || !l.u32(t.ord) || !l.u32(ini) ||
            !l.u32(fin) || l.quedan() < bytes_vector)
            return corrupto();
        t.pagina_ini = static_cast<std::int32_t>(ini);
        t.pagina_fin = static_cast<std::int32_t>(fin);
        std::size_t antes = ix.vectores.size();
        ix.vectores.resize(antes + ix.dim);
        std::memcpy(ix.vectores.data() + antes, bytes.data() + l.pos, bytes_vector);
        l.pos += bytes_vector;
        // The vector is copied straight from the bytes, which the static_assert makes valid.
        if (!l.texto(t.texto)) return corrupto();
        ix.trozos.push_back(std::move(t));
    }
    return ix;
}

// ---- index cache ----

Resultado<IndiceCompartido> cargar_indice(std::string_view servidor, std::string_view espacio) {
    // On a cache hit no file is read and no key is needed.
    const std::string clave = clave_cache(servidor, espacio);
    std::uint64_t generacion;
    {
        Cache& c = cache();
        std::lock_guard g(c.m);
        auto it = c.mapa.find(clave);
        if (it != c.mapa.end()) return it->second;
        generacion = c.generacion;
    }
    auto sellado = leer_entero(dir_espacio(servidor, espacio) / "indice.bin", kTopeLectura);
    // A missing, unreadable or oversized indice.bin gives an empty index, which is not cached, and
    // no key is asked for.
    if (!sellado) return IndiceCompartido(std::make_shared<const Indice>());
    LlaveRag llave;
    if (auto k = llave_actual(llave); !k) return k.falla();
    auto plano = descifrar(llave, *sellado, aad_de(servidor, espacio, RolSellado::indice, ""));
    if (!plano) return falla(std::string(kIndiceNoAbre));
    auto leido = leer_indice_plano(*plano);
    if (!leido) return leido.falla();
    IndiceCompartido ix = std::make_shared<const Indice>(std::move(*leido));
    {
        Cache& c = cache();
        std::lock_guard g(c.m);
        // The result is stored only if no save, eviction or key change happened during the load.
        if (c.generacion == generacion) c.mapa[clave] = ix;
    }
    return ix;
}

Hecho guardar_indice(std::string_view servidor, std::string_view espacio, Indice indice) {
    // The generation is taken before the write, so a key change or another save that happens
    // during the write can be detected afterwards.
    std::uint64_t generacion;
    {
        Cache& c = cache();
        std::lock_guard g(c.m);
        generacion = c.generacion;
    }
    LlaveRag llave;
    if (auto k = llave_actual(llave); !k) return k.falla();
    const fs::path dir = dir_espacio(servidor, espacio);
    std::error_code ec;
    if (auto c = crear_carpeta_privada(dir); !c) return c;
    if (indice.dim == 0 || indice.dim > kDimMaxima) {
        // An index that never received records has no dimension to store; no file reads back as
        // exactly that empty index, here and in later processes.
        indice = Indice{};
        fs::remove(dir / "indice.bin", ec);
        if (ec) return falla_ec(ec);
    } else {
        auto sellado = cifrar(llave, serializar_indice(indice), aad_de(servidor, espacio, RolSellado::indice, ""));
        if (!sellado) return sellado.falla();
        if (auto w = escribir_atomico(dir / "indice.bin", *sellado); !w) return w;
    }
    auto ix = std::make_shared<const Indice>(std::move(indice));
    Cache& c = cache();
    std::lock_guard g(c.m);
    const std::string clave = clave_cache(servidor, espacio);
    // If the generation moved, the cache entry is removed rather than trusted, and the next load
    // reads the file again.
    if (c.generacion == generacion) c.mapa[clave] = std::move(ix);
    else c.mapa.erase(clave);
    // Moving the generation also keeps any load already in flight from storing what it read.
    ++c.generacion;
    return hecho();
}

void desalojar_indice(std::string_view servidor, std::string_view espacio) {
    Cache& c = cache();
    std::lock_guard g(c.m);
    c.mapa.erase(clave_cache(servidor, espacio));
    ++c.generacion;
}

void vaciar_cache_indices() {
    Cache& c = cache();
    std::lock_guard g(c.m);
    c.mapa.clear();
    ++c.generacion;
}

// ---- lease and permission ----

bool en_carpetas(const Alcance& alcance, std::string_view carpeta) {
    // An alcance with no list allows every folder. Otherwise only an exact match counts.
    if (!alcance) return true;
    for (const auto& c : *alcance)
        if (c == carpeta) return true;
    return false;
}

bool caducado(const std::optional<std::string>& expira, std::uint64_t ahora) {
    // A missing or unparsable expiry counts as expired. In the very second of expiry the lease is
    // still valid.
    if (!expira) return true;
    auto t = epoch_iso(*expira);
    return !t || ahora > *t;
}

Resultado<Alcance> validar_permiso(std::string_view servidor, std::string_view espacio) {
    auto l = leer_lease(servidor, espacio);
    if (!l) return l.falla();
    const Json& lease = l->lease;
    // The checks run in this order: type, space, signature, expiry, folders. The first one that
    // fails gives the refusal.
    if (!lease.is_object() || !lease.contains("tipo") || lease["tipo"] != "rag-espejo")
        return falla("el permiso local no es un lease de Espacio");
    if (!lease.contains("espacio") || !lease["espacio"].is_string() || lease["espacio"].get<std::string>() != espacio)
        return falla("el permiso local es de otro Espacio");
    if (!firma_valida(lease, l->firma, l->cert)) return falla("el permiso local no lo firmó un servidor de ZOVA");
    std::optional<std::string> expira;
    if (lease.contains("expira") && lease["expira"].is_string()) expira = lease["expira"].get<std::string>();
    if (caducado(expira, ahora_segundos())) return falla("el permiso local caducó: conéctate para renovarlo");
    Alcance alcance;
    // Without a "carpetas" array, the scope has no list and covers every folder. Non-string
    // entries are skipped, and an empty array covers none.
    if (lease.contains("carpetas") && lease["carpetas"].is_array()) {
        alcance.emplace();
        for (const auto& e : lease["carpetas"])
            if (e.is_string()) alcance->push_back(e.get<std::string>());
    }
    return alcance;
}

// ---- commands ----

Resultado<Json> rag_llave_nueva() {
    // The 32 random bytes are only returned as base64, not installed.
    LlaveRag llave;
    auto azar = bytes_aleatorios(llave.data(), llave.size());
    if (!azar) return falla("sin azar del sistema: " + azar.error());
    return Json(base64_codificar(std::string_view(reinterpret_cast<const char*>(llave.data()), llave.size())));
}

Resultado<Json> rag_desbloquear(std::string_view llave_b64) {
    auto bytes = base64_decodificar(llave_b64);
    // The decoded bytes are wiped on the refusal path as well.
    if (!bytes || bytes->size() != LlaveRag::size()) {
        if (bytes) borrar_memoria(bytes->data(), bytes->size());
        return falla("la llave no mide 256 bits");
    }
    LlaveRag llave;
    std::memcpy(llave.data(), bytes->data(), llave.size());
    borrar_memoria(bytes->data(), bytes->size());
    if (auto r = instalar_llave(llave); !r) return r.falla();
    return Json(nullptr);
}

Resultado<Json> rag_guardar_lease(std::string_view servidor, std::string_view espacio, std::string_view lease_texto,
                                  std::string_view firma, const std::optional<std::string>& cert) {
    auto lease = json_leer(lease_texto);
    if (!lease) return falla("el lease no es JSON");
    if (!firma_valida(*lease, firma, cert)) return falla("ese lease no lo firmó un servidor de ZOVA");
    if (!lease->is_object() || !lease->contains("espacio") || !(*lease)["espacio"].is_string() ||
        (*lease)["espacio"].get<std::string>() != espacio)
        return falla("ese lease es de otro Espacio");

    // The signature and the space are checked before the space's lock is taken.
    auto cerrojo = cerrojo_espacio(servidor, espacio);
    std::lock_guard g(*cerrojo);
    const fs::path dir = dir_espacio(servidor, espacio);
    // A lease with no "carpetas" is compared as null. Order counts, so an old ["a","b"] against a
    // new ["b","a"] wipes the copy.
    const Json nuevo = lease->contains("carpetas") ? (*lease)["carpetas"] : Json(nullptr);
    // Without a readable previous lease nothing says under which scope the copy was made: wipe it.
    bool borrar = true;
    if (auto previo = leer_entero(dir / "lease.json", kTopeLease)) {
        auto j = json_leer(*previo);
        if (j && j->is_object() && j->contains("lease") && (*j)["lease"].is_object()) {
            const Json& viejo_lease = (*j)["lease"];
            const Json viejo = viejo_lease.contains("carpetas") ? viejo_lease["carpetas"] : Json(nullptr);
            borrar = !mismo_alcance(viejo, nuevo);
        }
    }
    if (borrar) borrar_copia(servidor, espacio);

    if (auto c = crear_carpeta_privada(dir); !c) return c.falla();
    Json archivo = Json::object();
    archivo["cert"] = cert ? Json(*cert) : Json(nullptr);
    archivo["firma"] = std::string(firma);
    archivo["lease"] = *lease;
    json_ordenar_miembros(archivo["lease"], true);
    if (auto w = escribir_atomico(dir / "lease.json", json_texto(archivo)); !w) return w.falla();
    return Json(nullptr);
}

namespace {

std::uint32_t ord_de(const Json& v) {
    // Only unsigned numbers count, truncated to 32 bits, so 2^32+5 gives 5. Anything else gives 0.
    if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    return 0;
}

std::int32_t pagina_de(const Json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Above INT64_MAX the page is -1. Otherwise the low 32 bits are read as signed, so
        // 4294967295 gives -1 and 7 gives 7. A value that is not an integer gives -1.
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return -1;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    }
    if (v.is_number_integer()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.get<std::int64_t>()));
    return -1;
}

std::string texto_de(const Json& o, const char* clave) {
    auto it = o.find(clave);
    // A missing key or a non-string value gives the empty text.
    return (it != o.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

}  // namespace

Resultado<Json> rag_aplicar_trozos(std::string_view servidor, std::string_view espacio, std::string_view trozos,
                                   std::optional<std::uint64_t> dim) {
    auto lista = json_leer(trozos);
    if (!lista || !lista->is_array()) return falla("los fragmentos no son JSON");

    auto cerrojo = cerrojo_espacio(servidor, espacio);
    std::lock_guard g(*cerrojo);
    auto cargado = cargar_indice(servidor, espacio);
    if (!cargado) return cargado.falla();
    Indice ix = **cargado;
    // The given dimension is taken only when the index has none yet. Until then every record is
    // skipped.
    if (ix.dim == 0 && dim && *dim >= 1 && *dim <= kDimMaxima) ix.dim = static_cast<std::uint32_t>(*dim);
    const std::size_t bytes_vector = 4 * static_cast<std::size_t>(ix.dim);

    std::unordered_map<std::string, std::size_t> posiciones;
    posiciones.reserve(ix.trozos.size() + lista->size());
    // Chunks are matched by id. A later entry with the same id, even within one list, replaces the
    // earlier one in place.
    for (std::size_t i = 0; i < ix.trozos.size(); ++i) posiciones.emplace(ix.trozos[i].id, i);

    for (const Json& e : *lista) {
        if (ix.dim == 0 || !e.is_object()) continue;
        auto id = e.find("id");
        auto vec = e.find("vector");
        if (id == e.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) continue;
        if (vec == e.end() || !vec->is_string()) continue;
        auto bytes = base64_decodificar(vec->get_ref<const std::string&>());
        // The decoded vector must be exactly 4·dim bytes. Example: dim 3 needs 12 bytes, and
        // anything else skips the record silently.
        if (!bytes || bytes->size() != bytes_vector) continue;
        Trozo t;
        t.id = id->get<std::string>();
        t.archivo = texto_de(e, "archivo");
        t.carpeta = texto_de(e, "carpeta");
        t.texto = texto_de(e, "texto");
        if (auto o = e.find("ord"); o != e.end()) t.ord = ord_de(*o);
        if (auto p = e.find("pagina_ini"); p != e.end()) t.pagina_ini = pagina_de(*p);
        if (auto p = e.find("pagina_fin"); p != e.end()) t.pagina_fin = pagina_de(*p);
        auto [it, nuevo] = posiciones.emplace(t.id, ix.trozos.size());
        std::size_t i = it->second;
        if (nuevo) {
            ix.trozos.push_back(std::move(t));
            ix.vectores.resize(ix.vectores.size() + ix.dim);
        } else {
            ix.trozos[i] = std::move(t);
        }
        // Row i of the flat vector array belongs to chunk i, for both new and replaced chunks.
        std::memcpy(ix.vectores.data() + i * ix.dim, bytes->data(), bytes_vector);
    }
    const std::size_t total = ix.trozos.size();
    if (auto s = guardar_indice(servidor, espacio, std::move(ix)); !s) return s.falla();
    // The answer is the number of chunks now in the index, not the number applied.
    return Json(static_cast<std::uint64_t>(total));
}

Resultado<Json> rag_olvidar_archivo(std::string_view servidor, std::string_view espacio, std::string_view archivo) {
    auto cerrojo = cerrojo_espacio(servidor, espacio);
    std::lock_guard g(*cerrojo);
    auto cargado = cargar_indice(servidor, espacio);
    if (!cargado) return cargado.falla();
    const Indice& viejo = **cargado;
    Indice ix;
    ix.dim = viejo.dim;
    ix.trozos.reserve(viejo.trozos.size());
    ix.vectores.reserve(viejo.vectores.size());
    for (std::size_t i = 0; i < viejo.trozos.size(); ++i) {
        // Matching is by the exact file text, and every chunk of that file is dropped.
        if (viejo.trozos[i].archivo == archivo) continue;
        ix.trozos.push_back(viejo.trozos[i]);
        auto v = viejo.vector(i);
        ix.vectores.insert(ix.vectores.end(), v.begin(), v.end());
    }
    const std::uint64_t quitados = viejo.trozos.size() - ix.trozos.size();
    if (auto s = guardar_indice(servidor, espacio, std::move(ix)); !s) return s.falla();
    std::error_code ec;
    // Both stored forms are removed, and a missing file is ignored.
    fs::remove(ruta_documento(servidor, espacio, archivo, false), ec);
    fs::remove(ruta_documento(servidor, espacio, archivo, true), ec);
    return Json(quitados);
}

Resultado<Json> rag_guardar_archivo(std::string_view servidor, std::string_view espacio, std::string_view archivo,
                                    std::string_view contenido_b64, bool pdf) {
    LlaveRag llave;
    // The key is checked before decoding and locking, so without a key nothing is written.
    if (auto k = llave_actual(llave); !k) return k.falla();
    auto contenido = base64_decodificar(contenido_b64);
    if (!contenido) return falla("el contenido no es base64");
    auto cerrojo = cerrojo_espacio(servidor, espacio);
    std::lock_guard g(*cerrojo);
    const fs::path destino = ruta_documento(servidor, espacio, archivo, pdf);
    if (auto c = crear_carpeta_privada(destino.parent_path()); !c) return c.falla();
    // The additional data binds the file name and the document role, so this blob cannot be opened
    // as another file or as the index.
    auto sellado = cifrar(llave, *contenido, aad_de(servidor, espacio, RolSellado::documento, archivo));
    if (!sellado) return sellado.falla();
    if (auto w = escribir_atomico(destino, *sellado); !w) return w.falla();
    // The answer is the sealed size, which is the content plus 28 bytes.
    return Json(static_cast<std::uint64_t>(sellado->size()));
}

Resultado<Json> rag_leer_archivo(std::string_view servidor, std::string_view espacio, std::string_view archivo,
                                 bool pdf) {
    // The lease is checked on every read, including its signature and expiry.
    auto alcance = validar_permiso(servidor, espacio);
    if (!alcance) return alcance.falla();
    LlaveRag llave;
    if (auto k = llave_actual(llave); !k) return k.falla();
    if (alcance->has_value()) {
        // A document belongs to the folders its chunks name; one the lease no longer covers stays shut.
        auto ix = cargar_indice(servidor, espacio);
        if (!ix) return ix.falla();
        bool cubierto = false;
        for (const Trozo& t : (*ix)->trozos)
            if (t.archivo == archivo && en_carpetas(*alcance, t.carpeta)) {
                cubierto = true;
                break;
            }
        if (!cubierto) return falla(std::string(kArchivoFueraDeAlcance));
    }
    auto sellado = leer_entero(ruta_documento(servidor, espacio, archivo, pdf), kTopeLectura);
    // A document that was never stored answers null rather than failing.
    if (!sellado) return Json(nullptr);
    auto plano = descifrar(llave, *sellado, aad_de(servidor, espacio, RolSellado::documento, archivo));
    if (!plano) return falla(std::string(kArchivoNoAbre));
    return Json(base64_codificar(*plano));
}

Resultado<Json> rag_estado() {
    Json lista = Json::array();
    // Without a rag folder the answer is an empty list.
    if (!abrir_carpeta_runtime("rag", false)) return lista;
    std::error_code ec;
    fs::directory_iterator servidores(dir_runtime() / "rag", ec), fin;
    if (ec) return lista;
    for (; servidores != fin; servidores.increment(ec)) {
        if (ec) break;
        const fs::path srv = servidores->path();
        // A server entry that is a link is skipped, but space entries are listed without that
        // check.
        if (!es_carpeta_real(srv)) continue;
        std::error_code ec2;
        fs::directory_iterator espacios(srv, ec2);
        if (ec2) continue;
        for (; espacios != fin; espacios.increment(ec2)) {
            if (ec2) break;
            const fs::path esp = espacios->path();
            Json e = Json::object();
            e["bytes"] = tamano_dir(esp);
            e["carpeta"] = esp.filename().string();
            e["espacio"] = nullptr;
            e["expira"] = nullptr;
            // The space name and expiry come from lease.json as stored, and its signature is not
            // checked here.
            if (auto texto = leer_entero(esp / "lease.json", kTopeLease)) {
                auto j = json_leer(*texto);
                if (j && j->is_object() && j->contains("lease") && (*j)["lease"].is_object()) {
                    const Json& l = (*j)["lease"];
                    if (l.contains("espacio") && l["espacio"].is_string()) e["espacio"] = l["espacio"];
                    if (l.contains("expira") && l["expira"].is_string()) e["expira"] = l["expira"];
                }
            }
            e["servidor"] = srv.filename().string();
            lista.push_back(std::move(e));
        }
    }
    return lista;
}

Resultado<Json> rag_borrar_espacio(std::string_view servidor, std::string_view espacio) {
    auto cerrojo = cerrojo_espacio(servidor, espacio);
    std::lock_guard g(*cerrojo);
    // Only a space inside our own rag folder goes, and a link there goes as a link.
    if (auto srv = abrir_carpeta_runtime("rag/" + segmento_seguro(servidor), false))
        if (auto b = borrar_arbol_en(srv->get(), segmento_seguro(espacio)); !b) return b.falla();
    desalojar_indice(servidor, espacio);
    return Json(nullptr);
}

Resultado<Json> rag_borrar_todo() {
    const fs::path dir = dir_runtime() / "rag";
    std::error_code ec;
    // symlink_status makes a dangling link count as present, and remove_all then removes the link
    // rather than what it points to.
    if (fs::exists(fs::symlink_status(dir, ec))) {
        fs::remove_all(dir, ec);
        if (ec) return falla_ec(ec);
    }
    vaciar_cache_indices();
    return Json(nullptr);
}

}  // namespace zova
