/*
 * Grafts the worksheets of a written workbook into a base or template workbook, working on each
 * part's XML text by string search rather than by a parser. injertar_hojas_xlsx merges the two
 * style sheets with fusionar_estilos, shifts every written sheet's style indices past the base's
 * own, and hands the sheets to injertar_en_base, which replaces same-named worksheets or adds new
 * parts and updates workbook.xml, its relationships and the content types. componer_xlsx does the
 * same for sheets without a usable namesake, but rewrites a matching template sheet in place:
 * analizar_muestra finds its sample header row, and filas_sobre_muestra lays the written rows over
 * it in the sample's styles, moving formulas with mover_formula. The parts map is edited in place
 * throughout, and styles must be merged before sheets are shifted, because the shift is the base's
 * cell-format count.
 */
#include "ooxml/sobre/xlsx.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "comun/texto_unicode.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/piezas.hpp"
#include "ooxml/xlsx.hpp"
#include "ooxml/espacios.hpp"

namespace zova {

namespace {

constexpr std::string_view kTipoHoja = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kTipoEstilos = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";

// The relationships text without the elements for which `quitar` holds.
template <class F> std::string filtrar_relaciones(std::string_view rels, F quitar) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t a = rels.find("<Relationship "); a != std::string_view::npos;
         a = rels.find("<Relationship ", pos)) {
        // Each element is taken to end at the first "/>" after its start, so only self-closing
        // Relationship elements are handled; when none follows, the scan stops and the rest is
        // copied unchanged.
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

// Digits only, with one optional leading '+': "+12" gives 12, while "12a", "-1", "", a lone "+"
// and values past 64 bits give nullopt.
std::optional<std::uint64_t> leer_u64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return n;
}

// Every attribute `nombre` in `texto` rewritten by `f` (value -> new value or nullopt to keep).
template <class F> std::string cambiar_atributo(std::string_view texto, std::string_view nombre, F f) {
    // The leading space and the `="` keep the search from matching names that merely end in
    // `nombre` (looking for s does not hit cols), and only double-quoted values are seen; every
    // match anywhere in the text is rewritten, not just one element's.
    const std::string clave = " " + std::string(nombre) + "=\"";
    std::string out;
    std::size_t pos = 0;
    for (std::size_t p = texto.find(clave); p != std::string_view::npos; p = texto.find(clave, pos)) {
        std::size_t a = p + clave.size();
        std::size_t b = texto.find('"', a);
        if (b == std::string_view::npos) break;
        out.append(texto.substr(pos, a - pos));
        auto nuevo = f(texto.substr(a, b - a));
        out += nuevo ? *nuevo : std::string(texto.substr(a, b - a));
        // The scan resumes at the closing quote, so that quote is copied with the next untouched
        // stretch.
        pos = b;
    }
    out.append(texto.substr(pos));
    return out;
}

// The collection's start tag carries its real number of children.
std::string ajustar_cuenta(std::string texto, std::string_view coleccion, std::string_view hijo) {
    // Only the first occurrence of the collection is fixed; without its start tag or its '>', the
    // text comes back unchanged.
    std::size_t p = buscar_tag(texto, coleccion, 0);
    if (p == std::string::npos) return texto;
    std::size_t gt = texto.find('>', p);
    if (gt == std::string::npos) return texto;
    std::string inicio = texto.substr(p, gt + 1 - p);
    std::string nuevo = poner_atributo(inicio, "count", std::to_string(contar_en_elemento(texto, coleccion, hijo)));
    texto.replace(p, inicio.size(), nuevo);
    return texto;
}

std::string insertar_o_igual(const std::string& xml, std::string_view tag, std::string_view texto) {
    // Nothing to insert, or a failed insertion, leaves the XML as it was, so callers never have to
    // check.
    if (texto.empty()) return xml;
    auto r = insertar_antes_de_cierre(xml, tag, texto);
    return r ? *r : xml;
}

std::string insertar_antes_ultimo(std::string texto, std::string_view cierre, std::string_view que) {
    // Inserts before the last occurrence of the closing tag, and silently does nothing when it is
    // absent.
    std::size_t p = texto.rfind(cierre);
    if (p != std::string::npos) texto.insert(p, que);
    return texto;
}

// At most 31 characters (code points), as Excel requires of a tab name.
std::string nombre_con_sufijo(std::string_view nombre, std::string_view sufijo) {
    // The suffix is counted in bytes and the name in code points. Continuation bytes (10xxxxxx)
    // are skipped, so the cut always lands on a lead byte and never splits a character. Example:
    // suffix " (datos)" is 8 bytes, so max is 23; a 30-character name is cut at its 24th code
    // point, giving 23 + 8 = 31.
    std::size_t max = 31 - sufijo.size();
    std::size_t puntos = 0, corte = nombre.size();
    for (std::size_t i = 0; i < nombre.size(); ++i) {
        if ((static_cast<unsigned char>(nombre[i]) & 0xC0) == 0x80) continue;
        if (puntos == max) {
            corte = i;
            break;
        }
        ++puntos;
    }
    return std::string(nombre.substr(0, corte)) + std::string(sufijo);
}

}  // namespace

void quitar_cadena_calculo(MapaPartes& m) {
    // With no calc chain part there is nothing to unlink, so the relationships and content types
    // are left untouched.
    if (m.erase("xl/calcChain.xml") == 0) return;
    if (auto rels = parte_texto(m, "xl/_rels/workbook.xml.rels"))
        m["xl/_rels/workbook.xml.rels"] = filtrar_relaciones(*rels, [](std::string_view e) {
            auto t = atributo(e, "Target");
            return t && t->ends_with("calcChain.xml");
        });
    if (auto tipos = parte_texto(m, "[Content_Types].xml"))
        m["[Content_Types].xml"] =
            reescribir_elementos(*tipos, "Override", [](std::string_view e) -> std::optional<std::string> {
                // An empty replacement drops the Override element; nullopt keeps every other one.
                if (atributo(e, "PartName") == "/xl/calcChain.xml") return std::string();
                return std::nullopt;
            });
}

