#pragma once
// Reading PDF files and pictures with the system's document reader.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "comun/resultado.hpp"
#include "plataforma/lector.hpp"

namespace zova {

inline constexpr std::chrono::seconds kPlazoLector{240};
inline constexpr std::uint32_t kPaginasPorDefecto = 40;
inline constexpr std::uint32_t kPaginasMaximas = 200;
inline constexpr std::uint64_t kTopeArchivoLector = 256u << 20;
inline constexpr std::uint64_t kTopePixelesImagen = 40'000'000;

// What an image's first bytes say: its kind (as a file extension) and size in pixels.
struct CabeceraImagen {
    std::string extension;
    std::uint64_t ancho = 0, alto = 0;
};
// nullopt for anything that is not a PNG, JPEG, GIF, BMP, TIFF, WebP or HEIC image with a readable
// size. A file of several pictures (a TIFF's pages, a HEIC's images) answers its largest one.
std::optional<CabeceraImagen> cabecera_imagen(std::string_view bytes);

// Whether a picture of that size may go to text recognition (at most kTopePixelesImagen pixels),
// and the refusal when not.
bool cabe_en_el_reconocimiento(const CabeceraImagen& c);
std::string texto_imagen_demasiado_grande(const CabeceraImagen& c);

// `paginas` as the caller gave it: a positive whole number capped at 200, anything else 40.
std::uint32_t max_paginas(std::optional<double> paginas);

Resultado<Json> doc_ocr(plataforma::LectorDocumentos& lector, const std::string& path, const std::string& op,
                        std::optional<bool> forzar_ocr, std::optional<double> paginas);

// Never fails: an absent engine is an answer with `disponible` false.
Json doc_ocr_estado(plataforma::LectorDocumentos& lector);

}  // namespace zova
