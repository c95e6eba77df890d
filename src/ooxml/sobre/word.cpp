/*
 * Builds a Word package from a base template. The base is read into a map of parts, and its body
 * is replaced by a cover, then the new body, then the base's last section settings. Footnotes the
 * kept text no longer cites are pruned. Missing styles and a bullet list definition are added, and
 * media no part refers to are removed. On request, a logo is stamped into the page-1 header when
 * measuring the package shows none there. Every helper edits the same MapaPartes in place. Media
 * removal must follow the body replacement, because only then do the old body's images lose their
 * references.
 */
#include "ooxml/sobre/word.hpp"

#include <algorithm>
#include <set>

#include "comun/texto_unicode.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/medir.hpp"
#include "ooxml/piezas.hpp"
#include "ooxml/espacios.hpp"

namespace zova {

namespace {

// Content-type prefix; override_word appends the suffix, so "styles+xml" yields the full styles
// type.
constexpr std::string_view kCtWord = "application/vnd.openxmlformats-officedocument.wordprocessingml.";

// A one-level bullet list. The abstract and concrete definitions share the id 7719, and
// anadir_numeracion looks for w:numId="7719" so it never adds them twice.
constexpr std::string_view kNumeracion =
    R"(<w:abstractNum w:abstractNumId="7719"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="•"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId="7719"><w:abstractNumId w:val="7719"/></w:num>)";

std::string relacion(std::string_view id, std::string_view tipo, std::string_view destino) {
    // The Type is kRelTipo followed by `tipo`, so "header" gives kRelTipo + "header".
    return "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(kRelTipo) + std::string(tipo) +
           "\" Target=\"" + std::string(destino) + "\"/>";
}
std::string override_word(std::string_view parte, std::string_view tipo) {
    return "<Override PartName=\"/" + std::string(parte) + "\" ContentType=\"" + std::string(kCtWord) +
           std::string(tipo) + "\"/>";
}

// Stores the part with `texto` inserted before its last "</tag>"; false when that is missing.
bool insertar_en(MapaPartes& m, const std::string& parte, std::string_view tag, std::string_view texto) {
    // A missing part reads as empty text, so the insertion fails and the map is left untouched.
    auto r = insertar_antes_de_cierre(parte_texto(m, parte).value_or(""), tag, texto);
    if (!r) return false;
    m[parte] = std::move(*r);
    return true;
}

// The last "<w:sectPr" that is the element itself (not w:sectPrChange).
std::size_t ultima_seccion(std::string_view doc) {
    // Walks backwards over "<w:sectPr" hits; the p == 0 test stops the loop before p - 1 would
    // wrap around.
    for (std::size_t p = doc.rfind("<w:sectPr"); p != std::string_view::npos;
         p = p == 0 ? std::string_view::npos : doc.rfind("<w:sectPr", p - 1)) {
        // 9 is the length of "<w:sectPr". The next character must end the name, which skips
        // "<w:sectPrChange"; a hit at the very end of the text is also skipped.
        std::size_t tras = p + 9;
        if (tras < doc.size() && (doc[tras] == '>' || doc[tras] == ' ' || doc[tras] == '/')) return p;
    }
    return std::string_view::npos;
}

// Appends each w:t element in document order and trims blanks at both ends. llenar_portada only
// asks whether the result is empty.
std::string texto_visible(std::string_view elem) {
    std::string t;
    for (std::size_t pos = 0;;) {
        // Stops at the last w:t, or at one whose end cannot be found.
        std::size_t p = buscar_tag(elem, "w:t", pos);
        if (p == std::string_view::npos) break;
        auto r = rango_elemento(elem.substr(p), "w:t");
        if (!r) break;
        t += desescapar_xml(elem.substr(p, r->second));
        pos = p + r->second;
    }
    return std::string(recortar_blancos(t));
}

// The fragment without its w:t elements.
std::string sin_textos(std::string_view xml) {
    return reescribir_elementos(xml, "w:t",
                                [](std::string_view) -> std::optional<std::string> { return std::string(); });
}

// Puts `valor` into the first run that holds a w:t, keeping that run's properties. Later text runs
// lose their words, and runs without text are copied as they are. Example: runs "Título" and "
// provisional" with valor "Informe" give one run reading "Informe" and drop the second.
std::string reescribir_parrafo(std::string_view parrafo, std::string_view valor) {
    // The value is escaped, and xml:space="preserve" keeps its leading and trailing spaces.
    const std::string nuevo_t = R"(<w:t xml:space="preserve">)" + escapar_xml(valor) + "</w:t>";
    std::string out;
    bool puesto = false;
    std::size_t pos = 0;
    while (true) {
        std::size_t p = buscar_tag(parrafo, "w:r", pos);
        if (p == std::string_view::npos) break;
        auto r = rango_elemento(parrafo.substr(p), "w:r");
        if (!r) break;
        std::string_view run = parrafo.substr(p, r->second);
        // Copies whatever lies between runs, such as paragraph properties or bookmarks.
        out.append(parrafo.substr(pos, p - pos));
        std::size_t t = buscar_tag(run, "w:t", 0);
        auto rt = t == std::string_view::npos ? std::nullopt : rango_elemento(run.substr(t), "w:t");
        if (!rt) {
            out.append(run);
        } else if (!puesto) {
            out.append(run.substr(0, t));
            out += nuevo_t;
            // What follows the run's first w:t is kept with any further w:t removed, so a tab or
            // break after the text survives.
            out.append(sin_textos(run.substr(t + rt->second)));
            puesto = true;
        } else {
            // The old words go; a page or line break sharing the run stays where it was.
            std::string resto = sin_textos(run);
            if (resto.find("<w:br") != std::string::npos || resto.find("<w:drawing") != std::string::npos) out += resto;
        }
        pos = p + r->second;
    }
    out.append(parrafo.substr(pos));
    // No run carried text: a plain run with the value is added just before the paragraph closes.
    if (!puesto) {
        std::size_t cierre = out.rfind("</w:p>");
        if (cierre != std::string::npos) out.insert(cierre, "<w:r>" + nuevo_t + "</w:r>");
    }
    return out;
}

std::string parrafo_de_salto() { return R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)"; }

// Paragraphs with visible text are slots, taken in order for titulo, subtitulo and fecha. Every
// other element is copied as is. A slot without a value is dropped. If that slot held the page
// break, a bare page-break paragraph takes its place so the cover still ends its page.
std::string llenar_portada(const std::vector<std::string>& elementos, const DatosPortada& datos) {
    std::string out;
    std::size_t hueco = 0;
    for (const auto& e : elementos) {
        // Some suites put the page break inside the last text paragraph: it is still a slot.
        bool de_texto = e.starts_with("<w:p") && !texto_visible(e).empty();
        if (!de_texto) {
            out += e;
            continue;
        }
        std::optional<std::string> valor;
        if (hueco == 0) valor = datos.titulo;
        else if (hueco == 1) valor = datos.subtitulo;
        else if (hueco == 2) valor = datos.fecha;
        // The counter advances even when the value is absent, so a fourth text paragraph never
        // gets one.
        ++hueco;
        if (valor) out += reescribir_parrafo(e, *valor);
        else if (e.find(R"(w:type="page")") != std::string::npos) out += parrafo_de_salto();
    }
    return out;
}

struct EstiloNuevo {
    std::string_view id, nombre;
    std::string rpr;
};

// Adds each paragraph style whose w:styleId does not appear yet, so styles the base already
// defines win. The styles part is created when missing. Throws std::string when the closing tag
// cannot be found, and componer_word turns that into a failure.
void anadir_estilos(MapaPartes& m, const TemaMarca& tema) {
    auto existente = parte_texto(m, "word/styles.xml");
    std::string estilos =
        existente ? *existente
                  : std::string(DECLARACION_XML) + "<w:styles xmlns:w=\"" + std::string(kNsW) + "\"></w:styles>";
    const EstiloNuevo tabla[] = {
        {"Title", "Title", R"(<w:b/><w:sz w:val="56"/><w:color w:val=")" + tema.primario + R"("/>)"},
        {"Heading1", "heading 1", R"(<w:b/><w:sz w:val="32"/><w:color w:val=")" + tema.primario + R"("/>)"},
        {"Heading2", "heading 2", R"(<w:b/><w:sz w:val="26"/><w:color w:val=")" + tema.acento + R"("/>)"},
        {"Heading3", "heading 3", R"(<w:b/><w:sz w:val="24"/>)"},
        {"ListParagraph", "List Paragraph", ""},
        {"FootnoteText", "footnote text", R"(<w:sz w:val="16"/>)"},
    };
    std::string nuevos;
    // Presence is a plain substring search for w:styleId="Id".
    for (const auto& e : tabla)
        if (estilos.find("w:styleId=\"" + std::string(e.id) + "\"") == std::string::npos)
            nuevos += "<w:style w:type=\"paragraph\" w:styleId=\"" + std::string(e.id) + "\"><w:name w:val=\"" +
                      std::string(e.nombre) +
                      R"("/><w:qFormat/><w:pPr><w:spacing w:before="240" w:after="120"/></w:pPr><w:rPr>)" + e.rpr +
                      "</w:rPr></w:style>";
    // A superscript character style for footnote reference marks, added only if absent.
    if (estilos.find(R"(w:styleId="FootnoteReference")") == std::string::npos)
        nuevos +=
            R"(<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/><w:rPr><w:vertAlign w:val="superscript"/></w:rPr></w:style>)";
    // Nothing new: an existing part keeps its exact bytes.
    if (nuevos.empty()) return;
    auto con_nuevos = insertar_antes_de_cierre(estilos, "w:styles", nuevos);
    if (!con_nuevos) throw std::string("la plantilla tiene un styles.xml corrupto");
    m["word/styles.xml"] = std::move(*con_nuevos);
    if (!existente) {
        // A styles part nobody points at is ignored by Word: register it.
        insertar_en(m, "[Content_Types].xml", "Types", override_word("word/styles.xml", "styles+xml"));
        insertar_en(m, "word/_rels/document.xml.rels", "Relationships",
                    relacion("rIdZovaEstilos", "styles", "styles.xml"));
    }
}

// Safe to call more than once, thanks to the id check. An existing numbering part gets the
// definition inside w:numbering; otherwise a new part is created and registered. The results of
// the insertions are not checked.
void anadir_numeracion(MapaPartes& m) {
    if (auto num = parte_texto(m, "word/numbering.xml")) {
        if (num->find(R"(w:numId="7719")") != std::string::npos) return;
        insertar_en(m, "word/numbering.xml", "w:numbering", kNumeracion);
        return;
    }
    m["word/numbering.xml"] = std::string(DECLARACION_XML) + "<w:numbering xmlns:w=\"" + std::string(kNsW) + "\">" +
                              std::string(kNumeracion) + "</w:numbering>";
    insertar_en(m, "[Content_Types].xml", "Types", override_word("word/numbering.xml", "numbering+xml"));
    insertar_en(m, "word/_rels/document.xml.rels", "Relationships",
                relacion("rIdNum7719", "numbering", "numbering.xml"));
}

// Media parts no part refers to any more; answers (count, bytes).
std::pair<std::size_t, std::uint64_t> retirar_medios(MapaPartes& m) {
    // First removes media parts that medios_referenciados does not report. Then, in each rels file
    // whose source part exists, it drops relationships that are internal, target "media/", and
    // whose Id never appears quoted in the source. Only the removed parts count toward (count,
    // bytes).
    auto usados = medios_referenciados(m);
    std::size_t n = 0;
    std::uint64_t bytes = 0;
    for (const auto& nombre : partes_con_prefijo(m, "word/media/"))
        if (!usados.count(nombre)) {
            // The size is read before the part is removed.
            bytes += m[nombre].size();
            quitar_parte(m, nombre);
            ++n;
        }
    for (const auto& rels : partes_con_prefijo(m, "word/_rels/")) {
        auto fuente = parte_texto(m, ruta_rels(rels));
        if (!fuente) continue;
        std::string t = *parte_texto(m, rels), out;
        std::size_t pos = 0;
        // Relationship elements are taken from "<Relationship " to the next "/>". Scanning stops
        // at one without "/>", and the rest is copied verbatim.
        for (std::size_t a = t.find("<Relationship "); a != std::string::npos; a = t.find("<Relationship ", pos)) {
            std::size_t b = t.find("/>", a);
            if (b == std::string::npos) break;
            b += 2;
            out.append(t, pos, a - pos);
            std::string_view e(t.data() + a, b - a);
            auto destino = valor_atributo(e, "Target");
            auto id = valor_atributo(e, "Id");
            // The Id is searched as "\"rId5\"" anywhere in the source, so any attribute value
            // equal to it keeps the relationship.
            bool suelto = e.find(R"(TargetMode="External")") == std::string_view::npos && destino &&
                          destino->find("media/") != std::string::npos && id &&
                          fuente->find("\"" + *id + "\"") == std::string::npos;
            if (!suelto) out.append(e);
            pos = b;
        }
        out.append(t, pos);
        m[rels] = std::move(out);
    }
    return {n, bytes};
}

// Declares the relationships prefix on the root of a part that lacks it.
void declarar_r(std::string& xml, std::string_view raiz) {
    // Only the first "<raiz" start tag is checked. The declaration goes right after the name, so
    // "<w:document xmlns:w=…" becomes "<w:document xmlns:r=\"…\" xmlns:w=…".
    std::size_t p = xml.find("<" + std::string(raiz));
    if (p == std::string::npos) return;
    std::size_t gt = xml.find('>', p);
    if (gt == std::string::npos || xml.substr(p, gt - p).find("xmlns:r=") != std::string::npos) return;
    xml.insert(p + 1 + raiz.size(), " xmlns:r=\"" + std::string(kNsR) + "\"");
}

Resultado<Conservado> medir_mapa(const MapaPartes& m) {
    // Packs the map into bytes so medir_docx can measure the package as it would be written.
    auto bytes = empaquetar_partes(m);
    if (!bytes) return bytes.falla();
    return medir_docx(*bytes);
}

}  // namespace