std::string desplazar_estilos(std::string_view hoja, std::uint64_t desplazamiento) {
    // Every s attribute in the sheet (cells and rows alike) gets the offset added; an unreadable
    // value becomes the offset itself. Example: s="3" with offset 12 becomes s="15".
    if (desplazamiento == 0) return std::string(hoja);
    return cambiar_atributo(hoja, "s", [&](std::string_view v) -> std::optional<std::string> {
        return std::to_string(leer_u64(v).value_or(0) + desplazamiento);
    });
}

EstilosFusionados fusionar_estilos(std::string_view base_sv, std::string_view escrito) {
    std::string base = abrir_colecciones_de_estilos(base_sv);
    // Counts are taken before anything is appended: written font, fill, border and xf index i
    // becomes i + F, i + L, i + B and i + X.
    const std::size_t F = contar_en_elemento(base, "fonts", "font");
    const std::size_t L = contar_en_elemento(base, "fills", "fill");
    const std::size_t B = contar_en_elemento(base, "borders", "border");
    const std::size_t X = contar_en_elemento(base, "cellXfs", "xf");

    // Custom number formats start at 164; the written ones move past the base's own.
    std::uint64_t mayor = 163;
    // cambiar_atributo is used here only as a visitor: it records the largest id and its rewritten
    // text is thrown away.
    if (auto nf = interior_elemento(base, "numFmts"))
        cambiar_atributo(*nf, "numFmtId", [&](std::string_view v) -> std::optional<std::string> {
            mayor = std::max<std::uint64_t>(mayor, leer_u64(v).value_or(0));
            return std::nullopt;
        });
    // The shift is at least 100 and always moves 164 past the base's highest custom id. Example:
    // base maximum 170 gives max(100, 7) = 100, so written 164 becomes 264; a base maximum of 300
    // gives 137, so written 164 becomes 301. Built-in ids below 164 are never moved.
    const auto delta = static_cast<std::uint32_t>(std::max<std::uint64_t>(100, mayor + 1 - 164));
    auto mover_numfmt = [&](std::string_view v) -> std::optional<std::string> {
        auto n = leer_u64(v);
        if (!n || *n < 164) return std::nullopt;
        return std::to_string(*n + delta);
    };

    // A base without numFmts gets one inserted before fonts with a placeholder count that
    // ajustar_cuenta corrects later; a base with neither element drops the written formats.
    if (auto nf = interior_elemento(escrito, "numFmts"); nf && !nf->empty()) {
        std::string propios = cambiar_atributo(*nf, "numFmtId", mover_numfmt);
        if (buscar_tag(base, "numFmts", 0) != std::string::npos) {
            base = insertar_o_igual(base, "numFmts", propios);
        } else if (std::size_t p = buscar_tag(base, "fonts", 0); p != std::string::npos) {
            base.insert(p, "<numFmts count=\"1\">" + propios + "</numFmts>");
        }
    }
    for (std::string_view col : {"fonts", "fills", "borders"})
        if (auto c = interior_elemento(escrito, col)) base = insertar_o_igual(base, col, *c);

    if (auto xfs = interior_elemento(escrito, "cellXfs")) {
        std::string nuevos;
        // Each written xf has only its start tag rewritten, and child elements are copied as they
        // are. The callback returns nullopt and its result is discarded, so this pass only
        // collects into nuevos.
        reescribir_elementos(*xfs, "xf", [&](std::string_view xf) -> std::optional<std::string> {
            std::string inicio(etiqueta_inicio(xf));
            std::string resto(xf.substr(inicio.size()));
            for (auto [attr, suma] :
                 {std::pair<std::string_view, std::size_t>{"fontId", F}, {"fillId", L}, {"borderId", B}})
                inicio = cambiar_atributo(inicio, attr,
                                          [&, desplazar = suma](std::string_view v) -> std::optional<std::string> {
                                              auto n = leer_u64(v);
                                              if (!n) return std::nullopt;
                                              return std::to_string(*n + desplazar);
                                          });
            inicio = cambiar_atributo(inicio, "numFmtId", mover_numfmt);
            nuevos += inicio + resto;
            return std::nullopt;
        });
        // Written xfs are appended after the base's X formats, which is why X is returned as the
        // offset for the sheets' s attributes.
        base = insertar_o_igual(base, "cellXfs", nuevos);
    }
    // The counts are fixed once, after all appends; numFmts is included for the placeholder
    // inserted above.
    for (auto [col, hijo] : {std::pair<std::string_view, std::string_view>{"fonts", "font"},
                             {"fills", "fill"},
                             {"borders", "border"},
                             {"cellXfs", "xf"},
                             {"numFmts", "numFmt"}})
        base = ajustar_cuenta(std::move(base), col, hijo);
    return {std::move(base), X, delta};
}

