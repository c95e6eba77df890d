/*
 * Declares the commands on the local copy of the spaces, each answering JSON or a failure through
 * Resultado. Those given servidor and espacio act on one space; rag_estado and rag_borrar_todo
 * cover every space on disk, and rag_llave_nueva touches no state. Storing and reading documents
 * need the key that rag_desbloquear installs.
 */
#pragma once
// The commands that change or report the local copy of the spaces (search is in busca.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "canonical/firmas.hpp"
#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

struct EstadoRag;

Resultado<Json> rag_llave_nueva();
Resultado<Json> rag_desbloquear(EstadoRag& rag, std::string_view llave_b64);
Resultado<Json> rag_guardar_lease(EstadoRag& rag, const LlavesConfiadas& llaves, std::string_view servidor,
                                  std::string_view espacio, std::string_view lease, std::string_view firma,
                                  const std::optional<std::string>& cert);
// `trozos` is a JSON list of records; `dim` serves only an index that has no dimension yet.
Resultado<Json> rag_aplicar_trozos(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                   std::string_view trozos, std::optional<std::uint64_t> dim);
Resultado<Json> rag_olvidar_archivo(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                    std::string_view archivo);
Resultado<Json> rag_guardar_archivo(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                    std::string_view archivo, std::string_view contenido_b64, bool pdf);
Resultado<Json> rag_leer_archivo(EstadoRag& rag, const LlavesConfiadas& llaves, std::string_view servidor,
                                 std::string_view espacio, std::string_view archivo, bool pdf);
Resultado<Json> rag_estado();
Resultado<Json> rag_borrar_espacio(EstadoRag& rag, std::string_view servidor, std::string_view espacio);
Resultado<Json> rag_borrar_todo(EstadoRag& rag);

}  // namespace zova
