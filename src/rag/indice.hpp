#pragma once
// A space's index: its chunk records with their vectors, the plain byte layout ("ZOVARAG2") that
// the sealed index file holds, and the two changes the copy makes to an index (records replaced or
// added by id, a document's records removed), shared by the commands and by the reading of the
// changes journaled since the last full write.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::uint32_t kDimMaxima = 8192;

struct Trozo {
    std::string id;
    std::string archivo;
    std::string carpeta;
    std::uint32_t ord = 0;
    std::int32_t pagina_ini = -1;
    std::int32_t pagina_fin = -1;
    std::string texto;
};

// The records and, stored apart and row after row, their vectors (record i at vectores[i * dim]).
struct Indice {
    std::uint32_t dim = 0;
    std::vector<Trozo> trozos;
    std::vector<float> vectores;

    std::span<const float> vector(std::size_t i) const { return {vectores.data() + i * dim, dim}; }
};

// The plain bytes of an index ("ZOVARAG2" layout) and their reading; the reader fails with
// "el índice local está corrupto" on anything short, oversized or malformed.
std::string serializar_indice(const Indice& indice);
Resultado<Indice> leer_indice_plano(std::string_view bytes);

// What one record takes in that layout, and the whole index (header included).
std::uint64_t bytes_registro(const Trozo& t, std::uint32_t dim);
std::uint64_t bytes_indice(const Indice& indice);

// Where each id sits, for replacing records by id.
using Posiciones = std::unordered_map<std::string, std::uint32_t>;
Posiciones posiciones_de(const Indice& indice);

// Every record of `pagina` (same dimension) in order: one whose id the index holds replaces that
// record in place, any other is appended; `pos` follows.
void aplicar_pagina(Indice& indice, Posiciones& pos, Indice&& pagina);

// The index without the records of `archivo` (byte for byte), the others in order.
Indice sin_archivo(const Indice& indice, std::string_view archivo);

// An index changed many times in a row: a removal only marks its records and `cerrar` drops every
// marked one in a single pass, so a long run of changes costs one compaction, not one per removal.
class IndiceEnCambio {
public:
    explicit IndiceEnCambio(Indice indice);
    void aplicar(Indice&& pagina);
    // How many records of `archivo` went.
    std::size_t quitar_archivo(std::string_view archivo);
    std::uint32_t dim() const { return indice_.dim; }
    // The index as every change left it, and where its ids sit.
    Indice cerrar(Posiciones& pos);

private:
    Indice indice_;
    Posiciones pos_;
    std::vector<char> quitado_;
    std::size_t quitados_ = 0;
};

}  // namespace zova
