/*
 * Reads, edits and writes Office packages held in memory as a map of part names to bytes.
 * leer_paquete_ooxml fills the map from a zip; the helpers then find parts, resolve relationship
 * targets, escape and decode XML text and splice elements by plain substring search;
 * empaquetar_partes or empaquetar_nuevo write the result back with "[Content_Types].xml" as the
 * first entry. Edits to content types go through the same map, so removing a part also drops its
 * Override.
 */
#include "comun/paquete.hpp"

#include <algorithm>
#include <charconv>

#include "comun/base.hpp"
#include "comun/texto_unicode.hpp"

namespace zova {

std::optional<std::string> parte_texto(const MapaPartes& m, std::string_view nombre) {
    // The map's keys are std::string with the default comparator, so the lookup needs a
    // std::string.
    auto it = m.find(std::string(nombre));
    if (it == m.end()) return std::nullopt;
    return utf8_con_reemplazo(it->second);
}

std::vector<std::string> partes_con_prefijo(const MapaPartes& m, std::string_view prefijo) {
    std::vector<std::string> out;
    // Names sharing a prefix sit together in the sorted map, so the scan starts at the first name
    // not below the prefix and stops at the first that lacks it; an empty prefix lists every name.
    for (auto it = m.lower_bound(std::string(prefijo)); it != m.end(); ++it) {
        if (it->first.compare(0, prefijo.size(), prefijo) != 0) break;
        out.push_back(it->first);
    }
    return out;
}

std::string ruta_rels(std::string_view nombre) {
    std::string s(nombre);
    constexpr std::string_view kRels = ".rels";
    // Example: "ppt/slides/_rels/slide1.xml.rels" loses ".rels" and then its first "_rels/",
    // giving "ppt/slides/slide1.xml".
    if (s.size() >= kRels.size() && s.compare(s.size() - kRels.size(), kRels.size(), kRels) == 0)
        s.erase(s.size() - kRels.size());
    auto p = s.find("_rels/");
    if (p != std::string::npos) s.erase(p, 6);
    return s;
}

namespace {

// The text after the first `marca` up to the next quotation mark (or the end); nullopt without marca.
std::optional<std::string> valor_tras(std::string_view pieza, std::string_view marca) {
    auto p = pieza.find(marca);
    if (p == std::string_view::npos) return std::nullopt;
    auto desde = p + marca.size();
    auto q = pieza.find('"', desde);
    return std::string(pieza.substr(desde, q == std::string_view::npos ? std::string_view::npos : q - desde));
}

}  // namespace

std::vector<Relacion> relaciones_de(const MapaPartes& m, std::string_view nombre_rels) {
    std::vector<Relacion> out;
    auto texto = parte_texto(m, nombre_rels);
    if (!texto) return out;

    std::vector<std::string_view> base;
    // The base is the folder of the part the relationships belong to; its views point into propia,
    // which lives until the function returns.
    std::string propia = ruta_rels(nombre_rels);
    auto barra = propia.rfind('/');
    if (barra != std::string::npos) base = partir_texto(std::string_view(propia).substr(0, barra), '/');

    constexpr std::string_view kMarca = "<Relationship ";
    std::string_view t = *texto;
    // Each piece runs from one "<Relationship " to the next, so the attributes found in it belong
    // to that one relationship.
    size_t p = t.find(kMarca);
    while (p != std::string_view::npos) {
        size_t desde = p + kMarca.size();
        size_t siguiente = t.find(kMarca, desde);
        std::string_view pieza =
            t.substr(desde, siguiente == std::string_view::npos ? std::string_view::npos : siguiente - desde);
        p = siguiente;
        if (pieza.find(R"(TargetMode="External")") != std::string_view::npos) continue;
        auto destino = valor_tras(pieza, R"(Target=")");
        if (!destino) continue;
        Relacion r;
        // A relationship without an Id gets an empty one.
        r.id = valor_tras(pieza, R"(Id=")").value_or("");
        // A leading "/" names a part from the package root.
        if (!destino->empty() && (*destino)[0] == '/') {
            r.destino = destino->substr(1);
        } else {
            // Relative targets are resolved against the base: with base "word", "media/image1.png"
            // becomes "word/media/image1.png" and "../media/image1.png" becomes
            // "media/image1.png"; a ".." already at the root is dropped.
            std::vector<std::string_view> seg = base;
            for (auto s : partir_texto(*destino, '/')) {
                if (s.empty() || s == ".") continue;
                if (s == "..") {
                    if (!seg.empty()) seg.pop_back();
                    continue;
                }
                seg.push_back(s);
            }
            for (size_t i = 0; i < seg.size(); ++i) {
                if (i) r.destino += '/';
                r.destino += seg[i];
            }
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Builds a relationships part holding one officeDocument relationship, Id "rId1", with destino
// written as given.
std::pair<std::string, std::string> rels_raiz(std::string_view destino) {
    std::string x(DECLARACION_XML);
    x += R"(<Relationships xmlns=")";
    x += NS_RELACIONES_PAQUETE;
    x += R"("><Relationship Id="rId1" Type=")";
    x += TIPO_REL_DOCUMENTO_OFICINA;
    x += R"(" Target=")";
    x += destino;
    x += R"("/></Relationships>)";
    return {"_rels/.rels", std::move(x)};
}

// Example: "a<b" becomes "a&lt;b".
void anadir_xml_escapado(std::string& out, std::string_view t) {
    // Runs that need no escaping are copied whole.
    std::size_t desde = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char c = t[i];
        const char* reemplazo = nullptr;
        switch (c) {
            case '&': reemplazo = "&amp;"; break;
            case '<': reemplazo = "&lt;"; break;
            case '>': reemplazo = "&gt;"; break;
            case '"': reemplazo = "&quot;"; break;
            case '\'': reemplazo = "&apos;"; break;
            case '\t':
            case '\n':
            case '\r': continue;
            default:
                // The unsigned cast lets UTF-8 bytes of 0x80 and above through; as a signed char
                // they would compare below 0x20 and be dropped.
                if (static_cast<unsigned char>(c) >= 0x20) continue;
                // An empty replacement drops the control character.
                reemplazo = "";
        }
        out.append(t.data() + desde, i - desde);
        out += reemplazo;
        desde = i + 1;
    }
    out.append(t.data() + desde, t.size() - desde);
}

std::string escapar_xml(std::string_view t) {
    std::string out;
    out.reserve(t.size() + 16);
    anadir_xml_escapado(out, t);
    return out;
}

// Single pass: "&amp;lt;" yields "&lt;" because scanning resumes after the decoded "&amp;".
std::string decodificar_entidades_xml(std::string_view s) {
    static constexpr std::pair<std::string_view, char> kEntidades[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            // Plain stretches go in one append: most text holds no reference at all.
            size_t amp = s.find('&', i);
            if (amp == std::string_view::npos) amp = s.size();
            out.append(s.substr(i, amp - i));
            i = amp;
            continue;
        }
        bool hecho = false;
        for (auto [ent, c] : kEntidades) {
            if (s.compare(i, ent.size(), ent) == 0) {
                out += c;
                i += ent.size();
                hecho = true;
                break;
            }
        }
        // Numeric references: "&#241;" and "&#xF1;" both become the UTF-8 bytes of U+00F1. Zero,
        // surrogates, values above U+10FFFF, more than 8 digits, stray characters or a missing ";"
        // leave the "&" as a literal and scanning goes on from the next character.
        if (!hecho && s.compare(i, 2, "&#") == 0) {
            size_t fin = s.find(';', i);
            bool hex = i + 2 < s.size() && (s[i + 2] == 'x' || s[i + 2] == 'X');
            size_t desde = i + (hex ? 3 : 2);
            std::uint32_t cp = 0;
            if (fin != std::string_view::npos && fin > desde && fin - desde <= 8) {
                auto [p, ec] = std::from_chars(s.data() + desde, s.data() + fin, cp, hex ? 16 : 10);
                bool valido = ec == std::errc() && p == s.data() + fin && cp != 0 && cp <= 0x10FFFF &&
                              !(cp >= 0xD800 && cp <= 0xDFFF);
                if (valido) {
                    codificar_utf8(out, char32_t(cp));
                    i = fin + 1;
                    hecho = true;
                }
            }
        }
        if (!hecho) out += s[i++];
    }
    return out;
}

