/*
 * Reads Word documents and Excel workbooks through the path guard and answers with JSON holding
 * their text, fonts, sizes, footnotes, sheet names, row ranges or search hits. leer_entero loads
 * the whole file and parte_acotada pulls one ZIP part as UTF-8 text; everything after that is
 * plain string searching over the XML, with no parser. The docx reader walks paragraphs and then
 * footnotes. The xlsx readers start from hojas_xlsx, which lists sheets and shared strings;
 * recorrer_hoja then hands each row's non-blank cells to a callback. Every reader charges each
 * item against kMaxTextoLeido before copying it, and stops with truncado set once that cap would
 * be passed.
 */
#include "ooxml/inspeccion.hpp"

#include <algorithm>
#include <charconv>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"
#include "comun/paquete.hpp"
#include "comun/politica.hpp"
#include "comun/texto_unicode.hpp"
#include "comun/zip.hpp"

namespace zova {

namespace {

// 512 << 20 is 536,870,912 bytes, the size named in leer_entero's failure text.
constexpr std::uint64_t kMaxArchivo = 512ull << 20;
// Cap on the rows leer_rango_xlsx keeps in one answer; kMaxCoincidencias caps buscar_xlsx's hits
// the same way.
constexpr std::size_t kMaxFilas = 200;
constexpr std::size_t kMaxCoincidencias = 60;
// What one cell or paragraph costs in the answer besides its text, so that a flood of empty ones
// is bounded too.
constexpr std::size_t kCostoElemento = 64;

// Also used when the part exists but is not valid UTF-8, because parte_acotada reports that the
// same way as an absent part.
constexpr char kNoEsDocx[] = "no es un .docx legible (falta word/document.xml)";
constexpr char kNoEsXlsx[] = "no es un .xlsx legible (falta xl/workbook.xml)";

// A part as text. Fails only when a cap refused it (so the caller reports that, not a missing
// part); every other fault is nothing.
Resultado<std::optional<std::string>> parte_acotada(std::string_view bytes, std::string_view nombre) {
    // ZipLector sets por_tope when a size cap refused the archive or entry; that is the only fault
    // passed up.
    bool por_tope = false;
    auto zip = ZipLector::abrir(bytes, {}, &por_tope);
    if (!zip) {
        if (por_tope) return zip.falla();
        return std::optional<std::string>{};
    }
    const EntradaCentral* e = zip->buscar(nombre);
    if (!e) return std::optional<std::string>{};
    auto datos = zip->extraer(*e, &por_tope);
    if (!datos) {
        if (por_tope) return datos.falla();
        return std::optional<std::string>{};
    }
    // A part that is not UTF-8 is treated as absent, so the string searches below only ever see
    // valid text.
    if (!es_utf8_valido(*datos)) return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*datos));
}

// Reads the whole file at a path the guard admitted. `prefijo` leads the failure text.
Resultado<std::string> leer_entero(const PoliticaRutas& politica, std::string_view ruta, std::string_view prefijo) {
    auto admitida = guardia_ubicar(politica, ruta, UsoRuta::leer);
    if (!admitida) return admitida.falla();
    // The read is capped at kMaxArchivo; a longer file comes back with cortada set, not as a
    // failure.
    auto datos = leer_acotado_en(admitida->carpeta.get(), admitida->nombre, admitida->ruta, kMaxArchivo);
    if (!datos) return falla(std::string(prefijo) + datos.error());
    if (datos->cortada) return falla(std::string(prefijo) + "el archivo pasa de 512 MB");
    return std::move(datos->datos);
}

// A leading '+' is dropped; a leading '-' is refused unless con_signo_menos. from_chars must
// consume the whole text, so "12a", "" and out-of-range values give nothing. For example, ("7",
// false) gives 7 and ("-3", false) gives nothing.
template <class N> std::optional<N> leer_decimal(std::string_view s, bool con_signo_menos) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    else if (!con_signo_menos && !s.empty() && s[0] == '-') return std::nullopt;
    if (s.empty()) return std::nullopt;
    N n{};
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return n;
}