// The cover is the run of leading body elements up to and including the first one with a page
// break. It is accepted only if one of them anchors a drawing behind the text. None is returned
// when a section, a Heading-styled paragraph or a table comes first, when no page break arrives,
// or when the markup does not parse.
std::optional<std::vector<std::string>> portada_de_base(std::string_view doc) {
    auto body = rango_elemento(doc, "w:body");
    if (!body) return std::nullopt;
    std::string_view b = doc.substr(body->first, body->second - body->first);
    std::size_t gt = b.find('>');
    std::size_t fin = b.rfind("</w:body>");
    if (gt == std::string_view::npos || fin == std::string_view::npos || fin < gt) return std::nullopt;
    std::string_view resto = b.substr(gt + 1, fin - gt - 1);

    std::vector<std::string> portada;
    bool detras = false;
    std::size_t pos = 0;
    while (true) {
        std::size_t lt = resto.find('<', pos);
        if (lt == std::string_view::npos) return std::nullopt;
        std::string_view r = resto.substr(lt);
        // Closing tags, processing instructions and comments between elements are skipped.
        if (r.starts_with("</") || r.starts_with("<?") || r.starts_with("<!--")) {
            std::size_t cierre = resto.find('>', lt);
            if (cierre == std::string_view::npos) return std::nullopt;
            pos = cierre + 1;
            continue;
        }
        std::size_t fin_nombre = r.find_first_of(" \t\r\n/>", 1);
        if (fin_nombre == std::string_view::npos) return std::nullopt;
        // The name ends at whitespace, '/' or '>'. The element's range must begin exactly at this
        // '<', or the body is treated as unreadable.
        auto rango = rango_elemento(r, r.substr(1, fin_nombre - 1));
        if (!rango || rango->first != 0) return std::nullopt;
        std::string_view e = r.substr(0, rango->second);
        if (e.starts_with("<w:sectPr")) return std::nullopt;
        if (e.find(R"(<w:pStyle w:val="Heading)") != std::string_view::npos || e.starts_with("<w:tbl"))
            return std::nullopt;
        if (e.find("<wp:anchor") != std::string_view::npos && e.find(R"(behindDoc="1")") != std::string_view::npos)
            detras = true;
        portada.emplace_back(e);
        if (e.find(R"(w:type="page")") != std::string_view::npos) {
            if (detras) return portada;
            return std::nullopt;
        }
        pos = lt + rango->second;
    }
}

// Page 1 gets the first-page header when the section sets titlePg and that part exists; otherwise
// it gets the default header. If there is neither, a new header part is created and registered,
// and a default reference is added right after the last section's start tag. Then the logo is
// stored, linked once in the header's rels, and inserted as the header's first paragraph.
Hecho estampar_logo_encabezado(MapaPartes& m, std::string_view logo) {
    std::string doc = parte_texto(m, "word/document.xml").value_or("");
    std::size_t sec = ultima_seccion(doc);
    std::string_view seccion = sec == std::string::npos ? std::string_view{} : std::string_view(doc).substr(sec);
    // Page 1 shows the first-page header when the section asks for one and has it.
    bool primera = seccion.find("<w:titlePg/>") != std::string_view::npos ||
                   seccion.find("<w:titlePg>") != std::string_view::npos ||
                   seccion.find("<w:titlePg w:val=\"1\"") != std::string_view::npos ||
                   seccion.find("<w:titlePg w:val=\"true\"") != std::string_view::npos;
    std::optional<std::string> encabezado, por_defecto;
    for (const auto& r : referencias_encabezado(m, doc)) {
        // The first "first" reference whose part exists is chosen. The default reference is kept
        // without that check, which comes below.
        if (primera && r.tipo == "first" && !encabezado && m.count(r.destino)) encabezado = r.destino;
        if (r.tipo == "default" && !por_defecto) por_defecto = r.destino;
    }
    if (!encabezado) encabezado = por_defecto;
    const std::string tipo = "default";
    if (!encabezado || !m.count(*encabezado)) {
        m["word/header_zova.xml"] =
            std::string(DECLARACION_XML) + "<w:hdr xmlns:w=\"" + std::string(kNsW) + "\"></w:hdr>";
        if (!insertar_en(m, "[Content_Types].xml", "Types", override_word("word/header_zova.xml", "header+xml")))
            return falla("content types corrupto");
        if (!insertar_en(m, "word/_rels/document.xml.rels", "Relationships",
                         relacion("rIdZovaHdr", "header", "header_zova.xml")))
            return falla("rels corruptas");
        if (sec == std::string::npos) return falla("sin sección");
        std::size_t gt = doc.find('>', sec);
        if (gt == std::string::npos) return falla("sección corrupta");
        doc.insert(gt + 1, "<w:headerReference w:type=\"" + tipo + "\" r:id=\"rIdZovaHdr\"/>");
        declarar_r(doc, "w:document");
        m["word/document.xml"] = doc;
        encabezado = "word/header_zova.xml";
    }

    // Always written under the same name, replacing any earlier stamp.
    m["word/media/zova_logo.png"] = std::string(logo);
    asegurar_png_en_tipos(m);
    std::string rels = rels_de_parte(*encabezado);
    const std::string rel_logo = relacion("rIdZovaLogo", "image", "media/zova_logo.png");
    if (m.count(rels)) {
        std::string t = *parte_texto(m, rels);
        // The Id check keeps a second stamping from adding a duplicate relationship.
        if (t.find(R"(Id="rIdZovaLogo")") == std::string::npos) {
            auto con = insertar_antes_de_cierre(t, "Relationships", rel_logo);
            if (!con) return falla("rels del encabezado corruptas");
            m[rels] = std::move(*con);
        }
    } else {
        m[rels] = std::string(DECLARACION_XML) + "<Relationships xmlns=\"" + std::string(NS_RELACIONES_PAQUETE) +
                  "\">" + rel_logo + "</Relationships>";
    }
    auto hdr = parte_texto(m, *encabezado);
    if (!hdr) return falla("encabezado ilegible");
    auto tam = tamano_png(logo);
    if (!tam) return falla("el logo no es un PNG");
    // Fixed height; the width follows the PNG's aspect ratio. A 300×100 logo gives 320040 × 3 =
    // 960120. A 20×100 logo gives 64008, which is raised to 180000.
    const std::int64_t alto = 320040;
    auto ancho = static_cast<std::int64_t>(320040.0 * tam->ancho / tam->alto);
    ancho = std::clamp<std::int64_t>(ancho, 180000, 3600000);
    const std::string cx = std::to_string(ancho), cy = std::to_string(alto);
    std::string parrafo =
        "<w:p><w:r><w:drawing xmlns:wp=\"" + std::string(kNsWp) +
        R"("><wp:inline distT="0" distB="0" distL="0" distR="0"><wp:extent cx=")" + cx + "\" cy=\"" + cy +
        R"("/><wp:docPr id="7719" name="Logo"/><a:graphic xmlns:a=")" + std::string(kNsA) + "\"><a:graphicData uri=\"" +
        std::string(kNsPic) + "\"><pic:pic xmlns:pic=\"" + std::string(kNsPic) +
        R"("><pic:nvPicPr><pic:cNvPr id="7719" name="Logo"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip xmlns:r=")" +
        std::string(kNsR) +
        R"(" r:embed="rIdZovaLogo"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx=")" +
        cx + "\" cy=\"" + cy +
        R"("/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>)";
    std::string h = *hdr;
    std::size_t raiz = h.find("<w:hdr");
    std::size_t gt = raiz == std::string::npos ? std::string::npos : h.find('>', raiz);
    if (gt == std::string::npos) return falla("encabezado sin raíz");
    // A self-closing root "<w:hdr …/>" is opened, given the paragraph and closed. Otherwise the
    // paragraph becomes the root's first child.
    if (h[gt - 1] == '/') {
        h.replace(gt - 1, 2, ">" + parrafo + "</w:hdr>");
    } else {
        h.insert(gt + 1, parrafo);
    }
    m[*encabezado] = std::move(h);
    return hecho();
}

