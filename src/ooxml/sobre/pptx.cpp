/*
 * Adapts a PowerPoint template for composition. For each of the four slide roles it picks a layout
 * by its type attribute and records whether that layout already shows art. When any layout lacks
 * art, the largest picture on each sample slide becomes a candidate, and one candidate per role is
 * copied into the layouts that have none, with a relationship to its image. Each role also takes
 * its title and body colours from the run properties of its chosen sample slide. Every edit goes
 * into one parts map, which is repacked into out.bytes at the end.
 */
#include "ooxml/sobre/pptx.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>

#include "comun/paquete.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/piezas.hpp"
#include "ooxml/espacios.hpp"

namespace zova {

namespace {

// Order in which both role loops visit the roles; every role is filled in layout_por_rol and
// arte_por_rol.
constexpr RolDiapositiva kRoles[] = {RolDiapositiva::Portada, RolDiapositiva::Seccion, RolDiapositiva::Contenido,
                                     RolDiapositiva::Cierre};

// Layout types in order of preference per role; at() cannot throw because the table holds all four
// roles.
const std::vector<std::string_view>& preferidos(RolDiapositiva r) {
    static const std::map<RolDiapositiva, std::vector<std::string_view>> t = {
        {RolDiapositiva::Portada, {"title", "blank", "titleOnly"}},
        {RolDiapositiva::Seccion, {"secHead", "title", "blank"}},
        {RolDiapositiva::Contenido, {"obj", "tx", "blank", "titleOnly"}},
        {RolDiapositiva::Cierre, {"blank", "title", "secHead", "titleOnly"}},
    };
    return t.at(r);
}

// Parses a whole integer string and accepts a leading '+'. An empty string, trailing characters or
// a value out of range give nullopt, so "+12" gives 12 while "12px" and "+" give nothing.
template <class I> std::optional<I> numero(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    I n{};
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return n;
}

// The stretch after the first `marca` up to the next one (or the end).
std::string_view tramo(std::string_view t, std::string_view marca) {
    std::size_t a = t.find(marca);
    if (a == std::string_view::npos) return {};
    std::size_t b = t.find(marca, a + marca.size());
    // If the mark is absent the result is empty, so attribute lookups on it find nothing.
    return t.substr(a + marca.size(), b == std::string_view::npos ? std::string_view::npos : b - a - marca.size());
}

// One sample slide's biggest picture: the slide part, the image target from its relationships, the
// r:embed id, the picture XML and the slide's whole text.
struct Candidato {
    std::string diapositiva, imagen, imagen_rid, foto, texto;
};

// Scans every p:pic of the slide and keeps the one with the largest cx*cy among those with an
// r:embed, the first one winning ties. Because the largest starts at -1, a picture with no size
// (area 0) can still be chosen. The id is then resolved through the slide's relationships; an id
// with no matching relationship gives nullopt.
std::optional<Candidato> candidato_de(const MapaPartes& m, const std::string& diapositiva) {
    std::string texto = parte_texto(m, diapositiva).value_or("");
    std::optional<std::pair<std::string, std::string>> mejor;  // picture, r:embed
    std::int64_t mayor = -1;
    for (std::size_t pos = 0;;) {
        std::size_t p = buscar_tag(texto, "p:pic", pos);
        if (p == std::string::npos) break;
        // The element range is taken on a view starting at the tag, so its second value is the
        // picture's length.
        auto r = rango_elemento(std::string_view(texto).substr(p), "p:pic");
        if (!r) break;
        std::string_view foto = std::string_view(texto).substr(p, r->second);
        pos = p + r->second;
        std::string_view ext = tramo(foto, "<a:ext ");
        // A missing or unparseable cx or cy counts as 0.
        std::int64_t cx = numero<std::int64_t>(valor_atributo(ext, "cx").value_or("")).value_or(0);
        std::int64_t cy = numero<std::int64_t>(valor_atributo(ext, "cy").value_or("")).value_or(0);
        auto rid = valor_atributo(tramo(foto, "<a:blip "), "r:embed");
        if (!rid) continue;
        if (cx * cy > mayor) {
            mayor = cx * cy;
            mejor.emplace(std::string(foto), *rid);
        }
    }
    if (!mejor) return std::nullopt;
    for (const auto& rel : relaciones_de(m, rels_de_parte(diapositiva)))
        if (rel.id == mejor->second) return Candidato{diapositiva, rel.destino, mejor->second, mejor->first, texto};
    return std::nullopt;
}

// Each stretch from one <a:rPr to the next gives a size and the first srgbClr value in it. The
// largest size sets the title colour, later entries winning ties. The smallest size between 1400
// and 2400 (14 to 24 pt) sets the body colour, earlier entries winning ties. Sizes 4400 red, 1800
// blue and 1400 green give red title and green body; without a match the given colours are kept.
std::pair<std::string, std::string> colores_de(std::string_view texto, std::string_view titulo,
                                               std::string_view cuerpo) {
    std::optional<std::pair<std::uint32_t, std::string>> grande, pequeno;
    std::size_t p = texto.find("<a:rPr ");
    while (p != std::string_view::npos) {
        // Searching from p + 7 skips the current "<a:rPr " (seven characters), so each stretch
        // holds exactly one run property element.
        std::size_t q = texto.find("<a:rPr ", p + 7);
        std::string_view pieza = texto.substr(p + 7, q == std::string_view::npos ? std::string_view::npos : q - p - 7);
        p = q;
        auto sz = numero<std::uint32_t>(valor_atributo(pieza, "sz").value_or(""));
        auto color = valor_atributo(tramo(pieza, "<a:srgbClr "), "val");
        // Runs with no size, a zero size or no explicit RGB colour take no part.
        if (!sz || *sz == 0 || !color) continue;
        if (!grande || *sz >= grande->first) grande.emplace(*sz, *color);
        if (*sz >= 1400 && *sz <= 2400 && (!pequeno || *sz < pequeno->first)) pequeno.emplace(*sz, *color);
    }
    return {grande ? grande->second : std::string(titulo), pequeno ? pequeno->second : std::string(cuerpo)};
}

}  // namespace

Resultado<PlantillaCompuesta> componer_pptx(std::string_view plantilla, std::string_view color_titulo,
                                            std::string_view color_cuerpo) {
    auto leido = leer_paquete_ooxml(plantilla);
    if (!leido) return leido.falla();
    MapaPartes m = std::move(*leido);

    std::vector<std::string> layouts;
    // Only .xml parts under the layout prefix are layouts; their order here is the order used for
    // ties and for the fallback.
    for (auto& n : partes_con_prefijo(m, "ppt/slideLayouts/slideLayout"))
        if (n.ends_with(".xml")) layouts.push_back(n);
    if (layouts.empty()) return falla(ERROR_SIN_DISENOS);
    std::map<std::string, std::string> tipos;
    for (const auto& l : layouts) {
        std::string t = parte_texto(m, l).value_or("");
        // The type attribute is sought only in the first 800 bytes, where the layout's root
        // element is. The cut steps back over UTF-8 continuation bytes (10xxxxxx) so no multibyte
        // character is split; if byte 800 is the second byte of "é", the cut lands at 799.
        std::size_t corte = std::min<std::size_t>(800, t.size());
        while (corte > 0 && corte < t.size() && (static_cast<unsigned char>(t[corte]) & 0xC0) == 0x80) --corte;
        // A layout without a type maps to "", which no preference list contains.
        tipos[l] = valor_atributo(std::string_view(t).substr(0, corte), "type").value_or("");
    }

    PlantillaCompuesta out;
    // Each preferred type is tried in turn against every layout in list order; the first layout of
    // the first type found wins, and a role with no match takes the first layout.
    for (auto rol : kRoles) {
        std::optional<std::string> elegido;
        for (auto tipo : preferidos(rol)) {
            for (const auto& l : layouts)
                if (tipos[l] == tipo) {
                    elegido = l;
                    break;
                }
            if (elegido) break;
        }
        out.layout_por_rol[rol] = elegido.value_or(layouts.front());
    }
    for (auto rol : kRoles) {
        const auto& l = out.layout_por_rol[rol];
        std::string t = parte_texto(m, l).value_or("");
        // A layout counts as having art if its own XML holds a picture or an image fill, or if
        // layout_tiene_dibujo reports a drawing.
        out.arte_por_rol[rol] = t.find("<p:pic") != std::string::npos || t.find("<a:blip") != std::string::npos ||
                                layout_tiene_dibujo(m, l, std::nullopt);
    }

    bool falta_arte = std::any_of(out.arte_por_rol.begin(), out.arte_por_rol.end(), [](auto& e) { return !e.second; });
    if (falta_arte) {
        std::vector<Candidato> candidatos;
        // Only sample slides with a picture that resolves to an image become candidates.
        for (const auto& d : diapositivas_pptx(m))
            if (auto c = candidato_de(m, d.parte)) candidatos.push_back(std::move(*c));
        if (!candidatos.empty()) {
            std::vector<std::string> distintas;
            // distintas keeps images in first-seen order; veces counts how many sample slides use
            // each.
            std::map<std::string, int> veces;
            for (const auto& c : candidatos) {
                if (!veces.count(c.imagen)) distintas.push_back(c.imagen);
                ++veces[c.imagen];
            }
            std::string frecuente;
            int max = 0;
            for (const auto& [img, n] : veces)  // ascending names: ties go to the one sorting last
                if (n >= max) {
                    max = n;
                    frecuente = img;
                }
            // With n distinct images, the cover always takes the first one. The section takes the
            // second only when n > 2, the content takes the most frequent when n > 1, and the
            // closing takes the last when n >= 2. For images A, B, C with B used twice: cover A,
            // section B, content B, closing C.
            const std::size_t n = distintas.size();
            for (auto rol : kRoles) {
                std::string imagen = distintas.front();
                if (rol == RolDiapositiva::Seccion && n > 2) imagen = distintas[1];
                if (rol == RolDiapositiva::Contenido && n > 1) imagen = frecuente;
                if (rol == RolDiapositiva::Cierre && n >= 2) imagen = distintas.back();
                // The search always succeeds because each image in distintas came from a
                // candidate.
                const Candidato& fuente = *std::find_if(candidatos.begin(), candidatos.end(),
                                                        [&](const Candidato& c) { return c.imagen == imagen; });
                // Colours are set for every role, including those whose layout already has art and
                // skips the rest of the loop.
                out.colores_por_rol[rol] = colores_de(fuente.texto, color_titulo, color_cuerpo);
                if (out.arte_por_rol[rol]) continue;

                const std::string& layout = out.layout_por_rol[rol];
                std::string rels = rels_de_parte(layout);
                // Layouts live in ppt/slideLayouts, so a target such as ppt/media/image3.png
                // becomes ../media/image3.png.
                std::string destino = imagen;
                while (destino.starts_with("ppt/")) destino.erase(0, 4);
                const std::string rel = "<Relationship Id=\"rIdZovaArte\" Type=\"" + std::string(kRelImagen) +
                                        "\" Target=\"../" + destino + "\"/>";
                if (auto t = parte_texto(m, rels)) {
                    // The fixed id is added only once per rels part, so a layout shared by several
                    // roles gets no duplicate relationship.
                    if (t->find("rIdZovaArte") == std::string::npos) {
                        auto con_rel = insertar_antes_de_cierre(*t, "Relationships", rel);
                        if (!con_rel) return falla("rels del layout corruptas");
                        m[rels] = std::move(*con_rel);
                    }
                } else {
                    // A layout with no rels part gets a new one holding only this relationship.
                    m[rels] = std::string(DECLARACION_XML) + "<Relationships xmlns=\"" +
                              std::string(NS_RELACIONES_PAQUETE) + "\">" + rel + "</Relationships>";
                }
                std::string foto = fuente.foto;
                // The copied picture keeps its geometry but now points at the layout's new
                // relationship instead of the slide's id.
                const std::string viejo = "r:embed=\"" + fuente.imagen_rid + "\"";
                for (std::size_t p = foto.find(viejo); p != std::string::npos; p = foto.find(viejo, p))
                    foto.replace(p, viejo.size(), "r:embed=\"rIdZovaArte\"");
                // The fixed id and name replace the picture's own properties; the name is how a
                // shared layout is later recognised as already having the art.
                if (auto c = rango_elemento(foto, "p:cNvPr"))
                    foto.replace(c->first, c->second - c->first, R"(<p:cNvPr id="7719" name="Arte de marca"/>)");
                auto texto = parte_texto(m, layout);
                if (!texto) continue;
                // A layout shared by several roles gets the art once.
                if (texto->find(R"(name="Arte de marca")") != std::string::npos) {
                    out.arte_por_rol[rol] = true;
                    continue;
                }
                std::size_t g = texto->find("</p:grpSpPr>");
                // A layout with no group shape properties is left without art, and its role keeps
                // its false flag.
                if (g == std::string::npos) continue;
                // 12 is the length of "</p:grpSpPr>", so the picture becomes the first shape of
                // the tree.
                texto->insert(g + 12, foto);
                m[layout] = std::move(*texto);
                out.arte_por_rol[rol] = true;
            }
            // The warning is added whenever candidates existed, whether or not any placement
            // succeeded.
            out.avisos.emplace_back(AVISO_ARTE_ADOPTADO);
        }
    }
    // The edited map, with any new rels and layout XML, is packed once for all roles.
    auto bytes = empaquetar_partes(std::move(m));
    if (!bytes) return bytes.falla();
    out.bytes = std::move(*bytes);
    return out;
}

}  // namespace zova
