/*
 * Produces a .pptx from a slide spec. construir first renders the cover and content slides into
 * slide XML, each with its role and notes. escribir_pptx_con then tries three targets in order:
 * appending to an existing deck (anexar), writing into a composed template (en_plantilla), and
 * building a new deck (mazo_nuevo). Each failure becomes a warning and falls through to the next
 * target. The first two edit a part map through Mazo, which keeps presentation.xml, its
 * relationships and the content types as texts until they are stored back, and they pick free part
 * names and ids so existing parts are not overwritten. Whatever bytes result go through
 * verificar_pptx.
 */
#include "ooxml/pptx.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "comun/texto_unicode.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/brand.hpp"
#include "ooxml/medir.hpp"
#include "ooxml/template.hpp"
#include "ooxml/espacios.hpp"

namespace zova {

namespace {

// Default slide size in EMU (914400 per inch). 12192000 x 6858000 is 13.33 x 7.5 inches, a 16:9
// frame, and is used when no template gives its own size.
constexpr std::int64_t kAnchoDefecto = 12192000;
constexpr std::int64_t kAltoDefecto = 6858000;
// Side margin in EMU. Text boxes are the slide width minus two margins, e.g. 12192000 - 2*838200 =
// 10515600 on the default slide.
constexpr std::int64_t kMargen = 838200;

std::string tipo_rel(std::string_view t) { return std::string(kNsR) + "/" + std::string(t); }

// Starts with a space so it can follow a root element name directly, as in "<p:sld" + ns_pml() +
// ">".
std::string ns_pml() {
    return R"( xmlns:a=")" + std::string(kNsA) + R"(" xmlns:r=")" + std::string(kNsR) + R"(" xmlns:p=")" +
           std::string(kNsP) + R"(")";
}

// tipo is a short type name such as "slide", which tipo_rel turns into the full type. destino is
// relative to the source part's folder.
std::string relacion(std::string_view id, std::string_view tipo, std::string_view destino) {
    return R"(<Relationship Id=")" + std::string(id) + R"(" Type=")" + tipo_rel(tipo) + R"(" Target=")" +
           std::string(destino) + R"("/>)";
}

std::string relaciones(std::string_view contenido) {
    return std::string(DECLARACION_XML) + R"(<Relationships xmlns=")" + std::string(NS_RELACIONES_PAQUETE) + R"(">)" +
           std::string(contenido) + "</Relationships>";
}

// PartName in the content types is absolute, so the package-relative name gets a leading '/'.
std::string override_tipo(std::string_view parte, std::string_view tipo) {
    return R"(<Override PartName="/)" + std::string(parte) + R"(" ContentType=")" + std::string(tipo) + R"("/>)";
}

constexpr std::string_view kCtSlide = "application/vnd.openxmlformats-officedocument.presentationml.slide+xml";
constexpr std::string_view kCtNotas = "application/vnd.openxmlformats-officedocument.presentationml.notesSlide+xml";
constexpr std::string_view kCtNotesMaster =
    "application/vnd.openxmlformats-officedocument.presentationml.notesMaster+xml";
constexpr std::string_view kCtTema = "application/vnd.openxmlformats-officedocument.theme+xml";

constexpr std::string_view kArbolVacio =
    R"(<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr></p:spTree></p:cSld>)";
constexpr std::string_view kMapaColores =
    R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/>)";

// A full theme part. Dark 2 and accent 1 take the brand's primary and accent hex values as given.
// The major and minor Latin fonts take the escaped title and body fonts, and everything else is
// fixed. The same text serves both the slide master's theme and the notes master's theme.
std::string parte_tema(const TemaMarca& t) {
    return std::string(DECLARACION_XML) + R"(<a:theme xmlns:a=")" + std::string(kNsA) +
           R"(" name="ZOVA"><a:themeElements><a:clrScheme name="ZOVA"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1><a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val=")" +
           t.primario + R"("/></a:dk2><a:lt2><a:srgbClr val="E7E6E6"/></a:lt2><a:accent1><a:srgbClr val=")" + t.acento +
           R"("/></a:accent1><a:accent2><a:srgbClr val="4472C4"/></a:accent2><a:accent3><a:srgbClr val="70AD47"/></a:accent3><a:accent4><a:srgbClr val="FFC000"/></a:accent4><a:accent5><a:srgbClr val="ED7D31"/></a:accent5><a:accent6><a:srgbClr val="A5A5A5"/></a:accent6><a:hlink><a:srgbClr val="0563C1"/></a:hlink><a:folHlink><a:srgbClr val="954F72"/></a:folHlink></a:clrScheme><a:fontScheme name="ZOVA"><a:majorFont><a:latin typeface=")" +
           escapar_xml(t.fuente_titulos) +
           R"("/><a:ea typeface=""/><a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface=")" +
           escapar_xml(t.fuente_cuerpo) +
           R"("/><a:ea typeface=""/><a:cs typeface=""/></a:minorFont></a:fontScheme><a:fmtScheme name="ZOVA"><a:fillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:fillStyleLst><a:lnStyleLst><a:ln w="6350"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="12700"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln><a:ln w="19050"><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:ln></a:lnStyleLst><a:effectStyleLst><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle><a:effectStyle><a:effectLst/></a:effectStyle></a:effectStyleLst><a:bgFillStyleLst><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill><a:solidFill><a:schemeClr val="phClr"/></a:solidFill></a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>)";
}

// A placeholder shape with a fixed frame. ph is the raw <p:ph> element and cuerpo an optional
// txBody; both are inserted as given.
std::string forma_marcador(unsigned id, std::string_view nombre, std::string_view ph, std::int64_t x, std::int64_t y,
                           std::int64_t cx, std::int64_t cy, std::string_view cuerpo) {
    return R"(<p:sp><p:nvSpPr><p:cNvPr id=")" + std::to_string(id) + R"(" name=")" + std::string(nombre) +
           R"("/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr>)" + std::string(ph) +
           R"(</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=")" + std::to_string(x) + R"(" y=")" + std::to_string(y) +
           R"("/><a:ext cx=")" + std::to_string(cx) + R"(" cy=")" + std::to_string(cy) +
           R"("/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr>)" + std::string(cuerpo) + "</p:sp>";
}

