/*
 * Writes Word documents from a DocxSpec. Blocks are rendered into body XML in a Cuerpo, which also
 * gathers footnotes and warnings. With a template, the body goes to Compositores::componer_word,
 * and agregar_notas then merges the footnotes into the composed package. Without a template, or
 * when composition or merging fails, paquete_propio builds a standalone package from styles
 * derived from the TemaMarca, and the failure becomes a warning. Both roads end in verificar_docx.
 */
#include "ooxml/docx.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include "comun/base.hpp"
#include "comun/paquete.hpp"
#include "ooxml/brand.hpp"
#include "ooxml/medir.hpp"
#include "ooxml/template.hpp"
#include "ooxml/vocabulario.hpp"
#include "ooxml/espacios.hpp"

namespace zova {

namespace {

constexpr std::string_view kCtNotas = "application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml";
// Text width in twips: a 12240-twip page minus two 1440-twip margins leaves 9360. This width is
// shared equally among a table's columns.
constexpr std::uint32_t kAnchoTextoTwips = 9360;

// These two styles go into every package this file builds, and they are added to a base's styles
// part when it lacks them.
constexpr std::string_view kEstilosNotas =
    R"(<w:style w:type="paragraph" w:styleId="FootnoteText"><w:name w:val="footnote text"/><w:qFormat/><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr><w:rPr><w:sz w:val="16"/></w:rPr></w:style>)";
constexpr std::string_view kEstiloRefNota =
    R"(<w:style w:type="character" w:styleId="FootnoteReference"><w:name w:val="footnote reference"/><w:qFormat/><w:rPr><w:vertAlign w:val="superscript"/></w:rPr></w:style>)";
// The separator notes take ids -1 and 0, so body notes are numbered from 1.
constexpr std::string_view kSeparadores =
    R"(<w:footnote w:type="separator" w:id="-1"><w:p><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)";
// Only opens the table and its properties; escribir_tabla adds the grid and rows and closes it.
constexpr std::string_view kBordesTabla =
    R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/><w:tblBorders><w:top w:val="single" w:sz="4" w:color="BFBFBF"/><w:left w:val="single" w:sz="4" w:color="BFBFBF"/><w:bottom w:val="single" w:sz="4" w:color="BFBFBF"/><w:right w:val="single" w:sz="4" w:color="BFBFBF"/><w:insideH w:val="single" w:sz="4" w:color="BFBFBF"/><w:insideV w:val="single" w:sz="4" w:color="BFBFBF"/></w:tblBorders></w:tblPr>)";

// Only the first "{}" is replaced; a pattern without one is returned unchanged.
std::string reemplazar_marcador(std::string patron, std::string_view valor) {
    auto p = patron.find("{}");
    if (p != std::string::npos) patron.replace(p, 2, valor);
    return patron;
}

// Splits on '\n' only and always returns at least one entry. For example, "a\nb\n" yields "a", "b"
// and "", and empty text yields one empty line.
std::vector<std::string_view> lineas(std::string_view texto) {
    std::vector<std::string_view> out;
    std::size_t inicio = 0;
    while (true) {
        std::size_t p = texto.find('\n', inicio);
        out.push_back(texto.substr(inicio, p == std::string_view::npos ? std::string_view::npos : p - inicio));
        if (p == std::string_view::npos) return out;
        inicio = p + 1;
    }
}

// "[n]" content naming the n-th note: optional "+", decimal digits, 1 <= n <= notas.
std::optional<std::size_t> numero_de_nota(std::string_view contenido, std::size_t notas) {
    // For example, with three notes, "+2" gives 2, while "0", "4", "" and "2a" give nullopt.
    if (!contenido.empty() && contenido.front() == '+') contenido.remove_prefix(1);
    if (contenido.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : contenido) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Stops before n * 10 + d would overflow 64 bits, so a very long digit string is refused
        // rather than wrapped.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
        n = n * 10 + d;
    }
    if (n < 1 || n > notas) return std::nullopt;
    return static_cast<std::size_t>(n);
}

// Built up block by block. A note's id is its 1-based position in notas, which is also the id its
// footnoteReference carries.
struct Cuerpo {
    std::string xml;
    std::vector<NotaAlPie> notas;
    std::vector<std::string> avisos;
};

