#pragma once
// Excel onto a base: the written workbook's sheets grafted into a base workbook, and a plain
// workbook composed onto an organisation's template.
#include <string>
#include <string_view>

#include "comun/paquete.hpp"
#include "comun/resultado.hpp"

namespace zova {

// Drops "xl/calcChain.xml" with its relationship and content type. Excel rebuilds the chain; a
// stale one that names cells without formulas makes it offer to repair the file.
void quitar_cadena_calculo(MapaPartes& m);

}  // namespace zova
