#include "rag/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "comun/base.hpp"
#include "comun/cripto.hpp"
#include "comun/fsops.hpp"
#include "rag/diario.hpp"
#include "rag/estado.hpp"
#include "rag/llave.hpp"
#include "rag/sellado.hpp"

namespace zova {

namespace {

constexpr std::string_view kIndiceNoAbre = "el índice local no abre con esta llave";
// Larger than any sealed file the copy can hold; the bounded reader still refuses FIFOs and devices.
constexpr std::uint64_t kTopeLectura = 1ull << 40;
constexpr std::uint64_t kMaxEntradas = 16384;
// A small index grows a journal this much past twice its size before it is written whole again.
constexpr std::uint64_t kHolgura = 64 << 10;

// What the last load or write of a space knows of its files. Changed only with the space's lock held.
struct Disco {
    bool hay_indice = false;  // indice.bin holds this index; without it the index is the empty one
    IdIndice id{};
    std::uint64_t bytes_indice = 0;
    bool hay_diario = false;  // indice.diario follows that file
    std::uint64_t largo_diario = 0;
    std::uint64_t entradas = 0;
    std::uint64_t vivos = 0;  // bytes_indice of the index in memory
    std::string huella;       // SHA-256 of the key the files opened with
    std::optional<Posiciones> pos;
};

struct Entrada {
    std::shared_ptr<Indice> indice;
    std::shared_ptr<Disco> disco;
};

}  // namespace

// The generation moves on every write, eviction and key change; a load stores what it read only
// when nothing moved it meanwhile, so a slow load never puts back content a write or a new key replaced.
struct CacheIndices {
    std::mutex m;
    std::map<std::string, Entrada> mapa;
    std::uint64_t generacion = 0;
};

EstadoRag::EstadoRag() : cache(std::make_unique<CacheIndices>()) {}
EstadoRag::~EstadoRag() = default;

namespace {

std::string clave_cache(std::string_view servidor, std::string_view espacio) {
    return segmento_seguro(servidor) + "/" + segmento_seguro(espacio);
}

std::string huella_de(const LlaveRag& llave) {
    return sha256(std::string_view(reinterpret_cast<const char*>(llave.data()), llave.size()));
}

IdIndice id_de_sellado(std::string_view sellado) {
    IdIndice id{};
    std::memcpy(id.data(), sellado.data(), id.size());
    return id;
}

// The space's files as they are now. Absent or unreadable index file: the empty index.
Resultado<Entrada> leer_de_disco(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    Entrada e{std::make_shared<Indice>(), std::make_shared<Disco>()};
    auto dir = abrir_carpeta_runtime(subcarpeta_espacio(servidor, espacio), false);
    if (!dir) return e;
    const auto ruta = dir_espacio(servidor, espacio);
    auto sellado = leer_acotado_en(dir->get(), kArchivoIndice, (ruta / kArchivoIndice).string(), kTopeLectura);
    if (!sellado || sellado->cortada) return e;
    LlaveRag llave;
    if (auto k = llave_actual(rag, llave); !k) return k.falla();
    auto plano = descifrar(llave, sellado->datos, aad_de(servidor, espacio, RolSellado::indice, ""));
    if (!plano) return falla(std::string(kIndiceNoAbre));
    auto leido = leer_indice_plano(*plano);
    if (!leido) return leido.falla();
    plano.reset();
    Disco& d = *e.disco;
    d.hay_indice = true;
    d.id = id_de_sellado(sellado->datos);
    d.bytes_indice = sellado->datos.size();
    d.huella = huella_de(llave);
    std::string().swap(sellado->datos);
    // A journal that is there but cannot be read is a failure, never an empty journal: the next
    // change would replace it and lose what it holds.
    struct stat st {};
    const bool hay_diario = ::fstatat(dir->get(), kArchivoDiario, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (hay_diario) {
        auto diario = leer_acotado_en(dir->get(), kArchivoDiario, (ruta / kArchivoDiario).string(), kTopeLectura);
        if (!diario) return diario.falla();
        if (diario->cortada) return falla("el índice local está corrupto");
        IndiceEnCambio en_cambio(std::move(*leido));
        auto r = aplicar_diario(diario->datos, llave, servidor, espacio, d.id, en_cambio);
        if (!r) return r.falla();
        Posiciones pos;
        *e.indice = en_cambio.cerrar(pos);
        if (r->vigente) {
            d.hay_diario = true;
            d.largo_diario = r->largo;
            d.entradas = r->entradas;
        }
        d.pos = std::move(pos);
    } else {
        *e.indice = std::move(*leido);
    }
    d.vivos = bytes_indice(*e.indice);
    return e;
}

// The space's entry, loaded when it is not cached (and stored unless something moved meanwhile).
Resultado<Entrada> entrada_de(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    const std::string clave = clave_cache(servidor, espacio);
    std::uint64_t generacion;
    {
        CacheIndices& c = *rag.cache;
        std::lock_guard g(c.m);
        auto it = c.mapa.find(clave);
        if (it != c.mapa.end()) return it->second;
        generacion = c.generacion;
    }
    auto e = leer_de_disco(rag, servidor, espacio);
    if (!e) return e.falla();
    // An absent index is not cached: nothing was read that a later file could contradict.
    if (!e->disco->hay_indice) return e;
    CacheIndices& c = *rag.cache;
    std::lock_guard g(c.m);
    if (c.generacion == generacion) c.mapa[clave] = *e;
    return e;
}

// Writes `indice` whole and makes it the cached one; `pos`, when known, is where its ids sit.
Hecho escribir_entero(EstadoRag& rag, std::string_view servidor, std::string_view espacio, Indice indice,
                      std::optional<Posiciones> pos) {
    std::uint64_t generacion;
    {
        CacheIndices& c = *rag.cache;
        std::lock_guard g(c.m);
        generacion = c.generacion;
    }
    LlaveRag llave;
    if (auto k = llave_actual(rag, llave); !k) return k.falla();
    auto dir = abrir_carpeta_privada(dir_espacio(servidor, espacio));
    if (!dir) return dir.falla();
    auto d = std::make_shared<Disco>();
    d->huella = huella_de(llave);
    if (indice.dim == 0 || indice.dim > kDimMaxima) {
        // An index that never received records has no dimension to store; no file reads back as
        // exactly that empty index, here and in later processes.
        indice = Indice{};
        pos.reset();
        if (::unlinkat(dir->get(), kArchivoIndice, 0) != 0 && errno != ENOENT) return falla_os(errno);
    } else {
        auto sellado = cifrar(llave, serializar_indice(indice), aad_de(servidor, espacio, RolSellado::indice, ""));
        if (!sellado) return sellado.falla();
        if (auto w = escribir_privado_en(dir->get(), kArchivoIndice, *sellado); !w) return w;
        d->hay_indice = true;
        d->id = id_de_sellado(*sellado);
        d->bytes_indice = sellado->size();
        d->vivos = sellado->size() - kTamanoSello;
    }
    // Everything the journal held is in the file now; should this removal fail, the journal names
    // the earlier file and is ignored.
    ::unlinkat(dir->get(), kArchivoDiario, 0);
    d->pos = std::move(pos);
    Entrada e{std::make_shared<Indice>(std::move(indice)), std::move(d)};
    CacheIndices& c = *rag.cache;
    std::lock_guard g(c.m);
    const std::string clave = clave_cache(servidor, espacio);
    if (c.generacion == generacion && e.disco->hay_indice) c.mapa[clave] = std::move(e);
    else c.mapa.erase(clave);
    ++c.generacion;
    return hecho();
}

enum class Anexado { hecho, reescribir, releer };

// Appends one change to the space's journal, or says why it did not: the files are no longer the
// ones the entry was loaded from (releer), or the change is better written whole (reescribir).
Resultado<Anexado> anexar(EstadoRag& rag, std::string_view servidor, std::string_view espacio, Disco& d,
                          std::string_view plano, std::uint64_t vivos_despues) {
    LlaveRag llave;
    if (auto k = llave_actual(rag, llave); !k) return k.falla();
    if (huella_de(llave) != d.huella) return Anexado::releer;
    auto entrada = sellar_entrada(llave, servidor, espacio, d.id, d.entradas, plano);
    if (!entrada) return entrada.falla();
    const std::string cabecera = cabecera_diario(d.id);
    const std::uint64_t largo = d.hay_diario ? d.largo_diario : cabecera.size();
    if (conviene_reescribir(d.bytes_indice + largo + entrada->size(), vivos_despues, d.entradas + 1))
        return Anexado::reescribir;
    auto dir = abrir_carpeta_privada(dir_espacio(servidor, espacio));
    if (!dir) return dir.falla();
    if (id_de_indice(dir->get()) != d.id) return Anexado::releer;
    if (d.hay_diario) {
        auto r = anexar_a_diario(dir->get(), cabecera, largo, *entrada);
        if (!r) return r.falla();
        if (!*r) return Anexado::releer;
    } else if (auto w = escribir_privado_en(dir->get(), kArchivoDiario, cabecera + *entrada); !w) {
        return w.falla();
    }
    d.hay_diario = true;
    d.largo_diario = largo + entrada->size();
    ++d.entradas;
    d.vivos = vivos_despues;
    return Anexado::hecho;
}

// After a change reached the disk: the cached index takes it too. In place when nobody else holds
// the index; on a copy while a search does. If the cache no longer holds this entry, the disk is
// what the next load reads.
void instalar(EstadoRag& rag, std::string_view servidor, std::string_view espacio, const Entrada& e,
              std::size_t filas_nuevas, const std::function<void(Indice&)>& cambio) {
    const std::string clave = clave_cache(servidor, espacio);
    CacheIndices& c = *rag.cache;
    const Indice& actual = *e.indice;
    const std::size_t filas = actual.trozos.size() + filas_nuevas;
    {
        std::lock_guard g(c.m);
        auto it = c.mapa.find(clave);
        ++c.generacion;
        if (it == c.mapa.end() || it->second.indice != e.indice) {
            if (it != c.mapa.end()) c.mapa.erase(it);
            return;
        }
        // Two owners: the map and `e`. Anyone else got theirs from the map, under this lock.
        if (e.indice.use_count() == 2) {
            // Pairs with the release of the last other owner, whose reads are then over.
            std::atomic_thread_fence(std::memory_order_acquire);
            Indice& ix = *e.indice;
            if (ix.trozos.capacity() < filas) ix.trozos.reserve(std::max(filas, ix.trozos.size() * 3 / 2));
            if (ix.vectores.capacity() < filas * ix.dim)
                ix.vectores.reserve(std::max(filas, ix.trozos.size() * 3 / 2) * ix.dim);
            cambio(ix);
            return;
        }
    }
    auto copia = std::make_shared<Indice>();
    copia->dim = actual.dim;
    copia->trozos.reserve(filas);
    copia->vectores.reserve(filas * actual.dim);
    copia->trozos = actual.trozos;
    copia->vectores.insert(copia->vectores.end(), actual.vectores.begin(), actual.vectores.end());
    cambio(*copia);
    std::lock_guard g(c.m);
    auto it = c.mapa.find(clave);
    if (it != c.mapa.end() && it->second.indice == e.indice) it->second.indice = std::move(copia);
    else if (it != c.mapa.end()) c.mapa.erase(it);
    ++c.generacion;
}

}  // namespace

bool conviene_reescribir(std::uint64_t bytes_en_disco, std::uint64_t bytes_vivos, std::uint64_t entradas) {
    return entradas > kMaxEntradas || bytes_en_disco > 2 * bytes_vivos + kHolgura;
}

Resultado<IndiceCompartido> cargar_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    auto e = entrada_de(rag, servidor, espacio);
    if (!e) return e.falla();
    return IndiceCompartido(std::move(e->indice));
}

Hecho guardar_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio, Indice indice) {
    return escribir_entero(rag, servidor, espacio, std::move(indice), std::nullopt);
}

