#pragma once
// The flat reader as it was before its scans went sixteen bytes at a time: kept callable so that
// tests and the benchmark can hold the current reader to its answers and measure the difference.
#include <string>

#include "comun/json.hpp"

namespace zova {

Resultado<DocJson> json_leer_doc_previo(std::string texto);

}  // namespace zova
