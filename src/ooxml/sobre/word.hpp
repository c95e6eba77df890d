#pragma once
// Word onto a base: the writer's body put into an organisation's letterhead, a document of the
// person's or the destination itself, keeping the base's headers, footers, section settings and
// cover page, and, on request, the kit's logo stamped where page 1 shows it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/paquete.hpp"
#include "comun/resultado.hpp"
#include "ooxml/brand.hpp"
#include "ooxml/composicion.hpp"

namespace zova {

inline constexpr const char* AVISO_SIN_PORTADA = "la plantilla no trae portada: el documento empieza en el contenido";
inline constexpr const char* AVISO_MEDIOS_RETIRADOS = "se retiraron {} medio(s) de muestra sin uso ({} KB)";
inline constexpr const char* AVISO_KIT_SIN_LOGO = "la página 1 sale sin logo y el kit no trae uno";
inline constexpr const char* AVISO_LOGO_ESTAMPADO =
    "la plantilla no traía logo en la página 1: se estampó el del kit en el encabezado";
inline constexpr const char* AVISO_LOGO_FALLIDO = "no se pudo estampar el logo del kit: {}";

// The body elements of the base's cover page: up to and including the first page break, when no
// heading or table comes first and one of them holds a picture anchored behind the text.
std::optional<std::vector<std::string>> portada_de_base(std::string_view documento);

// `conservar_cuerpo`: the base's body stays and `cuerpo` follows it; otherwise `cuerpo` replaces
// it (the cover refilled when there is one and `portada` asks for it).
Resultado<PaqueteCompuesto> componer_word(std::string_view base, std::string_view cuerpo, const TemaMarca& tema,
                                          const std::optional<DatosPortada>& portada, bool logo_garantizado,
                                          bool conservar_cuerpo = false);

// The logo as the first paragraph of the header page 1 shows (the first-page header when the
// section has one, else the default one, created when missing).
Hecho estampar_logo_encabezado(MapaPartes& m, std::string_view logo);

}  // namespace zova