// Markup is removed before entities are decoded, so text such as "&lt;b&gt;" ends up as "<b>"
// instead of being taken for a tag. Example: "<w:t>a &amp; b</w:t>" gives "a & b". A ">" outside
// any tag is dropped as well.
std::string desescapar_xml(std::string_view xml) {
    std::string visible;
    visible.reserve(xml.size());
    bool dentro = false;
    for (char c : xml) {
        if (dentro) {
            if (c == '>') dentro = false;
        } else if (c == '<') {
            dentro = true;
        } else if (c != '>') {
            visible += c;
        }
    }
    return decodificar_entidades_xml(visible);
}

void quitar_parte(MapaPartes& m, const std::string& nombre) {
    m.erase(nombre);
    auto it = m.find("[Content_Types].xml");
    if (it == m.end()) return;
    std::string& tipos = it->second;
    const std::string clave = "PartName=\"/" + nombre + "\"";
    // Each match counts only when the nearest "<Override" before it is still open at the match;
    // otherwise it lies outside an Override element and is skipped. After an erase the search
    // resumes at the cut point, since the text after it has moved.
    for (std::size_t p = tipos.find(clave); p != std::string::npos; p = tipos.find(clave, p)) {
        std::size_t inicio = tipos.rfind("<Override", p);
        std::size_t fin = tipos.find("/>", p);
        if (inicio == std::string::npos || fin == std::string::npos || tipos.find('>', inicio) < p) {
            p += clave.size();
            continue;
        }
        tipos.erase(inicio, fin + 2 - inicio);
        p = inicio;
    }
}

