/*
 * Measures what a produced Office package kept from its base and what it added. The medir_*
 * functions open a package, or take one already opened, and fill a Conservado with the format, the
 * byte size, letterhead, cover and logo flags, the count of orphan media and the broken
 * references. The verificar_* functions open the produced bytes once, measure them, then check the
 * requested content against the package. Word is checked by searching document.xml for a short
 * probe from each block, Excel by sheet names, and PowerPoint by counting slide parts. An
 * unreadable package yields a Conservado whose only problem is the unreadable-package warning.
 */
#include "ooxml/sobre/medir.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "comun/base.hpp"
#include "comun/texto_unicode.hpp"
#include "ooxml/navegacion.hpp"

namespace zova {

namespace {

bool termina_en(std::string_view s, std::string_view fin) {
    return s.size() >= fin.size() && s.substr(s.size() - fin.size()) == fin;
}
bool empieza_por(std::string_view s, std::string_view ini) { return s.substr(0, ini.size()) == ini; }

// Plain ASCII is valid UTF-8; checked a word at a time because sheets run to tens of megabytes.
bool solo_ascii(std::string_view s) {
    // Each 8-byte word is tested against a mask with the high bit of every byte set, so any byte
    // at or above 0x80 is caught; memcpy avoids an unaligned read, and byte order does not matter
    // because the mask is the same in every byte.
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    // The last 0 to 7 bytes that do not fill a word are checked one at a time.
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) >= 0x80) return false;
    return true;
}

// The first `n` characters (UTF-8 scalar values) of a text.
std::string primeros_caracteres(std::string_view s, std::size_t n) {
    std::size_t i = 0, vistos = 0;
    while (i < s.size() && vistos < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The character length comes from the lead byte: 110xxxxx means 2 bytes, 1110xxxx means 3,
        // and 11110xxx means 4; a stray continuation byte or an invalid byte counts as one
        // character. For example, with n=2, "ñab" (0xC3 0xB1 'a' 'b') advances 2 bytes and then 1,
        // and returns "ña".
        std::size_t largo = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // Clamped so that a sequence cut short at the end of the text never moves past its size.
        i = std::min(s.size(), i + largo);
        ++vistos;
    }
    return std::string(s.substr(0, i));
}

Conservado inicio(std::string_view formato, std::size_t peso) {
    Conservado c;
    c.formato = std::string(formato);
    c.peso_bytes = peso;
    return c;
}

// Orphan media are parts under the given prefix that medios_referenciados does not count as used.
void cierre_comun(Conservado& c, const MapaPartes& m, std::string_view prefijo_medios) {
    auto usados = medios_referenciados(m);
    std::uint64_t huerfanos = 0;
    for (const auto& nombre : partes_con_prefijo(m, prefijo_medios))
        if (!usados.count(nombre)) ++huerfanos;
    c.medios_huerfanos = huerfanos;
    c.problemas = integridad_paquete(m);
}

// A single summary warning carries the number of broken references; the details stay in
// c.problemas.
void aviso_referencias(const Conservado& c, std::vector<std::string>& avisos) {
    if (!c.problemas.empty())
        avisos.push_back("el archivo tiene " + std::to_string(c.problemas.size()) + " referencia(s) rota(s)");
}

// When the document was not composed, the base is reported as Ninguna whatever origin the spec
// named.
std::string nombre_base(BaseOrigen b, bool compuesto) {
    return std::string(nombre_base_origen(compuesto ? b : BaseOrigen::Ninguna));
}

}  // namespace

std::vector<RefEncabezado> referencias_encabezado(const MapaPartes& m, std::string_view documento) {
    std::vector<RefEncabezado> out;
    // Only the last sectPr, that is, the final section's properties, is searched for header
    // references.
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
        // q is advanced before any continue below, so a reference with an unknown id is skipped
        // without looping on it again.
        q = sig;
        RefEncabezado r;
        // A headerReference without w:type is treated as the default header.
        r.tipo = valor_atributo(pieza, "w:type").value_or("default");
        std::string id = valor_atributo(pieza, "r:id").value_or("");
        auto it = std::find_if(rels.begin(), rels.end(), [&](const Relacion& x) { return x.id == id; });
        if (it == rels.end()) continue;
        r.destino = it->destino;
        auto texto = parte_texto(m, r.destino);
        // con_dibujo is true only when the header part exists and contains a drawing.
        r.con_dibujo = texto && tiene_dibujo(*texto);
        out.push_back(std::move(r));
    }
    return out;
}

