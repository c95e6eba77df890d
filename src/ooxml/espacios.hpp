/*
 * Holds, as string views, the namespace URIs of the Office Open XML vocabularies for word
 * processing, spreadsheets, presentations, DrawingML drawings and pictures, relationships and the
 * content-types part, plus relationship-type URIs. Each full relationship type below is kRelTipo
 * followed by a kind, so a kind without a constant of its own can be formed by appending it to
 * that prefix.
 */
#pragma once
// The Office XML namespaces and relationship types the writers, composers and measurers name.
#include <string_view>

namespace zova {

inline constexpr std::string_view kNsW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
inline constexpr std::string_view kNsS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kNsP = "http://schemas.openxmlformats.org/presentationml/2006/main";
inline constexpr std::string_view kNsA = "http://schemas.openxmlformats.org/drawingml/2006/main";
inline constexpr std::string_view kNsWp = "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing";
inline constexpr std::string_view kNsPic = "http://schemas.openxmlformats.org/drawingml/2006/picture";
inline constexpr std::string_view kNsR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kNsTipos = "http://schemas.openxmlformats.org/package/2006/content-types";

// A relationship type is this prefix and the part's kind ("styles", "image"…).
inline constexpr std::string_view kRelTipo = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
// Written out in full rather than built from kRelTipo, so it and the prefix must be kept in step
// by hand.
inline constexpr std::string_view kRelHoja =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kRelEstilos =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kRelImagen =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/image";

}  // namespace zova