void desalojar_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    CacheIndices& c = *rag.cache;
    std::lock_guard g(c.m);
    c.mapa.erase(clave_cache(servidor, espacio));
    ++c.generacion;
}

void vaciar_cache_indices(EstadoRag& rag) {
    CacheIndices& c = *rag.cache;
    std::lock_guard g(c.m);
    c.mapa.clear();
    ++c.generacion;
}

std::shared_ptr<std::mutex> cerrojo_espacio(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    std::lock_guard g(rag.cerrojos_m);
    auto& c = rag.cerrojos[clave_cache(servidor, espacio)];
    if (!c) c = std::make_shared<std::mutex>();
    return c;
}

Resultado<std::uint64_t> aplicar_en_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                           std::optional<std::uint64_t> dim_pedida,
                                           const std::function<Indice(std::uint32_t dim)>& hacer_pagina) {
    for (int intento = 0;; ++intento) {
        auto e = entrada_de(rag, servidor, espacio);
        if (!e) return e.falla();
        const Indice& ix = *e->indice;
        Disco& d = *e->disco;
        std::uint32_t dim = ix.dim;
        if (dim == 0 && dim_pedida && *dim_pedida >= 1 && *dim_pedida <= kDimMaxima)
            dim = static_cast<std::uint32_t>(*dim_pedida);
        Indice pagina = dim == 0 ? Indice{} : hacer_pagina(dim);
        pagina.dim = dim;

        if (!d.hay_indice || intento > 0) {
            Indice nuevo = ix;
            nuevo.dim = dim;
            Posiciones pos = d.pos ? *d.pos : posiciones_de(nuevo);
            aplicar_pagina(nuevo, pos, std::move(pagina));
            const std::uint64_t total = nuevo.trozos.size();
            if (auto w = escribir_entero(rag, servidor, espacio, std::move(nuevo), std::move(pos)); !w)
                return w.falla();
            return total;
        }
        if (pagina.trozos.empty()) {
            // Nothing changes on disk, but a change still needs the key, as a write would.
            LlaveRag llave;
            if (auto k = llave_actual(rag, llave); !k) return k.falla();
            return static_cast<std::uint64_t>(ix.trozos.size());
        }

        if (!d.pos) d.pos = posiciones_de(ix);
        // What the index will hold: replaced records trade their size, new ones add theirs.
        std::uint64_t vivos = d.vivos;
        std::size_t nuevas = 0;
        std::unordered_map<std::string_view, std::uint64_t> de_esta_pagina;
        for (const Trozo& t : pagina.trozos) {
            const std::uint64_t b = bytes_registro(t, dim);
            std::uint64_t antes = 0;
            if (auto p = de_esta_pagina.find(t.id); p != de_esta_pagina.end()) antes = p->second;
            else if (auto q = d.pos->find(t.id); q != d.pos->end()) antes = bytes_registro(ix.trozos[q->second], dim);
            else ++nuevas;
            vivos = vivos + b - antes;
            de_esta_pagina[t.id] = b;
        }

        auto a = anexar(rag, servidor, espacio, d, cambio_trozos(pagina), vivos);
        if (!a) return a.falla();
        if (*a == Anexado::releer) {
            desalojar_indice(rag, servidor, espacio);
            continue;
        }
        if (*a == Anexado::reescribir) {
            Indice nuevo = ix;
            Posiciones pos = *d.pos;
            aplicar_pagina(nuevo, pos, std::move(pagina));
            const std::uint64_t total = nuevo.trozos.size();
            if (auto w = escribir_entero(rag, servidor, espacio, std::move(nuevo), std::move(pos)); !w)
                return w.falla();
            return total;
        }
        const std::uint64_t total = ix.trozos.size() + nuevas;
        instalar(rag, servidor, espacio, *e, nuevas,
                 [&](Indice& destino) { aplicar_pagina(destino, *d.pos, std::move(pagina)); });
        return total;
    }
}