// Same rules as leer_decimal without the sign switch: "+24" gives 24.0 and "24pt" gives nothing.
std::optional<double> leer_double(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double d = 0;
    auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (s.empty() || ec != std::errc() || fin != s.data() + s.size()) return std::nullopt;
    return d;
}

bool es_blanco_texto(std::string_view s) { return recortar_blancos(s).empty(); }

// The end of the start tag beginning at `desde` ('>' position), and whether it closes itself.
std::optional<std::pair<size_t, bool>> fin_de_apertura(std::string_view xml, size_t desde) {
    // The first '>' after desde ends the tag; a '/' just before it marks a tag that closes itself.
    size_t g = xml.find('>', desde);
    if (g == std::string_view::npos) return std::nullopt;
    return std::make_pair(g, g > desde && xml[g - 1] == '/');
}

// The next start tag of an element named exactly `nombre` ("<row" but not "<rowBreaks") at or after
// `desde`. One forward search, so a walk built on it stays a single pass over the part; looking for
// two spellings with two searches rescans to the end each time the rarer one is absent.
size_t buscar_apertura(std::string_view xml, std::string_view nombre, size_t desde) {
    // p == 0 is checked first so that xml[p - 1] is never read before the start. The returned
    // position is that of the '<'. "<rowBreaks" is skipped because 'B' is not one of the accepted
    // followers.
    for (size_t p = xml.find(nombre, desde); p != std::string_view::npos; p = xml.find(nombre, p + 1)) {
        if (p == 0 || xml[p - 1] != '<') continue;
        size_t s = p + nombre.size();
        if (s < xml.size() &&
            (xml[s] == '>' || xml[s] == '/' || xml[s] == ' ' || xml[s] == '\t' || xml[s] == '\n' || xml[s] == '\r'))
            return p - 1;
    }
    return std::string_view::npos;
}

// Each stretch from an `apertura` up to (not including) the first `cierre` after it, in order; a
// missing `apertura` or `cierre` ends the walk.
std::vector<std::string_view> trozos(std::string_view xml, std::string_view apertura, std::string_view cierre) {
    // Each stretch includes its apertura. The search resumes after the cierre, so stretches never
    // overlap.
    std::vector<std::string_view> out;
    size_t p = 0;
    while (true) {
        size_t inicio = xml.find(apertura, p);
        if (inicio == std::string_view::npos) break;
        size_t fin = xml.find(cierre, inicio);
        if (fin == std::string_view::npos) break;
        out.push_back(xml.substr(inicio, fin - inicio));
        p = fin + cierre.size();
    }
    return out;
}

bool mismo_nombre_de_hoja(std::string_view a, std::string_view b) {
    // " Cobro " and "cobro" name the same sheet; only ASCII letters are case-folded.
    return iguales_sin_mayusculas_ascii(recortar_blancos(a), recortar_blancos(b));
}

}  // namespace

std::optional<std::string> leer_parte_zip(std::string_view bytes, std::string_view parte) {
    // A refusal by a cap and an absent part both come back as nullopt here.
    auto r = parte_acotada(bytes, parte);
    if (!r) return std::nullopt;
    return std::move(*r);
}

// marca includes the opening quote, and each value runs to the next '"'. Empty values and repeats
// are dropped, and order of first appearance is kept. For example, `w:ascii="` over two runs in
// Arial gives ["Arial"]. Values come back raw, with no entity decoding.
std::vector<std::string> valores_atributo(std::string_view xml, std::string_view marca) {
    std::vector<std::string> out;
    if (marca.empty()) return out;
    size_t p = 0;
    while ((p = xml.find(marca, p)) != std::string_view::npos) {
        size_t desde = p + marca.size();
        size_t q = xml.find('"', desde);
        if (q == std::string_view::npos) break;
        std::string v(xml.substr(desde, q - desde));
        if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
        // Resuming at the closing quote keeps a value's own text from being matched again as a
        // marca.
        p = q;
    }
    return out;
}