// Notes pages need a notes master (with its own theme) for the notes slides to point at. Its slide
// image and body placeholders give the notes slides, which carry no geometry, their frames: without
// them other suites draw the notes in a 0x0 box and no slide at all.
std::string parte_notes_master(std::int64_t ancho_notas, std::int64_t alto_notas, std::int64_t ancho_diapositiva,
                               std::int64_t alto_diapositiva) {
    // Worked case with the default 6858000 x 9144000 notes page and a 12192000 x 6858000 slide: x
    // = 857250, cx = 5143500, y_imagen = 762000, and cy_imagen = 5143500*6858000/12192000 =
    // 2893218, which keeps the slide's aspect.
    const std::int64_t x = ancho_notas / 8, cx = ancho_notas - 2 * x;
    const std::int64_t y_imagen = alto_notas / 12;
    // A non-positive slide width falls back to a 16:9 image instead of dividing by zero.
    const std::int64_t cy_imagen = ancho_diapositiva > 0 ? cx * alto_diapositiva / ancho_diapositiva : cx * 9 / 16;
    const std::int64_t y_cuerpo = y_imagen + cy_imagen + alto_notas / 24;
    // Continuing the example, y_cuerpo = 4036218 and cy_cuerpo = 8382000 - 4036218 = 4345782. The
    // body keeps at least a sixth of the page height even when the image leaves less room above
    // 11/12 of the page.
    const std::int64_t cy_cuerpo = std::max<std::int64_t>(alto_notas * 11 / 12 - y_cuerpo, alto_notas / 6);
    std::string arbol =
        R"(<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)" +
        forma_marcador(2, "Imagen de diapositiva", R"(<p:ph type="sldImg" idx="2"/>)", x, y_imagen, cx, cy_imagen, "") +
        forma_marcador(3, "Notas", R"(<p:ph type="body" sz="quarter" idx="1"/>)", x, y_cuerpo, cx, cy_cuerpo,
                       R"(<p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr lang="es-CO"/></a:p></p:txBody>)") +
        "</p:spTree></p:cSld>";
    return std::string(DECLARACION_XML) + "<p:notesMaster" + ns_pml() + ">" + arbol + std::string(kMapaColores) +
           R"(<p:notesStyle><a:lvl1pPr><a:defRPr sz="1200"/></a:lvl1pPr></p:notesStyle></p:notesMaster>)";
}

// Text boxes and titles take their font from the master's text styles when their runs name none.
std::string estilos_de_texto(const TemaMarca& t) {
    // Each style sets only the level-1 default run font, for both Latin and complex scripts, with
    // the font name escaped.
    auto estilo = [](std::string_view etiqueta, const std::string& fuente) {
        std::string f = escapar_xml(fuente);
        return "<p:" + std::string(etiqueta) + R"(><a:lvl1pPr><a:defRPr><a:latin typeface=")" + f +
               R"("/><a:cs typeface=")" + f + R"("/></a:defRPr></a:lvl1pPr></p:)" + std::string(etiqueta) + ">";
    };
    // otherStyle uses the body font, the same as bodyStyle.
    return "<p:txStyles>" + estilo("titleStyle", t.fuente_titulos) + estilo("bodyStyle", t.fuente_cuerpo) +
           estilo("otherStyle", t.fuente_cuerpo) + "</p:txStyles>";
}

// The slide maps its colors straight from the master (masterClrMapping). formas must be shape
// elements, and they are placed after the root group's properties.
std::string parte_diapositiva(std::string_view formas) {
    return std::string(DECLARACION_XML) + "<p:sld" + ns_pml() +
           R"(><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="0" cy="0"/><a:chOff x="0" y="0"/><a:chExt cx="0" cy="0"/></a:xfrm></p:grpSpPr>)" +
           std::string(formas) + R"(</p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>)";
}

// A band 274320 EMU (0.3 inch) tall across the full width at the bottom edge of the slide, filled
// with the given hex color and drawn without an outline.
std::string banda(std::int64_t w, std::int64_t h, std::string_view color) {
    return R"(<p:sp><p:nvSpPr><p:cNvPr id="9" name="Banda"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="0" y=")" +
           std::to_string(h - 274320) + R"("/><a:ext cx=")" + std::to_string(w) +
           R"(" cy="274320"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val=")" +
           std::string(color) +
           R"("/></a:solidFill><a:ln><a:noFill/></a:ln></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:endParaRPr sz="1200"/></a:p></p:txBody></p:sp>)";
}

std::string imagen_logo(const TamanoPng& t) {
    // The height is fixed at 685800 EMU and the width follows the PNG's aspect, e.g. 400x100 px
    // gives 2743200.
    double ancho = static_cast<double>(t.ancho) * 685800.0 / static_cast<double>(t.alto);
    // min keeps the double below the int64 limit before the cast. The clamp then holds the width
    // between 200000 and 4500000 EMU.
    std::int64_t cx = static_cast<std::int64_t>(std::trunc(std::min(ancho, 9.0e18)));
    cx = std::clamp<std::int64_t>(cx, 200000, 4500000);
    // rId100 is the fixed image id that every deck builder looks for in the slide XML to decide
    // whether to add the matching image relationship.
    return R"(<p:pic><p:nvPicPr><p:cNvPr id="8" name="Logo"/><p:cNvPicPr><a:picLocks noChangeAspect="1"/></p:cNvPicPr><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rId100"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="838200" y="838200"/><a:ext cx=")" +
           std::to_string(cx) +
           R"(" cy="685800"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>)";
}

// Fills only the first "{}", like con, but takes and returns an owned string.
std::string reemplazar_marcador(std::string patron, std::string_view valor) {
    auto p = patron.find("{}");
    if (p != std::string::npos) patron.replace(p, 2, valor);
    return patron;
}

// Replaces every non-overlapping occurrence, searching on from the end of the last one. Callers
// use it to insert before a closing tag such as "</Relationships>".
std::string reemplazar_todo(std::string_view texto, std::string_view viejo, std::string_view nuevo) {
    std::string out;
    std::size_t desde = 0;
    for (std::size_t p = texto.find(viejo); p != std::string_view::npos; p = texto.find(viejo, desde)) {
        out.append(texto.substr(desde, p - desde));
        out.append(nuevo);
        desde = p + viejo.size();
    }
    out.append(texto.substr(desde));
    return out;
}

// Notes that are absent, or empty after recortar_blancos, give no notes slide.
bool tiene_notas(const DiapositivaHecha& d) { return d.notas && !recortar_blancos(*d.notas).empty(); }

