/*
 * Fills {{name}} markers in Word, PowerPoint and Excel packages from a campos JSON object. Rows
 * marked with a {{#name}} section are repeated once per item of the array under that name. For
 * Word and PowerPoint, neighbouring runs with identical properties are first merged per paragraph,
 * so a marker split across runs becomes one text, and then each text element holding a marker is
 * rewritten. For Excel, shared strings are read once, a sheet's rows are rebuilt only when one of
 * its cells holds a marker, and shared strings without sections are filled in place. Every filler
 * collects filled and missing names in two ListaNombres, which become the Aportado counts and a
 * warning when the parts are repacked.
 */
#include "ooxml/sobre/rellenar.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "comun/json.hpp"
#include "comun/paquete.hpp"
#include "comun/texto_unicode.hpp"
#include "ooxml/inspeccion.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/piezas.hpp"
#include "ooxml/sobre/xlsx.hpp"

namespace zova {

namespace {

// True for an empty view too, since all_of holds on no elements.
bool en_blanco(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

void quitar_todas(std::string& s, std::string_view que) {
    if (que.empty()) return;
    // After an erase the search resumes at the same position, so text that becomes adjacent is
    // checked again; an empty pattern returns early because it would match at the same spot
    // forever.
    for (std::size_t p = s.find(que); p != std::string::npos; p = s.find(que, p)) s.erase(p, que.size());
}

// The name of the first section start "{{#name}}" in a text, trimmed.
std::optional<std::string> nombre_seccion(std::string_view texto) {
    // For "a {{# filas }} b" the name is "filas"; a start with no closing braces gives nullopt.
    std::size_t a = texto.find("{{#");
    if (a == std::string_view::npos) return std::nullopt;
    std::size_t b = texto.find("}}", a + 3);
    if (b == std::string_view::npos) return std::nullopt;
    return std::string(recortar_blancos(texto.substr(a + 3, b - a - 3)));
}

// Tag names of paragraph, run, run properties and text for one format; word turns on the Word-only
// handling.
struct Formato {
    std::string_view p, r, rpr, t;
    bool word;
};
constexpr Formato kWord{"w:p", "w:r", "w:rPr", "w:t", true};
constexpr Formato kPptx{"a:p", "a:r", "a:rPr", "a:t", false};

std::string emitir_run(const Formato& f, std::string_view props, std::string_view texto) {
    if (f.word)
        return "<w:r>" + std::string(props) + R"(<w:t xml:space="preserve">)" + escapar_xml(texto) + "</w:t></w:r>";
    return "<a:r>" + std::string(props) + "<a:t>" + escapar_xml(texto) + "</a:t></a:r>";
}

// A run with no text element is copied as it is. In Word, so is a run holding a break, tab,
// drawing or footnote reference, because merging keeps only the properties and text and would drop
// them.
bool run_intocable(const Formato& f, std::string_view run) {
    if (!primer_elemento(run, f.t)) return true;
    if (!f.word) return false;
    for (std::string_view m : {"<w:br", "<w:tab", "<w:drawing", "<w:footnoteReference"})
        if (run.find(m) != std::string_view::npos) return true;
    return false;
}

// Consecutive mergeable runs with byte-identical properties collect into one pending run. Text
// between runs that is not blank, and in Word does not start with proofErr or bookmark, flushes
// it. For <w:r><w:t>{{na</w:t></w:r><w:proofErr/><w:r><w:t>me}}</w:t></w:r> with equal properties
// the result is one run "{{name}}", and the proofErr is dropped.
std::string fusionar_parrafo(const Formato& f, std::string_view elem) {
    std::size_t gt = elem.find('>');
    // A self-closing paragraph or one whose start tag never ends is returned unchanged.
    if (gt == std::string_view::npos || elem[gt - 1] == '/') return std::string(elem);
    const std::string cierre = "</" + std::string(f.p) + ">";
    std::size_t fin = elem.rfind(cierre);
    if (fin == std::string_view::npos || fin <= gt) return std::string(elem);
    std::string_view cuerpo = elem.substr(gt + 1, fin - gt - 1);

    std::string out(elem.substr(0, gt + 1));
    std::optional<std::pair<std::string, std::string>> pendiente;  // properties, text
    auto soltar = [&] {
        if (pendiente) out += emitir_run(f, pendiente->first, pendiente->second);
        pendiente.reset();
    };
    std::size_t pos = 0;
    while (true) {
        std::size_t p = buscar_tag(cuerpo, f.r, pos);
        if (p == std::string_view::npos) break;
        auto r = rango_elemento(cuerpo.substr(p), f.r);
        if (!r) break;
        std::string_view entre = cuerpo.substr(pos, p - pos);
        bool marca_suelta = f.word && (entre.starts_with("<w:proofErr") || entre.starts_with("<w:bookmark"));
        if (!en_blanco(entre) && !marca_suelta) soltar();
        // Text between runs is kept only when nothing is pending; blank text or a proofing or
        // bookmark mark between runs being merged is dropped.
        if (!pendiente) out.append(entre);

        std::string_view run = cuerpo.substr(p, r->second);
        if (run_intocable(f, run)) {
            soltar();
            out.append(run);
        } else {
            auto rpr = primer_elemento(run, f.rpr);
            std::string props = rpr ? std::string(*rpr) : std::string();
            // The text is unescaped so pieces join as plain text and are escaped once when
            // emitted. The dereference holds because a run with no text element was treated as
            // untouchable above.
            std::string texto = desescapar_xml(*primer_elemento(run, f.t));
            if (pendiente && pendiente->first == props) {
                pendiente->second += texto;
            } else {
                soltar();
                pendiente.emplace(std::move(props), std::move(texto));
            }
        }
        pos = p + r->second;
    }
    // Flushes the last pending run, then copies what follows the final run and closes the
    // paragraph.
    soltar();
    out.append(cuerpo.substr(pos));
    out += cierre;
    return out;
}

std::string fusionar(const Formato& f, std::string_view parte) {
    return reescribir_elementos(parte, f.p, [&](std::string_view e) { return fusionar_parrafo(f, e); });
}

// pedidos counts the keys of campos. escritos is capped at pedidos because llenados also holds
// section names and item-level names; 2 keys with 3 filled names give 2 written.
Aportado aportado_de(const Json& campos, const ListaNombres& llenados, const ListaNombres& faltantes) {
    Aportado a;
    a.pedidos = campos.is_object() ? campos.size() : 0;
    a.escritos = std::min<std::uint64_t>(a.pedidos, llenados.nombres().size());
    a.faltantes = faltantes.nombres();
    return a;
}

// Non-objects become null, which valor_campo skips.
const Json* como_mapa(const Json& v) { return v.is_object() ? &v : nullptr; }

// ---- Excel ----

std::uint32_t numero_fila(std::string_view inicio) {
    auto r = atributo(inicio, "r");
    if (!r) return 1;
    std::string_view s = *r;
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint32_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 1;
    return n;
}

// Leading ASCII letters only: "B12" gives "B", and "$B$12" gives "".
std::string letras_de(std::string_view ref) {
    std::size_t i = 0;
    while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) ++i;
    return std::string(ref.substr(0, i));
}

// The cell unchanged but for the row of its reference.
std::string mover_celda(std::string_view celda, std::uint32_t fila) {
    std::string_view inicio = etiqueta_inicio(celda);
    std::size_t p = std::string_view::npos;
    // Matches r=" only when a space, tab or newline precedes it, so a longer attribute name ending
    // in r is not taken for the reference.
    for (std::size_t q = inicio.find("r=\""); q != std::string_view::npos; q = inicio.find("r=\"", q + 1))
        if (q > 0 && (inicio[q - 1] == ' ' || inicio[q - 1] == '\t' || inicio[q - 1] == '\n')) {
            p = q;
            break;
        }
    if (p == std::string_view::npos) return std::string(celda);
    std::size_t a = p + 3;
    std::size_t b = celda.find('"', a);
    // Offsets found in the start tag are also offsets in the cell, which begins with it; <c r="C4"
    // s="2"> moved to row 9 becomes <c r="C9" s="2">.
    std::string nuevo = letras_de(celda.substr(a, b - a)) + std::to_string(fila);
    std::string out(celda);
    out.replace(a, b - a, nuevo);
    return out;
}

// The text of a string cell: a shared string by its index (never copied here: one can be named by
// thousands of cells), an inline string as its own text.
struct TextoCelda {
    std::size_t compartida = 0;
    bool es_compartida = false;
    std::string propio;
};

// An inline string gives its unescaped content. A shared string gives its index, which must parse
// fully and be below the shared string count. Any other cell type gives nullopt, so it is moved
// rather than filled.
std::optional<TextoCelda> texto_celda(std::string_view celda, std::size_t compartidas) {
    std::string_view inicio = etiqueta_inicio(celda);
    auto t = atributo(inicio, "t");
    if (t == "inlineStr") {
        auto is = primer_elemento(celda, "is");
        if (!is) return std::nullopt;
        return TextoCelda{0, false, desescapar_xml(*is)};
    }
    if (t == "s") {
        auto v = primer_elemento(celda, "v");
        if (!v) return std::nullopt;
        std::string indice(recortar_blancos(desescapar_xml(*v)));
        std::size_t i = 0;
        auto [p, ec] = std::from_chars(indice.data(), indice.data() + indice.size(), i);
        if (ec != std::errc() || p != indice.data() + indice.size() || i >= compartidas) return std::nullopt;
        return TextoCelda{i, true, {}};
    }
    return std::nullopt;
}

// A shared string with what the filler asks of it, found once.
struct Compartida {
    std::string texto;
    bool marcas = false;
    std::optional<std::string> seccion;
};

// One state serves every sheet of the book, so the copy budget in copiado is spent across the
// whole workbook, not per sheet.
struct EstadoLibro {
    const Json& campos;
    const std::vector<Compartida>& compartidas;
    ListaNombres& llenados;
    ListaNombres& faltantes;
    // Cell text copied while filling, paid for before each copy.
    std::size_t copiado = 0;
    bool excedido = false;