void injertar_en_base(MapaPartes& base, const std::vector<HojaInjerto>& hojas, std::vector<std::string>& avisos) {
    // With no sheets, nothing in the base is touched, including its calc chain.
    if (hojas.empty()) return;
    std::string libro = parte_texto(base, "xl/workbook.xml").value_or("");
    std::string rels = parte_texto(base, "xl/_rels/workbook.xml.rels").value_or("");
    std::string tipos = parte_texto(base, "[Content_Types].xml").value_or("");
    // The names come both from hojas_de_libro and from the raw sheets list (unescaped); duplicates
    // are harmless because they are only used to test whether a name is taken.
    const auto propias = hojas_de_libro(base);

    std::uint64_t mayor_id = 0;
    std::vector<std::string> nombres;
    for (const auto& h : propias) nombres.push_back(h.nombre);
    if (auto lista = interior_elemento(libro, "sheets"))
        reescribir_elementos(*lista, "sheet", [&](std::string_view s) -> std::optional<std::string> {
            // New sheets get sheetIds counting up from the highest one found, so they never clash
            // with existing ids.
            mayor_id = std::max(mayor_id, leer_u64(atributo(s, "sheetId").value_or("")).value_or(0));
            if (auto n = atributo(s, "name")) nombres.push_back(desescapar_xml(*n));
            return std::nullopt;
        });
    auto existe_nombre = [&](std::string_view n) {
        return std::any_of(nombres.begin(), nombres.end(),
                           [&](const std::string& e) { return iguales_sin_mayusculas_ascii(e, n); });
    };

    // A starting guess for the next free part number; the loop below still skips any number
    // already taken, so gaps or odd numbering are handled.
    std::size_t n = 1 + partes_con_prefijo(base, "xl/worksheets/sheet").size();
    std::string elementos, relaciones, overrides;
    bool cambio = false;
    for (const auto& h : hojas) {
        auto igual = std::find_if(propias.begin(), propias.end(), [&](const HojaDeLibro& p) {
            return iguales_sin_mayusculas_ascii(p.nombre, h.nombre);
        });
        std::string nombre = h.nombre;
        if (igual != propias.end() || existe_nombre(nombre)) {
            // In place only over a worksheet that is there; a chart sheet or a missing part would
            // be broken by a worksheet's XML, and a second tab of the same name is refused by Excel.
            if (igual != propias.end() && igual->parte.starts_with("xl/worksheets/") && base.count(igual->parte)) {
                // The written XML replaces the base worksheet whole; its relationship and content
                // type stay as they were.
                base[igual->parte] = h.xml;
                cambio = true;
                continue;
            }
            // The base's spelling of the name is used for the new label. The first candidate is "
            // (datos)", then " (datos 2)", " (datos 3)" and so on, each trimmed to 31 characters,
            // until no existing name matches it ignoring ASCII case.
            std::string rotulo = igual != propias.end() ? igual->nombre : nombre;
            nombre = nombre_con_sufijo(rotulo, " (datos)");
            for (int k = 2; existe_nombre(nombre); ++k)
                nombre = nombre_con_sufijo(rotulo, " (datos " + std::to_string(k) + ")");
            avisos.push_back(con(con(AVISO_HOJA_SIN_CELDAS, rotulo), nombre));
        }
        while (base.count("xl/worksheets/sheet" + std::to_string(n) + ".xml")) ++n;
        // The relationship id is built from the part number, so every sheet added in one call gets
        // its own id.
        const std::string num = std::to_string(n), id = "rIdZova" + num;
        base["xl/worksheets/sheet" + num + ".xml"] = h.xml;
        ++mayor_id;
        elementos += "<sheet name=\"" + escapar_xml(nombre) + "\" sheetId=\"" + std::to_string(mayor_id) +
                     "\" r:id=\"" + id + "\"/>";
        relaciones += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRelHoja) +
                      "\" Target=\"worksheets/sheet" + num + ".xml\"/>";
        overrides += "<Override PartName=\"/xl/worksheets/sheet" + num + ".xml\" ContentType=\"" +
                     std::string(kTipoHoja) + "\"/>";
        // The chosen name is recorded so that a later sheet in the same call cannot take it again.
        nombres.push_back(nombre);
        ++n;
        cambio = true;
    }
    if (!elementos.empty()) {
        if (std::size_t p = libro.find("</sheets>"); p != std::string::npos) {
            libro.insert(p, elementos);
        } else if (std::size_t q = libro.find("<sheets/>"); q != std::string::npos) {
            // 9 is the length of "<sheets/>", which is replaced by an open and close pair holding
            // the new elements.
            libro.replace(q, 9, "<sheets>" + elementos + "</sheets>");
        }
        if (std::size_t w = libro.find("<workbook"); w != std::string::npos) {
            std::size_t gt = libro.find('>', w);
            // The new sheet elements use the r: prefix, so it is declared on the workbook start
            // tag when missing; w + 9 is just past "<workbook".
            if (gt != std::string::npos && libro.substr(w, gt - w).find("xmlns:r=") == std::string::npos)
                libro.insert(w + 9, " xmlns:r=\"" + std::string(kNsR) + "\"");
        }
        base["xl/workbook.xml"] = libro;
        // A missing or unterminated relationships part is started fresh, so the new relationships
        // have somewhere to go.
        if (rels.find("</Relationships>") == std::string::npos)
            rels = std::string(DECLARACION_XML) + "<Relationships xmlns=\"" + std::string(NS_RELACIONES_PAQUETE) +
                   "\"></Relationships>";
        base["xl/_rels/workbook.xml.rels"] = insertar_antes_ultimo(rels, "</Relationships>", relaciones);
        base["[Content_Types].xml"] = insertar_antes_ultimo(tipos, "</Types>", overrides);
    }
    // Any sheet replaced or added can leave the old calc chain out of date.
    if (cambio) quitar_cadena_calculo(base);
}