std::string destino_relativo(std::string_view parte) {
    std::string s(parte);
    // "ppt/slides/slide3.xml" becomes "../slides/slide3.xml", the form a part in a folder under
    // ppt/ uses to reach it. Names outside ppt/ stay as they are.
    if (s.rfind("ppt/", 0) == 0) s.replace(0, 4, "../");
    return s;
}

// The value after `marca` up to the next quotation mark.
std::optional<std::string> valor_tras(std::string_view texto, std::string_view marca) {
    // Only the first occurrence of marca is read.
    std::size_t p = texto.find(marca);
    if (p == std::string_view::npos) return std::nullopt;
    p += marca.size();
    std::size_t q = texto.find('"', p);
    if (q == std::string_view::npos) return std::nullopt;
    return std::string(texto.substr(p, q - p));
}

// Ids in a relationships text, so the ones we add never collide with what a deck already has.
std::set<std::string> ids_de_relaciones(std::string_view rels) {
    std::set<std::string> out;
    for (std::size_t p = rels.find("<Relationship "); p != std::string_view::npos;
         p = rels.find("<Relationship ", p + 1))
        if (auto id = valor_tras(rels.substr(p, rels.find("/>", p) - p), " Id=\"")) out.insert(*id);
    return out;
}

// Slide ids already listed in presentation.xml.
std::set<std::int64_t> ids_de_diapositivas(std::string_view pres) {
    std::set<std::int64_t> out;
    for (std::size_t p = pres.find("<p:sldId "); p != std::string_view::npos; p = pres.find("<p:sldId ", p + 1)) {
        std::size_t fin = pres.find('>', p);
        // substr(8) drops "<p:sldId" but keeps the following space, so the leading space in "
        // id=\"" matches the id attribute and never r:id.
        if (auto v = leer_atributo_entero(
                pres.substr(p, fin == std::string_view::npos ? std::string_view::npos : fin - p).substr(8), " id"))
            out.insert(*v);
    }
    return out;
}

// Tries base, then base_2, base_3 and so on, until one is not in usados.
std::string id_libre(const std::set<std::string>& usados, std::string base) {
    if (!usados.count(base)) return base;
    for (int k = 2;; ++k)
        if (!usados.count(base + "_" + std::to_string(k))) return base + "_" + std::to_string(k);
}

// The first free "<carpeta>/<raiz>N<ext>" from N = 1 (or the bare name when `sin_numero`).
std::string parte_libre(const MapaPartes& m, std::string_view carpeta, std::string_view raiz, std::string_view ext,
                        bool sin_numero = false) {
    // Example: with ppt/media/zova_logo.png taken and sin_numero set, the answer is
    // ppt/media/zova_logo2.png. Without sin_numero, the bare name is never used and numbering
    // starts at 1.
    std::string llano = std::string(carpeta) + std::string(raiz) + std::string(ext);
    if (sin_numero && !m.count(llano)) return llano;
    for (int n = sin_numero ? 2 : 1;; ++n) {
        std::string nombre = std::string(carpeta) + std::string(raiz) + std::to_string(n) + std::string(ext);
        if (!m.count(nombre)) return nombre;
    }
}

// Edits on a deck held as a part map: presentation, its relationships and the content types are
// kept as texts and stored back at the end.
struct Mazo {
    // Borrowed and changed in place when parts are added. pres, rels and tipos are copies that the
    // caller must write back into m at the end.
    MapaPartes& m;
    std::string pres;
    std::string rels;
    std::string tipos;
    // Relationship ids already used in rels. The caller fills this set, and it grows as new ids
    // are handed out so later ones stay distinct.
    std::set<std::string> ids_rel;

    // The notes master the notes slides point at: the deck's own, or ours added beside its parts.
    std::optional<std::string> notes_master(const TemaMarca& tema) {
        // An existing notes master that is listed in the presentation's relationships and present
        // in the map is reused as is, and nothing is added.
        for (const auto& r : relaciones_de(m, "ppt/_rels/presentation.xml.rels"))
            if (r.destino.find("notesMasters/") != std::string::npos && m.count(r.destino)) return r.destino;
        // A notesMasterIdLst with no usable master behind it is left alone, and the slides then
        // get no notes.
        if (pres.find("<p:notesMasterIdLst") != std::string::npos) return std::nullopt;
        std::size_t tras = pres.find("</p:sldMasterIdLst>");
        // Without a sldMasterIdLst there is no place to insert the list, because notesMasterIdLst
        // must follow it.
        if (tras == std::string::npos) return std::nullopt;
        std::string parte = parte_libre(m, "ppt/notesMasters/", "notesMaster", ".xml");
        std::string tema_parte = parte_libre(m, "ppt/theme/", "theme", ".xml");
        // Reads a size attribute from the first matching tag. A missing, unreadable or
        // non-positive value gives the default.
        auto medida = [&](std::string_view tag, std::string_view nombre, std::int64_t defecto) {
            std::size_t p = pres.find(tag);
            if (p == std::string::npos) return defecto;
            auto v = leer_atributo_entero(std::string_view(pres).substr(p, pres.find('>', p) - p), nombre);
            return v && *v > 0 ? *v : defecto;
        };
        m[parte] = parte_notes_master(medida("<p:notesSz", "cx", 6858000), medida("<p:notesSz", "cy", 9144000),
                                      medida("<p:sldSz", "cx", kAnchoDefecto), medida("<p:sldSz", "cy", kAltoDefecto));
        m[tema_parte] = parte_tema(tema);
        // The theme link is relative to ppt/notesMasters/, so ppt/theme/theme2.xml becomes
        // ../theme/theme2.xml.
        m[rels_de_parte(parte)] = relaciones(relacion("rId1", "theme", "../" + tema_parte.substr(4)));
        std::string id = id_libre(ids_rel, "rIdZovaNotas");
        ids_rel.insert(id);
        // 19 is the length of "</p:sldMasterIdLst>", so the new list goes right after it.
        pres.insert(tras + 19, R"(<p:notesMasterIdLst><p:notesMasterId r:id=")" + id + R"("/></p:notesMasterIdLst>)");
        // The presentation's relationship targets are relative to ppt/, which is why the first
        // four characters are dropped.
        rels = reemplazar_todo(rels, "</Relationships>",
                               relacion(id, "notesMaster", parte.substr(4)) + "</Relationships>");
        tipos = reemplazar_todo(tipos, "</Types>",
                                override_tipo(parte, kCtNotesMaster) + override_tipo(tema_parte, kCtTema) + "</Types>");
        return parte;
    }
};