    std::string_view texto(const TextoCelda& t) const {
        return t.es_compartida ? std::string_view(compartidas[t.compartida].texto) : std::string_view(t.propio);
    }
    bool marcas(const TextoCelda& t) const {
        return t.es_compartida ? compartidas[t.compartida].marcas : t.propio.find("{{") != std::string::npos;
    }
    std::optional<std::string> seccion(const TextoCelda& t) const {
        return t.es_compartida ? compartidas[t.compartida].seccion : nombre_seccion(t.propio);
    }
    // Adds the text's size before it is copied; once the limit is passed, excedido stays set and
    // every later call also returns false.
    bool pagar(std::string_view t) {
        copiado += t.size();
        if (copiado > kMaxTextoLeido) excedido = true;
        return !excedido;
    }
};

// The sheet with its markers filled and its marked rows repeated; nullopt when nothing in it is a
// marker, so a sheet without one keeps every byte (row styles included).
std::optional<std::string> rellenar_hoja(std::string_view hoja, EstadoLibro& e, bool& formulas_debajo) {
    // A sheet with no sheetData, or a self-closing one, is left unchanged.
    auto sd = rango_elemento(hoja, "sheetData");
    if (!sd) return std::nullopt;
    std::string_view elem = hoja.substr(sd->first, sd->second - sd->first);
    std::size_t gt = elem.find('>');
    if (elem[gt - 1] == '/') return std::nullopt;
    std::size_t cierre = elem.rfind("</sheetData>");
    std::string_view filas = elem.substr(gt + 1, cierre - gt - 1);

    struct Fila {
        std::string_view xml;
        std::vector<std::string_view> celdas;
        std::vector<std::optional<TextoCelda>> textos;
    };
    std::vector<Fila> leidas;
    bool con_marcas = false;
    // The first pass only records views of rows and cells and their texts; the callbacks return
    // nullopt and the rewritten result is discarded.
    reescribir_elementos(filas, "row", [&](std::string_view f) -> std::optional<std::string> {
        Fila fila{f, {}, {}};
        reescribir_elementos(f, "c", [&](std::string_view c) -> std::optional<std::string> {
            fila.celdas.push_back(c);
            fila.textos.push_back(texto_celda(c, e.compartidas.size()));
            if (fila.textos.back() && e.marcas(*fila.textos.back())) con_marcas = true;
            return std::nullopt;
        });
        leidas.push_back(std::move(fila));
        return std::nullopt;
    });
    if (!con_marcas) return std::nullopt;

    const ContextoCampos general{como_mapa(e.campos), como_mapa(e.campos)};
    std::string nuevas;
    // Rows added or removed by section expansions above shift every later row. A section on row 3
    // with 4 items fills rows 3 to 6, so the shift becomes 3 and row 5 becomes 8; an empty array
    // removes the row, and row 5 becomes 4.
    std::int64_t desplazamiento = 0;
    for (const Fila& f : leidas) {
        std::string_view inicio = etiqueta_inicio(f.xml);
        std::int64_t leida = numero_fila(inicio);
        // A row with a formula is moved once rows have shifted, while its cells are copied with
        // only the reference changed, so its formula text stays as it was; this raises a warning.
        if (desplazamiento != 0 &&
            (f.xml.find("<f>") != std::string_view::npos || f.xml.find("<f ") != std::string_view::npos))
            formulas_debajo = true;
        std::optional<std::string> seccion;
        // The first cell whose text opens a section names the row's section.
        for (const auto& t : f.textos)
            if (t && (seccion = e.seccion(*t))) break;

        if (seccion) {
            auto it = e.campos.is_object() ? e.campos.find(*seccion) : e.campos.end();
            // A missing or non-array section drops the row and notes "#name" as missing; the shift
            // is not changed, so later row numbers are kept.
            if (it == e.campos.end() || !it->is_array()) {
                e.faltantes.anotar("#" + *seccion);
                continue;
            }
            e.llenados.anotar(*seccion);
            const std::string abre = "{{#" + *seccion + "}}", cierra = "{{/" + *seccion + "}}";
            std::int64_t k = 0;
            for (const Json& item : *it) {
                // Row numbers are clamped to at least 1.
                auto n = static_cast<std::uint32_t>(std::max<std::int64_t>(1, leida + desplazamiento + k++));
                // Item fields come first, then top-level fields.
                const ContextoCampos ctx{como_mapa(item), como_mapa(e.campos)};
                // Repeated rows are written with only their number; the template row's other
                // attributes are not copied.
                nuevas += "<row r=\"" + std::to_string(n) + "\">";
                for (std::size_t i = 0; i < f.celdas.size(); ++i) {
                    if (!f.textos[i]) {
                        nuevas += mover_celda(f.celdas[i], n);
                        continue;
                    }
                    std::string_view visto = e.texto(*f.textos[i]);
                    if (!e.pagar(visto)) return std::nullopt;
                    // The section's own markers are removed from a copy of the text before the
                    // remaining markers are filled.
                    std::string t(visto);
                    quitar_todas(t, abre);
                    quitar_todas(t, cierra);
                    // Every string cell of a section row is rebuilt through reescribir_celda_xlsx,
                    // even one without markers.
                    nuevas += reescribir_celda_xlsx(etiqueta_inicio(f.celdas[i]),
                                                    buscar_marcadores(t, ctx, e.llenados, e.faltantes), n);
                }
                nuevas += "</row>";
            }
            desplazamiento += static_cast<std::int64_t>(it->size()) - 1;
            continue;
        }

        auto n = static_cast<std::uint32_t>(std::max<std::int64_t>(1, leida + desplazamiento));
        auto ht = atributo(inicio, "ht");
        // Non-section rows keep only their height, marked custom, of the original row attributes.
        nuevas += "<row r=\"" + std::to_string(n) + "\"" + (ht ? " ht=\"" + *ht + "\" customHeight=\"1\"" : "") + ">";
        for (std::size_t i = 0; i < f.celdas.size(); ++i) {
            // Only cells whose text holds a marker are rebuilt; the rest are moved with their
            // content untouched.
            if (f.textos[i] && e.marcas(*f.textos[i])) {
                std::string_view visto = e.texto(*f.textos[i]);
                if (!e.pagar(visto)) return std::nullopt;
                nuevas += reescribir_celda_xlsx(etiqueta_inicio(f.celdas[i]),
                                                buscar_marcadores(visto, general, e.llenados, e.faltantes), n);
            } else {
                nuevas += mover_celda(f.celdas[i], n);
            }
        }
        nuevas += "</row>";
    }

    std::string out(hoja.substr(0, sd->first));
    out += "<sheetData>" + nuevas + "</sheetData>";
    out.append(hoja.substr(sd->second));
    // The dimension element is removed because the rebuilt rows may no longer match the range it
    // declares.
    if (auto dim = rango_elemento(out, "dimension")) out.erase(dim->first, dim->second - dim->first);
    return out;
}

// Packs the filled parts; markers left without a value become one warning after `avisos`.
Resultado<Rellenado> cerrar_relleno(MapaPartes partes, const Json& campos, const ListaNombres& llenados,
                                    const ListaNombres& faltantes, const char* aviso_faltan,
                                    std::vector<std::string> avisos = {}) {
    // A packing failure is returned before any warning is built.
    auto bytes = empaquetar_partes(std::move(partes));
    if (!bytes) return bytes.falla();
    if (!faltantes.nombres().empty()) avisos.push_back(con(aviso_faltan, unir(faltantes.nombres(), ", ")));
    return Rellenado{std::move(*bytes), aportado_de(campos, llenados, faltantes), std::move(avisos)};
}

}  // namespace

// Keeps first-seen order and ignores duplicates, using a linear search.
void ListaNombres::anotar(std::string_view nombre) {
    if (std::find(v_.begin(), v_.end(), nombre) == v_.end()) v_.emplace_back(nombre);
}

// Booleans become "Sí" or "No", strings stay as they are, and numbers go through json_texto. Null,
// arrays and objects give nullopt, so their markers count as missing.
std::optional<std::string> valor_a_texto(const Json* v) {
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>() ? "Sí" : "No";
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return json_texto(*v);
    return std::nullopt;
}

// The primary map is tried first; if its value cannot become text, the fallback map is still
// tried.
std::optional<std::string> valor_campo(const ContextoCampos& ctx, std::string_view nombre) {
    for (const Json* mapa : {ctx.primario, ctx.respaldo}) {
        if (!mapa || !mapa->is_object()) continue;
        auto it = mapa->find(std::string(nombre));
        if (it == mapa->end()) continue;
        if (auto t = valor_a_texto(&*it)) return t;
    }
    return std::nullopt;
}

// "Hola {{ nombre }}, {{x}}" with nombre "Ana" and no x gives "Hola Ana, {{x}}", noting nombre as
// filled and x as missing. Section markers starting with # or / are dropped from the output. A
// "{{" with no closing braces ends the scan, and the rest is copied as it is.
std::string buscar_marcadores(std::string_view texto, const ContextoCampos& ctx, ListaNombres& llenados,
                              ListaNombres& faltantes) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t a = texto.find("{{", pos);
        if (a == std::string_view::npos) break;
        std::size_t b = texto.find("}}", a + 2);
        if (b == std::string_view::npos) break;
        out.append(texto.substr(pos, a - pos));
        std::string nombre(recortar_blancos(texto.substr(a + 2, b - a - 2)));
        if (!(nombre.starts_with('#') || nombre.starts_with('/'))) {
            if (auto v = valor_campo(ctx, nombre)) {
                out += *v;
                llenados.anotar(nombre);
            } else {
                out.append(texto.substr(a, b + 2 - a));
                faltantes.anotar(nombre);
            }
        }
        pos = b + 2;
    }
    out.append(texto.substr(pos));
    return out;
}