// Joins the contents of every non-self-closing element whose start tag begins with "<" + tag, then
// decodes entities once over the joined text.
std::string texto_de_etiqueta(std::string_view xml, std::string_view tag) {
    std::string apertura = "<" + std::string(tag), cierre = "</" + std::string(tag) + ">";
    std::string junto;
    size_t p = 0;
    while ((p = xml.find(apertura, p)) != std::string_view::npos) {
        auto fin = fin_de_apertura(xml, p);
        if (!fin) break;
        if (fin->second) {
            p = fin->first + 1;
            continue;
        }
        size_t c = xml.find(cierre, fin->first + 1);
        if (c == std::string_view::npos) break;
        junto.append(xml.substr(fin->first + 1, c - fin->first - 1));
        p = c + cierre.size();
    }
    return decodificar_entidades_xml(junto);
}

std::string texto_docx(std::string_view xml) {
    std::string junto;
    size_t p = 0;
    while (true) {
        // A w:t start tag: "<w:t" then '>', "/>" or white space (not w:tab, w:tbl, w:tc, ...).
        size_t inicio = std::string_view::npos;
        // "<w:tab", "<w:tbl" and "<w:tc" fail the follower test, so only text elements are taken.
        for (size_t q = p; (q = xml.find("<w:t", q)) != std::string_view::npos; ++q) {
            size_t s = q + 4;
            if (s < xml.size() && (xml[s] == '>' || xml[s] == '/' || xml[s] == ' ' || xml[s] == '\t' ||
                                   xml[s] == '\n' || xml[s] == '\r')) {
                // A '/' counts only as part of "/>", so "<w:t/x" is passed over and the search
                // goes on from the next character.
                if (xml[s] == '/' && (s + 1 >= xml.size() || xml[s + 1] != '>')) continue;
                inicio = q;
                break;
            }
        }
        if (inicio == std::string_view::npos) break;
        auto fin = fin_de_apertura(xml, inicio);
        if (!fin) break;
        if (fin->second) {
            p = fin->first + 1;
            continue;
        }
        size_t c = xml.find("</w:t>", fin->first + 1);
        if (c == std::string_view::npos) break;
        junto.append(xml.substr(fin->first + 1, c - fin->first - 1));
        // 6 is the length of "</w:t>".
        p = c + 6;
    }
    return decodificar_entidades_xml(junto);
}

