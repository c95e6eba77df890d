/*
 * Measures what a built Word, Excel or PowerPoint package keeps (letterhead placement, cover, logo
 * on page one, drawings per sheet or slide, orphaned media, broken references, undefined style
 * ids), and the verificar_* functions compare the result with what was asked. Word and PowerPoint
 * open the whole package through leer_paquete_ooxml. Excel goes through abrir_libro, which
 * inflates large worksheet parts without relationships of their own in slices and gathers their
 * facts on the fly with EstilosDeHoja, BuscaEnFlujo and Utf8EnFlujo instead of holding their text.
 * medir_libro merges those facts with sheets read from the map. Every measurer that reads the
 * package ends with cierre_comun, which replaces the problem list, so later checks must append
 * after it.
 */
#include "ooxml/medir.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "comun/base.hpp"
#include "comun/texto_unicode.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/piezas.hpp"

namespace zova {

namespace {

bool termina_en(std::string_view s, std::string_view fin) {
    return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}
bool empieza_por(std::string_view s, std::string_view ini) { return s.substr(0, ini.size()) == ini; }

// Plain ASCII is valid UTF-8; checked a word at a time because sheets run to tens of megabytes.
bool solo_ascii(std::string_view s) {
    // Any byte with its high bit set fails the word mask; memcpy avoids unaligned loads.
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// The first `n` characters (UTF-8 scalar values) of a text.
std::string primeros_caracteres(std::string_view s, std::size_t n) {
    std::size_t i = 0, vistos = 0;
    while (i < s.size() && vistos < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The length comes from the lead byte alone; a stray continuation byte or invalid lead
        // counts as one character, and a sequence cut at the end is clamped to the text.
        std::size_t largo = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i = std::min(s.size(), i + largo);
        ++vistos;
    }
    return std::string(s.substr(0, i));
}

// Every field other than format and weight keeps its default until the measurer fills it.
Conservado inicio(std::string_view formato, std::size_t peso) {
    Conservado c;
    c.formato = std::string(formato);
    c.peso_bytes = peso;
    return c;
}

// Media parts under the prefix that no relationship keeps count as orphans. problemas is assigned,
// not appended, so problems added before this call are lost.
void cierre_comun(Conservado& c, const MapaPartes& m, std::string_view prefijo_medios) {
    auto usados = medios_referenciados(m);
    std::uint64_t huerfanos = 0;
    for (const auto& nombre : partes_con_prefijo(m, prefijo_medios))
        if (!usados.count(nombre)) ++huerfanos;
    c.medios_huerfanos = huerfanos;
    c.problemas = integridad_paquete(m);
}

void aviso_referencias(const Conservado& c, std::vector<std::string>& avisos) {
    if (!c.problemas.empty())
        avisos.push_back("el archivo tiene " + std::to_string(c.problemas.size()) + " referencia(s) rota(s)");
}

// Outside a composed document the base is always reported as Ninguna's name.
std::string nombre_base(BaseOrigen b, bool compuesto) {
    return std::string(nombre_base_origen(compuesto ? b : BaseOrigen::Ninguna));
}

}  // namespace

std::vector<RefEncabezado> referencias_encabezado(const MapaPartes& m, std::string_view documento) {
    std::vector<RefEncabezado> out;
    // Only the last sectPr, the body's closing section, is read, so headers of earlier sections
    // are not seen.
    std::size_t p = documento.rfind("<w:sectPr");
    if (p == std::string_view::npos) return out;
    std::string_view seccion = documento.substr(p);
    auto rels = relaciones_de(m, "word/_rels/document.xml.rels");
    constexpr std::string_view kRef = "<w:headerReference";
    std::size_t q = seccion.find(kRef);
    while (q != std::string_view::npos) {
        std::size_t desde = q + kRef.size();
        std::size_t sig = seccion.find(kRef, desde);
        std::string_view pieza =
            seccion.substr(desde, sig == std::string_view::npos ? std::string_view::npos : sig - desde);
        // q advances before the continue below, so a reference with no matching relationship is
        // skipped without looping forever.
        q = sig;
        RefEncabezado r;
        // A reference without w:type counts as the default header.
        r.tipo = valor_atributo(pieza, "w:type").value_or("default");
        std::string id = valor_atributo(pieza, "r:id").value_or("");
        auto it = std::find_if(rels.begin(), rels.end(), [&](const Relacion& x) { return x.id == id; });
        if (it == rels.end()) continue;
        r.destino = it->destino;
        auto texto = parte_texto(m, r.destino);
        r.con_dibujo = texto && tiene_dibujo(*texto);
        out.push_back(std::move(r));
    }
    return out;
}

std::set<std::string> medios_referenciados(const MapaPartes& m) {
    std::set<std::string> out;
    for (const auto& [nombre, bytes] : m) {
        if (!termina_en(nombre, ".rels")) continue;
        // A media target counts only when the source part's text quotes its id, so an image
        // relationship whose rId appears nowhere in the part makes that image an orphan. Targets
        // outside /media/, and media of sources that are not .xml or cannot be read, always count.
        std::string fuente = ruta_rels(nombre);
        std::optional<std::string> texto;
        if (termina_en(fuente, ".xml")) texto = parte_texto(m, fuente);
        for (const auto& r : relaciones_de(m, nombre)) {
            if (r.destino.find("/media/") != std::string::npos && texto &&
                texto->find("\"" + r.id + "\"") == std::string::npos)
                continue;
            out.insert(r.destino);
        }
    }
    return out;
}

std::vector<std::string> integridad_paquete(const MapaPartes& m) {
    std::vector<std::string> out;
    std::string tipos = parte_texto(m, "[Content_Types].xml").value_or("");
    constexpr std::string_view kOverride = "<Override ";
    constexpr std::string_view kNombre = "PartName=\"";
    std::size_t p = tipos.find(kOverride);
    while (p != std::string::npos) {
        std::size_t desde = p + kOverride.size();
        std::size_t sig = tipos.find(kOverride, desde);
        std::string_view pieza =
            std::string_view(tipos).substr(desde, sig == std::string::npos ? std::string::npos : sig - desde);
        p = sig;
        std::size_t a = pieza.find(kNombre);
        // An Override without PartName is skipped; Default entries are never checked.
        if (a == std::string_view::npos) continue;
        a += kNombre.size();
        std::size_t b = pieza.find('"', a);
        std::string_view nombre = pieza.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a);
        while (!nombre.empty() && nombre.front() == '/') nombre.remove_prefix(1);
        if (!m.count(std::string(nombre)))
            out.push_back("[Content_Types] declara «" + std::string(nombre) + "» y no existe");
    }
    for (const auto& [nombre, bytes] : m) {
        if (!termina_en(nombre, ".rels")) continue;
        // Every relationship target missing from the map is reported, one line per relationship.
        for (const auto& r : relaciones_de(m, nombre))
            if (!m.count(r.destino)) out.push_back(nombre + ": " + r.id + " apunta a «" + r.destino + "» y no existe");
    }
    return out;
}

std::optional<std::string> muestra_bloque(const Bloque& b) {
    // A list is sampled by its first item and a table by its first header, else its first cell;
    // any other block kind gives nothing and is not counted as requested.
    std::optional<std::string> texto = std::visit(
        [](const auto& x) -> std::optional<std::string> {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Titulo>) return x.texto;
            else if constexpr (std::is_same_v<T, Parrafo>) return x.texto;
            else if constexpr (std::is_same_v<T, Vinetas>) {
                if (x.items.empty()) return std::nullopt;
                return x.items.front();
            } else if constexpr (std::is_same_v<T, Tabla>) {
                if (!x.encabezados.empty()) return x.encabezados.front();
                if (!x.filas.empty() && !x.filas.front().empty()) return x.filas.front().front();
                return std::nullopt;
            } else {
                return std::nullopt;
            }
        },
        b);
    if (!texto) return std::nullopt;
    // Titles and table cells are split into one paragraph per line, so a probe never spans a line.
    std::string_view linea = *texto;
    linea = linea.substr(0, linea.find('\n'));
    std::string corto = primeros_caracteres(linea, 40);
    // Anything from the first '[' on is dropped, and the rest is trimmed and XML-escaped so it can
    // be searched in the raw document.xml text.
    corto = corto.substr(0, corto.find('['));
    std::string_view limpio = recortar_blancos(corto);
    if (limpio.empty()) return std::nullopt;
    return escapar_xml(limpio);
}