Resultado<std::uint64_t> quitar_de_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                          std::string_view archivo) {
    for (int intento = 0;; ++intento) {
        auto e = entrada_de(rag, servidor, espacio);
        if (!e) return e.falla();
        const Indice& ix = *e->indice;
        Disco& d = *e->disco;
        std::uint64_t quitados = 0, bytes_quitados = 0;
        for (const Trozo& t : ix.trozos)
            if (t.archivo == archivo) {
                ++quitados;
                bytes_quitados += bytes_registro(t, ix.dim);
            }
        if (quitados == 0) {
            // Nothing changes on disk, but a change still needs the key, and leaves the space's folder.
            LlaveRag llave;
            if (auto k = llave_actual(rag, llave); !k) return k.falla();
            if (auto c = crear_carpeta_privada(dir_espacio(servidor, espacio)); !c) return c.falla();
            return std::uint64_t{0};
        }
        if (!d.hay_indice || intento > 0) {
            if (auto w = escribir_entero(rag, servidor, espacio, sin_archivo(ix, archivo), std::nullopt); !w)
                return w.falla();
            return quitados;
        }
        auto a = anexar(rag, servidor, espacio, d, cambio_olvidar(archivo), d.vivos - bytes_quitados);
        if (!a) return a.falla();
        if (*a == Anexado::releer) {
            desalojar_indice(rag, servidor, espacio);
            continue;
        }
        if (*a == Anexado::reescribir) {
            if (auto w = escribir_entero(rag, servidor, espacio, sin_archivo(ix, archivo), std::nullopt); !w)
                return w.falla();
            return quitados;
        }
        // Records leave from the middle: the cached index is rebuilt on a copy, never compacted in place.
        auto nuevo = std::make_shared<Indice>(sin_archivo(ix, archivo));
        d.pos.reset();
        const std::string clave = clave_cache(servidor, espacio);
        CacheIndices& c = *rag.cache;
        std::lock_guard g(c.m);
        auto it = c.mapa.find(clave);
        if (it != c.mapa.end() && it->second.indice == e->indice) it->second.indice = std::move(nuevo);
        else if (it != c.mapa.end()) c.mapa.erase(it);
        ++c.generacion;
        return quitados;
    }
}

Hecho borrar_archivos_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    if (auto dir = abrir_carpeta_runtime(subcarpeta_espacio(servidor, espacio), false)) {
        for (const char* nombre : {kArchivoIndice, kArchivoDiario})
            if (::unlinkat(dir->get(), nombre, 0) != 0 && errno != ENOENT) {
                const int err = errno;
                desalojar_indice(rag, servidor, espacio);
                return falla_os(err);
            }
    }
    desalojar_indice(rag, servidor, espacio);
    return hecho();
}

}  // namespace zova