// The source part of each .rels file is found through ruta_rels. A relationship whose target holds
// "/media/" counts as used only if its id appears in quotes in that source's XML. For example,
// rId5 pointing at an image whose id appears nowhere in document.xml is not counted. If the source
// is not .xml or cannot be read, every target is counted, as are all targets outside media.
std::set<std::string> medios_referenciados(const MapaPartes& m) {
    std::set<std::string> out;
    for (const auto& [nombre, bytes] : m) {
        if (!termina_en(nombre, ".rels")) continue;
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
    // Without a [Content_Types].xml part, the text is empty and the Override check finds nothing.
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
        // Every relationship target that is missing from the map is reported, together with the
        // .rels part and the id that name it.
        for (const auto& r : relaciones_de(m, nombre))
            if (!m.count(r.destino)) out.push_back(nombre + ": " + r.id + " apunta a «" + r.destino + "» y no existe");
    }
    return out;
}

std::optional<std::string> muestra_bloque(const Bloque& b) {
    std::optional<std::string> texto = std::visit(
        [](const auto& x) -> std::optional<std::string> {
            using T = std::decay_t<decltype(x)>;
            // A bullet list is sampled by its first item, and a table by its first header or else
            // its first cell; any other block type has no sample.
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
    // The probe is at most 40 characters of the first line, with everything from the first '['
    // onward dropped.
    std::string corto = primeros_caracteres(linea, 40);
    corto = corto.substr(0, corto.find('['));
    std::string_view limpio = recortar_blancos(corto);
    // A probe that is blank after trimming is no probe at all, so the block is not counted as
    // requested.
    if (limpio.empty()) return std::nullopt;
    // The probe is escaped so that it can be found in the raw XML text of document.xml.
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
    // titlePg in the last section means the first page uses its own header.
    bool titulo = seccion.find("<w:titlePg") != std::string_view::npos;

    bool d = false, f = false;
    for (const auto& r : referencias_encabezado(m, doc)) {
        if (r.tipo == "default" && r.con_dibujo) d = true;
        if (r.tipo == "first" && r.con_dibujo) f = true;
    }
    // Worked cases: a drawing only in the first-page header gives "solo_pagina_1"; drawings in
    // both headers give "todas"; a drawing only in the default header gives "desde_2" with titlePg
    // and "todas" without it.
    if (f && !d) c.membrete = "solo_pagina_1";
    else if (d && f) c.membrete = "todas";
    else if (d) c.membrete = titulo ? "desde_2" : "todas";
    else c.membrete = "ninguno";

    std::string_view pagina1 = cuerpo;
    // Page 1 is the body up to the first w:type="page" found, or the whole body when there is
    // none.
    std::size_t salto = pagina1.find("w:type=\"page\"");
    if (salto != std::string_view::npos) pagina1 = pagina1.substr(0, salto);
    // The cover test only needs an anchor and behindDoc="1" somewhere on page 1, not necessarily
    // in the same drawing.
    c.portada = pagina1.find("<wp:anchor") != std::string_view::npos &&
                pagina1.find("behindDoc=\"1\"") != std::string_view::npos;
    bool dibujo1 = pagina1.find("<w:drawing") != std::string_view::npos;
    // Without a cover, the page-1 logo comes from the header that page actually shows (first-page
    // if titlePg, else default) or from any drawing in its body.
    if (c.portada) c.logo_pagina1 = true;
    else if (titulo) c.logo_pagina1 = f || dibujo1;
    else c.logo_pagina1 = d || dibujo1;
    c.logo_origen = c.logo_pagina1 ? "base" : "ninguno";
    c.arte_contenido = "n/a";
    cierre_comun(c, m, "word/media/");
    return c;
}

Conservado medir_xlsx(std::string_view bytes, const HojasMuestra& muestras) {
    return medir_xlsx_de(leer_paquete_ooxml(bytes), bytes.size(), muestras);
}

Conservado medir_xlsx_de(const Resultado<MapaPartes>& paquete, std::size_t peso, const HojasMuestra& muestras) {
    Conservado c = inicio("xlsx", peso);
    if (!paquete) {
        c.problemas = {std::string(AVISO_PAQUETE_ILEGIBLE)};
        return c;
    }
    const MapaPartes& m = *paquete;
    c.membrete = "n/a";
    c.arte_contenido = "n/a";
    bool primera = true;
    for (const auto& hoja : hojas_de_libro(m)) {
        // A valid part is read in place; only a damaged one is copied with replacements.
        std::string reparado;
        std::string_view texto;
        if (auto it = m.find(hoja.parte); it != m.end()) {
            texto = it->second;
            if (!solo_ascii(texto) && !es_utf8_valido(texto)) texto = reparado = utf8_con_reemplazo(texto);
        }
        bool dibujo = texto.find("<drawing ") != std::string_view::npos;
        // banners counts every sheet with a drawing, while only the first sheet decides the cover
        // and page-1 logo.
        if (dibujo) ++c.banners;
        if (primera) c.portada = c.logo_pagina1 = dibujo;
        primera = false;
        if (auto r = rango_elemento(texto, "headerFooter")) {
            // Printing counts as set when the headerFooter element's content, once unescaped, is
            // not all blank.
            std::string visible = desescapar_xml(texto.substr(r->first, r->second - r->first));
            if (!recortar_blancos(visible).empty()) c.impresion = true;
        }
        // Only the first sample with the sheet's name is compared; an exact byte match records the
        // sheet as intact.
        for (const auto& [nombre, xml] : muestras)
            if (nombre == hoja.nombre) {
                if (xml == texto) c.hojas_intactas.push_back(hoja.nombre);
                break;
            }
    }
    c.logo_origen = c.logo_pagina1 ? "base" : "ninguno";
    cierre_comun(c, m, "xl/media/");
    return c;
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
    // The cover and page-1 logo depend on whether the first slide's layout has a drawing.
    if (!diapositivas.empty())
        c.portada = c.logo_pagina1 = layout_tiene_dibujo(m, diapositivas[0].parte, diapositivas[0].layout);
    std::size_t con_arte = 0;
    // Slides after the first are tallied as "with art/rest", for example "2/4" for a five-slide
    // deck whose later slides have art on two; an empty deck gives "0/0".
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
    // Each block that yields a probe counts as one requested item, and a probe missing from
    // document.xml is reported, cut to 40 characters.
    for (const auto& b : spec.bloques)
        if (auto s = muestra_bloque(b)) muestras.push_back(std::move(*s));
    out.aportado.pedidos = muestras.size();
    std::string doc;
    if (paquete) doc = parte_texto(*paquete, "word/document.xml").value_or("");
    for (const auto& s : muestras)
        if (doc.find(s) == std::string::npos) out.aportado.faltantes.push_back(primeros_caracteres(s, 40));
    // faltantes is at most the number of probes, so this subtraction cannot underflow.
    out.aportado.escritos = out.aportado.pedidos - out.aportado.faltantes.size();
    out.bytes = std::move(bytes);
    out.avisos = std::move(avisos);
    return out;
}

DocumentoFabricado verificar_xlsx(BaseOrigen base, const std::vector<std::string>& pedidas, std::string bytes,
                                  std::vector<std::string> avisos, bool compuesto, const HojasMuestra& muestras) {
    DocumentoFabricado out;
    auto paquete = leer_paquete_ooxml(bytes);
    out.conservado = medir_xlsx_de(paquete, bytes.size(), muestras);
    out.conservado.base = nombre_base(base, compuesto);
    aviso_referencias(out.conservado, avisos);
    std::vector<std::string> escritas;
    if (paquete)
        for (auto& h : hojas_de_libro(*paquete)) escritas.push_back(std::move(h.nombre));
    out.aportado.pedidos = pedidas.size();
    for (const auto& p : pedidas) {
        bool hallada = std::any_of(escritas.begin(), escritas.end(), [&](const std::string& e) {
            // A requested sheet is found by a name equal to it ignoring ASCII case, or by its
            // exact name followed by " (datos)"; for example, "Ventas" matches "ventas" or "Ventas
            // (datos)".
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
    // A logo drawn by the writer overrides the measured result and is reported with origin "kit".
    if (logo_dibujado) {
        out.conservado.logo_pagina1 = true;
        out.conservado.logo_origen = "kit";
    }
    aviso_referencias(out.conservado, avisos);
    std::uint64_t halladas = 0;
    // Every ppt/slides/slide*.xml part is counted, including slides of a deck that was appended
    // to, so only a shortfall is reported. For example, 3 requested and 2 found gives "faltan 1
    // diapositiva(s)" and escritos = 2.
    if (paquete)
        for (const auto& [nombre, b] : *paquete)
            if (empieza_por(nombre, "ppt/slides/slide") && termina_en(nombre, ".xml")) ++halladas;
    out.aportado.pedidos = hechas.size();
    if (out.aportado.pedidos > halladas)
        out.aportado.faltantes.push_back("faltan " + std::to_string(out.aportado.pedidos - halladas) +
                                         " diapositiva(s)");
    out.aportado.escritos = std::min<std::uint64_t>(out.aportado.pedidos, halladas);
    out.bytes = std::move(bytes);
    out.avisos = std::move(avisos);
    return out;
}

}  // namespace zova