// The notes slide of slide part `slide`; answers the relationship to add to the slide's rels.
std::string poner_notas(MapaPartes& m, std::string& overrides, std::string_view slide, std::string_view texto,
                        const std::optional<std::string>& master, std::string_view id) {
    // Notes slides take the first free number in their folder, which need not match their slide's
    // number.
    std::string parte = parte_libre(m, "ppt/notesSlides/", "notesSlide", ".xml");
    m[parte] = notas_pptx(texto);
    // The notes slide links back to its slide as rId1 and, when there is a master, to the master
    // as rId2.
    std::string r = relacion("rId1", "slide", destino_relativo(slide));
    if (master) r += relacion("rId2", "notesMaster", destino_relativo(*master));
    m[rels_de_parte(parte)] = relaciones(r);
    // The override is appended to the caller's overrides, which the caller later adds to the
    // content types. The returned relationship belongs in the slide's own rels.
    overrides += override_tipo(parte, kCtNotas);
    return relacion(id, "notesSlide", destino_relativo(parte));
}

struct Construccion {
    // Finished slides in their final order, with the cover first when there is one.
    std::vector<DiapositivaHecha> hechas;
    // Set only when the cover actually drew the logo. It decides whether a logo part is stored in
    // the template and new-deck paths.
    bool logo_dibujado = false;
};

std::pair<std::string, std::string> colores_rol(const std::optional<PlantillaCompuesta>& p, RolDiapositiva rol,
                                                std::string_view titulo, std::string_view cuerpo) {
    // A template's color pair for the role, given as (title, body), wins over the defaults passed
    // in.
    if (p) {
        auto it = p->colores_por_rol.find(rol);
        if (it != p->colores_por_rol.end()) return it->second;
    }
    return {std::string(titulo), std::string(cuerpo)};
}

Construccion construir(const PptxSpec& spec, const TemaMarca& tema, const std::optional<PlantillaCompuesta>& plantilla,
                       std::int64_t w, std::int64_t h) {
    Construccion c;
    const std::int64_t ancho = w - 2 * kMargen;
    // A cover slide is made only when the spec has a title or a subtitle.
    if (spec.titulo || spec.subtitulo) {
        auto [ct, cc] = colores_rol(plantilla, RolDiapositiva::Portada, tema.primario, "595959");
        std::string formas;
        bool arte = false;
        if (plantilla) {
            auto it = plantilla->arte_por_rol.find(RolDiapositiva::Portada);
            arte = it != plantilla->arte_por_rol.end() && it->second;
        }
        // Cover art in the template for the cover role replaces the band and logo. The logo also
        // needs a PNG whose size tamano_png can read.
        if (!arte) {
            formas += banda(w, h, tema.primario);
            if (tema.logo_png)
                if (auto t = tamano_png(*tema.logo_png)) {
                    formas += imagen_logo(*t);
                    c.logo_dibujado = true;
                }
        }
        // A missing title still gives a title box holding an empty paragraph.
        formas += caja_texto(2, "Título", 2130425, ancho, 1470025,
                             parrafos_pptx(spec.titulo.value_or(""), 4400, true, ct, false, FUENTE_TITULOS));
        if (spec.subtitulo)
            formas += caja_texto(3, "Subtítulo", 3685525, ancho, 1000000,
                                 parrafos_pptx(*spec.subtitulo, 2000, false, cc, false, FUENTE_CUERPO));
        c.hechas.push_back({parte_diapositiva(formas), RolDiapositiva::Portada, std::nullopt});
    }
    for (const auto& d : spec.diapositivas) {
        // Section and closing slides are centered. The title sits lower (2130425) and is larger
        // (4000 against 3200). The bullets sit lower (3400000) and have no bullet marks.
        bool centrada = d.rol == RolDiapositiva::Seccion || d.rol == RolDiapositiva::Cierre;
        auto [ct, cc] = colores_rol(plantilla, d.rol, tema.primario, "262626");
        std::string formas =
            caja_texto(2, "Título", centrada ? 2130425 : 457200, ancho, 1143000,
                       parrafos_pptx(d.titulo, centrada ? 4000 : 3200, true, ct, false, FUENTE_TITULOS));
        if (!d.vinetas.empty()) {
            std::string ps;
            for (const auto& v : d.vinetas) ps += parrafos_pptx(v, 1800, false, cc, !centrada, FUENTE_CUERPO);
            std::int64_t y = centrada ? 3400000 : 1800000;
            // The body ends 600000 EMU above the bottom edge, e.g. 6858000 - 600000 - 1800000 =
            // 4458000 on the default slide.
            formas += caja_texto(3, "Contenido", y, ancho, (h - 600000) - y, ps);
        }
        c.hechas.push_back({parte_diapositiva(formas), d.rol, d.notas});
    }
    return c;
}

