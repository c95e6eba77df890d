#pragma once
// PowerPoint onto a template: which of the template's layouts each slide role uses, whether it
// shows brand art, the art of the template's sample slides adopted into layouts that show none,
// and the title and body colours those samples use.
#include <string_view>

#include "comun/resultado.hpp"
#include "ooxml/composicion.hpp"

namespace zova {

inline constexpr const char* ERROR_SIN_DISENOS = "la plantilla de PowerPoint no tiene ningún diseño de diapositiva";
inline constexpr const char* AVISO_ARTE_ADOPTADO =
    "los diseños de la plantilla no llevaban arte: se adoptó el de sus diapositivas de muestra";

Resultado<PlantillaCompuesta> componer_pptx(std::string_view plantilla, std::string_view color_titulo,
                                            std::string_view color_cuerpo);

}  // namespace zova
