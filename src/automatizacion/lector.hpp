#pragma once
// Reading PDF files and pictures with the system's document reader.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "comun/imagen.hpp"
#include "comun/json.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"
#include "plataforma/lector.hpp"

namespace zova {

inline constexpr std::chrono::seconds kPlazoLector{240};
inline constexpr std::uint32_t kPaginasPorDefecto = 40;
inline constexpr std::uint32_t kPaginasMaximas = 200;
inline constexpr std::uint64_t kTopeArchivoLector = 256u << 20;

// `paginas` as the caller gave it: a positive whole number capped at 200, anything else 40.
std::uint32_t max_paginas(std::optional<double> paginas);

Resultado<Json> doc_ocr(plataforma::LectorDocumentos& lector, const PoliticaRutas& politica, const std::string& path,
                        const std::string& op, std::optional<bool> forzar_ocr, std::optional<double> paginas);

// Never fails: an absent engine is an answer with `disponible` false.
Json doc_ocr_estado(plataforma::LectorDocumentos& lector);

}  // namespace zova
