// The product's composers, wired here so that composition's types never depend on the composers.
#include "ooxml/composicion.hpp"
#include "ooxml/sobre/pptx.hpp"
#include "ooxml/sobre/word.hpp"
#include "ooxml/sobre/xlsx.hpp"

namespace zova {

const Compositores& compositores_por_defecto() {
    static const Compositores c{
        portada_de_base,
        componer_word,
        componer_xlsx,
        componer_pptx,
    };
    return c;
}

}  // namespace zova
