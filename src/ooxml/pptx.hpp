#pragma once
// The PowerPoint writer: slides built from a PptxSpec, then appended to an existing deck, written
// into a composed template, or packed as a new deck of its own; measured and verified.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "comun/informe.hpp"
#include "comun/paquete.hpp"
#include "comun/resultado.hpp"
#include "ooxml/composicion.hpp"
#include "ooxml/especificacion.hpp"

namespace zova {

inline constexpr const char* AVISO_PLANTILLA_PPTX = "la plantilla no se pudo usar ({}): la presentación sale sin ella";
inline constexpr const char* AVISO_ANEXAR_PPTX = "no se pudo anexar a la presentación existente ({})";
inline constexpr const char* ERROR_SIN_DIAPOSITIVAS = "la presentación necesita al menos una diapositiva";

Resultado<DocumentoFabricado> escribir_pptx(const PptxSpec& spec,
                                            const Compositores& comp = compositores_por_defecto());
Resultado<DocumentoFabricado> escribir_pptx_con(const PptxSpec& spec, const std::optional<std::string>& plantilla,
                                                const std::optional<std::string>& existente, const Compositores& comp);

// The theme's heading and body fonts as a run names them.
inline constexpr std::string_view FUENTE_TITULOS = "+mj-lt";
inline constexpr std::string_view FUENTE_CUERPO = "+mn-lt";

// One paragraph whose run takes `fuente` (a typeface, or one of the theme references above).
std::string parrafos_pptx(std::string_view texto, unsigned tamano, bool negrita, std::string_view color, bool vineta,
                          std::string_view fuente);
std::string caja_texto(unsigned id, std::string_view nombre, std::int64_t y, std::int64_t cx, std::int64_t cy,
                       std::string_view parrafos);
std::string notas_pptx(std::string_view texto);
std::optional<std::int64_t> leer_atributo_entero(std::string_view tag, std::string_view nombre);
std::optional<std::pair<std::int64_t, std::int64_t>> tamano_diapositiva(std::string_view presentacion);
std::optional<std::pair<std::int64_t, std::int64_t>> tamano_de_paquete(std::string_view bytes);
void quitar_partes_prefijo(MapaPartes& m, std::string_view prefijo);
std::string quitar_overrides(std::string_view tipos, std::string_view prefijo);
int elegir_layout(const MapaPartes& m, std::string_view layout);

}  // namespace zova