// Step 4: the slides appended to an existing deck.
Resultado<std::string> anexar(std::string_view existente, const Construccion& c, const TemaMarca& tema) {
    auto leido = leer_paquete_ooxml(existente);
    if (!leido) return leido.falla();
    MapaPartes m = std::move(*leido);
    if (!m.count("ppt/presentation.xml")) return falla("la presentación está incompleta (falta presentation.xml)");
    auto layouts = partes_con_prefijo(m, "ppt/slideLayouts/slideLayout");
    // Only names ending in ".xml" are kept as layouts.
    layouts.erase(std::remove_if(layouts.begin(), layouts.end(),
                                 [](const std::string& n) { return n.size() < 4 || n.substr(n.size() - 4) != ".xml"; }),
                  layouts.end());
    if (layouts.empty()) return falla("la presentación no tiene ningún diseño de diapositiva");
    std::string layout = layouts.front();
    // The layout with the lowest elegir_layout score wins. On a tie, the one earlier in list order
    // stays.
    int mejor = elegir_layout(m, layout);
    for (const auto& l : layouts)
        if (int r = elegir_layout(m, l); r < mejor) {
            mejor = r;
            layout = l;
        }
    Mazo mazo{m,
              parte_texto(m, "ppt/presentation.xml").value_or(""),
              parte_texto(m, "ppt/_rels/presentation.xml.rels").value_or(""),
              parte_texto(m, "[Content_Types].xml").value_or(""),
              {}};
    mazo.ids_rel = ids_de_relaciones(mazo.rels);
    std::set<std::int64_t> ids_diap = ids_de_diapositivas(mazo.pres);
    // New slide numbers start after the count of existing slide parts and then skip any name that
    // is already taken.
    std::size_t k = partes_con_prefijo(m, "ppt/slides/slide").size();
    std::size_t n = k + 1;
    // Slide ids start at k + 1001 and skip ids already in the list. With 3 slides, for example,
    // the first new id is 1004 unless it is taken.
    std::int64_t id_diap = static_cast<std::int64_t>(k) + 1000;
    std::optional<std::string> master;
    bool master_buscado = false;
    std::optional<std::string> logo_parte;
    std::string ids, rels_nuevas, overrides;
    for (const auto& d : c.hechas) {
        while (m.count("ppt/slides/slide" + std::to_string(n) + ".xml")) ++n;
        // The relationship id follows the slide number but is made free against every id already
        // in the presentation's rels.
        std::string id_rel = id_libre(mazo.ids_rel, "rIdZova" + std::to_string(n));
        mazo.ids_rel.insert(id_rel);
        do ++id_diap;
        while (ids_diap.count(id_diap));
        ids_diap.insert(id_diap);
        std::string parte = "ppt/slides/slide" + std::to_string(n) + ".xml";
        m[parte] = d.xml;
        ids += R"(<p:sldId id=")" + std::to_string(id_diap) + R"(" r:id=")" + id_rel + R"("/>)";
        rels_nuevas += relacion(id_rel, "slide", "slides/slide" + std::to_string(n) + ".xml");
        overrides += override_tipo(parte, kCtSlide);
        std::string rs = relacion("rId1", "slideLayout", destino_relativo(layout));
        // The logo part is stored once, under a name of its own, and shared by every slide that
        // references rId100. It needs the brand's PNG.
        if (d.xml.find(R"(r:embed="rId100")") != std::string::npos && tema.logo_png) {
            // Our own media name: a deck's logo.png stays what it was.
            if (!logo_parte) {
                logo_parte = parte_libre(m, "ppt/media/", "zova_logo", ".png", true);
                m[*logo_parte] = *tema.logo_png;
            }
            rs += relacion("rId100", "image", destino_relativo(*logo_parte));
        }
        if (tiene_notas(d)) {
            // The notes master is looked up or created once, on the first slide that has notes. If
            // there is none, notes are dropped.
            if (!master_buscado) {
                master = mazo.notes_master(tema);
                master_buscado = true;
            }
            // rId2 is free in the slide's rels, because rId1 is the layout and rId100 the logo.
            if (master) rs += poner_notas(m, overrides, parte, *d.notas, master, "rId2");
        }
        m[rels_de_parte(parte)] = relaciones(rs);
        ++n;
    }
    // A deck without a slide list gets one right before <p:sldSz.
    if (mazo.pres.find("</p:sldIdLst>") != std::string::npos)
        mazo.pres = reemplazar_todo(mazo.pres, "</p:sldIdLst>", ids + "</p:sldIdLst>");
    else mazo.pres = reemplazar_todo(mazo.pres, "<p:sldSz", "<p:sldIdLst>" + ids + "</p:sldIdLst><p:sldSz");
    mazo.rels = reemplazar_todo(mazo.rels, "</Relationships>", rels_nuevas + "</Relationships>");
    mazo.tipos = reemplazar_todo(mazo.tipos, "</Types>", overrides + "</Types>");
    m["ppt/presentation.xml"] = std::move(mazo.pres);
    m["ppt/_rels/presentation.xml.rels"] = std::move(mazo.rels);
    m["[Content_Types].xml"] = std::move(mazo.tipos);
    // Makes sure the content types cover .png, since the logo is a new png part.
    if (logo_parte) asegurar_png_en_tipos(m);
    return empaquetar_partes(std::move(m));
}