// Each text line becomes a paragraph. Each "[n]" that names one of the paragraph's notes becomes a
// reference, and any other bracketed text stays literal. For example, "see [2] now" with notes {a,
// b} gives the run "see ", a reference to b, and the run " now". A note cited twice gets two ids.
void escribir_parrafo(Cuerpo& c, const Parrafo& p) {
    for (std::string_view linea : lineas(p.texto)) {
        c.xml += "<w:p>";
        std::string_view resto = linea;
        while (true) {
            std::size_t abre = resto.find('[');
            if (abre == std::string_view::npos) {
                c.xml += run_docx(p, resto);
                break;
            }
            std::size_t cierra = resto.find(']', abre + 1);
            // An unclosed '[' ends the scan; the rest of the line is written as plain text.
            if (cierra == std::string_view::npos) {
                c.xml += run_docx(p, resto);
                break;
            }
            c.xml += run_docx(p, resto.substr(0, abre));
            if (auto n = numero_de_nota(resto.substr(abre + 1, cierra - abre - 1), p.notas.size())) {
                std::uint32_t id = static_cast<std::uint32_t>(c.notas.size() + 1);
                c.notas.push_back({id, p.notas[*n - 1]});
                c.xml += R"(<w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteReference w:id=")" +
                         std::to_string(id) + R"("/></w:r>)";
            } else {
                c.xml += run_docx(p, resto.substr(abre, cierra - abre + 1));
            }
            resto = resto.substr(cierra + 1);
        }
        c.xml += "</w:p>";
    }
}

void escribir_tabla(Cuerpo& c, const Tabla& t, const TemaMarca& tema) {
    if (t.encabezados.empty() && t.filas.empty()) {
        // A table without rows is not valid WordprocessingML.
        c.avisos.push_back(AVISO_TABLA_VACIA);
        return;
    }
    // Starting at 1 when there are no rows keeps a header-only table at least one column wide.
    std::size_t mas_larga = t.filas.empty() ? 1 : 0;
    for (const auto& f : t.filas) mas_larga = std::max(mas_larga, f.size());
    std::size_t columnas = std::max(t.encabezados.size(), mas_larga);
    // For example, with three headers and rows of two and four cells, columnas is 4 and each
    // column is 9360 / 4 = 2340 twips.
    std::uint32_t ancho = kAnchoTextoTwips / static_cast<std::uint32_t>(columnas == 0 ? 1 : columnas);
    c.xml += kBordesTabla;
    // The grid is required before the rows; readers refuse a table without it.
    c.xml += "<w:tblGrid>";
    for (std::size_t i = 0; i < std::max<std::size_t>(columnas, 1); ++i)
        c.xml += R"(<w:gridCol w:w=")" + std::to_string(ancho) + R"("/>)";
    c.xml += "</w:tblGrid>";
    if (!t.encabezados.empty()) {
        c.xml += "<w:tr>";
        // Header cells are filled with primario and their text is set in sobre_primario.
        auto colores = std::make_optional(std::make_pair(tema.primario, tema.sobre_primario));
        for (const auto& h : t.encabezados) c.xml += celda_docx(ancho, h, true, colores);
        c.xml += "</w:tr>";
    }
    std::size_t minimo = std::max<std::size_t>(columnas, 1);
    for (const auto& f : t.filas) {
        c.xml += "<w:tr>";
        for (const auto& celda : f) c.xml += celda_docx(ancho, celda, false, std::nullopt);
        // Short rows are padded with empty cells up to the column count.
        for (std::size_t i = f.size(); i < minimo; ++i) c.xml += celda_docx(ancho, "", false, std::nullopt);
        c.xml += "</w:tr>";
    }
    // A table is followed by an empty paragraph, which separates it from the next block.
    c.xml += "</w:tbl><w:p/>";
}

