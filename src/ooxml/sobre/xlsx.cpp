#include "ooxml/sobre/xlsx.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

#include "comun/texto_unicode.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/sobre/piezas.hpp"

namespace zova {

namespace {

constexpr std::string_view kTipoHoja = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kRelHoja = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kRelEstilos = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kTipoEstilos = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kNsRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The relationships text without the elements for which `quitar` holds.
template <class F>
std::string filtrar_relaciones(std::string_view rels, F quitar) {
    std::string out;
    std::size_t pos = 0;
    for (std::size_t a = rels.find("<Relationship "); a != std::string_view::npos; a = rels.find("<Relationship ", pos)) {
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

std::optional<std::uint64_t> leer_u64(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    std::uint64_t n = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return n;
}

// Every attribute `nombre` in `texto` rewritten by `f` (value -> new value or nullopt to keep).
template <class F>
std::string cambiar_atributo(std::string_view texto, std::string_view nombre, F f) {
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
        pos = b;
    }
    out.append(texto.substr(pos));
    return out;
}

// The collection's start tag carries its real number of children.
std::string ajustar_cuenta(std::string texto, std::string_view coleccion, std::string_view hijo) {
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
    if (texto.empty()) return xml;
    auto r = insertar_antes_de_cierre(xml, tag, texto);
    return r ? *r : xml;
}

std::string insertar_antes_ultimo(std::string texto, std::string_view cierre, std::string_view que) {
    std::size_t p = texto.rfind(cierre);
    if (p != std::string::npos) texto.insert(p, que);
    return texto;
}

// At most 31 characters (code points), as Excel requires of a tab name.
std::string nombre_con_sufijo(std::string_view nombre, std::string_view sufijo) {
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
    if (m.erase("xl/calcChain.xml") == 0) return;
    if (auto rels = parte_texto(m, "xl/_rels/workbook.xml.rels"))
        m["xl/_rels/workbook.xml.rels"] = filtrar_relaciones(*rels, [](std::string_view e) {
            auto t = atributo(e, "Target");
            return t && t->ends_with("calcChain.xml");
        });
    if (auto tipos = parte_texto(m, "[Content_Types].xml"))
        m["[Content_Types].xml"] = reescribir_elementos(*tipos, "Override", [](std::string_view e) -> std::optional<std::string> {
            if (atributo(e, "PartName") == "/xl/calcChain.xml") return std::string();
            return std::nullopt;
        });
}

std::string desplazar_estilos(std::string_view hoja, std::uint64_t desplazamiento) {
    if (desplazamiento == 0) return std::string(hoja);
    return cambiar_atributo(hoja, "s", [&](std::string_view v) -> std::optional<std::string> {
        return std::to_string(leer_u64(v).value_or(0) + desplazamiento);
    });
}

EstilosFusionados fusionar_estilos(std::string_view base_sv, std::string_view escrito) {
    std::string base(base_sv);
    const std::size_t F = contar_en_elemento(base, "fonts", "font");
    const std::size_t L = contar_en_elemento(base, "fills", "fill");
    const std::size_t B = contar_en_elemento(base, "borders", "border");
    const std::size_t X = contar_en_elemento(base, "cellXfs", "xf");

    // Custom number formats start at 164; the written ones move past the base's own.
    std::uint64_t mayor = 163;
    if (auto nf = interior_elemento(base, "numFmts"))
        cambiar_atributo(*nf, "numFmtId", [&](std::string_view v) -> std::optional<std::string> {
            mayor = std::max<std::uint64_t>(mayor, leer_u64(v).value_or(0));
            return std::nullopt;
        });
    const auto delta = static_cast<std::uint32_t>(std::max<std::uint64_t>(100, mayor + 1 - 164));
    auto mover_numfmt = [&](std::string_view v) -> std::optional<std::string> {
        auto n = leer_u64(v);
        if (!n || *n < 164) return std::nullopt;
        return std::to_string(*n + delta);
    };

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
        reescribir_elementos(*xfs, "xf", [&](std::string_view xf) -> std::optional<std::string> {
            std::string inicio(etiqueta_inicio(xf));
            std::string resto(xf.substr(inicio.size()));
            for (auto [attr, suma] : {std::pair<std::string_view, std::size_t>{"fontId", F}, {"fillId", L}, {"borderId", B}})
                inicio = cambiar_atributo(inicio, attr, [&](std::string_view v) -> std::optional<std::string> {
                    auto n = leer_u64(v);
                    if (!n) return std::nullopt;
                    return std::to_string(*n + suma);
                });
            inicio = cambiar_atributo(inicio, "numFmtId", mover_numfmt);
            nuevos += inicio + resto;
            return std::nullopt;
        });
        base = insertar_o_igual(base, "cellXfs", nuevos);
    }
    for (auto [col, hijo] : {std::pair<std::string_view, std::string_view>{"fonts", "font"},
                             {"fills", "fill"},
                             {"borders", "border"},
                             {"cellXfs", "xf"},
                             {"numFmts", "numFmt"}})
        base = ajustar_cuenta(std::move(base), col, hijo);
    return {std::move(base), X, delta};
}

void injertar_en_base(MapaPartes& base, const std::vector<HojaInjerto>& hojas, std::vector<std::string>& avisos) {
    if (hojas.empty()) return;
    std::string libro = parte_texto(base, "xl/workbook.xml").value_or("");
    std::string rels = parte_texto(base, "xl/_rels/workbook.xml.rels").value_or("");
    std::string tipos = parte_texto(base, "[Content_Types].xml").value_or("");
    const auto propias = hojas_de_libro(base);

    std::uint64_t mayor_id = 0;
    std::vector<std::string> nombres;
    for (const auto& h : propias) nombres.push_back(h.nombre);
    if (auto lista = interior_elemento(libro, "sheets"))
        reescribir_elementos(*lista, "sheet", [&](std::string_view s) -> std::optional<std::string> {
            mayor_id = std::max(mayor_id, leer_u64(atributo(s, "sheetId").value_or("")).value_or(0));
            if (auto n = atributo(s, "name")) nombres.push_back(desescapar_xml(*n));
            return std::nullopt;
        });
    auto existe_nombre = [&](std::string_view n) {
        return std::any_of(nombres.begin(), nombres.end(),
                           [&](const std::string& e) { return iguales_sin_mayusculas_ascii(e, n); });
    };

    std::size_t n = 1 + partes_con_prefijo(base, "xl/worksheets/sheet").size();
    std::string elementos, relaciones, overrides;
    bool cambio = false;
    for (const auto& h : hojas) {
        auto igual = std::find_if(propias.begin(), propias.end(),
                                  [&](const HojaDeLibro& p) { return iguales_sin_mayusculas_ascii(p.nombre, h.nombre); });
        std::string nombre = h.nombre;
        if (igual != propias.end() || existe_nombre(nombre)) {
            // In place only over a worksheet that is there; a chart sheet or a missing part would
            // be broken by a worksheet's XML, and a second tab of the same name is refused by Excel.
            if (igual != propias.end() && igual->parte.starts_with("xl/worksheets/") && base.count(igual->parte)) {
                base[igual->parte] = h.xml;
                cambio = true;
                continue;
            }
            std::string rotulo = igual != propias.end() ? igual->nombre : nombre;
            nombre = nombre_con_sufijo(rotulo, " (datos)");
            for (int k = 2; existe_nombre(nombre); ++k) nombre = nombre_con_sufijo(rotulo, " (datos " + std::to_string(k) + ")");
            avisos.push_back(con(con(AVISO_HOJA_SIN_CELDAS, rotulo), nombre));
        }
        while (base.count("xl/worksheets/sheet" + std::to_string(n) + ".xml")) ++n;
        const std::string num = std::to_string(n), id = "rIdZova" + num;
        base["xl/worksheets/sheet" + num + ".xml"] = h.xml;
        ++mayor_id;
        elementos += "<sheet name=\"" + escapar_xml(nombre) + "\" sheetId=\"" + std::to_string(mayor_id) + "\" r:id=\"" + id + "\"/>";
        relaciones += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRelHoja) + "\" Target=\"worksheets/sheet" + num + ".xml\"/>";
        overrides += "<Override PartName=\"/xl/worksheets/sheet" + num + ".xml\" ContentType=\"" + std::string(kTipoHoja) + "\"/>";
        nombres.push_back(nombre);
        ++n;
        cambio = true;
    }
    if (!elementos.empty()) {
        if (std::size_t p = libro.find("</sheets>"); p != std::string::npos) {
            libro.insert(p, elementos);
        } else if (std::size_t q = libro.find("<sheets/>"); q != std::string::npos) {
            libro.replace(q, 9, "<sheets>" + elementos + "</sheets>");
        }
        if (std::size_t w = libro.find("<workbook"); w != std::string::npos) {
            std::size_t gt = libro.find('>', w);
            if (gt != std::string::npos && libro.substr(w, gt - w).find("xmlns:r=") == std::string::npos)
                libro.insert(w + 9, " xmlns:r=\"" + std::string(kNsRel) + "\"");
        }
        base["xl/workbook.xml"] = libro;
        if (rels.find("</Relationships>") == std::string::npos)
            rels = std::string(DECLARACION_XML) + "<Relationships xmlns=\"" + std::string(NS_RELACIONES_PAQUETE) + "\"></Relationships>";
        base["xl/_rels/workbook.xml.rels"] = insertar_antes_ultimo(rels, "</Relationships>", relaciones);
        base["[Content_Types].xml"] = insertar_antes_ultimo(tipos, "</Types>", overrides);
    }
    if (cambio) quitar_cadena_calculo(base);
}

Resultado<PaqueteCompuesto> injertar_hojas_xlsx(std::string_view base_bytes, std::string_view escrito_bytes) {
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
        desplazamiento = f.xf_base;
    } else if (estilos_escritos) {
        // A base without a style sheet takes the written one whole, so grafted styles resolve.
        (*base)["xl/styles.xml"] = *estilos_escritos;
        auto rels = parte_texto(*base, "xl/_rels/workbook.xml.rels").value_or("");
        if (rels.find("</Relationships>") == std::string::npos)
            rels = std::string(DECLARACION_XML) + "<Relationships xmlns=\"" + std::string(NS_RELACIONES_PAQUETE) + "\"></Relationships>";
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
        if (xml) hojas.push_back({h.nombre, desplazar_estilos(*xml, desplazamiento)});
    }
    std::vector<std::string> avisos;
    injertar_en_base(*base, hojas, avisos);
    auto bytes = empaquetar_partes(std::move(*base));
    if (!bytes) return bytes.falla();
    return PaqueteCompuesto{std::move(*bytes), std::move(avisos)};
}

}  // namespace zova