std::string fusionar_runs_word(std::string_view parte) { return fusionar(kWord, parte); }
std::string fusionar_runs_pptx(std::string_view parte) { return fusionar(kPptx, parte); }

std::string reescribir_texto_word(std::string_view parte, const ContextoCampos& ctx, ListaNombres& llenados,
                                  ListaNombres& faltantes) {
    // Text elements without a marker are left byte for byte; the others are replaced with a
    // preserved-space element holding the filled, escaped text.
    return reescribir_elementos(parte, "w:t", [&](std::string_view e) -> std::optional<std::string> {
        std::string plano = desescapar_xml(e);
        if (plano.find("{{") == std::string::npos) return std::nullopt;
        return R"(<w:t xml:space="preserve">)" + escapar_xml(buscar_marcadores(plano, ctx, llenados, faltantes)) +
               "</w:t>";
    });
}

// Builds a new cell that keeps only the column letters and the style of the old one, defaulting
// the column to A. A value made only of digits, '-', ',' and '.' is tried as a number with commas
// read as points, so "1,5" is written as the number 1.5. "1.234,5" becomes "1.234.5", which fails
// to parse and is written as an inline string.
std::string reescribir_celda_xlsx(std::string_view inicio_celda, std::string_view valor, std::uint32_t fila) {
    auto r = atributo(inicio_celda, "r");
    std::string letras = r ? letras_de(*r) : std::string();
    if (letras.empty()) letras = "A";
    std::string ref = letras + std::to_string(fila);
    auto s = atributo(inicio_celda, "s");
    std::string estilo = s ? " s=\"" + *s + "\"" : std::string();

    std::string_view v = recortar_blancos(valor);
    bool solo_numero = !v.empty() && std::all_of(v.begin(), v.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == ',' || c == '.';
    });
    if (solo_numero) {
        std::string punto(v);
        std::replace(punto.begin(), punto.end(), ',', '.');
        double d = 0;
        auto [p, ec] = std::from_chars(punto.data(), punto.data() + punto.size(), d);
        if (ec == std::errc() && p == punto.data() + punto.size()) {
            // 400 characters hold any double in fixed notation, whose longest form has a little
            // over 300 digits.
            char buf[400];
            auto [fin, ec2] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
            if (ec2 == std::errc())
                return "<c r=\"" + ref + "\"" + estilo + "><v>" + std::string(buf, fin) + "</v></c>";
        }
    }
    return "<c r=\"" + ref + "\"" + estilo + R"( t="inlineStr"><is><t xml:space="preserve">)" + escapar_xml(valor) +
           "</t></is></c>";
}

