#pragma once
// Small text routines over Office XML shared by the measurers, writers, composers and fillers:
// substring search only, no XML tree, never failing.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/paquete.hpp"

namespace zova {

// [inicio, fin) of the first whole element <tag ...>...</tag> or <tag .../>, nesting counted.
std::optional<std::pair<std::size_t, std::size_t>> rango_elemento(std::string_view xml, std::string_view tag);
// The raw (still escaped) value after the first `nombre="`; no whole-name check.
std::optional<std::string> valor_atributo(std::string_view texto, std::string_view nombre);
// The relationships part of a part: "ppt/slides/slide1.xml" -> "ppt/slides/_rels/slide1.xml.rels".
std::string rels_de_parte(std::string_view parte);

// A style sheet with each self-closing collection of the ones a merge adds to (numFmts, fonts, fills,
// borders, cellXfs) spelled as an empty element with a closing tag: libraries write an empty list
// as <numFmts count="0"/>, and what is inserted before a closing tag would otherwise go nowhere.
std::string abrir_colecciones_de_estilos(std::string_view estilos);

// A drawing or picture of any of the three formats.
bool tiene_dibujo(std::string_view xml);

struct HojaDeLibro {
    std::string nombre;  // unescaped
    std::string parte;   // resolved worksheet part name
};
// Sheets in workbook order; entries whose r:id has no relationship are skipped.
std::vector<HojaDeLibro> hojas_de_libro(const MapaPartes& m);

struct DiapositivaMuestra {
    std::string parte;
    std::optional<std::string> layout;
};
// Slides in presentation order, each with its slide layout when its relationships name one.
std::vector<DiapositivaMuestra> diapositivas_pptx(const MapaPartes& m);

// The part (slide or layout) shows a drawing, or its layout does, or that layout's master does.
bool layout_tiene_dibujo(const MapaPartes& m, std::string_view parte, const std::optional<std::string>& layout);

}  // namespace zova