namespace {

// Base notes that the kept text does not cite are dropped; separators stay.
void podar_notas(MapaPartes& m, std::string_view conservado) {
    // Collects the w:id of every footnoteReference in the given text. A note survives if its
    // w:type is anything but "normal" or if its id was cited; the rest become empty. A note
    // without w:type counts as normal.
    auto notas = parte_texto(m, "word/footnotes.xml");
    if (!notas) return;
    std::set<std::string> citadas;
    constexpr std::string_view kRef = "<w:footnoteReference ";
    for (std::size_t p = conservado.find(kRef); p != std::string_view::npos; p = conservado.find(kRef, p + 1))
        if (auto id = atributo(etiqueta_inicio(conservado.substr(p)), "w:id")) citadas.insert(*id);
    std::string podadas =
        reescribir_elementos(*notas, "w:footnote", [&](std::string_view nota) -> std::optional<std::string> {
            std::string_view inicio = etiqueta_inicio(nota);
            auto tipo = atributo(inicio, "w:type");
            if (tipo && *tipo != "normal") return std::nullopt;  // separators stay
            auto id = atributo(inicio, "w:id");
            if (id && citadas.count(*id)) return std::nullopt;
            return std::string();
        });
    m["word/footnotes.xml"] = std::move(podadas);
}

}  // namespace