Conservado medir_docx(std::string_view bytes) { return medir_docx_de(leer_paquete_ooxml(bytes), bytes.size()); }

Conservado medir_docx_de(const Resultado<MapaPartes>& paquete, std::size_t peso) {
    Conservado c = inicio("docx", peso);
    if (!paquete) {
        c.problemas = {std::string(AVISO_PAQUETE_ILEGIBLE)};
        return c;
    }
    const MapaPartes& m = *paquete;
    std::string doc = parte_texto(m, "word/document.xml").value_or("");
    std::string cuerpo;
    if (auto r = rango_elemento(doc, "w:body")) cuerpo = doc.substr(r->first, r->second - r->first);
    std::size_t ps = doc.rfind("<w:sectPr");
    std::string_view seccion = ps == std::string::npos ? std::string_view{} : std::string_view(doc).substr(ps);
    // titlePg gives the first page its own header, which decides whether a default-header drawing
    // reaches page one.
    bool titulo = seccion.find("<w:titlePg") != std::string_view::npos;

    bool d = false, f = false;
    for (const auto& r : referencias_encabezado(m, doc)) {
        if (r.tipo == "default" && r.con_dibujo) d = true;
        if (r.tipo == "first" && r.con_dibujo) f = true;
    }
    // d means the default header has a drawing, f the first-page header. With only d, titlePg
    // hides it on page one ("desde_2"); without titlePg it shows everywhere.
    if (f && !d) c.membrete = "solo_pagina_1";
    else if (d && f) c.membrete = "todas";
    else if (d) c.membrete = titulo ? "desde_2" : "todas";
    else c.membrete = "ninguno";

    std::string_view pagina1 = cuerpo;
    // Page one is the body up to the first w:type="page", which cuts at any element carrying that
    // attribute.
    std::size_t salto = pagina1.find("w:type=\"page\"");
    if (salto != std::string_view::npos) pagina1 = pagina1.substr(0, salto);
    // The anchor and behindDoc="1" are searched separately, so they need not belong to the same
    // drawing.
    c.portada = pagina1.find("<wp:anchor") != std::string_view::npos &&
                pagina1.find("behindDoc=\"1\"") != std::string_view::npos;
    bool dibujo1 = pagina1.find("<w:drawing") != std::string_view::npos;
    if (c.portada) c.logo_pagina1 = true;
    else if (titulo) c.logo_pagina1 = f || dibujo1;
    else c.logo_pagina1 = d || dibujo1;
    c.logo_origen = c.logo_pagina1 ? "base" : "ninguno";
    c.arte_contenido = "n/a";
    cierre_comun(c, m, "word/media/");
    return c;
}