// Covers the body and every header and footer part. In each part, runs are merged, then table rows
// holding a section are repeated per item, then the remaining markers are filled from the
// top-level fields.
Resultado<Rellenado> rellenar_docx(std::string_view base, const Json& campos) {
    auto paquete = leer_paquete_ooxml(base);
    if (!paquete) return paquete.falla();
    MapaPartes partes = std::move(*paquete);
    ListaNombres llenados, faltantes;
    const ContextoCampos general{como_mapa(campos), como_mapa(campos)};

    std::vector<std::string> nombres{"word/document.xml"};
    for (std::string_view prefijo : {"word/header", "word/footer"})
        for (auto& n : partes_con_prefijo(partes, prefijo))
            if (n.ends_with(".xml")) nombres.push_back(n);

    for (const auto& nombre : nombres) {
        auto texto = parte_texto(partes, nombre);
        if (!texto) continue;
        std::string unido = fusionar_runs_word(*texto);
        unido = reescribir_elementos(unido, "w:tr", [&](std::string_view fila) -> std::optional<std::string> {
            auto seccion = nombre_seccion(desescapar_xml(fila));
            if (!seccion) return std::nullopt;
            const std::string abre = "{{#" + *seccion + "}}", cierra = "{{/" + *seccion + "}}";
            // Section markers are removed before merging, for those already whole in one run, and
            // again after merging, for those that only became whole once runs were joined.
            std::string plantilla(fila);
            quitar_todas(plantilla, abre);
            quitar_todas(plantilla, cierra);
            plantilla = fusionar_runs_word(plantilla);
            quitar_todas(plantilla, abre);
            quitar_todas(plantilla, cierra);
            auto it = campos.is_object() ? campos.find(*seccion) : campos.end();
            if (it == campos.end() || !it->is_array()) {
                faltantes.anotar("#" + *seccion);
                // An empty string removes the row when the section has no array.
                return std::string();
            }
            llenados.anotar(*seccion);
            std::string out;
            for (const Json& item : *it)
                out += reescribir_texto_word(plantilla, {como_mapa(item), como_mapa(campos)}, llenados, faltantes);
            return out;
        });
        partes[nombre] = reescribir_texto_word(unido, general, llenados, faltantes);
    }

    return cerrar_relleno(std::move(partes), campos, llenados, faltantes, AVISO_FALTAN_WORD);
}