Resultado<PaqueteCompuesto> componer_word(std::string_view base, std::string_view cuerpo, const TemaMarca& tema,
                                          const std::optional<DatosPortada>& datos, bool logo_garantizado,
                                          bool conservar_cuerpo) {
    auto leido = leer_paquete_ooxml(base);
    if (!leido) return leido.falla();
    MapaPartes m = std::move(*leido);
    auto doc = parte_texto(m, "word/document.xml");
    if (!doc) return falla("la plantilla de Word está incompleta (falta document.xml)");
    std::vector<std::string> avisos;

    std::string seccion;
    // Keeps the last real sectPr through its closing tag. If none closes after it, seccion stays
    // empty.
    if (std::size_t p = ultima_seccion(*doc); p != std::string::npos)
        if (std::size_t q = doc->find("</w:sectPr>", p); q != std::string::npos) seccion = doc->substr(p, q + 11 - p);
    // A cover is only looked for when the base body is not kept.
    auto portada = conservar_cuerpo ? std::nullopt : portada_de_base(*doc);
    std::string texto_portada;
    if (conservar_cuerpo) {
        // The base stays whole: its body, up to its closing section settings, leads.
        if (auto interior = interior_elemento(*doc, "w:body")) {
            // The kept body stops before the final sectPr only when no paragraph closes after it.
            // A sectPr nested in a paragraph's properties is followed by "</w:p>", so it is not
            // cut.
            std::size_t fin = interior->size();
            if (std::size_t p = ultima_seccion(*interior);
                p != std::string_view::npos && interior->find("</w:p>", p) == std::string_view::npos)
                fin = p;
            texto_portada = std::string(interior->substr(0, fin));
        }
    } else if (datos && portada) {
        texto_portada = llenar_portada(*portada, *datos);
    } else {
        // There is no cover, so a titlePg without a first-page header is removed, letting page 1
        // show the default header. Only the two bare forms are erased.
        if (seccion.find("<w:titlePg") != std::string::npos &&
            seccion.find(R"(w:headerReference w:type="first")") == std::string::npos) {
            for (std::string_view marca : {"<w:titlePg/>", "<w:titlePg></w:titlePg>"})
                for (std::size_t p = seccion.find(marca); p != std::string::npos; p = seccion.find(marca, p))
                    seccion.erase(p, marca.size());
        }
        // Cover data was supplied, but the base has no usable cover.
        if (datos) avisos.emplace_back(AVISO_SIN_PORTADA);
    }
    auto nuevo =
        reemplazar_elemento(*doc, "w:body", "<w:body>" + texto_portada + std::string(cuerpo) + seccion + "</w:body>");
    if (!nuevo) return falla("no se pudo escribir en el cuerpo de la plantilla de Word");
    // The body's numbering and header references use the r prefix; bases of our own may lack it.
    declarar_r(*nuevo, "w:document");
    m["word/document.xml"] = std::move(*nuevo);
    // Notes only the replaced body cited would otherwise linger, and suites that pair notes by
    // order would show them under the new references.
    podar_notas(m, texto_portada + seccion);

    try {
        anadir_estilos(m, tema);
    } catch (const std::string& e) { return falla(e); }
    anadir_numeracion(m);
    // Runs after the body swap, so images only the old body used are now unreferenced.
    auto [retirados, peso] = retirar_medios(m);
    if (retirados > 0)
        avisos.push_back(con(con(AVISO_MEDIOS_RETIRADOS, std::to_string(retirados)), std::to_string(peso / 1024)));

    if (logo_garantizado) {
        // The logo is stamped only if the package as composed does not already show one on page 1.
        auto medida = medir_mapa(m);
        if (!medida) return medida.falla();
        if (!medida->logo_pagina1) {
            if (!tema.logo_png) {
                avisos.emplace_back(AVISO_KIT_SIN_LOGO);
            } else if (auto h = estampar_logo_encabezado(m, *tema.logo_png); !h) {
                avisos.push_back(con(AVISO_LOGO_FALLIDO, h.error()));
            } else {
                // Claimed only when page 1 shows it now.
                auto otra = medir_mapa(m);
                if (!otra) return otra.falla();
                avisos.push_back(otra->logo_pagina1 ? std::string(AVISO_LOGO_ESTAMPADO)
                                                    : con(AVISO_LOGO_FALLIDO, "la página 1 sigue sin mostrarlo"));
            }
        }
    }
    auto bytes = empaquetar_partes(std::move(m));
    if (!bytes) return bytes.falla();
    return PaqueteCompuesto{std::move(*bytes), std::move(avisos)};
}

}  // namespace zova