void escribir_bloque(Cuerpo& c, const Bloque& b, const TemaMarca& tema) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Titulo>) {
                // Levels are clamped to 1–3 because parte_estilos defines only Heading1 to
                // Heading3. For example, level 5 becomes Heading3.
                int nivel = std::clamp<int>(x.nivel, 1, 3);
                c.xml += parrafos_por_linea(x.texto, "Heading" + std::to_string(nivel), false, std::nullopt);
            } else if constexpr (std::is_same_v<T, Parrafo>) {
                escribir_parrafo(c, x);
            } else if constexpr (std::is_same_v<T, Vinetas>) {
                for (const auto& item : x.items)
                    c.xml +=
                        R"(<w:p><w:pPr><w:pStyle w:val="ListParagraph"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="7719"/></w:numPr></w:pPr>)" +
                        run_docx_color(item, false, false, std::nullopt) + "</w:p>";
            } else if constexpr (std::is_same_v<T, Tabla>) {
                escribir_tabla(c, x, tema);
            } else {
                // Any other block alternative is written as a page break.
                c.xml += R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
            }
        },
        b);
}

std::string estilo_parrafo(std::string_view id, std::string_view nombre, const std::string& rpr) {
    return R"(<w:style w:type="paragraph" w:styleId=")" + std::string(id) + R"("><w:name w:val=")" +
           std::string(nombre) + R"("/><w:qFormat/><w:pPr><w:spacing w:before="240" w:after="120"/></w:pPr><w:rPr>)" +
           rpr + "</w:rPr></w:style>";
}

// Sizes are in half-points: Title is 28 pt, Heading1 16 pt, Heading2 13 pt and Heading3 12 pt.
// Heading3 has no colour, so it takes the default text colour.
std::string parte_estilos(const TemaMarca& tema) {
    std::string ft = escapar_xml(tema.fuente_titulos);
    std::string fc = escapar_xml(tema.fuente_cuerpo);
    auto titulo = [&](int sz, const std::optional<std::string>& color) {
        std::string s = R"(<w:rFonts w:ascii=")" + ft + R"(" w:hAnsi=")" + ft + R"("/><w:b/><w:sz w:val=")" +
                        std::to_string(sz) + R"("/>)";
        if (color) s += R"(<w:color w:val=")" + *color + R"("/>)";
        return s;
    };
    std::string x(DECLARACION_XML);
    x += R"(<w:styles xmlns:w=")" + std::string(kNsW) + R"(">)";
    // Body text defaults to fuente_cuerpo at 22 half-points (11 pt), with es-CO as the language.
    x += R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=")" + fc + R"(" w:hAnsi=")" + fc +
         R"("/><w:sz w:val="22"/><w:lang w:val="es-CO"/></w:rPr></w:rPrDefault></w:docDefaults>)";
    x +=
        R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/><w:pPr><w:spacing w:after="120" w:line="276" w:lineRule="auto"/></w:pPr></w:style>)";
    x += estilo_parrafo("Title", "Title", titulo(56, tema.primario));
    x += estilo_parrafo("Heading1", "heading 1", titulo(32, tema.primario));
    x += estilo_parrafo("Heading2", "heading 2", titulo(26, tema.acento));
    x += estilo_parrafo("Heading3", "heading 3", titulo(24, std::nullopt));
    x += estilo_parrafo("ListParagraph", "List Paragraph", "");
    x += kEstilosNotas;
    x += kEstiloRefNota;
    x += "</w:styles>";
    return x;
}

// One bullet level, indented 720 twips with a 360-twip hanging indent, under the id 7719 used by
// escribir_bloque.
std::string parte_numeracion() {
    return std::string(DECLARACION_XML) + R"(<w:numbering xmlns:w=")" + std::string(kNsW) +
           R"("><w:abstractNum w:abstractNumId="7719"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="bullet"/><w:lvlText w:val="•"/><w:lvlJc w:val="left"/><w:pPr><w:ind w:left="720" w:hanging="360"/></w:pPr></w:lvl></w:abstractNum><w:num w:numId="7719"><w:abstractNumId w:val="7719"/></w:num></w:numbering>)";
}

// The footnoteRef run shows the note's number inside the note; the text follows it after a space,
// escaped.
std::string elemento_nota(std::int64_t id, std::string_view texto) {
    return R"(<w:footnote w:id=")" + std::to_string(id) +
           R"("><w:p><w:pPr><w:pStyle w:val="FootnoteText"/></w:pPr><w:r><w:rPr><w:rStyle w:val="FootnoteReference"/></w:rPr><w:footnoteRef/></w:r><w:r><w:t xml:space="preserve"> )" +
           escapar_xml(texto) + "</w:t></w:r></w:p></w:footnote>";
}

