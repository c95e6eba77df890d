#include "ooxml/composicion.hpp"

namespace zova {

namespace {

constexpr const char* kSinComposicion = "la composición sobre plantillas aún no está disponible";

}  // namespace

const Compositores& compositores_por_defecto() {
    static const Compositores c{
        [](std::string_view) -> std::optional<std::vector<std::string>> { return std::nullopt; },
        [](std::string_view, std::string_view, const TemaMarca&, const std::optional<DatosPortada>&,
           bool) -> Resultado<PaqueteCompuesto> { return falla(kSinComposicion); },
        [](std::string_view, std::string_view) -> Resultado<PaqueteCompuesto> { return falla(kSinComposicion); },
        [](std::string_view, std::string_view, std::string_view) -> Resultado<PlantillaCompuesta> {
            return falla(kSinComposicion);
        },
    };
    return c;
}

}  // namespace zova
