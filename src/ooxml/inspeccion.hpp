#pragma once
// Reading Word and Excel documents back for the agent: paragraphs, styles, fonts, sizes and
// footnotes of a .docx; sheets, cell ranges and text search of an .xlsx. Parts are scanned as text
// (substring search), never parsed into a tree; styles parts are not read.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"

namespace zova {

// The most text (in bytes, with a small allowance per paragraph or cell) one reading answer
// carries; past it the answer ends at a paragraph or row boundary with "truncado" true.
inline constexpr std::size_t kMaxTextoLeido = 8u << 20;

// --- package access shared by both readers ---

// A part of a zip held in memory as UTF-8 text: nothing when the bytes are not a zip, the part is
// missing, damaged, over the reader's caps, or not valid UTF-8.
std::optional<std::string> leer_parte_zip(std::string_view bytes, std::string_view parte);
// Distinct values after each `marca` up to the next quotation mark, in order of first appearance.
std::vector<std::string> valores_atributo(std::string_view xml, std::string_view marca);
// Contents of every <tag ...>...</tag> joined, entities decoded one level ("&amp;" last).
std::string texto_de_etiqueta(std::string_view xml, std::string_view tag);
// Visible text of a Word paragraph or footnote: the w:t elements' contents joined.
std::string texto_docx(std::string_view xml);

// --- Word ---

// The command ooxml_docx_leer: {fuentes, notas_al_pie, palabras, parrafos, tamanos_pt, texto, truncado}.
Resultado<Json> ooxml_docx_leer(const PoliticaRutas& politica, std::string_view ruta);

// --- Excel ---

struct CeldaLeida {
    std::string col;         // leading ASCII letters of ref
    std::uint32_t fila = 0;  // the number after them; 0 when unreadable
    std::string ref;         // the r attribute as written
    std::string valor;       // untrimmed
};

struct FilaLeida {
    std::uint32_t fila = 0;
    std::vector<CeldaLeida> celdas;
};

struct HojaLibro {
    std::string nombre;
    std::string parte;  // worksheet part found through the workbook's relationships; empty if none
};

struct LibroLeido {
    std::vector<HojaLibro> hojas;  // tab order
    std::vector<std::string> compartidas;
};

// The workbook's sheets (each with its worksheet part) and shared strings.
Resultado<LibroLeido> hojas_xlsx(std::string_view bytes);
// Rows holding at least one non-blank cell, in document order. A row without an r attribute takes
// the number after the previous row's. The rows stop before their text would pass kMaxTextoLeido
// (a shared string counted each time a cell names it); then *truncado, when given, is set.
std::vector<FilaLeida> leer_hoja_xlsx(std::string_view xml, const std::vector<std::string>& compartidas,
                                      bool* truncado = nullptr);

// The commands ooxml_xlsx_hojas {hojas}, ooxml_xlsx_leer {filas, hoja, total_filas, truncado} and
// ooxml_xlsx_buscar {coincidencias, truncado}.
Resultado<Json> ooxml_xlsx_hojas(const PoliticaRutas& politica, std::string_view ruta);
Resultado<Json> leer_rango_xlsx(const PoliticaRutas& politica, std::string_view ruta, std::string_view hoja,
                                std::optional<std::uint32_t> desde, std::optional<std::uint32_t> hasta);
Resultado<Json> buscar_xlsx(const PoliticaRutas& politica, std::string_view ruta, std::string_view texto,
                            std::optional<std::string> hoja, std::optional<bool> exacto);

}  // namespace zova