// desplazamiento is added to every id, so notes can follow ids already taken in a base.
std::string parte_notas(const std::vector<NotaAlPie>& notas, std::int64_t desplazamiento = 0) {
    std::string x(DECLARACION_XML);
    x += R"(<w:footnotes xmlns:w=")" + std::string(kNsW) + R"(">)";
    x += kSeparadores;
    for (const auto& n : notas) x += elemento_nota(n.id + desplazamiento, n.texto);
    x += "</w:footnotes>";
    return x;
}

std::string relacion(std::string_view id, std::string_view tipo, std::string_view destino) {
    return R"(<Relationship Id=")" + std::string(id) + R"(" Type=")" + std::string(kRelTipo) + std::string(tipo) +
           R"(" Target=")" + std::string(destino) + R"("/>)";
}

// Builds a complete package from this file's own parts. The footnotes part, its content-type
// override and its relationship rId3 are written only when some note was cited, so a document
// without notes carries none of them.
Resultado<std::string> paquete_propio(const Cuerpo& c, const TemaMarca& tema) {
    bool hay_notas = !c.notas.empty();
    ListaPartes partes;
    std::string tipos(DECLARACION_XML);
    tipos +=
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/><Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/><Override PartName="/word/numbering.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"/>)";
    if (hay_notas)
        tipos += R"(<Override PartName="/word/footnotes.xml" ContentType=")" + std::string(kCtNotas) + R"("/>)";
    tipos += "</Types>";
    partes.emplace_back("[Content_Types].xml", std::move(tipos));
    partes.push_back(rels_raiz("word/document.xml"));
    std::string doc(DECLARACION_XML);
    // US Letter page (12240 × 15840 twips) with 1-inch (1440-twip) margins on every side.
    doc +=
        R"(<w:document xmlns:w=")" + std::string(kNsW) + R"("><w:body>)" + c.xml +
        R"(<w:sectPr><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr></w:body></w:document>)";
    partes.emplace_back("word/document.xml", std::move(doc));
    partes.emplace_back("word/styles.xml", parte_estilos(tema));
    partes.emplace_back("word/numbering.xml", parte_numeracion());
    std::string rels(DECLARACION_XML);
    rels += R"(<Relationships xmlns=")" + std::string(NS_RELACIONES_PAQUETE) + R"(">)";
    rels += relacion("rId1", "styles", "styles.xml");
    rels += relacion("rId2", "numbering", "numbering.xml");
    if (hay_notas) rels += relacion("rId3", "footnotes", "footnotes.xml");
    rels += "</Relationships>";
    partes.emplace_back("word/_rels/document.xml.rels", std::move(rels));
    if (hay_notas) partes.emplace_back("word/footnotes.xml", parte_notas(c.notas));
    return empaquetar_nuevo(std::move(partes));
}

// The largest w:id of the footnote elements in a notes part (0 without any).
std::int64_t mayor_id_nota(std::string_view notas) {
    std::int64_t mayor = 0;
    constexpr std::string_view kId = "<w:footnote ";
    for (std::size_t p = notas.find(kId); p != std::string_view::npos; p = notas.find(kId, p + 1)) {
        std::size_t fin = notas.find('>', p);
        std::string_view tag = notas.substr(p, fin == std::string_view::npos ? std::string_view::npos : fin - p);
        std::size_t a = tag.find("w:id=\"");
        if (a == std::string_view::npos) continue;
        a += 6;
        std::int64_t v = 0;
        bool neg = a < tag.size() && tag[a] == '-';
        if (neg) ++a;
        while (a < tag.size() && tag[a] >= '0' && tag[a] <= '9' && v < (std::int64_t{1} << 40))
            v = v * 10 + (tag[a++] - '0');
        mayor = std::max(mayor, neg ? -v : v);
    }
    return mayor;
}