Resultado<PaqueteCompuesto> injertar_hojas_xlsx(std::string_view base_bytes, std::string_view escrito_bytes) {
    // The written package is read first, and the first read that fails is returned as is.
    auto escrito = leer_paquete_ooxml(escrito_bytes);
    if (!escrito) return escrito.falla();
    auto base = leer_paquete_ooxml(base_bytes);
    if (!base) return base.falla();
    if (!escrito->count("xl/workbook.xml") || !base->count("xl/workbook.xml"))
        return PaqueteCompuesto{std::string(escrito_bytes), {}};

    std::uint64_t desplazamiento = 0;
    auto estilos_escritos = parte_texto(*escrito, "xl/styles.xml");
    if (auto estilos_base = parte_texto(*base, "xl/styles.xml"); estilos_base && estilos_escritos) {
        auto f = fusionar_estilos(*estilos_base, *estilos_escritos);
        (*base)["xl/styles.xml"] = std::move(f.texto);
        // The written sheets' style indices are shifted by the base's xf count, which
        // fusionar_estilos returns as xf_base.
        desplazamiento = f.xf_base;
    } else if (estilos_escritos) {
        // A base without a style sheet takes the written one whole, so grafted styles resolve.
        (*base)["xl/styles.xml"] = *estilos_escritos;
        // The copied style sheet also needs a workbook relationship and a content type to be
        // found; the offset stays 0 because the written indices already match it.
        auto rels = parte_texto(*base, "xl/_rels/workbook.xml.rels").value_or("");
        if (rels.find("</Relationships>") == std::string::npos)
            rels = std::string(DECLARACION_XML) + "<Relationships xmlns=\"" + std::string(NS_RELACIONES_PAQUETE) +
                   "\"></Relationships>";
        (*base)["xl/_rels/workbook.xml.rels"] = insertar_antes_ultimo(
            rels, "</Relationships>",
            "<Relationship Id=\"rIdZovaEstilos\" Type=\"" + std::string(kRelEstilos) + "\" Target=\"styles.xml\"/>");
        (*base)["[Content_Types].xml"] = insertar_antes_ultimo(
            parte_texto(*base, "[Content_Types].xml").value_or(""), "</Types>",
            "<Override PartName=\"/xl/styles.xml\" ContentType=\"" + std::string(kTipoEstilos) + "\"/>");
    }

    std::vector<HojaInjerto> hojas;
    for (const auto& h : hojas_de_libro(*escrito)) {
        auto xml = parte_texto(*escrito, h.parte);
        // Sheets whose part text cannot be read are skipped, without a warning.
        if (xml) hojas.push_back({h.nombre, desplazar_estilos(*xml, desplazamiento)});
    }
    std::vector<std::string> avisos;
    injertar_en_base(*base, hojas, avisos);
    auto bytes = empaquetar_partes(std::move(*base));
    if (!bytes) return bytes.falla();
    return PaqueteCompuesto{std::move(*bytes), std::move(avisos)};
}

}  // namespace zova

