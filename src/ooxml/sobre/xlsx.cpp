#include "ooxml/sobre/xlsx.hpp"

#include "ooxml/sobre/piezas.hpp"

namespace zova {

namespace {

// The relationships text without the elements for which `quitar` holds.
template <class F>
std::string filtrar_relaciones(std::string_view rels, F quitar) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t a = rels.find("<Relationship "); a != std::string_view::npos; a = rels.find("<Relationship ", pos)) {
        std::size_t b = rels.find("/>", a);
        if (b == std::string_view::npos) break;
        b += 2;
        out.append(rels.substr(pos, a - pos));
        std::string_view e = rels.substr(a, b - a);
        if (!quitar(e)) out.append(e);
        pos = b;
    }
    out.append(rels.substr(pos));
    return out;
}

}  // namespace

void quitar_cadena_calculo(MapaPartes& m) {
    if (m.erase("xl/calcChain.xml") == 0) return;
    if (auto rels = parte_texto(m, "xl/_rels/workbook.xml.rels"))
        m["xl/_rels/workbook.xml.rels"] = filtrar_relaciones(*rels, [](std::string_view e) {
            auto t = atributo(e, "Target");
            return t && (t->ends_with("calcChain.xml"));
        });
    if (auto tipos = parte_texto(m, "[Content_Types].xml"))
        m["[Content_Types].xml"] = reescribir_elementos(*tipos, "Override", [](std::string_view e) -> std::optional<std::string> {
            auto p = atributo(e, "PartName");
            if (p && *p == "/xl/calcChain.xml") return std::string();
            return std::nullopt;
        });
}

}  // namespace zova