// A composed body keeps its footnote references; the notes they name go into the base's own notes
// part (ids moved past the base's) or into a new one, so no reference is left dangling.
Resultado<std::string> agregar_notas(const std::string& bytes, const std::vector<NotaAlPie>& notas,
                                     std::string_view cuerpo_nuevo) {
    auto leido = leer_paquete_ooxml(bytes);
    if (!leido) return leido.falla();
    MapaPartes m = std::move(*leido);
    std::string doc = parte_texto(m, "word/document.xml").value_or("");
    std::int64_t desplazamiento = 0;
    if (auto base = parte_texto(m, "word/footnotes.xml")) {
        // For example, a base whose highest note id is 4 turns the new notes 1 and 2 into 5 and 6.
        desplazamiento = mayor_id_nota(*base);
        std::string nuevas;
        for (const auto& n : notas) nuevas += elemento_nota(n.id + desplazamiento, n.texto);
        auto con = insertar_antes_de_cierre(*base, "w:footnotes", nuevas);
        if (!con) return falla("la base tiene un word/footnotes.xml corrupto");
        m["word/footnotes.xml"] = std::move(*con);
        // A base whose notes part is not declared or related gets both.
    }
    // With no offset, the body's reference ids already match the notes' ids and the document is
    // left untouched.
    if (desplazamiento > 0) {
        constexpr std::string_view kRef = R"(<w:footnoteReference w:id=")";
        // Only the new body's references move: a kept base body cites its own notes.
        std::size_t inicio_nuevo = cuerpo_nuevo.empty() ? std::string::npos : doc.rfind(cuerpo_nuevo);
        std::size_t fin_nuevo = inicio_nuevo == std::string::npos ? doc.size() : inicio_nuevo + cuerpo_nuevo.size();
        if (inicio_nuevo == std::string::npos) inicio_nuevo = 0;
        std::string nuevo;
        std::size_t desde = 0;
        for (std::size_t p = doc.find(kRef, inicio_nuevo); p != std::string::npos && p < fin_nuevo;
             p = doc.find(kRef, desde)) {
            std::size_t a = p + kRef.size();
            std::size_t b = doc.find('"', a);
            if (b == std::string::npos) break;
            nuevo.append(doc, desde, a - desde);
            std::string id = doc.substr(a, b - a);
            std::int64_t v = 0;
            // Only ids of one to nine digits within 1..notas.size() are moved; any other id is
            // copied back unchanged.
            bool numero = !id.empty() && id.size() < 10 &&
                          std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (numero) v = std::stoll(id);
            nuevo += (numero && v >= 1 && v <= static_cast<std::int64_t>(notas.size()))
                         ? std::to_string(v + desplazamiento)
                         : id;
            // Copying resumes at the closing quote, so the rest of the tag is kept as it was.
            desde = b;
        }
        nuevo.append(doc, desde, std::string::npos);
        m["word/document.xml"] = std::move(nuevo);
    }
    // A base without a notes part gets one that holds the new notes under their original ids.
    if (!m.count("word/footnotes.xml")) m["word/footnotes.xml"] = parte_notas(notas);

    std::string tipos = parte_texto(m, "[Content_Types].xml").value_or("");
    if (tipos.find(R"(PartName="/word/footnotes.xml")") == std::string::npos) {
        auto con = insertar_antes_de_cierre(
            tipos, "Types",
            R"(<Override PartName="/word/footnotes.xml" ContentType=")" + std::string(kCtNotas) + R"("/>)");
        if (!con) return falla("la base tiene un [Content_Types].xml corrupto");
        m["[Content_Types].xml"] = std::move(*con);
    }
    const std::string nombre_rels = "word/_rels/document.xml.rels";
    bool relacionada = false;
    for (const auto& r : relaciones_de(m, nombre_rels))
        if (r.destino == "word/footnotes.xml") relacionada = true;
    if (!relacionada) {
        std::string rels = parte_texto(m, nombre_rels)
                               .value_or(std::string(DECLARACION_XML) + R"(<Relationships xmlns=")" +
                                         std::string(NS_RELACIONES_PAQUETE) + R"("></Relationships>)");
        // A fresh id is built by appending "1" until no existing relationship uses it.
        std::string id = "rIdZovaNotas";
        while (rels.find("Id=\"" + id + "\"") != std::string::npos) id += "1";
        auto con = insertar_antes_de_cierre(rels, "Relationships", relacion(id, "footnotes", "footnotes.xml"));
        if (!con) return falla("la base tiene relaciones corruptas");
        m[nombre_rels] = std::move(*con);
    }
    // If the styles cannot be inserted, the part is left as it was, and the document is still
    // written.
    if (auto estilos = parte_texto(m, "word/styles.xml")) {
        std::string faltan;
        if (estilos->find(R"(w:styleId="FootnoteText")") == std::string::npos) faltan += kEstilosNotas;
        if (estilos->find(R"(w:styleId="FootnoteReference")") == std::string::npos) faltan += kEstiloRefNota;
        if (!faltan.empty())
            if (auto con = insertar_antes_de_cierre(*estilos, "w:styles", faltan))
                m["word/styles.xml"] = std::move(*con);
    }
    return empaquetar_partes(std::move(m));
}

}  // namespace

