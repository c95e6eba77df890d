#pragma once
// What a picture's first bytes say of it, and whether text recognition takes a picture that size:
// the command checks what it is handed, the reader what a converter produced.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zova {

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

}  // namespace zova
