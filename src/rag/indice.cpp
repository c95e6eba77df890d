/*
 * Converts an index to and from its plain byte layout and applies the two kinds of change to an
 * index held in memory. serializar_indice writes the magic, dim and count, then each record's
 * fields in a fixed order; leer_indice_plano reads them back in that same order and checks every
 * field against the bytes that remain. aplicar_pagina and sin_archivo change an Indice directly,
 * with a Posiciones map from id to row kept in step. IndiceEnCambio runs long series of changes in
 * which a removal only marks rows, and cerrar compacts them once and hands back the index and its
 * map.
 */
#include "rag/indice.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "comun/base.hpp"

namespace zova {

// Integers and floats are copied with memcpy in native byte order, so the file's little-endian
// layout holds only on a little-endian machine, and any other machine fails the build.
static_assert(std::endian::native == std::endian::little, "the index layout is read and written in place");

namespace {

constexpr std::string_view kMagia = "ZOVARAG2";
constexpr std::string_view kCorrupto = "el índice local está corrupto";
constexpr std::size_t kReservaMaxima = 200000;

void anexar_u32(std::string& s, std::uint32_t v) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
}

struct Lector {
    std::string_view b;
    std::size_t pos = 0;
    std::size_t quedan() const { return b.size() - pos; }
    bool u32(std::uint32_t& v) {
        if (quedan() < 4) return false;
        std::memcpy(&v, b.data() + pos, 4);
        pos += 4;
        return true;
    }
    // Reads a u32 length and then that many bytes. The read fails if the length runs past what
    // remains or if the bytes are not valid UTF-8.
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

}  // namespace

std::string serializar_indice(const Indice& indice) {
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
    // These sixteen bytes hold the magic, dim and count, so the two u32 reads below cannot fail.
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
    // For example, dim 768 makes each record at least 28 + 3072 = 3100 bytes, so with 31000 bytes
    // left at most 10 records are reserved, even if the count claims billions.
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
        if (!l.texto(t.texto)) return corrupto();
        ix.trozos.push_back(std::move(t));
    }
    return ix;
}

// Seven u32 fields (three text lengths, ord, two pages and the text length), plus the texts and
// four bytes per vector entry. For example, dim 4 with all texts empty gives 28 + 16 = 44 bytes.
std::uint64_t bytes_registro(const Trozo& t, std::uint32_t dim) {
    return 4 * 7 + t.id.size() + t.archivo.size() + t.carpeta.size() + t.texto.size() + 4ull * dim;
}

std::uint64_t bytes_indice(const Indice& indice) {
    std::uint64_t total = 16;
    for (const Trozo& t : indice.trozos) total += bytes_registro(t, indice.dim);
    return total;
}

Posiciones posiciones_de(const Indice& indice) {
    Posiciones pos;
    pos.reserve(indice.trozos.size());
    for (std::size_t i = 0; i < indice.trozos.size(); ++i)
        pos.emplace(indice.trozos[i].id, static_cast<std::uint32_t>(i));
    return pos;
}

void aplicar_pagina(Indice& indice, Posiciones& pos, Indice&& pagina) {
    const std::size_t dim = indice.dim;
    for (std::size_t j = 0; j < pagina.trozos.size(); ++j) {
        Trozo& t = pagina.trozos[j];
        // emplace offers the next row number, but if the id is already mapped it returns the
        // existing row, and that choice decides between append and replace.
        auto [it, nuevo] = pos.emplace(t.id, static_cast<std::uint32_t>(indice.trozos.size()));
        const std::size_t i = it->second;
        if (nuevo) {
            indice.trozos.push_back(std::move(t));
            indice.vectores.resize(indice.vectores.size() + dim);
        } else {
            // A duplicate id inside one page replaces its own earlier copy, so the last copy is
            // the one that stays.
            indice.trozos[i] = std::move(t);
        }
        std::memcpy(indice.vectores.data() + i * dim, pagina.vectores.data() + j * dim, dim * sizeof(float));
    }
}

Indice sin_archivo(const Indice& viejo, std::string_view archivo) {
    Indice ix;
    ix.dim = viejo.dim;
    ix.trozos.reserve(viejo.trozos.size());
    ix.vectores.reserve(viejo.vectores.size());
    for (std::size_t i = 0; i < viejo.trozos.size(); ++i) {
        if (viejo.trozos[i].archivo == archivo) continue;
        ix.trozos.push_back(viejo.trozos[i]);
        auto v = viejo.vector(i);
        ix.vectores.insert(ix.vectores.end(), v.begin(), v.end());
    }
    return ix;
}

// pos_ is built from the member indice_, which is initialised first, and not from the parameter,
// which has already been moved from.
IndiceEnCambio::IndiceEnCambio(Indice indice) : indice_(std::move(indice)), pos_(posiciones_de(indice_)) {}

void IndiceEnCambio::aplicar(Indice&& pagina) {
    aplicar_pagina(indice_, pos_, std::move(pagina));
    quitado_.resize(indice_.trozos.size(), 0);
}

std::size_t IndiceEnCambio::quitar_archivo(std::string_view archivo) {
    // The flags are resized first because pages applied since the last call may have appended
    // rows.
    quitado_.resize(indice_.trozos.size(), 0);
    std::size_t n = 0;
    for (std::size_t i = 0; i < indice_.trozos.size(); ++i) {
        // Rows already marked are skipped, so removing the same archivo again counts only newly
        // matched rows. Erasing the id means a later page with that id appends a fresh row and
        // does not revive the marked one.
        if (quitado_[i] || indice_.trozos[i].archivo != archivo) continue;
        quitado_[i] = 1;
        pos_.erase(indice_.trozos[i].id);
        ++n;
    }
    quitados_ += n;
    return n;
}

Indice IndiceEnCambio::cerrar(Posiciones& pos) {
    if (quitados_ > 0) {
        const std::size_t dim = indice_.dim;
        std::size_t j = 0;
        // Stable compaction: each kept row moves down to slot j. For example, with rows 1 and 3 of
        // five marked, rows 0, 2 and 4 end up in slots 0, 1 and 2.
        for (std::size_t i = 0; i < indice_.trozos.size(); ++i) {
            if (quitado_[i]) continue;
            if (i != j) {
                indice_.trozos[j] = std::move(indice_.trozos[i]);
                std::memmove(indice_.vectores.data() + j * dim, indice_.vectores.data() + i * dim, dim * sizeof(float));
            }
            ++j;
        }
        indice_.trozos.resize(j);
        indice_.vectores.resize(j * dim);
        // Row numbers have shifted, so the map is rebuilt from scratch.
        pos_ = posiciones_de(indice_);
    }
    quitado_.clear();
    quitados_ = 0;
    pos = std::move(pos_);
    pos_.clear();
    return std::move(indice_);
}

}  // namespace zova