Resultado<Json> ooxml_docx_leer(const PoliticaRutas& politica, std::string_view ruta) {
    auto bytes = leer_entero(politica, ruta, "no se pudo abrir el documento: ");
    if (!bytes) return bytes.falla();
    auto documento = parte_acotada(*bytes, "word/document.xml");
    if (!documento) return documento.falla();
    // A cap refusal fails with the ZIP reader's text; any other problem reading the main part
    // gives kNoEsDocx.
    if (!*documento) return falla(kNoEsDocx);
    std::string_view doc = **documento;

    Json parrafos = Json::array();
    std::vector<std::string> fuentes;
    std::vector<double> tamanos;
    std::string texto;
    std::size_t costo = 0;
    bool truncado = false;
    size_t p = 0;
    while (true) {
        // Because the name must be followed by '>', '/' or white space, "<w:pPr" and "<w:proofErr"
        // are not taken as paragraph starts.
        size_t inicio = buscar_apertura(doc, "w:p", p);
        if (inicio == std::string_view::npos) break;
        auto apertura = fin_de_apertura(doc, inicio);
        if (!apertura) break;
        if (apertura->second) {  // <w:p .../> holds nothing
            p = apertura->first + 1;
            continue;
        }
        size_t cierre = doc.find("</w:p>", inicio);
        if (cierre == std::string_view::npos) break;
        std::string_view xml = doc.substr(inicio, cierre - inicio);
        p = cierre + 6;

        std::string t = texto_docx(xml);
        // The answer ends at a whole paragraph once it would pass the cap (the text is in it twice).
        costo += 2 * t.size() + kCostoElemento;
        if (costo > kMaxTextoLeido) {
            truncado = true;
            break;
        }
        auto f = valores_atributo(xml, "w:ascii=\"");
        Json tam = Json::array();
        for (const auto& v : valores_atributo(xml, "<w:sz w:val=\"")) {
            auto d = leer_double(v);
            if (!d) continue;
            // w:sz counts half points, so a value of 24 is reported as 12 pt.
            double pt = *d / 2;
            tam.push_back(pt);
            if (std::find(tamanos.begin(), tamanos.end(), pt) == tamanos.end()) tamanos.push_back(pt);
        }
        for (const auto& x : f)
            if (std::find(fuentes.begin(), fuentes.end(), x) == fuentes.end()) fuentes.push_back(x);
        // Blank paragraphs still appear in parrafos but add no line to texto, so they do not
        // affect the word count.
        if (!es_blanco_texto(t)) texto += t + "\n";
        auto estilo = valores_atributo(xml, "<w:pStyle w:val=\"");
        size_t notas = 0;
        // Counts reference start tags only; the text of each note is reported in notas_al_pie.
        for (size_t q = 0; (q = xml.find("<w:footnoteReference", q)) != std::string_view::npos; ++q) ++notas;

        Json par = Json::object();
        // Only the first style named in the paragraph is reported; null when there is none.
        par["estilo"] = estilo.empty() ? Json(nullptr) : Json(estilo[0]);
        par["fuentes"] = f;
        par["notas"] = notas;
        par["tamanos_pt"] = std::move(tam);
        par["texto"] = std::move(t);
        parrafos.push_back(std::move(par));
    }

    Json notas = Json::array();
    auto pie = parte_acotada(*bytes, "word/footnotes.xml");
    // The footnotes part is opened even after truncation, so a cap refusal on it still fails the
    // whole read.
    if (!pie) return pie.falla();
    if (*pie && !truncado) {
        for (std::string_view xml : trozos(**pie, "<w:footnote ", "</w:footnote>")) {
            // Separators are marked by their type; suites number them differently (-1 and 0 here,
            // 0 and 1 elsewhere), so the id cannot tell them from a note.
            std::string_view inicio_nota = xml.substr(0, xml.find('>'));
            auto tipo = valores_atributo(inicio_nota, "w:type=\"");
            // A note with no w:type counts as normal.
            if (!tipo.empty() && tipo[0] != "normal") continue;
            auto ids = valores_atributo(inicio_nota, "w:id=\"");
            if (ids.empty()) continue;
            // Negative ids are accepted, because separators may carry them.
            auto leido = leer_decimal<std::int64_t>(ids[0], true);
            if (!leido) continue;
            std::int64_t id = *leido;
            Json nota = Json::object();
            nota["id"] = id;
            nota["texto"] = std::string(recortar_blancos(texto_docx(xml)));
            // A note's text appears in the answer only once, so it is charged once, unlike
            // paragraph text.
            costo += nota["texto"].get_ref<const std::string&>().size() + kCostoElemento;
            if (costo > kMaxTextoLeido) {
                truncado = true;
                break;
            }
            notas.push_back(std::move(nota));
        }
    }

    Json out = Json::object();
    out["fuentes"] = fuentes;
    out["notas_al_pie"] = std::move(notas);
    // Words are counted over the joined non-blank paragraph text, so text in footnotes is not
    // included.
    out["palabras"] = contar_palabras(texto);
    out["parrafos"] = std::move(parrafos);
    out["tamanos_pt"] = tamanos;
    out["texto"] = std::move(texto);
    out["truncado"] = truncado;
    return out;
}

