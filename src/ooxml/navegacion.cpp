/*
 * Reads Office packages by plain substring search, with no XML parse. `rango_elemento` finds whole
 * elements by counting nesting depth, and `valor_atributo` reads raw attribute values.
 * `hojas_de_libro` and `diapositivas_pptx` split the workbook or presentation part on its entry
 * tag, read each entry's `r:id`, and resolve it through that part's relationships.
 * `layout_tiene_dibujo` follows a slide to its layout and then to that layout's first master.
 */
#include "ooxml/navegacion.hpp"

namespace zova {

namespace {

// Characters that can end a tag name. Checking for them keeps `<a:t` from matching `<a:tbl`.
bool fin_de_nombre(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }

}  // namespace

// The first loop skips longer names that share the prefix. After that, each nested opening raises
// the depth unless it is self-closing, and each closing tag lowers it. Example: for tag `a` in
// `<a><a/></a>`, the opening ends at 2 and the nested `<a/>` leaves the depth at 1. The closing
// tag at 7 brings it to 0, giving the range (0, 11).
std::optional<std::pair<std::size_t, std::size_t>> rango_elemento(std::string_view xml, std::string_view tag) {
    const std::string apertura = "<" + std::string(tag);
    const std::string cierre = "</" + std::string(tag) + ">";
    std::size_t inicio = std::string_view::npos;
    for (std::size_t desde = 0;;) {
        std::size_t p = xml.find(apertura, desde);
        if (p == std::string_view::npos) return std::nullopt;
        std::size_t tras = p + apertura.size();
        if (tras < xml.size() && fin_de_nombre(xml[tras])) {
            inicio = p;
            break;
        }
        desde = tras;
    }
    std::size_t gt = xml.find('>', inicio + apertura.size());
    if (gt == std::string_view::npos) return std::nullopt;
    // A self-closing first match is already the whole element.
    if (xml[gt - 1] == '/') return std::make_pair(inicio, gt + 1);

    int profundidad = 1;
    std::size_t pos = gt + 1;
    while (true) {
        std::size_t abre = xml.find(apertura, pos);
        std::size_t cierra = xml.find(cierre, pos);
        // With no closing tag left, the element is unterminated and there is no range.
        if (cierra == std::string_view::npos) return std::nullopt;
        if (abre != std::string_view::npos && abre < cierra) {
            std::size_t tras = abre + apertura.size();
            if (tras >= xml.size() || fin_de_nombre(xml[tras])) {
                std::size_t fin_tag = xml.find('>', tras);
                if (fin_tag == std::string_view::npos) return std::nullopt;
                if (xml[fin_tag - 1] != '/') ++profundidad;
            }
            pos = tras;
        } else {
            --profundidad;
            pos = cierra + cierre.size();
            if (profundidad == 0) return std::make_pair(inicio, pos);
        }
    }
}

// The value ends at the next quote. A value with no closing quote gives none.
std::optional<std::string> valor_atributo(std::string_view texto, std::string_view nombre) {
    const std::string clave = std::string(nombre) + "=\"";
    std::size_t p = texto.find(clave);
    if (p == std::string_view::npos) return std::nullopt;
    p += clave.size();
    std::size_t q = texto.find('"', p);
    if (q == std::string_view::npos) return std::nullopt;
    return std::string(texto.substr(p, q - p));
}

// A part with no slash gets its relationships at the root: `document.xml` becomes
// `_rels/document.xml.rels`.
std::string rels_de_parte(std::string_view parte) {
    std::size_t barra = parte.rfind('/');
    std::string_view carpeta = barra == std::string_view::npos ? std::string_view{} : parte.substr(0, barra + 1);
    std::string_view nombre = barra == std::string_view::npos ? parte : parte.substr(barra + 1);
    return std::string(carpeta) + "_rels/" + std::string(nombre) + ".rels";
}

std::string abrir_colecciones_de_estilos(std::string_view estilos) {
    std::string out(estilos);
    for (std::string_view tag : {"numFmts", "fonts", "fills", "borders", "cellXfs"}) {
        auto r = rango_elemento(out, tag);
        // Skips collections that are missing or already have a closing tag. The length check keeps
        // `compare` inside the string.
        if (!r || r->second - r->first < 2 || out.compare(r->second - 2, 2, "/>") != 0) continue;
        // Example: `<fonts count="0"/>` becomes `<fonts count="0"></fonts>`. Later tags are
        // searched in the already changed text.
        out.replace(r->second - 2, 2, "></" + std::string(tag) + ">");
    }
    return out;
}

bool tiene_dibujo(std::string_view xml) {
    // Word markers come first, then PowerPoint's picture, then the DrawingML image fill that any
    // format can use.
    for (std::string_view marca : {"<w:drawing", "<w:pict", "<v:imagedata", "<p:pic", "<a:blip"})
        if (xml.find(marca) != std::string_view::npos) return true;
    return false;
}

namespace {

// Pieces after each occurrence of `separador`, the text before the first dropped.
std::vector<std::string_view> trozos_tras(std::string_view texto, std::string_view separador) {
    // Text without the separator yields no pieces. The last piece runs to the end of the text.
    std::vector<std::string_view> out;
    std::size_t p = texto.find(separador);
    while (p != std::string_view::npos) {
        std::size_t inicio = p + separador.size();
        std::size_t sig = texto.find(separador, inicio);
        out.push_back(texto.substr(inicio, sig == std::string_view::npos ? std::string_view::npos : sig - inicio));
        p = sig;
    }
    return out;
}

// Returns the first relationship with that id, or null when there is none; callers then skip the
// entry.
const Relacion* relacion_con_id(const std::vector<Relacion>& rels, std::string_view id) {
    for (const auto& r : rels)
        if (r.id == id) return &r;
    return nullptr;
}

}  // namespace

std::vector<HojaDeLibro> hojas_de_libro(const MapaPartes& m) {
    // A missing workbook part reads as empty text, so the list comes out empty.
    std::string libro = parte_texto(m, "xl/workbook.xml").value_or("");
    auto rels = relaciones_de(m, "xl/_rels/workbook.xml.rels");
    std::vector<HojaDeLibro> out;
    // The trailing space in the separator keeps the `<sheets>` container from counting as an
    // entry.
    for (std::string_view trozo : trozos_tras(libro, "<sheet ")) {
        std::string nombre = desescapar_xml(valor_atributo(trozo, "name").value_or(""));
        const Relacion* r = relacion_con_id(rels, valor_atributo(trozo, "r:id").value_or(""));
        if (r) out.push_back({std::move(nombre), r->destino});
    }
    return out;
}

std::vector<DiapositivaMuestra> diapositivas_pptx(const MapaPartes& m) {
    std::string pres = parte_texto(m, "ppt/presentation.xml").value_or("");
    auto rels = relaciones_de(m, "ppt/_rels/presentation.xml.rels");
    std::vector<DiapositivaMuestra> out;
    for (std::string_view trozo : trozos_tras(pres, "<p:sldId ")) {
        auto id = valor_atributo(trozo, "r:id");
        if (!id) continue;
        const Relacion* r = relacion_con_id(rels, *id);
        if (!r) continue;
        // The layout stays empty when the slide's relationships name none.
        DiapositivaMuestra d{r->destino, std::nullopt};
        for (const auto& rs : relaciones_de(m, rels_de_parte(r->destino)))
            if (rs.destino.find("slideLayouts/") != std::string::npos) {
                d.layout = rs.destino;
                break;
            }
        out.push_back(std::move(d));
    }
    return out;
}

bool layout_tiene_dibujo(const MapaPartes& m, std::string_view parte, const std::optional<std::string>& layout) {
    if (tiene_dibujo(parte_texto(m, parte).value_or(""))) return true;
    if (!layout) return false;
    if (tiene_dibujo(parte_texto(m, *layout).value_or(""))) return true;
    // Only the layout's first master is checked. A layout with no master leads to false.
    for (const auto& r : relaciones_de(m, rels_de_parte(*layout)))
        if (r.destino.find("slideMasters/") != std::string::npos)
            return tiene_dibujo(parte_texto(m, r.destino).value_or(""));
    return false;
}

}  // namespace zova