// Step 5: the slides written into a composed template, its own slides and notes dropped.
Resultado<std::string> en_plantilla(const PlantillaCompuesta& p, const Construccion& c, const TemaMarca& tema) {
    auto leido = leer_paquete_ooxml(p.bytes);
    if (!leido) return leido.falla();
    MapaPartes m = std::move(*leido);
    if (!m.count("ppt/presentation.xml"))
        return falla("la plantilla de PowerPoint está incompleta (falta presentation.xml)");
    // The template's own slides and notes slides are dropped, so slide numbering below restarts at
    // 1.
    quitar_partes_prefijo(m, "ppt/slides/");
    quitar_partes_prefijo(m, "ppt/notesSlides/");

    Mazo mazo{m,
              parte_texto(m, "ppt/presentation.xml").value_or(""),
              parte_texto(m, "ppt/_rels/presentation.xml.rels").value_or(""),
              parte_texto(m, "[Content_Types].xml").value_or(""),
              {}};
    // Slide relationships go; the others stay.
    {
        std::string limpio;
        std::size_t desde = 0;
        const std::string& t = mazo.rels;
        for (std::size_t a = t.find("<Relationship "); a != std::string::npos; a = t.find("<Relationship ", desde)) {
            std::size_t b = t.find("/>", a);
            // An unterminated <Relationship ends the walk, and the rest is copied as is.
            if (b == std::string::npos) break;
            b += 2;
            limpio.append(t, desde, a - desde);
            std::string_view elemento(t.data() + a, b - a);
            // The quote after "slide" matches only the slide relationship type, so slideMaster and
            // slideLayout relationships stay.
            if (elemento.find("/relationships/slide\"") == std::string_view::npos) limpio.append(elemento);
            desde = b;
        }
        limpio.append(t, desde, std::string::npos);
        mazo.rels = std::move(limpio);
    }
    mazo.ids_rel = ids_de_relaciones(mazo.rels);
    // Content-type overrides of the dropped slides and notes slides are removed as well.
    mazo.tipos = quitar_overrides(quitar_overrides(mazo.tipos, "/ppt/slides/"), "/ppt/notesSlides/");

    std::optional<std::string> logo_parte;
    // The logo is stored only when the cover drew it and the brand has a PNG.
    if (c.logo_dibujado && tema.logo_png) {
        logo_parte = parte_libre(m, "ppt/media/", "zova_logo", ".png", true);
        m[*logo_parte] = *tema.logo_png;
    }
    bool alguna_nota = std::any_of(c.hechas.begin(), c.hechas.end(), tiene_notas);
    // The notes master is looked up or created only when some slide has notes.
    std::optional<std::string> master = alguna_nota ? mazo.notes_master(tema) : std::nullopt;

    std::string ids, rels_nuevas, overrides;
    for (std::size_t i = 0; i < c.hechas.size(); ++i) {
        const auto& d = c.hechas[i];
        std::string n = std::to_string(i + 1);
        auto it = p.layout_por_rol.find(d.rol);
        // A role without its own layout takes the first layout in the map. An empty map fails.
        if (it == p.layout_por_rol.end()) it = p.layout_por_rol.begin();
        if (it == p.layout_por_rol.end()) return falla("sin layout");
        std::string parte = "ppt/slides/slide" + n + ".xml";
        m[parte] = d.xml;
        // Relationship ids start at rId9001 and are made free against those kept. Slide ids
        // restart at 901, because the old list is replaced below.
        std::string id_rel = id_libre(mazo.ids_rel, "rId" + std::to_string(9001 + i));
        mazo.ids_rel.insert(id_rel);
        ids += R"(<p:sldId id=")" + std::to_string(901 + i) + R"(" r:id=")" + id_rel + R"("/>)";
        rels_nuevas += relacion(id_rel, "slide", "slides/slide" + n + ".xml");
        overrides += override_tipo(parte, kCtSlide);
        std::string rs = relacion("rId1", "slideLayout", destino_relativo(it->second));
        if (d.xml.find(R"(r:embed="rId100")") != std::string::npos && logo_parte)
            rs += relacion("rId100", "image", destino_relativo(*logo_parte));
        if (tiene_notas(d) && master) rs += poner_notas(m, overrides, parte, *d.notas, master, "rId2");
        m[rels_de_parte(parte)] = relaciones(rs);
    }
    std::string lista = "<p:sldIdLst>" + ids + "</p:sldIdLst>";
    // The new slide list replaces the template's own list, or is inserted before </p:presentation>
    // when there is none.
    if (auto r = reemplazar_elemento(mazo.pres, "p:sldIdLst", lista)) mazo.pres = std::move(*r);
    else if (auto r2 = insertar_antes_de_cierre(mazo.pres, "p:presentation", lista)) mazo.pres = std::move(*r2);
    else return falla("no se pudo actualizar la lista de diapositivas de la plantilla");
    // Missing closing tags in the rels or the content types fail here, and escribir_pptx_con then
    // falls back to a new deck.
    auto rels = insertar_antes_de_cierre(mazo.rels, "Relationships", rels_nuevas);
    if (!rels) return falla("la plantilla tiene relaciones corruptas");
    auto tipos = insertar_antes_de_cierre(mazo.tipos, "Types", overrides);
    if (!tipos) return falla("la plantilla tiene un [Content_Types].xml corrupto");
    m["ppt/presentation.xml"] = std::move(mazo.pres);
    m["ppt/_rels/presentation.xml.rels"] = std::move(*rels);
    m["[Content_Types].xml"] = std::move(*tipos);
    if (logo_parte) asegurar_png_en_tipos(m);
    return empaquetar_partes(std::move(m));
}

// Step 6: a new deck of its own.
Resultado<std::string> mazo_nuevo(const Construccion& c, const TemaMarca& tema, std::int64_t w, std::int64_t h) {
    bool alguna_nota = std::any_of(c.hechas.begin(), c.hechas.end(), tiene_notas);
    bool con_logo = c.logo_dibujado && tema.logo_png;
    // Fixed ids: rId1 is the slide master, slide i gets rId(i+2) and slide id 256+i, and the notes
    // master takes the id after the last slide, e.g. rId5 with three slides.
    std::string overrides, ids, rels_pres = relacion("rId1", "slideMaster", "slideMasters/slideMaster1.xml");
    ListaPartes partes;
    for (std::size_t i = 0; i < c.hechas.size(); ++i) {
        std::string n = std::to_string(i + 1);
        overrides += override_tipo("ppt/slides/slide" + n + ".xml", kCtSlide);
        // Notes slides share their slide's number.
        if (tiene_notas(c.hechas[i])) overrides += override_tipo("ppt/notesSlides/notesSlide" + n + ".xml", kCtNotas);
        ids += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rId)" + std::to_string(i + 2) + R"("/>)";
        rels_pres += relacion("rId" + std::to_string(i + 2), "slide", "slides/slide" + n + ".xml");
    }
    std::string lista_notas;
    if (alguna_nota) {
        overrides += override_tipo("ppt/notesMasters/notesMaster1.xml", kCtNotesMaster) +
                     override_tipo("ppt/theme/theme2.xml", kCtTema);
        std::string id = "rId" + std::to_string(c.hechas.size() + 2);
        rels_pres += relacion(id, "notesMaster", "notesMasters/notesMaster1.xml");
        lista_notas = R"(<p:notesMasterIdLst><p:notesMasterId r:id=")" + id + R"("/></p:notesMasterIdLst>)";
    }
    partes.emplace_back(
        "[Content_Types].xml",
        std::string(DECLARACION_XML) + R"(<Types xmlns=")" + std::string(kNsTipos) +
            R"("><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Default Extension="png" ContentType="image/png"/><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/><Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/><Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/><Override PartName="/ppt/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>)" +
            overrides + "</Types>");
    partes.push_back(rels_raiz("ppt/presentation.xml"));
    // The notes page is portrait, with the slide's sides swapped: cx is h and cy is w.
    partes.emplace_back("ppt/presentation.xml",
                        std::string(DECLARACION_XML) + "<p:presentation" + ns_pml() +
                            R"(><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)" +
                            lista_notas + "<p:sldIdLst>" + ids + R"(</p:sldIdLst><p:sldSz cx=")" + std::to_string(w) +
                            R"(" cy=")" + std::to_string(h) + R"("/><p:notesSz cx=")" + std::to_string(h) +
                            R"(" cy=")" + std::to_string(w) + R"("/></p:presentation>)");
    partes.emplace_back("ppt/_rels/presentation.xml.rels", relaciones(rels_pres));
    partes.emplace_back("ppt/slideMasters/slideMaster1.xml",
                        std::string(DECLARACION_XML) + "<p:sldMaster" + ns_pml() + ">" + std::string(kArbolVacio) +
                            std::string(kMapaColores) +
                            R"(<p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/></p:sldLayoutIdLst>)" +
                            estilos_de_texto(tema) + "</p:sldMaster>");
    partes.emplace_back("ppt/slideMasters/_rels/slideMaster1.xml.rels",
                        relaciones(relacion("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") +
                                   relacion("rId2", "theme", "../theme/theme1.xml")));
    partes.emplace_back("ppt/slideLayouts/slideLayout1.xml",
                        std::string(DECLARACION_XML) + "<p:sldLayout" + ns_pml() + R"( type="blank" preserve="1">)" +
                            std::string(kArbolVacio) +
                            R"(<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sldLayout>)");
    partes.emplace_back("ppt/slideLayouts/_rels/slideLayout1.xml.rels",
                        relaciones(relacion("rId1", "slideMaster", "../slideMasters/slideMaster1.xml")));
    partes.emplace_back("ppt/theme/theme1.xml", parte_tema(tema));
    if (alguna_nota) {
        // The arguments are the notes page (h wide, w high) and then the slide (w by h), matching
        // notesSz above.
        partes.emplace_back("ppt/notesMasters/notesMaster1.xml", parte_notes_master(h, w, w, h));
        partes.emplace_back("ppt/notesMasters/_rels/notesMaster1.xml.rels",
                            relaciones(relacion("rId1", "theme", "../theme/theme2.xml")));
        // The notes master gets its own copy of the brand theme as theme2.xml.
        partes.emplace_back("ppt/theme/theme2.xml", parte_tema(tema));
    }
    if (con_logo) partes.emplace_back("ppt/media/logo.png", *tema.logo_png);
    for (std::size_t i = 0; i < c.hechas.size(); ++i) {
        const auto& d = c.hechas[i];
        std::string n = std::to_string(i + 1);
        partes.emplace_back("ppt/slides/slide" + n + ".xml", d.xml);
        std::string rs = relacion("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml");
        // The logo relationship goes only on the first slide, because only the cover draws the
        // logo and the cover always comes first.
        if (i == 0 && con_logo) rs += relacion("rId100", "image", "../media/logo.png");
        if (tiene_notas(d)) rs += relacion("rId2", "notesSlide", "../notesSlides/notesSlide" + n + ".xml");
        partes.emplace_back("ppt/slides/_rels/slide" + n + ".xml.rels", relaciones(rs));
        if (tiene_notas(d)) {
            // Each notes slide links back to its slide and to the single notes master.
            partes.emplace_back("ppt/notesSlides/notesSlide" + n + ".xml", notas_pptx(*d.notas));
            partes.emplace_back("ppt/notesSlides/_rels/notesSlide" + n + ".xml.rels",
                                relaciones(relacion("rId1", "slide", "../slides/slide" + n + ".xml") +
                                           relacion("rId2", "notesMaster", "../notesMasters/notesMaster1.xml")));
        }
    }
    return empaquetar_nuevo(std::move(partes));
}

}  // namespace