// Color goes before bold and italic, and rPr is omitted when none is set.
std::string run_docx_color(std::string_view texto, bool negrita, bool cursiva, std::optional<std::string_view> color) {
    std::string props;
    if (color) props += R"(<w:color w:val=")" + std::string(*color) + R"("/>)";
    if (negrita) props += "<w:b/>";
    if (cursiva) props += "<w:i/>";
    std::string x = "<w:r>";
    if (!props.empty()) x += "<w:rPr>" + props + "</w:rPr>";
    x += R"(<w:t xml:space="preserve">)" + escapar_xml(texto) + "</w:t></w:r>";
    return x;
}

std::string run_docx(const Parrafo& p, std::string_view texto) {
    std::string props;
    if (p.fuente) {
        std::string f = escapar_xml(*p.fuente);
        props += R"(<w:rFonts w:ascii=")" + f + R"(" w:hAnsi=")" + f + R"("/>)";
    }
    if (p.tamano_pt) {
        // Point size to half-points. For example, 10.5 gives 21 and 10.25 gives 21 too (20.5
        // rounds away from zero). NaN becomes 0, and values beyond int64 are clamped to its
        // limits.
        double medio = std::round(static_cast<double>(*p.tamano_pt) * 2.0);  // halves away from zero
        std::int64_t v;
        if (std::isnan(medio)) v = 0;
        else if (medio >= 9.2233720368547758e18) v = std::numeric_limits<std::int64_t>::max();
        else if (medio <= -9.2233720368547758e18) v = std::numeric_limits<std::int64_t>::min();
        else v = static_cast<std::int64_t>(medio);
        props += R"(<w:sz w:val=")" + std::to_string(v) + R"("/>)";
    }
    if (p.negrita) props += "<w:b/>";
    if (p.cursiva) props += "<w:i/>";
    std::string x = "<w:r>";
    if (!props.empty()) x += "<w:rPr>" + props + "</w:rPr>";
    x += R"(<w:t xml:space="preserve">)" + escapar_xml(texto) + "</w:t></w:r>";
    return x;
}

std::string parrafo_estilo(std::optional<std::string_view> estilo, bool negrita, bool cursiva,
                           std::optional<std::string_view> color, std::string_view linea) {
    std::string x = "<w:p>";
    if (estilo) x += R"(<w:pPr><w:pStyle w:val=")" + std::string(*estilo) + R"("/></w:pPr>)";
    x += run_docx_color(linea, negrita, cursiva, color);
    x += "</w:p>";
    return x;
}

std::string parrafos_por_linea(std::string_view texto, std::optional<std::string_view> estilo, bool negrita,
                               std::optional<std::string_view> color) {
    std::string x;
    for (std::string_view l : lineas(texto)) x += parrafo_estilo(estilo, negrita, false, color, l);
    return x;
}