Resultado<LibroLeido> hojas_xlsx(std::string_view bytes) {
    auto libro = parte_acotada(bytes, "xl/workbook.xml");
    if (!libro) return libro.falla();
    if (!*libro) return falla(kNoEsXlsx);
    LibroLeido l;

    auto compartidas = parte_acotada(bytes, "xl/sharedStrings.xml");
    if (!compartidas) return compartidas.falla();
    if (*compartidas) {
        // Each <si> becomes one string made of all its <t> runs joined, so a rich-text string
        // reads as one text. Its position in l.compartidas is the index that cells with t="s" use.
        for (std::string_view si : trozos(**compartidas, "<si>", "</si>"))
            l.compartidas.push_back(texto_de_etiqueta(si, "t"));
    }

    // Sheets find their parts through the workbook's relationships, so a reordered workbook
    // still reads the sheet that carries the name.
    auto rels = parte_acotada(bytes, "xl/_rels/workbook.xml.rels");
    if (!rels) return rels.falla();
    std::vector<Relacion> relaciones;
    // Without this part, relaciones stays empty and the fallback part name below is used.
    if (*rels)
        relaciones = relaciones_de(MapaPartes{{"xl/_rels/workbook.xml.rels", **rels}}, "xl/_rels/workbook.xml.rels");

    std::string_view w = **libro;
    size_t p = 0;
    size_t posicion = 0;
    // The trailing space keeps "<sheets>" from matching. A tag runs to the next "/>"; without one,
    // it runs to the end of the part and the loop stops there.
    while ((p = w.find("<sheet ", p)) != std::string_view::npos) {
        size_t fin = w.find("/>", p);
        std::string_view tag = w.substr(p, fin == std::string_view::npos ? std::string_view::npos : fin - p);
        p = fin == std::string_view::npos ? w.size() : fin;
        auto nombres = valores_atributo(tag, "name=\"");
        // Only named sheets advance posicion. For example, the third named sheet in a workbook
        // without relationships gets "xl/worksheets/sheet3.xml".
        if (nombres.empty()) continue;
        ++posicion;
        HojaLibro h;
        h.nombre = decodificar_entidades_xml(nombres[0]);
        // The leading colon matches r:id under any prefix but not sheetId. An id with no matching
        // relationship leaves parte empty, which readers treat as an unreadable sheet.
        auto id = valores_atributo(tag, ":id=\"");
        if (!id.empty()) {
            for (const auto& r : relaciones)
                if (r.id == id[0]) {
                    h.parte = r.destino;
                    break;
                }
        } else if (!*rels) {
            // A workbook without relationships at all: the conventional part name is all there is.
            h.parte = "xl/worksheets/sheet" + std::to_string(posicion) + ".xml";
        }
        l.hojas.push_back(std::move(h));
    }
    return l;
}