std::optional<std::string> reemplazar_elemento(std::string_view xml, std::string_view tag, std::string_view nuevo) {
    std::string apertura = "<" + std::string(tag);
    size_t inicio = xml.find(apertura);
    if (inicio == std::string_view::npos) return std::nullopt;
    size_t cierre_tag = xml.find('>', inicio);
    if (cierre_tag == std::string_view::npos) return std::nullopt;
    size_t fin;
    // A "/" just before the first ">" marks a self-closing element; otherwise the element ends at
    // the next closing tag after the opening tag.
    if (cierre_tag > inicio && xml[cierre_tag - 1] == '/') {
        fin = cierre_tag + 1;
    } else {
        std::string cierre = "</" + std::string(tag) + ">";
        size_t c = xml.find(cierre, cierre_tag);
        if (c == std::string_view::npos) return std::nullopt;
        fin = c + cierre.size();
    }
    std::string out(xml.substr(0, inicio));
    out += nuevo;
    out += xml.substr(fin);
    return out;
}

std::optional<std::string> insertar_antes_de_cierre(std::string_view xml, std::string_view tag,
                                                    std::string_view texto) {
    std::string cierre = "</" + std::string(tag) + ">";
    // The last closing tag is used so that text lands at the very end of the element, e.g. just
    // before "</w:body>".
    size_t p = xml.rfind(cierre);
    if (p == std::string_view::npos) return std::nullopt;
    std::string out(xml.substr(0, p));
    out += texto;
    out += xml.substr(p);
    return out;
}

void asegurar_png_en_tipos(MapaPartes& m) {
    std::string tipos = parte_texto(m, "[Content_Types].xml").value_or("");
    // Inserting before the first <Default keeps the new entry among the existing Defaults; when
    // there is none, no entry is added but the part is still written back as the UTF-8-checked
    // text.
    if (tipos.find(R"(Extension="png")") != std::string::npos) return;
    size_t p = tipos.find("<Default ");
    if (p != std::string::npos) tipos.insert(p, R"(<Default Extension="png" ContentType="image/png"/>)");
    m["[Content_Types].xml"] = std::move(tipos);
}

std::optional<TamanoPng> tamano_png(std::string_view b) {
    static constexpr unsigned char kFirma[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // The fixed signature takes bytes 0 to 7, the IHDR chunk length bytes 8 to 11, its type bytes
    // 12 to 15, and the big-endian width and height bytes 16 to 23.
    if (b.size() < 24) return std::nullopt;
    for (size_t i = 0; i < 8; ++i)
        if (static_cast<unsigned char>(b[i]) != kFirma[i]) return std::nullopt;
    if (b.substr(12, 4) != "IHDR") return std::nullopt;
    auto be32 = [&](size_t p) {
        return (std::uint32_t(std::uint8_t(b[p])) << 24) | (std::uint32_t(std::uint8_t(b[p + 1])) << 16) |
               (std::uint32_t(std::uint8_t(b[p + 2])) << 8) | std::uint32_t(std::uint8_t(b[p + 3]));
    };
    // Example: bytes 00 00 01 00 at offset 16 give a width of 256.
    TamanoPng t{be32(16), be32(20)};
    if (t.ancho == 0 || t.alto == 0) return std::nullopt;
    return t;
}

namespace {
constexpr std::string_view kTipos = "[Content_Types].xml";

Resultado<std::string> escribir_ordenado(std::vector<EntradaZip> entradas) {
    // The comparator orders only "[Content_Types].xml" before anything else; stable_sort leaves
    // every other entry in its incoming order.
    std::stable_sort(entradas.begin(), entradas.end(),
                     [](const EntradaZip& a, const EntradaZip& b) { return a.first == kTipos && b.first != kTipos; });
    return zip_escribir(entradas);
}
}  // namespace

Resultado<std::string> empaquetar_partes(MapaPartes m) {
    std::vector<EntradaZip> entradas;
    entradas.reserve(m.size());
    // The bytes are moved out of the map, keeping its ascending name order; clearing releases the
    // emptied entries.
    for (auto& [n, b] : m) entradas.emplace_back(n, std::move(b));
    m.clear();
    return escribir_ordenado(std::move(entradas));
}

Resultado<std::string> empaquetar_nuevo(ListaPartes partes) { return escribir_ordenado(std::move(partes)); }

Resultado<MapaPartes> leer_paquete_ooxml(std::string_view bytes, LimitesZip limites) {
    auto zip = ZipLector::abrir(bytes, limites);
    if (!zip) return falla("la plantilla no es un archivo válido: " + zip.error());
    MapaPartes m;
    for (const auto& e : zip->entradas()) {
        // Entries ending in "/" or "\" are folders and carry no part; a repeated name overwrites
        // the earlier one.
        if (!e.nombre.empty() && (e.nombre.back() == '/' || e.nombre.back() == '\\')) continue;
        auto datos = zip->extraer(e);
        if (!datos) return datos.falla();
        m[e.nombre] = std::move(*datos);
    }
    if (!m.count(std::string(kTipos))) return falla("la plantilla no parece un documento de Office");
    return m;
}

}  // namespace zova
