#pragma once
// The commands that write an Office file from a JSON document spec: ooxml_docx, ooxml_xlsx and
// ooxml_pptx. Each reads its document spec, checks the destination, gathers the template, backs up
// what it overwrites, runs its writer and answers the result report (comun/informe.hpp).
#include <optional>
#include <string>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"
#include "ooxml/composicion.hpp"

namespace zova {

// The document description as a view of the command's arguments; a value built in code goes through json_doc.
Resultado<Json> ooxml_docx(const PoliticaRutas& politica, VistaJson spec, const std::string& ruta,
                           const std::optional<std::string>& plantilla,
                           const Compositores& comp = compositores_por_defecto());
Resultado<Json> ooxml_xlsx(const PoliticaRutas& politica, VistaJson spec, const std::string& ruta,
                           const std::optional<std::string>& plantilla,
                           const Compositores& comp = compositores_por_defecto());
Resultado<Json> ooxml_pptx(const PoliticaRutas& politica, VistaJson spec, const std::string& ruta,
                           const std::optional<std::string>& plantilla,
                           const Compositores& comp = compositores_por_defecto());

}  // namespace zova
