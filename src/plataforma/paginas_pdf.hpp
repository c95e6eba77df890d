#pragma once
// Page numbers on a printed document. The web view prints no page-margin boxes, so the printed
// case file is first printed to a PDF and each page is then drawn again with its footer.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "comun/resultado.hpp"

namespace zova::plataforma {

// What the document is handed on as: a PDF, or PostScript for a printer that takes no PDF.
enum class FormatoImpreso { pdf, postscript };

// "Página {n} de {total}".
std::string texto_pie_de_pagina(int n, int total);

// Pages from the first to the last, counted from 1, both included.
using RangoPaginas = std::pair<int, int>;

// Writes `destino` with the pages of the PDF `origen` (all of them, or those in `rangos`, in
// document order), each at its own size, with the footer centred at the bottom in 9 points; the
// footer counts the whole document. A failure is a Spanish text; `destino` is then not left.
Hecho numerar_paginas(const std::filesystem::path& origen, const std::filesystem::path& destino,
                      FormatoImpreso formato = FormatoImpreso::pdf, const std::vector<RangoPaginas>& rangos = {});

}  // namespace zova::plataforma
