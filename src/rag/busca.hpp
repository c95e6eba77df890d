#pragma once
// The local search of a space's copy: the hashed text embedding the gateway also computes, and the
// exhaustive cosine ranking of every chunk the lease lets through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/firmas.hpp"
#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

struct EstadoRag;

// Word and word-pair features hashed with MD5 into `dim` slots (1 when 0), normalised to length 1.
std::vector<float> embeber_texto(std::string_view texto, std::uint32_t dim);

// The tokens the embedding sees: runs of Unicode letters, numbers and "_", each fully lower-cased.
std::vector<std::string> tokens_de(std::string_view texto);

// The score as it leaves the command: rounded to four decimals in single precision; null when not finite.
Json puntuacion_redondeada(float score);

Resultado<Json> rag_embed(std::string_view texto, std::optional<std::uint64_t> dim);
Resultado<Json> rag_buscar(EstadoRag& rag, const LlavesConfiadas& llaves, std::string_view servidor,
                           std::string_view espacio, std::string_view consulta, std::optional<std::uint64_t> k,
                           std::optional<double> min_score);

}  // namespace zova
