#pragma once
// The hand-over from the writers to composition onto an organisation's base or template.
//
// Writers never call a composer directly: they take a Compositores (compositores_por_defecto() in
// the product, their own in tests). When a composer refuses, the writer takes its road for a
// template that cannot be used (a warning in avisos, the document written without it).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/resultado.hpp"
#include "ooxml/brand.hpp"
#include "ooxml/especificacion.hpp"

namespace zova {

// The three lines of a base's own cover page.
struct DatosPortada {
    std::string titulo;
    std::optional<std::string> subtitulo;
    std::string fecha;
};

struct PaqueteCompuesto {
    std::string bytes;
    std::vector<std::string> avisos;
};

// A PowerPoint template prepared for the writer: layouts, art and colours per slide role.
struct PlantillaCompuesta {
    std::string bytes;
    std::vector<std::string> avisos;
    std::map<RolDiapositiva, std::string> layout_por_rol;  // part name under ppt/slideLayouts/
    std::map<RolDiapositiva, bool> arte_por_rol;
    std::map<RolDiapositiva, std::pair<std::string, std::string>> colores_por_rol;  // title, body
};

struct Compositores {
    // The body elements that make up the base's cover page, or nothing when it opens with none.
    std::function<std::optional<std::vector<std::string>>(std::string_view documento)> portada_de_base;
    std::function<Resultado<PaqueteCompuesto>(std::string_view base, std::string_view cuerpo, const TemaMarca& tema,
                                              const std::optional<DatosPortada>& portada, bool logo_garantizado,
                                              bool conservar_cuerpo)>
        componer_word;
    std::function<Resultado<PaqueteCompuesto>(std::string_view plantilla, std::string_view libro)> componer_xlsx;
    std::function<Resultado<PlantillaCompuesta>(std::string_view plantilla, std::string_view color_titulo,
                                                std::string_view color_cuerpo)>
        componer_pptx;
};

// The composers the production commands use.
const Compositores& compositores_por_defecto();

}  // namespace zova
