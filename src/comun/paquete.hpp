#pragma once
// The package core: an Office package in memory, its parts read and edited as text, and the two
// routines that write it as a zip with a fixed entry order and fixed entry attributes.
//
// Parts are never parsed into a tree: they are found by substring search, cut and joined. Every XML
// part the system writes begins with DECLARACION_XML directly followed by the root element, and every
// text from a document spec passes escapar_xml before it enters element content or an attribute.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/resultado.hpp"
#include "comun/zip.hpp"

namespace zova {

// Part name (zip path as stored) -> bytes, ascending by the names' bytes (unsigned), so
// "[Content_Types].xml" < "_rels/.rels" < "docProps/..." < "word/...".
using MapaPartes = std::map<std::string, std::string>;

// A writer's parts in the order it produced them (names must not repeat).
using ListaPartes = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view DECLARACION_XML = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

inline constexpr std::string_view NS_RELACIONES_PAQUETE =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view TIPO_REL_DOCUMENTO_OFICINA =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

// One relationship: its Id as written and its target resolved to a part name. External targets
// are never listed.
struct Relacion {
    std::string id;
    std::string destino;
};

struct TamanoPng {
    std::uint32_t ancho = 0;
    std::uint32_t alto = 0;
};

// The part decoded as UTF-8 (invalid sequences become U+FFFD), or nullopt when absent.
std::optional<std::string> parte_texto(const MapaPartes& m, std::string_view nombre);
// Names starting with `prefijo` (bytes, case-sensitive; not a folder test), ascending.
std::vector<std::string> partes_con_prefijo(const MapaPartes& m, std::string_view prefijo);
// "word/_rels/document.xml.rels" -> "word/document.xml"; "_rels/.rels" -> "".
std::string ruta_rels(std::string_view nombre_rels);
// The relationships listed in the relationships part `nombre_rels`, targets resolved against the
// folder of the part they belong to. Absent part: empty list.
std::vector<Relacion> relaciones_de(const MapaPartes& m, std::string_view nombre_rels);
// The root relationships entry ("_rels/.rels") pointing at the main part `destino` (not escaped).
std::pair<std::string, std::string> rels_raiz(std::string_view destino);

// & < > " ' escaped; tab, LF, CR kept; other control characters below U+0020 dropped.
std::string escapar_xml(std::string_view texto);
// escapar_xml appended to `out`, without a temporary.
void anadir_xml_escapado(std::string& out, std::string_view texto);
// The five predefined entities and numeric character references decoded in one pass, so one
// level of escaping goes ("&amp;lt;" stays "&lt;"). The only decoder: readers and fillers must see
// the same text, or a placeholder written "&#241;" reads back filled and fills as missing.
std::string decodificar_entidades_xml(std::string_view texto);
// Visible text of an XML fragment: markup dropped, then decodificar_entidades_xml.
std::string desescapar_xml(std::string_view xml);

// Replaces the first element <tag ...>...</tag> (or <tag .../>) with `nuevo`; nullopt when not found.
std::optional<std::string> reemplazar_elemento(std::string_view xml, std::string_view tag, std::string_view nuevo);
// Inserts `texto` right before the last "</tag>"; nullopt when there is none.
std::optional<std::string> insertar_antes_de_cierre(std::string_view xml, std::string_view tag, std::string_view texto);
// Removes a part and the content-type override naming it, so no declaration outlives its part.
void quitar_parte(MapaPartes& m, const std::string& nombre);
// Adds the PNG Default to "[Content_Types].xml" before its first <Default when it has none.
void asegurar_png_en_tipos(MapaPartes& m);
// Width and height from a PNG's IHDR (both non-zero), or nullopt.
std::optional<TamanoPng> tamano_png(std::string_view bytes);

// Writes the map as a zip: "[Content_Types].xml" first, then ascending names.
Resultado<std::string> empaquetar_partes(MapaPartes m);
// Writes a writer's list: "[Content_Types].xml" first, the rest in the writer's order.
Resultado<std::string> empaquetar_nuevo(ListaPartes partes);

// Opens an Office file's bytes as a map (folders skipped, later duplicates win). Fails with
// "la plantilla no es un archivo válido: {}", the reader's own message, a cap's message, or
// "la plantilla no parece un documento de Office" when "[Content_Types].xml" is missing.
Resultado<MapaPartes> leer_paquete_ooxml(std::string_view bytes, LimitesZip limites = {});

}  // namespace zova
