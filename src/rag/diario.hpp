#pragma once
// The journal of a space's index: the changes made since the index file was last written whole,
// each sealed on its own and appended, so that a change costs its own size on disk instead of a
// rewrite of the whole index.
//
// indice.bin keeps the layout it always had (one sealed "ZOVARAG2" index), so a folder written
// before the journal existed reads as an index with an empty journal. indice.diario beside it:
//
//   "ZOVADIA1" ‖ the 12-byte nonce of the indice.bin it follows
//   then entries: u64 length (little-endian) ‖ sealed change
//
// Entry n (from 0) is sealed with the role `diario` and a label made of that nonce and n, so no
// entry opens in another journal, at another place, or after another index file. Every full
// write gives indice.bin a fresh nonce: a journal left behind by a write that was cut between
// renaming the new index into place and removing the journal names an older nonce and is ignored
// (everything in it is in the new index already). A change is one byte of kind, then a page of
// records in the index layout ("ZOVARAG2", same dimension) or the identifier of a document whose
// records go.
//
// An entry is written, then synced, before its command answers; a process killed mid-write leaves
// a short or unopenable last entry, which reading drops (that command never answered) and the next
// append cuts away.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "comun/resultado.hpp"
#include "rag/indice.hpp"
#include "rag/sellado.hpp"

namespace zova {

inline constexpr const char* kArchivoIndice = "indice.bin";
inline constexpr const char* kArchivoDiario = "indice.diario";

// Which full index file a journal follows: the nonce of that file's seal.
using IdIndice = std::array<unsigned char, kNonceSello>;

std::string cabecera_diario(const IdIndice& base);
inline constexpr std::size_t kBytesCabeceraDiario = 8 + kNonceSello;

// The plain bytes of the two changes.
std::string cambio_trozos(const Indice& pagina);
std::string cambio_olvidar(std::string_view archivo);

// Entry `n` of the journal that follows `base`: its length, then `plano` sealed.
Resultado<std::string> sellar_entrada(const LlaveRag& llave, std::string_view servidor, std::string_view espacio,
                                      const IdIndice& base, std::uint64_t n, std::string_view plano);

struct DiarioLeido {
    bool vigente = false;     // it follows `base`; otherwise it was ignored
    std::uint64_t largo = 0;  // bytes up to the end of the last entry that opened
    std::uint64_t entradas = 0;
};

// Opens the entries of the journal `bytes` in order and applies each to `indice`. Fails with
// "el índice local no abre con esta llave" for an entry that does not open and is not the last, and
// with "el índice local está corrupto" for a header or change that does not read.
Resultado<DiarioLeido> aplicar_diario(std::string_view bytes, const LlaveRag& llave, std::string_view servidor,
                                      std::string_view espacio, const IdIndice& base, IndiceEnCambio& indice);

// The nonce of the index file in the open folder `carpeta`, when it is a regular file long enough.
std::optional<IdIndice> id_de_indice(int carpeta);

// Appends `entrada` to the journal of the open folder, at `largo`, once the file is seen to still
// begin with `cabecera` and to hold at least `largo` bytes (what lies past that is a cut write and
// goes); synced before it answers. False when the journal is not as expected (nothing written).
Resultado<bool> anexar_a_diario(int carpeta, std::string_view cabecera, std::uint64_t largo, std::string_view entrada);

}  // namespace zova