// Width is in twips (dxa). colores->first fills the cell and colores->second colours its text;
// each line of texto becomes a paragraph.
std::string celda_docx(std::uint32_t ancho, std::string_view texto, bool negrita,
                       const std::optional<std::pair<std::string, std::string>>& colores) {
    std::string x = R"(<w:tc><w:tcPr><w:tcW w:w=")" + std::to_string(ancho) + R"(" w:type="dxa"/>)";
    if (colores) x += R"(<w:shd w:val="clear" w:color="auto" w:fill=")" + colores->first + R"("/>)";
    x += "</w:tcPr>";
    std::optional<std::string_view> color;
    if (colores) color = colores->second;
    x += parrafos_por_linea(texto, std::nullopt, negrita, color);
    x += "</w:tc>";
    return x;
}

std::string fecha_larga_de(std::uint64_t segundos) {
    using namespace std::chrono;
    // Seconds are counted from the Unix epoch and floored to whole days. For example, 86400 is 2
    // January 1970.
    sys_days dia{days{static_cast<std::int64_t>(segundos / 86400)}};
    year_month_day f{dia};
    return fecha_en_palabras(static_cast<int>(static_cast<unsigned>(f.day())),
                             static_cast<int>(static_cast<unsigned>(f.month())), static_cast<int>(f.year()));
}

std::string fecha_larga() { return fecha_larga_de(ahora_segundos()); }

Resultado<DocumentoFabricado> escribir_docx_con(const DocxSpec& spec, const std::optional<std::string>& plantilla,
                                                const Compositores& comp) {
    TemaMarca tema = resolver_marca(spec.marca);
    Cuerpo c;
    // Without an explicit choice, a cover page is wanted exactly when there is a title.
    bool portada_pedida = spec.portada ? *spec.portada : spec.titulo.has_value();
    std::optional<DatosPortada> portada;
    // The base's own cover page carries title, subtitle and date only when a template, a title and
    // a cover request are all present, conservar_base is off, and portada_de_base finds a cover.
    // In that case the title and subtitle are kept out of the body.
    if (plantilla && spec.titulo && portada_pedida && !spec.conservar_base) {
        if (auto base = leer_paquete_ooxml(*plantilla)) {
            std::string doc = parte_texto(*base, "word/document.xml").value_or("");
            if (comp.portada_de_base(doc))
                portada = DatosPortada{*spec.titulo, spec.subtitulo, spec.fecha ? *spec.fecha : fecha_larga()};
        }
    }
    if (!portada) {
        if (spec.titulo) c.xml += parrafos_por_linea(*spec.titulo, "Title", false, std::nullopt);
        if (spec.subtitulo) c.xml += parrafos_por_linea(*spec.subtitulo, "Heading2", false, std::nullopt);
    }
    for (const auto& b : spec.bloques) escribir_bloque(c, b, tema);

    if (plantilla) {
        auto compuesto =
            comp.componer_word(*plantilla, c.xml, tema, portada, spec.logo_garantizado, spec.conservar_base);
        std::string causa;
        if (compuesto) {
            std::string bytes = std::move(compuesto->bytes);
            bool ok = true;
            // Notes are merged after composition because the composed package's notes part is
            // known only then.
            if (!c.notas.empty()) {
                auto con_notas = agregar_notas(bytes, c.notas, c.xml);
                if (con_notas) bytes = std::move(*con_notas);
                else {
                    ok = false;
                    causa = con_notas.error();
                }
            }
            if (ok) {
                // Warnings are ordered: this body's first, then the composer's.
                std::vector<std::string> avisos = std::move(c.avisos);
                for (auto& a : compuesto->avisos) avisos.push_back(std::move(a));
                return verificar_docx(spec, std::move(bytes), std::move(avisos), true);
            }
        } else {
            causa = compuesto.error();
        }
        // A failed composition or note merge becomes a warning, and control falls through to the
        // standalone package.
        c.avisos.push_back(reemplazar_marcador(AVISO_PLANTILLA_DOCX, causa));
    }
    auto bytes = paquete_propio(c, tema);
    if (!bytes) return bytes.falla();
    return verificar_docx(spec, std::move(*bytes), std::move(c.avisos), false);
}

Resultado<DocumentoFabricado> escribir_docx(const DocxSpec& spec, const Compositores& comp) {
    // The template arrives in base64, and plantilla_de_b64 turns it into the optional bytes
    // escribir_docx_con expects.
    return escribir_docx_con(spec, plantilla_de_b64(spec.plantilla_b64), comp);
}

}  // namespace zova