namespace zova {

namespace {

// ASCII letters only, so non-ASCII letters never start or extend a cell reference.
bool es_letra(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool es_digito(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint32_t> leer_u32(std::string_view s) {
    auto n = leer_u64(s);
    // Values above 32 bits are rejected rather than truncated.
    if (!n || *n > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

// pos is the 0-based column and the row number as written; s is the raw style text; contenido is
// set when the cell has a value, an inline string or a formula.
struct CeldaLeida {
    std::optional<std::pair<std::uint32_t, std::uint32_t>> pos;
    std::optional<std::string> s;
    bool contenido = false;
};

// Each piece runs from just after one separator to the next one, and the last piece runs to the
// end of the text; text before the first separator is dropped. Example: "x<row a<row b" split on
// "<row " gives "a" and "b".
std::vector<std::string_view> trozos_tras(std::string_view t, std::string_view sep) {
    std::vector<std::string_view> out;
    std::size_t p = t.find(sep);
    while (p != std::string_view::npos) {
        std::size_t q = t.find(sep, p + sep.size());
        out.push_back(
            t.substr(p + sep.size(), q == std::string_view::npos ? std::string_view::npos : q - p - sep.size()));
        p = q;
    }
    return out;
}

// The page settings of a sheet; a printer-settings relationship the graft cannot bring is dropped.
std::string ajustes_de_pagina(std::string_view hoja) {
    std::string out;
    // The first of each element is taken, in this order, and empty when the sheet has none.
    for (std::string_view tag : {"pageMargins", "pageSetup", "headerFooter"})
        if (auto e = primer_elemento(hoja, tag)) {
            std::string t(*e);
            // Each r:id attribute is cut out and the search restarts from the beginning; 7 is the
            // length of ` r:id="`, so q is the value's closing quote.
            for (std::size_t p = t.find(" r:id=\""); p != std::string::npos; p = t.find(" r:id=\"")) {
                std::size_t q = t.find('"', p + 7);
                t.erase(p, q + 1 - p);
            }
            out += t;
        }
    return out;
}

std::string sin_elemento(std::string t, std::string_view tag) {
    if (std::size_t p = buscar_tag(t, tag, 0); p != std::string::npos)
        if (auto r = rango_elemento(std::string_view(t).substr(p), tag)) t.erase(p, r->second);
    return t;
}

// texto is the merged style sheet as it grows; derivados maps a sample xf index and a number
// format to the xf already derived from them.
struct Estilos {
    std::string texto;
    std::map<std::pair<std::uint64_t, std::uint32_t>, std::uint64_t> derivados;  // per sheet
};

std::uint64_t estilo_derivado(Estilos& e, std::uint64_t b, std::uint32_t f) {
    auto clave = std::make_pair(b, f);
    // The cache is cleared for each sheet, so the same pair met in another sheet appends a fresh
    // copy.
    if (auto it = e.derivados.find(clave); it != e.derivados.end()) return it->second;
    auto dentro = interior_elemento(e.texto, "cellXfs");
    if (!dentro) return b;
    std::vector<std::string> xfs;
    reescribir_elementos(*dentro, "xf", [&](std::string_view x) -> std::optional<std::string> {
        xfs.emplace_back(x);
        return std::nullopt;
    });
    const std::size_t n = xfs.size();
    // An index past the list, or a missing cellXfs, keeps the sample style unchanged.
    if (b >= n) return b;
    std::string xf = xfs[b];
    std::string inicio(etiqueta_inicio(xf));
    std::string resto = xf.substr(inicio.size());
    // The clone keeps everything of xf b but its number format. Example: with 20 xfs, b = 5 and f
    // = 14, a copy of xf 5 with numFmtId 14 becomes index 20 and is cached under (5, 14).
    inicio = poner_atributo(inicio, "numFmtId", std::to_string(f));
    if (!atributo(inicio, "applyNumberFormat")) inicio = poner_atributo(inicio, "applyNumberFormat", "1");
    e.texto = insertar_o_igual(e.texto, "cellXfs", inicio + resto);
    e.texto = ajustar_cuenta(std::move(e.texto), "cellXfs", "xf");
    e.derivados[clave] = n;
    return n;
}

// What a cell format shows its value as. A sample style is given only to cells of its own kind: a
// date format on a number turns 120 into a day of 1900.
enum class Clase { General, Numero, Fecha, Texto };

// Quoted literals and bracketed sections such as colours or conditions are skipped, and an escape,
// padding or fill character also skips the character after it. Example: "dd/mm/yyyy" is a date,
// while "0.00", "[Red]0" and "\"days\" 0" are not.
bool codigo_de_fecha(std::string_view codigo) {
    bool comillas = false, corchete = false;
    for (std::size_t i = 0; i < codigo.size(); ++i) {
        char c = codigo[i];
        if (comillas) {
            comillas = c != '"';
            continue;
        }
        if (corchete) {
            corchete = c != ']';
            continue;
        }
        if (c == '"') comillas = true;
        else if (c == '[') corchete = true;
        else if (c == '\\' || c == '_' || c == '*') ++i;  // the next character is literal or padding
        else if (std::string_view("dmyhsDMYHS").find(c) != std::string_view::npos) return true;
    }
    return false;
}

Clase clase_de_formato(std::string_view estilos, std::uint64_t id) {
    // Built-in ids are classified by number alone: 0 is General, 49 is text, the listed ranges are
    // dates or times, and every other id below 164 is a number.
    if (id == 0) return Clase::General;
    if (id == 49) return Clase::Texto;
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
        return Clase::Fecha;
    if (id < 164) return Clase::Numero;
    // A custom id that is not found in numFmts, or whose code is neither "@" nor a date code,
    // counts as a number.
    Clase clase = Clase::Numero;
    if (auto formatos = interior_elemento(estilos, "numFmts"))
        reescribir_elementos(*formatos, "numFmt", [&](std::string_view f) -> std::optional<std::string> {
            std::string_view inicio = etiqueta_inicio(f);
            if (leer_u64(atributo(inicio, "numFmtId").value_or("")) == id) {
                std::string codigo = desescapar_xml(atributo(inicio, "formatCode").value_or(""));
                if (codigo == "@") clase = Clase::Texto;
                else if (codigo_de_fecha(codigo)) clase = Clase::Fecha;
            }
            return std::nullopt;
        });
    return clase;
}

Clase clase_de_estilo(std::string_view estilos, std::uint64_t indice) {
    auto xfs = interior_elemento(estilos, "cellXfs");
    if (!xfs) return Clase::General;
    std::uint64_t n = 0;
    std::optional<std::uint64_t> formato;
    reescribir_elementos(*xfs, "xf", [&](std::string_view xf) -> std::optional<std::string> {
        // A format with no numFmtId counts as 0 (General), and an index past the list leaves
        // formato empty, which also gives General.
        if (n++ == indice) formato = leer_u64(atributo(etiqueta_inicio(xf), "numFmtId").value_or("0")).value_or(0);
        return std::nullopt;
    });
    return formato ? clase_de_formato(estilos, *formato) : Clase::General;
}

// The kind of a cell as the writer wrote it: its type, and the date format it was given.
Clase clase_de_celda(std::optional<std::string_view> t, std::optional<std::uint64_t> s) {
    // Shared, inline and formula strings are text, and style 4 is the writer's date style (the one
    // given format 14 below); every other cell, booleans and errors included, counts as a number.
    if (t && (*t == "inlineStr" || *t == "s" || *t == "str")) return Clase::Texto;
    if (s == 4u) return Clase::Fecha;
    return Clase::Numero;
}

// The new rows written after the template's header row, styled after its sample.
std::string filas_sobre_muestra(std::string_view filas, const Muestra& mu, Estilos& est, std::size_t X,
                                std::uint32_t fmt_moneda) {
    const std::uint32_t H = mu.fila_encabezado, C = mu.columna_inicio;
    std::string out;
    std::uint32_t k = 0;
    reescribir_elementos(filas, "row", [&](std::string_view fila) -> std::optional<std::string> {
        std::uint32_t leida = leer_u32(atributo(etiqueta_inicio(fila), "r").value_or("")).value_or(k + 1);
        // Written row 1 lands on the template's header row. Example: with H = 5, r="1" becomes row
        // 5 and r="2" becomes row 6; a row without a readable r takes its position k + 1.
        std::uint32_t n = leida + H - 1;
        std::optional<std::uint64_t> base;
        // The first written row takes the header style, and the following rows cycle through the
        // body styles: with two of them, k = 1, 2, 3 use styles 0, 1, 0. With no body styles,
        // those rows have no sample at all.
        std::optional<std::string> texto_base =
            k == 0 ? mu.estilo_encabezado
                   : (mu.estilos_cuerpo.empty()
                          ? std::nullopt
                          : std::optional<std::string>(mu.estilos_cuerpo[(k - 1) % mu.estilos_cuerpo.size()]));
        if (texto_base) base = leer_u64(*texto_base);
        Clase clase_base = base ? clase_de_estilo(est.texto, *base) : Clase::General;
        out += "<row r=\"" + std::to_string(n) + "\">";
        reescribir_elementos(fila, "c", [&](std::string_view celda) -> std::optional<std::string> {
            std::string_view inicio = etiqueta_inicio(celda);
            auto pos = posicion_celda(atributo(inicio, "r").value_or(""));
            // Columns move right by the sample's start column, and a cell without a readable
            // reference lands in column C.
            std::string ref = letras_columna((pos ? pos->first : 0) + C) + std::to_string(n);
            auto s = leer_u64(atributo(inicio, "s").value_or(""));
            std::optional<std::uint32_t> fmt;
            // The writer's styles 2, 3 and 4 carry currency, built-in format 10 (percent) and
            // built-in format 14 (date); the currency id is the merged one passed in.
            if (s == 2u) fmt = fmt_moneda;
            else if (s == 3u) fmt = 10;
            else if (s == 4u) fmt = 14;
            auto t = atributo(inicio, "t");
            Clase clase = clase_de_celda(t, s);
            // A cell keeps its own writer style, shifted by X (0 when it had none), when there is
            // no sample or the sample is of a different specific kind. Example: a number under a
            // text sample keeps s + X. Otherwise a needed number format is put onto a copy of the
            // sample, unless the sample is a date, which keeps its own format.
            bool propio = !base || (clase_base != Clase::General && clase_base != clase);
            std::uint64_t estilo;
            if (propio) estilo = s ? *s + X : 0;
            else if (fmt && clase_base != Clase::Fecha) estilo = estilo_derivado(est, *base, *fmt);
            else estilo = *base;
            std::string contenido;
            // Content is everything between the start tag and the last "</c>"; a self-closing cell
            // is written back with an empty body.
            if (!inicio.ends_with("/>")) {
                std::size_t fin = celda.rfind("</c>");
                contenido = std::string(celda.substr(
                    inicio.size(), fin == std::string_view::npos ? std::string_view::npos : fin - inicio.size()));
            }
            if (contenido.find("<f>") != std::string::npos)
                if (auto f = rango_elemento(contenido, "f")) {
                    std::string_view el = std::string_view(contenido).substr(f->first, f->second - f->first);
                    // Only a formula written as a bare "<f>" is moved: 3 and 7 strip "<f>" and the
                    // 4 characters of "</f>" from the element.
                    std::string_view formula = el.substr(3, el.size() - 7);
                    contenido = contenido.substr(0, f->first) + "<f>" + mover_formula(formula, C, H - 1) + "</f>" +
                                contenido.substr(f->second);
                }
            // The cell is rebuilt with only r, s and t, so any other attributes it carried are
            // dropped.
            out += "<c r=\"" + ref + "\" s=\"" + std::to_string(estilo) + "\"" + (t ? " t=\"" + *t + "\"" : "") + ">" +
                   contenido + "</c>";
            return std::nullopt;
        });
        out += "</row>";
        ++k;
        return std::nullopt;
    });
    return out;
}

// Gives a reason not to rewrite a template sheet in place: tables or pivot tables in its
// relationships, a defined name other than print area or print titles that names the sheet (quoted
// or bare, followed by '!'), or any pivot cache in the workbook.
std::optional<std::string> motivo_bloqueo(const MapaPartes& m, const HojaDeLibro& t) {
    std::string rels = parte_texto(m, rels_de_parte(t.parte)).value_or("");
    if (rels.find("/table\"") != std::string::npos) return "tiene tablas";
    if (rels.find("pivotTable") != std::string::npos) return "tiene tablas dinámicas";
    std::string libro = parte_texto(m, "xl/workbook.xml").value_or("");
    const std::string nombre = escapar_xml(t.nombre);
    for (std::string_view pieza : trozos_tras(libro, "<definedName ")) {
        std::string_view dn = pieza.substr(0, pieza.find("</definedName>"));
        if (dn.find("_xlnm.Print_Area") != std::string_view::npos ||
            dn.find("_xlnm.Print_Titles") != std::string_view::npos)
            continue;
        if (dn.find("'" + nombre + "'!") != std::string_view::npos || dn.find(nombre + "!") != std::string_view::npos)
            return "tiene nombres definidos que la usan";
    }
    if (!partes_con_prefijo(m, "xl/pivotCache/").empty()) return "el libro tiene cachés de tabla dinámica";
    return std::nullopt;
}

}  // namespace

std::optional<std::pair<std::uint32_t, std::uint32_t>> posicion_celda(std::string_view ref) {
    std::size_t i = 0;
    std::uint64_t col = 0;
    while (i < ref.size() && es_letra(ref[i])) {
        // Letters are read case-insensitively by setting the 0x20 bit. Example: "AA10" gives 26 *
        // 1 + 1 = 27, returned as column 26 and row 10, and "B3" gives (1, 3).
        col = col * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
        if (col > 0xFFFFFFFFull) return std::nullopt;
        ++i;
    }
    // A reference with no letters, a '$', or anything after the digits gives nullopt; row 0 is
    // accepted as written.
    if (i == 0) return std::nullopt;
    auto fila = leer_u32(ref.substr(i));
    if (!fila) return std::nullopt;
    return std::make_pair(static_cast<std::uint32_t>(col - 1), *fila);
}

std::optional<Muestra> analizar_muestra(std::string_view hoja) {
    auto sd = rango_elemento(hoja, "sheetData");
    if (!sd) return std::nullopt;
    std::string_view resto = hoja.substr(sd->first, sd->second - sd->first);
    // Skips the sheetData start tag; a self-closing sheetData leaves no rows, and the result is
    // nullopt.
    resto = resto.substr(resto.find('>') + 1);
    struct FilaLeida {
        std::uint32_t r;
        std::vector<CeldaLeida> celdas;
    };
    std::vector<FilaLeida> filas;
    for (std::string_view pieza : trozos_tras(resto, "<row ")) {
        auto r = leer_u32(valor_atributo(pieza.substr(0, pieza.find('>')), "r").value_or(""));
        // A single row whose r cannot be read makes the whole sheet count as having no sample.
        if (!r) return std::nullopt;
        FilaLeida f{*r, {}};
        for (std::string_view c : trozos_tras(pieza, "<c ")) {
            std::string_view inicio = c.substr(0, c.find('>'));
            // The piece lost its "<c " with the split, so a space is put back in front, letting
            // the first attribute be found like the others; cells without a readable r are
            // ignored.
            CeldaLeida cl{posicion_celda(atributo(" " + std::string(inicio), "r").value_or("")),
                          atributo(" " + std::string(inicio), "s"), false};
            cl.contenido = c.find("<v>") != std::string_view::npos || c.find("<is>") != std::string_view::npos ||
                           c.find("<f>") != std::string_view::npos;
            if (cl.pos) f.celdas.push_back(std::move(cl));
        }
        filas.push_back(std::move(f));
    }
    for (std::size_t i = 0; i < filas.size(); ++i) {
        auto con = std::count_if(filas[i].celdas.begin(), filas[i].celdas.end(), [](auto& c) { return c.contenido; });
        // The header is the first row, in document order, with at least two cells that have
        // content.
        if (con < 2) continue;
        Muestra mu;
        mu.fila_encabezado = filas[i].r;
        mu.columna_inicio = 0xFFFFFFFFu;
        for (const auto& c : filas[i].celdas)
            if (c.contenido) mu.columna_inicio = std::min(mu.columna_inicio, c.pos->first);
        // The header style is that of the first cell with content, even when it has none.
        for (const auto& c : filas[i].celdas)
            if (c.contenido) {
                mu.estilo_encabezado = c.s;
                break;
            }
        // Body styles come from at most the next two rows in the list (not by row number), taking
        // the cell in the start column when it has a style.
        for (std::size_t j = i + 1; j < filas.size() && j <= i + 2; ++j)
            for (const auto& c : filas[j].celdas)
                if (c.pos->first == mu.columna_inicio) {
                    if (c.s) mu.estilos_cuerpo.push_back(*c.s);
                    break;
                }
        return mu;
    }
    return std::nullopt;
}

std::string mover_formula(std::string_view f, std::uint32_t columnas, std::uint32_t filas) {
    std::string out;
    bool comillas = false;
    std::size_t i = 0;
    auto ident = [](char c) { return es_letra(c) || es_digito(c) || c == '_'; };
    while (i < f.size()) {
        char c = f[i];
        if (c == '"') {
            comillas = !comillas;
            out += c;
            ++i;
            continue;
        }
        // A reference can start only after a character that is not part of a name and is not '!',
        // so sheet-qualified references are left as they are. Text between double quotes is copied
        // unchanged.
        if (!comillas && (c == '$' || es_letra(c)) && (i == 0 || !(ident(f[i - 1]) || f[i - 1] == '!'))) {
            std::size_t j = i;
            bool col_abs = false, fila_abs = false;
            if (f[j] == '$') {
                col_abs = true;
                ++j;
            }
            std::size_t a = j;
            while (j < f.size() && es_letra(f[j]) && j - a < 4) ++j;
            std::size_t nl = j - a;
            if (j < f.size() && f[j] == '$') {
                fila_abs = true;
                ++j;
            }
            std::size_t b = j;
            while (j < f.size() && es_digito(f[j])) ++j;
            // Being followed by '(' or a name character means a function or a name, not a
            // reference, such as LOG10( or A1B.
            bool despues_ok = j >= f.size() || !(ident(f[j]) || f[j] == '(');
            auto pos = nl >= 1 && nl <= 3 && j > b
                           ? posicion_celda(std::string(f.substr(a, nl)) + std::string(f.substr(b, j - b)))
                           : std::nullopt;
            if (pos && despues_ok) {
                // Columns and rows marked '$' are moved as well, since the whole block shifts, and
                // the '$' is kept. Example: with columnas 2 and filas 4, "SUM(A1:$B$3)" becomes
                // "SUM(C5:$D$7)"; a row 0 becomes 1.
                out += std::string(col_abs ? "$" : "") + letras_columna(pos->first + columnas) + (fila_abs ? "$" : "") +
                       std::to_string(std::max<std::uint64_t>(1, std::uint64_t(pos->second) + filas));
                i = j;
                continue;
            }
            // Not a reference: copy the whole word so its tail is not read as one.
            std::size_t k = i;
            while (k < f.size() && (ident(f[k]) || f[k] == '$')) ++k;
            out.append(f.substr(i, k - i));
            i = k;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

Resultado<PaqueteCompuesto> componer_xlsx(std::string_view plantilla_bytes, std::string_view libro_bytes) {
    auto plantilla = leer_paquete_ooxml(plantilla_bytes);
    if (!plantilla) return plantilla.falla();
    auto libro = leer_paquete_ooxml(libro_bytes);
    if (!libro) return libro.falla();
    MapaPartes& m = *plantilla;
    const auto hojas_plantilla = hojas_de_libro(m);
    const auto hojas_nuevas = hojas_de_libro(*libro);
    auto estilos_plantilla = parte_texto(m, "xl/styles.xml");
    // Unlike injertar_hojas_xlsx, a template without a style sheet is an error, because sample
    // styles must be read from it.
    if (!estilos_plantilla) return falla("la plantilla no tiene estilos");
    auto fusion = fusionar_estilos(*estilos_plantilla, parte_texto(*libro, "xl/styles.xml").value_or(""));
    Estilos est{std::move(fusion.texto), {}};
    const std::size_t X = fusion.xf_base;
    // The writer's first custom format, 164, at the id the merge moved it to; filas_sobre_muestra
    // uses it for currency cells.
    const std::uint32_t moneda = 164 + fusion.numfmt_delta;

    std::string ajustes;
    // Page settings come from the first template sheet that has a sample, and they replace those
    // of every sheet grafted as a new tab.
    for (const auto& h : hojas_plantilla)
        if (auto t = parte_texto(m, h.parte); t && analizar_muestra(*t)) {
            ajustes = ajustes_de_pagina(*t);
            break;
        }

    std::vector<std::string> avisos;
    std::vector<HojaInjerto> injerto;
    bool en_sitio = false;
    for (const auto& nueva : hojas_nuevas) {
        auto texto = parte_texto(*libro, nueva.parte);
        if (!texto) continue;
        auto sd = rango_elemento(*texto, "sheetData");
        if (!sd) continue;
        std::string_view sd_el = std::string_view(*texto).substr(sd->first, sd->second - sd->first);
        std::size_t gt = sd_el.find('>');
        // A '/' just before the first '>' means "<sheetData/>", a sheet with no rows.
        std::string filas = sd_el[gt - 1] == '/'
                                ? std::string()
                                : std::string(sd_el.substr(gt + 1, sd_el.rfind("</sheetData>") - gt - 1));
        auto para_injerto = [&](std::string nombre) {
            // Grafted sheets only get their styles shifted; they are not laid over any sample.
            std::string t = desplazar_estilos(*texto, X);
            if (!ajustes.empty()) {
                for (std::string_view tag : {"pageMargins", "pageSetup", "headerFooter"})
                    t = sin_elemento(std::move(t), tag);
                if (std::size_t p = t.find("</worksheet>"); p != std::string::npos) t.insert(p, ajustes);
            }
            injerto.push_back({std::move(nombre), std::move(t)});
        };

        auto igual = std::find_if(hojas_plantilla.begin(), hojas_plantilla.end(), [&](const HojaDeLibro& h) {
            return iguales_sin_mayusculas_ascii(h.nombre, nueva.nombre);
        });
        if (igual == hojas_plantilla.end()) {
            para_injerto(nueva.nombre);
            continue;
        }
        if (auto motivo = motivo_bloqueo(m, *igual)) {
            avisos.push_back(con(con(con(AVISO_HOJA_BLOQUEADA, igual->nombre), *motivo), igual->nombre));
            // The " (datos)" name is only a first choice; injertar_en_base renames it again if
            // that name is taken.
            para_injerto(igual->nombre + " (datos)");
            continue;
        }
        std::string actual = parte_texto(m, igual->parte).value_or("");
        auto sd_t = rango_elemento(actual, "sheetData");
        if (!sd_t || !igual->parte.starts_with("xl/worksheets/")) {
            // Never lost: the graft adds it beside its namesake, with a warning.
            para_injerto(nueva.nombre);
            continue;
        }
        std::string nuevo_sd;
        // Derived formats are cached per sheet only; their xfs stay in the style text.
        est.derivados.clear();
        if (auto mu = analizar_muestra(actual)) {
            std::string_view el = std::string_view(actual).substr(sd_t->first, sd_t->second - sd_t->first);
            std::string_view dentro = el.substr(el.find('>') + 1);
            std::string conservadas;
            for (std::string_view pieza : trozos_tras(dentro, "<row ")) {
                auto r = leer_u32(valor_atributo(pieza.substr(0, pieza.find('>')), "r").value_or(""));
                // Template rows above the header row are kept, and the header row and everything
                // below it are replaced; rows without a readable r are dropped.
                if (!r || *r >= mu->fila_encabezado) continue;
                std::string_view sin_cierre = pieza;
                // The last row piece runs to the end of the sheetData element, so its closing tag
                // is cut off here and written once.
                if (std::size_t c = sin_cierre.find("</sheetData>"); c != std::string_view::npos)
                    sin_cierre = sin_cierre.substr(0, c);
                conservadas += "<row " + std::string(sin_cierre);
            }
            nuevo_sd = "<sheetData>" + conservadas + filas_sobre_muestra(filas, *mu, est, X, moneda) + "</sheetData>";
        } else {
            // Without a sample, the written rows go in as they are, with only their styles
            // shifted.
            nuevo_sd = "<sheetData>" + desplazar_estilos(filas, X) + "</sheetData>";
            avisos.push_back(con(AVISO_SIN_MUESTRA, igual->nombre));
        }
        std::string hecho = actual.substr(0, sd_t->first) + nuevo_sd + actual.substr(sd_t->second);
        // The stored used range no longer matches the new rows, so the dimension element is
        // removed rather than kept wrong.
        if (auto dim = rango_elemento(hecho, "dimension")) hecho.erase(dim->first, dim->second - dim->first);
        m[igual->parte] = std::move(hecho);
        en_sitio = true;
    }
    // The style sheet is written back even when nothing was rewritten in place, since the merged
    // formats are needed by grafted sheets too.
    m["xl/styles.xml"] = std::move(est.texto);
    // Only in-place rewrites are handled here; injertar_en_base drops the calc chain itself when
    // it adds or replaces sheets.
    if (en_sitio) quitar_cadena_calculo(m);
    injertar_en_base(m, injerto, avisos);
    auto bytes = empaquetar_partes(std::move(m));
    if (!bytes) return bytes.falla();
    return PaqueteCompuesto{std::move(*bytes), std::move(avisos)};
}

}  // namespace zova