namespace {

// A non-blank cell as the walk meets it. A shared string is pointed at, never copied: one long
// string can be named by thousands of cells, so every copy is paid for first, per reference.
struct CeldaVista {
    std::string ref;
    const std::string* compartida = nullptr;
    std::string propio;
    std::string_view valor() const { return compartida ? std::string_view(*compartida) : std::string_view(propio); }
};

// For example, a cell "B4" holding "Total" costs 5 + 2 + 64 = 71.
std::size_t costo_vistas(const std::vector<CeldaVista>& celdas) {
    std::size_t n = 0;
    for (const auto& c : celdas) n += c.valor().size() + c.ref.size() + kCostoElemento;
    return n;
}

// Splits the reference at its leading letters: "AB12" gives col "AB" and fila 12. An empty
// reference, or one without a valid number, gives fila 0.
CeldaLeida copiar_celda(const CeldaVista& v) {
    CeldaLeida c;
    c.ref = v.ref;
    c.valor = std::string(v.valor());
    size_t letras = 0;
    while (letras < c.ref.size() &&
           ((c.ref[letras] >= 'A' && c.ref[letras] <= 'Z') || (c.ref[letras] >= 'a' && c.ref[letras] <= 'z')))
        ++letras;
    c.col = c.ref.substr(0, letras);
    c.fila = leer_decimal<std::uint32_t>(std::string_view(c.ref).substr(letras), false).value_or(0);
    return c;
}

// The shared strings of one workbook, each judged blank or not once however many cells name it.
class Compartidas {
public:
    // Holds only a reference to the texts, so the vector must outlive this object. Each workbook's
    // LibroLeido does.
    explicit Compartidas(const std::vector<std::string>& textos) : textos_(textos), estado_(textos.size(), 0) {}
    // The string at `i`; nothing when there is none or it is blank.
    const std::string* usable(std::uint64_t i) {
        if (i >= textos_.size()) return nullptr;
        // Whether a string is blank is worked out on first use and cached in estado_.
        if (estado_[i] == 0) estado_[i] = es_blanco_texto(textos_[i]) ? 1 : 2;
        return estado_[i] == 2 ? &textos_[i] : nullptr;
    }
    // Valid only for pointers that usable returned, which point into textos_.
    std::size_t indice(const std::string* s) const { return static_cast<std::size_t>(s - textos_.data()); }
    std::size_t size() const { return textos_.size(); }

private:
    const std::vector<std::string>& textos_;
    std::vector<unsigned char> estado_;  // 0 not looked at, 1 blank, 2 not blank
};

// Rows holding at least one non-blank cell, in document order, handed to `por_fila(numero, celdas)`
// until it answers false. A row without an r attribute takes the number after the previous row's.
template <class F> void recorrer_hoja(std::string_view xml, Compartidas& compartidas, F&& por_fila) {
    // anterior is the last row number given out, whether read or derived. For example, r="5"
    // followed by a row without r gives 6.
    std::uint32_t anterior = 0;
    std::vector<CeldaVista> celdas;
    size_t p = 0;
    // "<row>" too: a row without attributes still counts, under the next number.
    while ((p = buscar_apertura(xml, "row", p)) != std::string_view::npos) {
        auto apertura = fin_de_apertura(xml, p);
        if (!apertura) break;
        std::string_view inicio_fila = xml.substr(p, apertura->first + 1 - p);
        // Only the row's start tag is searched, so a cell's r attribute is never taken for the row
        // number.
        auto r = valores_atributo(inicio_fila, "r=\"");
        std::optional<std::uint32_t> numero;
        // An r that cannot be read falls back to the previous number plus one, the same as a
        // missing r.
        if (!r.empty()) numero = leer_decimal<std::uint32_t>(r[0], false);
        std::uint32_t n = numero ? *numero : anterior + 1;
        anterior = n;
        // A self-closing row holds no cells, but it still advances the numbering.
        if (apertura->second) {
            p = apertura->first + 1;
            continue;
        }
        size_t cierre = xml.find("</row>", apertura->first);
        if (cierre == std::string_view::npos) break;
        std::string_view fila_xml = xml.substr(apertura->first + 1, cierre - apertura->first - 1);
        p = cierre + 6;

        celdas.clear();
        size_t q = 0;
        while ((q = fila_xml.find("<c ", q)) != std::string_view::npos) {
            auto ac = fin_de_apertura(fila_xml, q);
            if (!ac) break;
            if (ac->second) {
                q = ac->first + 1;
                continue;
            }
            size_t fc = fila_xml.find("</c>", ac->first);
            if (fc == std::string_view::npos) break;
            // celda spans from "<c " through "</c>", so the search for t="s" and the value
            // elements sees the whole cell.
            std::string_view celda = fila_xml.substr(q, fc + 4 - q);
            std::string_view apertura_celda = fila_xml.substr(q, ac->first + 1 - q);
            q = fc + 4;

            CeldaVista c;
            auto refs = valores_atributo(apertura_celda, "r=\"");
            if (!refs.empty()) c.ref = std::move(refs[0]);
            if (celda.find("t=\"s\"") != std::string_view::npos) {
                // The <v> text is the index of a shared string. An index that cannot be read, is
                // out of range or names a blank string drops the cell.
                auto i = leer_decimal<std::uint64_t>(recortar_blancos(texto_de_etiqueta(celda, "v")), false);
                if (i) c.compartida = compartidas.usable(*i);
                if (!c.compartida) continue;
            } else {
                // An inline string keeps its text in <t>; otherwise the raw <v> value is taken,
                // such as a number or a stored formula result.
                c.propio = texto_de_etiqueta(celda, "t");
                if (c.propio.empty()) c.propio = texto_de_etiqueta(celda, "v");
                if (es_blanco_texto(c.propio)) continue;
            }
            celdas.push_back(std::move(c));
        }
        // Rows with no non-blank cells never reach por_fila. An answer of false ends the whole
        // walk.
        if (!celdas.empty() && !por_fila(n, celdas)) return;
    }
}

}  // namespace