// Only slide parts are filled, and no sections are expanded; each listed slide part is read as
// text directly.
Resultado<Rellenado> rellenar_pptx(std::string_view base, const Json& campos) {
    auto paquete = leer_paquete_ooxml(base);
    if (!paquete) return paquete.falla();
    MapaPartes partes = std::move(*paquete);
    ListaNombres llenados, faltantes;
    const ContextoCampos general{como_mapa(campos), como_mapa(campos)};

    for (const auto& nombre : partes_con_prefijo(partes, "ppt/slides/slide")) {
        if (!nombre.ends_with(".xml")) continue;
        std::string unido = fusionar_runs_pptx(*parte_texto(partes, nombre));
        partes[nombre] = reescribir_elementos(unido, "a:t", [&](std::string_view e) -> std::optional<std::string> {
            std::string plano = desescapar_xml(e);
            if (plano.find("{{") == std::string::npos) return std::nullopt;
            return "<a:t>" + escapar_xml(buscar_marcadores(plano, general, llenados, faltantes)) + "</a:t>";
        });
    }

    return cerrar_relleno(std::move(partes), campos, llenados, faltantes, AVISO_FALTAN_PPTX);
}

Resultado<Rellenado> rellenar_xlsx(std::string_view base, const Json& campos) {
    auto paquete = leer_paquete_ooxml(base);
    if (!paquete) return paquete.falla();
    MapaPartes partes = std::move(*paquete);
    ListaNombres llenados, faltantes;
    const ContextoCampos general{como_mapa(campos), como_mapa(campos)};

    std::vector<Compartida> compartidas;
    // Shared strings are parsed once in order, so a cell's t="s" index is a position in this
    // vector.
    if (auto sst = parte_texto(partes, "xl/sharedStrings.xml"))
        reescribir_elementos(*sst, "si", [&](std::string_view si) -> std::optional<std::string> {
            Compartida c{desescapar_xml(si), false, std::nullopt};
            c.marcas = c.texto.find("{{") != std::string::npos;
            if (c.marcas) c.seccion = nombre_seccion(c.texto);
            compartidas.push_back(std::move(c));
            return std::nullopt;
        });

    std::vector<std::string> avisos;
    bool cambio = false;
    EstadoLibro estado{campos, compartidas, llenados, faltantes};
    for (const auto& nombre : partes_con_prefijo(partes, "xl/worksheets/sheet")) {
        if (!nombre.ends_with(".xml")) continue;
        bool formulas_debajo = false;
        auto nueva = rellenar_hoja(*parte_texto(partes, nombre), estado, formulas_debajo);
        // Exceeding the copy budget fails the whole fill, which is why the flag is checked right
        // after each sheet.
        if (estado.excedido) return falla(ERROR_RELLENO_XLSX_GRANDE);
        if (!nueva) continue;
        partes[nombre] = std::move(*nueva);
        cambio = true;
        if (formulas_debajo) avisos.emplace_back(AVISO_FORMULAS_DEBAJO);
    }

    // Fills markers inside the shared string table in place, skipping strings that open a section.
    if (auto sst = parte_texto(partes, "xl/sharedStrings.xml")) {
        std::string nuevo = reescribir_elementos(*sst, "t", [&](std::string_view e) -> std::optional<std::string> {
            std::string plano = desescapar_xml(e);
            if (plano.find("{{") == std::string::npos || plano.find("{{#") != std::string::npos) return std::nullopt;
            return R"(<t xml:space="preserve">)" + escapar_xml(buscar_marcadores(plano, general, llenados, faltantes)) +
                   "</t>";
        });
        // The part is replaced only if some string changed.
        if (nuevo != *sst) partes["xl/sharedStrings.xml"] = std::move(nuevo);
    }
    // Rewritten cells lose their formulas and rows move: the old calculation chain would point at
    // cells that no longer hold one, which Excel answers with a repair prompt.
    if (cambio) quitar_cadena_calculo(partes);

    return cerrar_relleno(std::move(partes), campos, llenados, faltantes, AVISO_FALTAN_XLSX, std::move(avisos));
}

}  // namespace zova
