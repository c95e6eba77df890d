/*
 * Supplies the production Compositores, built once on the first call and shared by reference
 * afterwards. Its spreadsheet slot always fails with kSinComposicion, so a template given for a
 * workbook is never composed.
 */
#include "ooxml/composicion.hpp"

#include "ooxml/sobre/pptx.hpp"
#include "ooxml/sobre/word.hpp"

namespace zova {

namespace {

constexpr const char* kSinComposicion = "la composición sobre plantillas aún no está disponible";

}  // namespace

const Compositores& compositores_por_defecto() {
    static const Compositores c{
        portada_de_base,
        componer_word,
        [](std::string_view, std::string_view) -> Resultado<PaqueteCompuesto> { return falla(kSinComposicion); },
        componer_pptx,
    };
    return c;
}

}  // namespace zova