std::vector<FilaLeida> leer_hoja_xlsx(std::string_view xml, const std::vector<std::string>& compartidas,
                                      bool* truncado) {
    Compartidas c(compartidas);
    std::vector<FilaLeida> filas;
    std::size_t costo = 0;
    // The row that would pass the cap is not kept, and the walk ends there. truncado may be null
    // when the caller does not need it.
    recorrer_hoja(xml, c, [&](std::uint32_t n, const std::vector<CeldaVista>& celdas) {
        costo += costo_vistas(celdas);
        if (costo > kMaxTextoLeido) {
            if (truncado) *truncado = true;
            return false;
        }
        FilaLeida f{n, {}};
        for (const auto& v : celdas) f.celdas.push_back(copiar_celda(v));
        filas.push_back(std::move(f));
        return true;
    });
    return filas;
}

namespace {

Json celdas_json(const std::vector<CeldaVista>& celdas) {
    Json a = Json::array();
    for (const auto& v : celdas) {
        CeldaLeida c = copiar_celda(v);
        Json o = Json::object();
        o["col"] = std::move(c.col);
        o["fila"] = c.fila;
        o["ref"] = std::move(c.ref);
        o["valor"] = std::move(c.valor);
        a.push_back(std::move(o));
    }
    return a;
}

// The bytes travel with the parsed workbook because sheet parts are extracted from them later.
struct LibroAbierto {
    std::string bytes;
    LibroLeido libro;
};

Resultado<LibroAbierto> abrir_libro(const PoliticaRutas& politica, std::string_view ruta) {
    auto bytes = leer_entero(politica, ruta, "no se pudo abrir el libro: ");
    if (!bytes) return bytes.falla();
    auto libro = hojas_xlsx(*bytes);
    if (!libro) return libro.falla();
    return LibroAbierto{std::move(*bytes), std::move(*libro)};
}

}  // namespace

Resultado<Json> ooxml_xlsx_hojas(const PoliticaRutas& politica, std::string_view ruta) {
    auto l = abrir_libro(politica, ruta);
    if (!l) return l.falla();
    Json nombres = Json::array();
    for (const auto& h : l->libro.hojas) nombres.push_back(h.nombre);
    Json out = Json::object();
    out["hojas"] = std::move(nombres);
    return out;
}

Resultado<Json> leer_rango_xlsx(const PoliticaRutas& politica, std::string_view ruta, std::string_view hoja,
                                std::optional<std::uint32_t> desde, std::optional<std::uint32_t> hasta) {
    auto l = abrir_libro(politica, ruta);
    if (!l) return l.falla();
    const HojaLibro* h = nullptr;
    for (const auto& x : l->libro.hojas)
        if (mismo_nombre_de_hoja(x.nombre, hoja)) {
            h = &x;
            break;
        }
    if (!h) {
        std::string hay;
        for (const auto& x : l->libro.hojas) hay += (hay.empty() ? "" : ", ") + x.nombre;
        // The failure lists every sheet name so that the agent can retry with one of them.
        return falla("no hay ninguna hoja «" + std::string(hoja) + "». Las que hay: " + hay);
    }
    std::optional<std::string> xml;
    if (!h->parte.empty()) {
        auto parte = parte_acotada(l->bytes, h->parte);
        if (!parte) return parte.falla();
        xml = std::move(*parte);
    }
    // An empty part name and a part that cannot be read give the same failure.
    if (!xml) return falla("la hoja no se pudo abrir");

    // A zero or absent desde starts at row 1, and a zero or absent hasta sets no upper bound. For
    // example, desde 0 and hasta 10 keep rows 1 to 10.
    std::uint32_t menor = desde && *desde ? *desde : 1;
    std::optional<std::uint32_t> mayor;
    if (hasta && *hasta) mayor = *hasta;
    Compartidas compartidas(l->libro.compartidas);
    Json salida = Json::array();
    size_t total = 0, guardadas = 0;
    std::size_t costo = 0;
    bool por_costo = false;
    // The whole sheet is walked for total_filas; only the rows kept are copied, each paid for first.
    recorrer_hoja(*xml, compartidas, [&](std::uint32_t n, const std::vector<CeldaVista>& celdas) {
        ++total;
        // The callback always answers true, so total_filas counts every non-blank row. Once
        // por_costo is set, rows are only counted.
        if (n < menor || (mayor && n > *mayor) || por_costo) return true;
        // guardadas keeps counting past the cap, so any range holding more than 200 rows reports
        // truncado. With 250 rows in range, 200 are kept.
        if (++guardadas > kMaxFilas) return true;
        costo += costo_vistas(celdas);
        if (costo > kMaxTextoLeido) {
            por_costo = true;
            return true;
        }
        Json o = Json::object();
        o["celdas"] = celdas_json(celdas);
        o["fila"] = n;
        salida.push_back(std::move(o));
        return true;
    });
    Json out = Json::object();
    out["filas"] = std::move(salida);
    out["hoja"] = h->nombre;
    out["total_filas"] = total;
    out["truncado"] = guardadas > kMaxFilas || por_costo;
    return out;
}