std::string parrafos_pptx(std::string_view texto, unsigned tamano, bool negrita, std::string_view color, bool vineta,
                          std::string_view fuente) {
    // Bullets hang: the text is indented 285750 EMU and the first line is pulled back by the same
    // amount, so the "•" sits in the margin.
    std::string ppr =
        vineta ? R"(<a:pPr marL="285750" indent="-285750"><a:buFont typeface="Arial"/><a:buChar char="•"/></a:pPr>)"
               : "<a:pPr/>";
    // Empty text gives a paragraph with only end properties, which keeps the line's size without a
    // run.
    if (texto.empty()) return "<a:p>" + ppr + R"(<a:endParaRPr sz=")" + std::to_string(tamano) + R"("/></a:p>)";
    // Text and font name are escaped; the color is inserted as given.
    return "<a:p>" + ppr + R"(<a:r><a:rPr lang="es-CO" sz=")" + std::to_string(tamano) + "\"" +
           (negrita ? R"( b="1")" : "") + R"( dirty="0"><a:solidFill><a:srgbClr val=")" + std::string(color) +
           R"("/></a:solidFill><a:latin typeface=")" + escapar_xml(fuente) + R"("/></a:rPr><a:t>)" +
           escapar_xml(texto) + "</a:t></a:r></a:p>";
}

std::string caja_texto(unsigned id, std::string_view nombre, std::int64_t y, std::int64_t cx, std::int64_t cy,
                       std::string_view parrafos) {
    // x is always 838200, the margin, while the caller chooses y and the size. normAutofit lets
    // the viewer shrink text that overflows the box.
    return R"(<p:sp><p:nvSpPr><p:cNvPr id=")" + std::to_string(id) + R"(" name=")" + std::string(nombre) +
           R"("/><p:cNvSpPr txBox="1"/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="838200" y=")" + std::to_string(y) +
           R"("/><a:ext cx=")" + std::to_string(cx) + R"(" cy=")" + std::to_string(cy) +
           R"("/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></p:spPr><p:txBody><a:bodyPr wrap="square" rtlCol="0"><a:normAutofit/></a:bodyPr><a:lstStyle/>)" +
           std::string(parrafos) + "</p:txBody></p:sp>";
}

std::string notas_pptx(std::string_view texto) {
    // Both placeholders have an empty spPr, so their frames come from the notes master's sldImg
    // and body placeholders.
    return std::string(DECLARACION_XML) + "<p:notes" + ns_pml() +
           R"(><p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)"
           R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Imagen de diapositiva"/><p:cNvSpPr><a:spLocks noGrp="1" noRot="1" noChangeAspect="1"/></p:cNvSpPr><p:nvPr><p:ph type="sldImg"/></p:nvPr></p:nvSpPr><p:spPr/></p:sp>)"
           R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Notas"/><p:cNvSpPr><a:spLocks noGrp="1"/></p:cNvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="es-CO"/><a:t>)" +
           escapar_xml(texto) +
           R"(</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld><p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:notes>)";
}

