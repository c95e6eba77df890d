#pragma once
// Loaded indexes and the only ways an index is read from or written to its files: a load (the
// index file, then the journal of changes since it), a whole write, and the two changes the
// commands make, each appended to the journal as its own sealed entry unless a whole write is due.
//
// A loaded index is shared, never changed while someone holds it: a change made while a search
// still holds the previous index goes to a copy; one made while nobody does is made in place.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "comun/resultado.hpp"
#include "rag/indice.hpp"

namespace zova {

struct EstadoRag;

using IndiceCompartido = std::shared_ptr<const Indice>;

Resultado<IndiceCompartido> cargar_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio);
// Writes the whole index (the journal goes). An index without a dimension leaves no file: it
// loads back as the empty index, here and in later processes.
Hecho guardar_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio, Indice indice);
void desalojar_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio);
void vaciar_cache_indices(EstadoRag& rag);

// One lock per space, held across every load-change-write so that two changes never lose one another.
std::shared_ptr<std::mutex> cerrojo_espacio(EstadoRag& rag, std::string_view servidor, std::string_view espacio);

// With the space's lock held. The index's dimension, or `dim` when it has none yet, goes to
// `hacer_pagina`, whose records then replace or join the index's (aplicar_pagina). Answers how
// many records the index holds.
Resultado<std::uint64_t> aplicar_en_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                           std::optional<std::uint64_t> dim,
                                           const std::function<Indice(std::uint32_t dim)>& hacer_pagina);
// With the space's lock held: the records of `archivo` go. Answers how many went.
Resultado<std::uint64_t> quitar_de_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                          std::string_view archivo);
// With the space's lock held: the index's files go and the space is evicted.
Hecho borrar_archivos_indice(EstadoRag& rag, std::string_view servidor, std::string_view espacio);

// When a change is written as the whole index instead of a journal entry: once the files hold
// twice what the index needs and a little more (replaced and removed records, entry overheads), or
// after many entries.
bool conviene_reescribir(std::uint64_t bytes_en_disco, std::uint64_t bytes_vivos, std::uint64_t entradas);

}  // namespace zova