Resultado<Json> buscar_xlsx(const PoliticaRutas& politica, std::string_view ruta, std::string_view texto,
                            std::optional<std::string> hoja, std::optional<bool> exacto) {
    auto l = abrir_libro(politica, ruta);
    if (!l) return l.falla();
    // Matching ignores case and surrounding blanks. Without exacto, the needle "total" matches "
    // Total anual ".
    std::string aguja = minusculas_unicode(recortar_blancos(texto));
    bool exacta = exacto.value_or(false);
    auto coincide = [&](std::string_view valor) {
        std::string v = minusculas_unicode(recortar_blancos(valor));
        return exacta ? v == aguja : v.find(aguja) != std::string::npos;
    };
    Compartidas compartidas(l->libro.compartidas);
    // A shared string is compared once, however many cells name it.
    std::vector<signed char> compartida_coincide(compartidas.size(), -1);
    Json hits = Json::array();
    std::size_t costo = 0;
    bool truncado = false;
    for (const auto& h : l->libro.hojas) {
        // Checked before each sheet, so no further part is opened once the hit cap or the cost cap
        // is reached.
        if (hits.size() >= kMaxCoincidencias || truncado) break;
        if (hoja && !mismo_nombre_de_hoja(h.nombre, *hoja)) continue;
        // Sheets whose part is unknown or unreadable are skipped here, while leer_rango_xlsx fails
        // on them.
        if (h.parte.empty()) continue;
        auto parte = parte_acotada(l->bytes, h.parte);
        if (!parte) return parte.falla();
        if (!*parte) continue;
        recorrer_hoja(**parte, compartidas, [&](std::uint32_t n, const std::vector<CeldaVista>& celdas) {
            for (const auto& c : celdas) {
                bool si;
                if (c.compartida) {
                    signed char& k = compartida_coincide[compartidas.indice(c.compartida)];
                    if (k < 0) k = coincide(*c.compartida) ? 1 : 0;
                    si = k == 1;
                } else {
                    si = coincide(c.propio);
                }
                if (!si) continue;
                // A hit carries its whole row as context, so the whole row is charged.
                costo += costo_vistas(celdas);
                if (costo > kMaxTextoLeido) {
                    truncado = true;
                    return false;
                }
                Json o = Json::object();
                o["contexto"] = celdas_json(celdas);
                o["fila"] = n;
                o["hoja"] = h.nombre;
                o["ref"] = c.ref;
                hits.push_back(std::move(o));
                // A row gives at most one hit: the first matching cell, in document order.
                break;
            }
            // False at 60 hits ends this sheet's walk; the check at the top of the loop ends the
            // remaining sheets.
            return hits.size() < kMaxCoincidencias;
        });
    }
    Json out = Json::object();
    out["coincidencias"] = std::move(hits);
    out["truncado"] = truncado;
    return out;
}

}  // namespace zova