std::optional<std::int64_t> leer_atributo_entero(std::string_view tag, std::string_view nombre) {
    // nombre is matched as `nombre="` anywhere in tag, so callers pass " id" with a leading space
    // where r:id could also match.
    auto v = valor_tras(tag, std::string(nombre) + "=\"");
    if (!v || v->empty()) return std::nullopt;
    std::string_view s = *v;
    bool negativo = false;
    // One leading '+' or '-' is accepted. A sign with no digits after it, or any other non-digit,
    // gives nullopt.
    if (s.front() == '+' || s.front() == '-') {
        negativo = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulate negatively so the minimum fits.
    std::int64_t n = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return std::nullopt;
        int d = ch - '0';
        // Rejects the digit when n*10 - d would fall below the int64 minimum.
        // "-9223372036854775808" still fits exactly.
        if (n < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
        n = n * 10 - d;
    }
    if (!negativo) {
        // The minimum has no positive counterpart in int64, so "9223372036854775808" without a
        // minus sign is rejected.
        if (n == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
        n = -n;
    }
    return n;
}

std::optional<std::pair<std::int64_t, std::int64_t>> tamano_diapositiva(std::string_view pres) {
    std::size_t p = pres.find("<p:sldSz");
    if (p == std::string_view::npos) return std::nullopt;
    // The tag runs to its "/>", or to the end of pres when there is none. Both cx and cy must be
    // readable, or nullopt is returned.
    std::size_t fin = pres.find("/>", p);
    std::string_view tag = pres.substr(p, fin == std::string_view::npos ? std::string_view::npos : fin - p);
    auto cx = leer_atributo_entero(tag, "cx");
    auto cy = leer_atributo_entero(tag, "cy");
    if (!cx || !cy) return std::nullopt;
    return std::make_pair(*cx, *cy);
}

std::optional<std::pair<std::int64_t, std::int64_t>> tamano_de_paquete(std::string_view bytes) {
    // Used to take a composed template's slide size. Any failure here leaves the caller's default
    // size in place.
    auto m = leer_paquete_ooxml(bytes);
    if (!m) return std::nullopt;
    auto pres = parte_texto(*m, "ppt/presentation.xml");
    if (!pres) return std::nullopt;
    return tamano_diapositiva(*pres);
}

void quitar_partes_prefijo(MapaPartes& m, std::string_view prefijo) {
    for (const auto& nombre : partes_con_prefijo(m, prefijo)) m.erase(nombre);
}

std::string quitar_overrides(std::string_view tipos, std::string_view prefijo) {
    const std::string marca = "PartName=\"" + std::string(prefijo);
    std::string out;
    std::size_t desde = 0;
    // Each Override element is kept unless its PartName starts with prefijo; "/ppt/slides/", for
    // example, drops /ppt/slides/slide2.xml. Text between elements is kept, and an element without
    // "/>" ends the walk.
    for (std::size_t a = tipos.find("<Override PartName="); a != std::string_view::npos;
         a = tipos.find("<Override PartName=", desde)) {
        std::size_t b = tipos.find("/>", a);
        if (b == std::string_view::npos) break;
        b += 2;
        out.append(tipos.substr(desde, a - desde));
        std::string_view elemento = tipos.substr(a, b - a);
        if (elemento.find(marca) == std::string_view::npos) out.append(elemento);
        desde = b;
    }
    out.append(tipos.substr(desde));
    return out;
}

int elegir_layout(const MapaPartes& m, std::string_view layout) {
    // Lower is better: content (obj or tx) scores 0, blank 1, anything else 2, and title 3. A
    // missing part reads as empty and scores 2. Any match anywhere in the layout's text counts.
    std::string t = parte_texto(m, layout).value_or("");
    if (t.find(R"(type="obj")") != std::string::npos || t.find(R"(type="tx")") != std::string::npos) return 0;
    if (t.find(R"(type="blank")") != std::string::npos) return 1;
    if (t.find(R"(type="title")") != std::string::npos) return 3;
    return 2;
}

Resultado<DocumentoFabricado> escribir_pptx_con(const PptxSpec& spec, const std::optional<std::string>& plantilla,
                                                const std::optional<std::string>& existente, const Compositores& comp) {
    TemaMarca tema = resolver_marca(spec.marca);
    std::vector<std::string> avisos;
    std::optional<PlantillaCompuesta> compuesta;
    std::int64_t w = kAnchoDefecto, h = kAltoDefecto;
    // A template that fails to compose only adds a warning. When it composes, its warnings are
    // kept and its slide size replaces the default.
    if (plantilla) {
        auto r = comp.componer_pptx(*plantilla, tema.primario, tema.texto);
        if (!r) {
            avisos.push_back(reemplazar_marcador(AVISO_PLANTILLA_PPTX, r.error()));
        } else {
            for (const auto& a : r->avisos) avisos.push_back(a);
            if (auto t = tamano_de_paquete(r->bytes)) std::tie(w, h) = *t;
            compuesta = std::move(*r);
        }
    }
    Construccion c = construir(spec, tema, compuesta, w, h);
    // A spec with no cover and no slides is an error, raised before any deck is touched.
    if (c.hechas.empty()) return falla(ERROR_SIN_DIAPOSITIVAS);

    // Appending to an existing deck is tried first, then the template, then a new deck. Each
    // failure is kept as a warning that carries its error text.
    if (existente) {
        auto r = anexar(*existente, c, tema);
        if (r) return verificar_pptx(spec, std::move(*r), std::move(avisos), c.logo_dibujado, c.hechas, true);
        avisos.push_back(reemplazar_marcador(AVISO_ANEXAR_PPTX, r.error()));
    }
    if (compuesta) {
        auto r = en_plantilla(*compuesta, c, tema);
        if (r) return verificar_pptx(spec, std::move(*r), std::move(avisos), c.logo_dibujado, c.hechas, true);
        avisos.push_back(reemplazar_marcador(AVISO_PLANTILLA_PPTX, r.error()));
    }
    auto bytes = mazo_nuevo(c, tema, w, h);
    if (!bytes) return bytes.falla();
    // The last argument is true for the two paths that write into a given package and false only
    // for a new deck.
    return verificar_pptx(spec, std::move(*bytes), std::move(avisos), c.logo_dibujado, c.hechas, false);
}

Resultado<DocumentoFabricado> escribir_pptx(const PptxSpec& spec, const Compositores& comp) {
    // Both base64 fields go through plantilla_de_b64, so the existing deck is decoded the same way
    // as the template.
    return escribir_pptx_con(spec, plantilla_de_b64(spec.plantilla_b64), plantilla_de_b64(spec.existente_b64), comp);
}

}  // namespace zova