namespace {

// A run of decimal digits that fits 64 bits.
std::optional<std::uint64_t> entero_de(const std::optional<std::string>& s) {
    // At most 18 digits keeps stoull far below 2^64, so it cannot overflow or throw here.
    if (!s || s->empty() || s->size() > 18 || s->find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoull(*s);
}

// The largest cell-format index the cells and rows of a sheet name, and where it is first named,
// from the sheet's text fed whole or in consecutive slices.
class EstilosDeHoja {
public:
    // A start tag cut by a slice seam is held in pendiente_ and completed by the next slice's
    // first '>'; feeding the whole text at once takes the same path.
    void alimentar(std::string_view t) {
        std::size_t p = 0;
        if (partida_) {
            std::size_t gt = t.find('>');
            if (gt == std::string_view::npos) {
                // No start tag of ours runs this long; what it was is dropped.
                if (pendiente_.size() + t.size() > kMaxEtiqueta) {
                    partida_ = false;
                    pendiente_.clear();
                } else {
                    pendiente_.append(t);
                }
                return;
            }
            pendiente_.append(t.substr(0, gt + 1));
            etiqueta(pendiente_);
            pendiente_.clear();
            partida_ = false;
            p = gt + 1;
        }
        while ((p = t.find('<', p)) != std::string_view::npos) {
            // Only <c ...> and <row ...> start tags are looked into, and five bytes tell them apart.
            if (t.size() - p >= 5) {
                const bool nuestra = (t[p + 1] == 'c' && fin_de_nombre(t[p + 2])) ||
                                     (t.compare(p + 1, 3, "row") == 0 && fin_de_nombre(t[p + 4]));
                if (!nuestra) {
                    p += 2;
                    continue;
                }
            }
            std::size_t gt = t.find('>', p);
            if (gt == std::string_view::npos) {
                // A cut tag longer than 4096 bytes is never held, so its s value is lost.
                if (t.size() - p <= kMaxEtiqueta) {
                    pendiente_.assign(t.substr(p));
                    partida_ = true;
                }
                return;
            }
            etiqueta(t.substr(p, gt + 1 - p));
            p = gt + 1;
        }
    }
    const std::optional<std::uint64_t>& mayor() const { return mayor_; }
    const std::string& donde() const { return donde_; }

private:
    static constexpr std::size_t kMaxEtiqueta = 4096;
    static bool fin_de_nombre(char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>';
    }
    // An attribute's raw value, its name matched whole; no copy, as this runs once per cell.
    static std::optional<std::string_view> valor(std::string_view tag, std::string_view clave) {
        // The name must follow whitespace, so searching s=" does not match the tail of another
        // attribute; only the first such match is read, up to the next quote.
        for (std::size_t p = tag.find(clave); p != std::string_view::npos; p = tag.find(clave, p + 1)) {
            const char antes = tag[p - 1];
            if (antes != ' ' && antes != '\t' && antes != '\r' && antes != '\n') continue;
            const std::size_t a = p + clave.size(), b = tag.find('"', a);
            if (b == std::string_view::npos) return std::nullopt;
            return tag.substr(a, b - a);
        }
        return std::nullopt;
    }
    void etiqueta(std::string_view tag) {
        if (tag.size() < 3) return;
        // The name is tested again because tags completed from pendiente_ were not filtered.
        const bool celda = tag[1] == 'c' && fin_de_nombre(tag[2]);
        if (!celda && !(tag.size() > 4 && tag.compare(1, 3, "row") == 0 && fin_de_nombre(tag[4]))) return;
        auto s = valor(tag, "s=\"");
        if (!s || s->empty() || s->size() > 18 || s->find_first_not_of("0123456789") != std::string_view::npos) return;
        std::uint64_t v = 0;
        for (char c : *s) v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Only a strictly larger value replaces the maximum, so donde_ names where it first
        // appears: s="5" at B2 and again at C3 gives "la celda B2". A tag without r is named "?".
        if (mayor_ && v <= *mayor_) return;
        mayor_ = v;
        const std::string r(valor(tag, "r=\"").value_or("?"));
        donde_ = (celda ? "la celda " : "la fila ") + r;
    }
    std::string pendiente_;
    bool partida_ = false;
    std::optional<std::uint64_t> mayor_;
    std::string donde_;
};

// What the Excel measurer takes from one sheet's text.
struct HechosHoja {
    bool dibujo = false;
    bool impresion = false;
    // Each entry is true only when the whole text equals that sample byte for byte.
    std::vector<bool> iguales;  // to each of the samples it was compared with, in their order
    EstilosDeHoja estilos;
};

HechosHoja hechos_de_texto(std::string_view texto, const std::vector<const std::string*>& muestras) {
    HechosHoja h;
    h.dibujo = texto.find("<drawing ") != std::string_view::npos;
    h.estilos.alimentar(texto);
    if (auto r = rango_elemento(texto, "headerFooter")) {
        std::string visible = desescapar_xml(texto.substr(r->first, r->second - r->first));
        // Print headers and footers count only when their unescaped content is not blank.
        h.impresion = !recortar_blancos(visible).empty();
    }
    for (const auto* m : muestras) h.iguales.push_back(*m == texto);
    return h;
}

// The first occurrence of a text in a stream of slices, found across the slices' seams.
class BuscaEnFlujo {
public:
    explicit BuscaEnFlujo(std::string_view patron) : patron_(patron) {}
    bool hallado() const { return hallado_; }
    // On the slice that completes the first occurrence: the offset in `trozo` where it begins, or,
    // when it began in earlier slices, the bytes of it they held (`previo`) and 0.
    std::optional<std::size_t> alimentar(std::string_view trozo, std::string& previo) {
        if (hallado_) return std::nullopt;
        // The pattern must not be empty, since k is its length less one. The last k bytes are kept
        // in cola_, and joining them with the new slice's first k bytes finds a match across the
        // seam. With "<drawing " (k 8), a slice ending "<draw" and the next starting "ing " gives
        // 0 and previo "<draw".
        const std::size_t k = patron_.size() - 1;
        std::string junta = cola_;
        junta.append(trozo.substr(0, std::min(k, trozo.size())));
        // Only a match starting inside the carried tail is taken here; one wholly inside the slice
        // is found next, with its true offset.
        if (auto p = junta.find(patron_); p != std::string::npos && p < cola_.size()) {
            hallado_ = true;
            previo = cola_.substr(p);
            return 0;
        }
        if (auto p = trozo.find(patron_); p != std::string_view::npos) {
            hallado_ = true;
            previo.clear();
            return p;
        }
        cola_.append(trozo.substr(trozo.size() > k ? trozo.size() - k : 0));
        // The tail never holds more than k bytes.
        if (cola_.size() > k) cola_.erase(0, cola_.size() - k);
        return std::nullopt;
    }

private:
    std::string patron_;
    std::string cola_;
    bool hallado_ = false;
};

// UTF-8 checked slice by slice: a sequence cut by a seam waits for the next slice.
class Utf8EnFlujo {
public:
    void alimentar(std::string_view trozo) {
        if (!valido_) return;
        std::string junta;
        if (!pendiente_.empty()) {
            junta = pendiente_;
            junta.append(trozo);
            trozo = junta;
        }
        std::size_t corte = trozo.size();
        // Looks back at most three bytes for a lead byte; when the sequence it starts is longer
        // than the bytes after it, as with E2 82 at the end, those bytes wait for the next slice.
        for (std::size_t k = 1; k <= 3 && k <= trozo.size(); ++k) {
            unsigned char c = static_cast<unsigned char>(trozo[trozo.size() - k]);
            if ((c & 0xC0) == 0x80) continue;
            std::size_t largo = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
            if (largo > k) corte = trozo.size() - k;
            break;
        }
        std::string_view completo = trozo.substr(0, corte);
        if (!solo_ascii(completo) && !es_utf8_valido(completo)) valido_ = false;
        pendiente_.assign(trozo.substr(corte));
    }
    // Bytes still waiting at the end are a cut sequence, so the text counts as invalid.
    bool valido() const { return valido_ && pendiente_.empty(); }

private:
    std::string pendiente_;
    bool valido_ = true;
};

// hechos_de_texto over a part read in slices. nullopt when the text is not valid UTF-8: the
// measurer reads such a part with replacements, whole.
std::optional<HechosHoja> hechos_en_trozos(ZipLector& zip, const EntradaCentral& e,
                                           const std::vector<const std::string*>& muestras, bool& legible) {
    HechosHoja h;
    BuscaEnFlujo dibujo("<drawing "), pie("<headerFooter");
    Utf8EnFlujo utf8;
    std::string desde_pie;  // the text from the first "<headerFooter" on: the element lies there
    std::vector<std::size_t> leidos(muestras.size(), 0);
    // Each sample starts as equal and turns false on the first slice that runs past it or differs;
    // the check at the end catches a sample longer than the part.
    h.iguales.assign(muestras.size(), true);
    auto recibir = [&](std::string_view t) {
        utf8.alimentar(t);
        h.estilos.alimentar(t);
        std::string previo;
        // The finder answers 0 when the match began in earlier slices, so only the presence of an
        // answer is tested.
        if (!dibujo.hallado() && dibujo.alimentar(t, previo)) h.dibujo = true;
        if (pie.hallado()) desde_pie.append(t);
        else if (auto p = pie.alimentar(t, previo)) desde_pie = previo + std::string(t.substr(*p));
        for (std::size_t i = 0; i < muestras.size(); ++i) {
            const std::string& m = *muestras[i];
            if (h.iguales[i] && (leidos[i] + t.size() > m.size() || m.compare(leidos[i], t.size(), t) != 0))
                h.iguales[i] = false;
            leidos[i] += t.size();
        }
    };
    // A failed inflate ends the reading; the caller turns it into a damaged-entry error.
    legible = static_cast<bool>(zip.extraer_en_trozos(e, recibir));
    if (!legible || !utf8.valido()) return std::nullopt;
    if (auto r = rango_elemento(desde_pie, "headerFooter")) {
        std::string visible = desescapar_xml(std::string_view(desde_pie).substr(r->first, r->second - r->first));
        h.impresion = !recortar_blancos(visible).empty();
    }
    for (std::size_t i = 0; i < muestras.size(); ++i)
        if (leidos[i] != muestras[i]->size()) h.iguales[i] = false;
    return h;
}

// Sheets from this size on are read in slices when measured.
constexpr std::uint64_t kHojaEnTrozos = 1u << 20;

// Facts of the sheet parts read in slices, by part name, and the (part, sample) pairs of equal text.
struct HechosAparte {
    std::map<std::string, HechosHoja> hechos;
    std::set<std::pair<std::string, const std::string*>> igual_a;
};

// A workbook opened for measuring: the parts as leer_paquete_ooxml gives them, except that large
// sheet parts without relationships of their own stay empty in the map, their facts taken while
// they are inflated in slices (nothing else reads such a part). Unreadable when any part is.
struct LibroMedido {
    // Starts as a failure, so a workbook left unfilled by abrir_libro reads as unreadable.
    Resultado<MapaPartes> partes = falla("");
    HechosAparte aparte;
};

// The facts of one sheet of the workbook: from its slices or from its text in the map.
HechosHoja hechos_de_hoja(const MapaPartes& m, const HechosAparte& aparte, const HojaDeLibro& hoja,
                          const std::string* muestra) {
    std::vector<const std::string*> una;
    if (muestra) una.push_back(muestra);
    // Stored facts are copied and their comparison list rebuilt for this sheet's sample, since one
    // part can have been compared with the samples of several sheets.
    if (auto it = aparte.hechos.find(hoja.parte); it != aparte.hechos.end()) {
        HechosHoja h = it->second;
        h.iguales.clear();
        if (muestra) h.iguales.push_back(aparte.igual_a.count({hoja.parte, muestra}) > 0);
        return h;
    }
    // A valid part is read in place; only a damaged one is copied with replacements.
    std::string reparado;
    std::string_view texto;
    // A part missing from the map is measured as empty text.
    if (auto it = m.find(hoja.parte); it != m.end()) {
        texto = it->second;
        if (!solo_ascii(texto) && !es_utf8_valido(texto)) texto = reparado = utf8_con_reemplazo(texto);
    }
    return hechos_de_texto(texto, una);
}

// The first sample with exactly that sheet name.
const std::string* muestra_de(const HojasMuestra& muestras, const std::string& nombre) {
    for (const auto& [n, xml] : muestras)
        if (n == nombre) return &xml;
    return nullptr;
}

LibroMedido abrir_libro(std::string_view bytes, const HojasMuestra& muestras) {
    LibroMedido l;
    auto zip = ZipLector::abrir(bytes);
    if (!zip) {
        l.partes = falla(zip.error());
        return l;
    }
    std::set<std::string_view> nombres;
    for (const auto& e : zip->entradas()) nombres.insert(e.nombre);
    // "xl/worksheets/" is 14 bytes, so the slash test keeps only parts directly in that folder; a
    // part with its own .rels is read whole, as other code may follow its relationships.
    auto en_trozos = [&](const EntradaCentral& e) {
        if (e.tamano < kHojaEnTrozos || !empieza_por(e.nombre, "xl/worksheets/") || !termina_en(e.nombre, ".xml") ||
            e.nombre.find('/', 14) != std::string::npos)
            return false;
        return !nombres.count("xl/worksheets/_rels/" + e.nombre.substr(14) + ".rels");
    };
    MapaPartes m;
    std::vector<const EntradaCentral*> en_espera;
    std::map<std::string, const EntradaCentral*> ultima;  // later duplicates win, as in the map
    for (const auto& e : zip->entradas()) {
        // Directory entries carry no part.
        if (!e.nombre.empty() && (e.nombre.back() == '/' || e.nombre.back() == '\\')) continue;
        if (en_trozos(e)) {
            en_espera.push_back(&e);
            // The empty placeholder keeps the name in the map, so integrity checks see the part as
            // present.
            m[e.nombre].clear();
            ultima[e.nombre] = &e;
            continue;
        }
        auto datos = zip->extraer(e);
        if (!datos) {
            l.partes = datos.falla();
            return l;
        }
        m[e.nombre] = std::move(*datos);
        // A later whole-read duplicate wins, so an earlier slice-read entry of that name is no
        // longer current.
        ultima.erase(e.nombre);
    }
    if (!m.count("[Content_Types].xml")) {
        l.partes = falla("la plantilla no parece un documento de Office");
        return l;
    }
    // The samples each part is compared with: those of the sheets the workbook points at it.
    std::map<std::string, std::vector<const std::string*>> comparar;
    // The workbook and its relationships are always read whole, so sheets can be matched to
    // samples before any slice is inflated.
    for (const auto& hoja : hojas_de_libro(m))
        if (const std::string* muestra = muestra_de(muestras, hoja.nombre)) comparar[hoja.parte].push_back(muestra);
    for (const EntradaCentral* e : en_espera) {
        const bool vigente = ultima.count(e->nombre) && ultima[e->nombre] == e;
        const auto& contra = comparar[e->nombre];
        bool legible = true;
        // Entries that are no longer current are still inflated, with no samples, so damage in any
        // of them fails the open.
        auto h = hechos_en_trozos(*zip, *e, vigente ? contra : std::vector<const std::string*>{}, legible);
        if (!legible) {
            l.partes = falla("la entrada «" + e->nombre + "» del zip está dañada");
            return l;
        }
        if (!vigente) continue;
        if (!h) {
            // Not valid UTF-8: read whole, as any other sheet, by a reader of its own (the first
            // has counted these bytes against the package's cap already).
            auto otro = ZipLector::abrir(bytes);
            auto datos = otro ? otro->extraer(*e) : Resultado<std::string>(otro.falla());
            if (!datos) {
                l.partes = datos.falla();
                return l;
            }
            m[e->nombre] = std::move(*datos);
            continue;
        }
        // Only equal (part, sample) pairs are stored; absence means unequal.
        for (std::size_t i = 0; i < contra.size(); ++i)
            if (h->iguales[i]) l.aparte.igual_a.insert({e->nombre, contra[i]});
        l.aparte.hechos[e->nombre] = std::move(*h);
    }
    l.partes = std::move(m);
    return l;
}

// Ids that name nothing in the style sheet: a cell format's number format, font, fill or border, and
// the cell formats that cells and rows name. Built-in number formats (below 164) need no definition.
std::vector<std::string> estilos_sin_definir(const MapaPartes& m,
                                             const std::vector<std::pair<std::string, HechosHoja>>& hojas) {
    std::vector<std::string> out;
    const std::string estilos = parte_texto(m, "xl/styles.xml").value_or("");
    std::set<std::uint64_t> formatos;
    // reescribir_elementos serves only to visit each element; the callbacks return nothing and the
    // rewritten text is discarded.
    if (auto nf = interior_elemento(estilos, "numFmts"))
        reescribir_elementos(*nf, "numFmt", [&](std::string_view e) -> std::optional<std::string> {
            if (auto id = entero_de(atributo(etiqueta_inicio(e), "numFmtId"))) formatos.insert(*id);
            return std::nullopt;
        });
    struct Coleccion {
        std::string_view atributo, coleccion, hijo, nombre;
        std::size_t cuantos = 0;
    };
    std::vector<Coleccion> colecciones = {{"fontId", "fonts", "font", "la fuente"},
                                          {"fillId", "fills", "fill", "el relleno"},
                                          {"borderId", "borders", "border", "el borde"}};
    for (auto& c : colecciones) c.cuantos = contar_en_elemento(estilos, c.coleccion, c.hijo);
    std::uint64_t i = 0;
    if (auto xfs = interior_elemento(estilos, "cellXfs"))
        reescribir_elementos(*xfs, "xf", [&](std::string_view e) -> std::optional<std::string> {
            std::string_view inicio = etiqueta_inicio(e);
            const std::string prefijo = "xl/styles.xml: el formato de celda " + std::to_string(i) + " pide ";
            if (auto f = entero_de(atributo(inicio, "numFmtId")); f && *f >= 164 && !formatos.count(*f))
                out.push_back(prefijo + "el formato de número " + std::to_string(*f) + " y no existe");
            for (const auto& c : colecciones)
                if (auto n = entero_de(atributo(inicio, c.atributo)); n && *n >= c.cuantos)
                    out.push_back(prefijo + std::string(c.nombre) + " " + std::to_string(*n) + " y no existe");
            ++i;
            return std::nullopt;
        });
    const std::uint64_t formatos_celda = i;
    // A sheet naming format 0 is never reported, even with no cellXfs at all. With three formats,
    // a cell with s="3" is reported.
    for (const auto& [parte, h] : hojas)
        if (const auto& mayor = h.estilos.mayor(); mayor && *mayor > 0 && *mayor >= formatos_celda)
            out.push_back(parte + ": " + h.estilos.donde() + " pide el formato de celda " + std::to_string(*mayor) +
                          " y no existe");
    return out;
}

Conservado medir_libro(const Resultado<MapaPartes>& paquete, const HechosAparte& aparte, std::size_t peso,
                       const HojasMuestra& muestras) {
    Conservado c = inicio("xlsx", peso);
    if (!paquete) {
        c.problemas = {std::string(AVISO_PAQUETE_ILEGIBLE)};
        return c;
    }
    const MapaPartes& m = *paquete;
    c.membrete = "n/a";
    c.arte_contenido = "n/a";
    bool primera = true;
    std::vector<std::pair<std::string, HechosHoja>> vistas;
    for (const auto& hoja : hojas_de_libro(m)) {
        const std::string* muestra = muestra_de(muestras, hoja.nombre);
        HechosHoja h = hechos_de_hoja(m, aparte, hoja, muestra);
        // Each sheet whose text has a drawing adds one banner; cover and page-one logo come from
        // the first sheet in workbook order only.
        if (h.dibujo) ++c.banners;
        if (primera) c.portada = c.logo_pagina1 = h.dibujo;
        primera = false;
        if (h.impresion) c.impresion = true;
        // With a sample, both fact paths leave exactly one comparison, so front() is defined.
        if (muestra && h.iguales.front()) c.hojas_intactas.push_back(hoja.nombre);
        vistas.emplace_back(hoja.parte, std::move(h));
    }
    c.logo_origen = c.logo_pagina1 ? "base" : "ninguno";
    cierre_comun(c, m, "xl/media/");
    // Style problems are appended after cierre_comun, which replaces the list.
    for (auto& p : estilos_sin_definir(m, vistas)) c.problemas.push_back(std::move(p));
    return c;
}

}  // namespace

Conservado medir_xlsx(std::string_view bytes, const HojasMuestra& muestras) {
    const LibroMedido l = abrir_libro(bytes, muestras);
    return medir_libro(l.partes, l.aparte, bytes.size(), muestras);
}

Conservado medir_xlsx_de(const Resultado<MapaPartes>& paquete, std::size_t peso, const HojasMuestra& muestras) {
    // With no slice facts, every sheet is measured from its text in the map.
    return medir_libro(paquete, {}, peso, muestras);
}

Conservado medir_pptx(std::string_view bytes) { return medir_pptx_de(leer_paquete_ooxml(bytes), bytes.size()); }

Conservado medir_pptx_de(const Resultado<MapaPartes>& paquete, std::size_t peso) {
    Conservado c = inicio("pptx", peso);
    if (!paquete) {
        c.problemas = {std::string(AVISO_PAQUETE_ILEGIBLE)};
        return c;
    }
    const MapaPartes& m = *paquete;
    c.membrete = "n/a";
    auto diapositivas = diapositivas_pptx(m);
    // Cover and page-one logo come from the first slide's layout; the rest are counted as "with
    // art / others": five slides, two of the last four with a drawing, give "2/4"; none gives
    // "0/0".
    if (!diapositivas.empty())
        c.portada = c.logo_pagina1 = layout_tiene_dibujo(m, diapositivas[0].parte, diapositivas[0].layout);
    std::size_t con_arte = 0;
    for (std::size_t i = 1; i < diapositivas.size(); ++i)
        if (layout_tiene_dibujo(m, diapositivas[i].parte, diapositivas[i].layout)) ++con_arte;
    std::size_t resto = diapositivas.empty() ? 0 : diapositivas.size() - 1;
    c.arte_contenido = std::to_string(con_arte) + "/" + std::to_string(resto);
    c.logo_origen = c.logo_pagina1 ? "base" : "ninguno";
    cierre_comun(c, m, "ppt/media/");
    return c;
}

DocumentoFabricado verificar_docx(const DocxSpec& spec, std::string bytes, std::vector<std::string> avisos,
                                  bool compuesto) {
    DocumentoFabricado out;
    // One opening serves the measurement and the content check.
    auto paquete = leer_paquete_ooxml(bytes);
    out.conservado = medir_docx_de(paquete, bytes.size());
    out.conservado.base = nombre_base(spec.base_origen, compuesto);
    aviso_referencias(out.conservado, avisos);
    std::vector<std::string> muestras;
    for (const auto& b : spec.bloques)
        if (auto s = muestra_bloque(b)) muestras.push_back(std::move(*s));
    out.aportado.pedidos = muestras.size();
    std::string doc;
    if (paquete) doc = parte_texto(*paquete, "word/document.xml").value_or("");
    // An unreadable package leaves doc empty, so every sample is reported missing.
    for (const auto& s : muestras)
        if (doc.find(s) == std::string::npos) out.aportado.faltantes.push_back(primeros_caracteres(s, 40));
    out.aportado.escritos = out.aportado.pedidos - out.aportado.faltantes.size();
    out.bytes = std::move(bytes);
    out.avisos = std::move(avisos);
    return out;
}

DocumentoFabricado verificar_xlsx(BaseOrigen base, const std::vector<std::string>& pedidas, std::string bytes,
                                  std::vector<std::string> avisos, bool compuesto, const HojasMuestra& muestras) {
    DocumentoFabricado out;
    // Opened once for both looks; large sheets are inflated in slices, never whole.
    const LibroMedido libro = abrir_libro(bytes, muestras);
    const auto& paquete = libro.partes;
    out.conservado = medir_libro(paquete, libro.aparte, bytes.size(), muestras);
    out.conservado.base = nombre_base(base, compuesto);
    aviso_referencias(out.conservado, avisos);
    std::vector<std::string> escritas;
    if (paquete)
        for (auto& h : hojas_de_libro(*paquete)) escritas.push_back(std::move(h.nombre));
    out.aportado.pedidos = pedidas.size();
    for (const auto& p : pedidas) {
        bool hallada = std::any_of(escritas.begin(), escritas.end(), [&](const std::string& e) {
            // A requested sheet matches ignoring ASCII case, or exactly with " (datos)" appended:
            // "Ventas" matches "VENTAS" and "Ventas (datos)" but not "ventas (datos)".
            return iguales_sin_mayusculas_ascii(e, p) || e == p + " (datos)";
        });
        if (!hallada) out.aportado.faltantes.push_back(p);
    }
    out.aportado.escritos = out.aportado.pedidos - out.aportado.faltantes.size();
    out.bytes = std::move(bytes);
    out.avisos = std::move(avisos);
    return out;
}

DocumentoFabricado verificar_pptx(const PptxSpec& spec, std::string bytes, std::vector<std::string> avisos,
                                  bool logo_dibujado, const std::vector<DiapositivaHecha>& hechas, bool compuesto) {
    DocumentoFabricado out;
    auto paquete = leer_paquete_ooxml(bytes);
    out.conservado = medir_pptx_de(paquete, bytes.size());
    out.conservado.base = nombre_base(spec.base_origen, compuesto);
    // A logo drawn by the builder overrides what the layouts show.
    if (logo_dibujado) {
        out.conservado.logo_pagina1 = true;
        out.conservado.logo_origen = "kit";
    }
    aviso_referencias(out.conservado, avisos);
    std::uint64_t halladas = 0;
    if (paquete)
        for (const auto& [nombre, b] : *paquete)
            if (empieza_por(nombre, "ppt/slides/slide") && termina_en(nombre, ".xml")) ++halladas;
    out.aportado.pedidos = hechas.size();
    if (out.aportado.pedidos > halladas)
        out.aportado.faltantes.push_back("faltan " + std::to_string(out.aportado.pedidos - halladas) +
                                         " diapositiva(s)");
    // Written never exceeds requested, even when the package holds extra slides.
    out.aportado.escritos = std::min<std::uint64_t>(out.aportado.pedidos, halladas);
    out.bytes = std::move(bytes);
    out.avisos = std::move(avisos);
    return out;
}

}  // namespace zova
