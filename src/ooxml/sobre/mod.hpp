#pragma once
// fabricar_sobre: an Office file made ON another one (an official format, a kit template, a form,
// or the document being edited), in one of three modes: "injertar" (the new content replaces the
// body, the base's chassis stays), "conservar" (the base stays whole and the content is added) and
// "rellenar" (the base is a form whose markers are filled from contenido.campos).
#include <optional>
#include <string>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr const char* ERROR_OPCIONES = "opciones inválidas: {}";
inline constexpr const char* ERROR_MODO = "modo desconocido: {} (injertar | conservar | rellenar)";
inline constexpr const char* ERROR_RELLENAR_SIN_BASE = "rellenar necesita una base (base_path)";
inline constexpr const char* ERROR_RELLENAR_SIN_CAMPOS = "rellenar necesita `contenido.campos` (un objeto)";
inline constexpr const char* ERROR_CONTENIDO_NO_OBJETO = "el contenido debe ser un objeto";
inline constexpr const char* ERROR_FORMATO = "formato desconocido: {}";
inline constexpr const char* ERROR_CONTENIDO_WORD = "contenido de Word inválido: {}";
inline constexpr const char* ERROR_CONTENIDO_PPTX = "contenido de PowerPoint inválido: {}";
inline constexpr const char* ERROR_CONTENIDO_XLSX = "contenido de Excel inválido: {}";

// The command fabricar_sobre; answers the InformeOfimatica object.
Resultado<Json> sobre_fabricar(const PoliticaRutas& politica, const std::string& formato, const std::string& modo,
                               const Json& contenido, const std::string& destino,
                               const std::optional<std::string>& base_path, const std::optional<Json>& opciones);

}  // namespace zova
