/*
 * Finds, reads and rewrites XML elements and attributes by plain text search over string views,
 * without parsing the document. buscar_tag is the base of every search: it needs a name boundary
 * after the tag, so a longer name that starts with the same letters is not matched. rango_elemento
 * then gives each found element's extent. primer_elemento, interior_elemento, contar_en_elemento
 * and reescribir_elementos turn that extent into a slice, a count or rewritten text. The attribute
 * reader and writer share valor_en, which finds the quotes around a value inside a start tag.
 */
#include "ooxml/piezas.hpp"

#include "ooxml/navegacion.hpp"

namespace zova {

namespace {

// A tag name ends at whitespace, '/' or '>'. buscar_tag checks for one of these so that "<w:t" is
// not taken as the start of "<w:tbl".
bool fin_de_nombre(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '/' || c == '>'; }
bool blanco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Each hit of "<tag" is checked at the next character. For tag "w:t" in "<w:tbl><w:t>", the hit at
// 0 is followed by 'b' and skipped, and the hit at 7 is followed by '>' and returned. A hit that
// ends exactly at the end of t is skipped too.
std::size_t buscar_tag(std::string_view t, std::string_view tag, std::size_t desde) {
    const std::string apertura = "<" + std::string(tag);
    for (std::size_t p = t.find(apertura, desde); p != std::string_view::npos; p = t.find(apertura, p + 1)) {
        std::size_t tras = p + apertura.size();
        if (tras < t.size() && fin_de_nombre(t[tras])) return p;
    }
    return std::string_view::npos;
}

std::optional<std::string_view> primer_elemento(std::string_view t, std::string_view tag) {
    std::size_t p = buscar_tag(t, tag, 0);
    if (p == std::string_view::npos) return std::nullopt;
    // rango_elemento works on the slice that starts at the tag, so its offsets are relative to p
    // and are added back here.
    auto r = rango_elemento(t.substr(p), tag);
    if (!r) return std::nullopt;
    return t.substr(p + r->first, r->second - r->first);
}

std::optional<std::string_view> interior_elemento(std::string_view t, std::string_view tag) {
    auto e = primer_elemento(t, tag);
    if (!e) return std::nullopt;
    std::size_t gt = e->find('>');
    // A self-closing element gives an empty view, not nullopt, so callers can tell an empty
    // element from a missing one.
    if (gt == std::string_view::npos || (*e)[gt - 1] == '/') return std::string_view{};
    // rfind finds the element's own closing tag, because the element view ends with it; nested
    // closing tags come earlier.
    std::size_t fin = e->rfind("</");
    if (fin == std::string_view::npos || fin < gt) return std::string_view{};
    return e->substr(gt + 1, fin - gt - 1);
}

std::size_t contar_en_elemento(std::string_view t, std::string_view coleccion, std::string_view hijo) {
    auto dentro = interior_elemento(t, coleccion);
    if (!dentro) return 0;
    std::size_t n = 0;
    // Each child found is skipped whole, since p moves past its end. A same-named element nested
    // inside a child is therefore not counted a second time.
    for (std::size_t p = buscar_tag(*dentro, hijo, 0); p != std::string_view::npos; p = buscar_tag(*dentro, hijo, p)) {
        auto r = rango_elemento(dentro->substr(p), hijo);
        if (!r) break;
        ++n;
        p += r->second;
    }
    return n;
}

std::string reescribir_elementos(std::string_view t, std::string_view tag,
                                 const std::function<std::optional<std::string>(std::string_view)>& cambiar) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t p = buscar_tag(t, tag, pos);
        if (p == std::string_view::npos) break;
        auto r = rango_elemento(t.substr(p), tag);
        // When an element's end cannot be found, the walk stops and everything from pos on is
        // copied unchanged after the loop.
        if (!r) break;
        std::string_view elem = t.substr(p, r->second);
        out.append(t.substr(pos, p - pos));
        auto nuevo = cambiar(elem);
        out += nuevo ? *nuevo : std::string(elem);
        pos = p + r->second;
    }
    out.append(t.substr(pos));
    return out;
}

std::string_view etiqueta_inicio(std::string_view elem) {
    std::size_t gt = elem.find('>');
    return gt == std::string_view::npos ? elem : elem.substr(0, gt + 1);
}

namespace {

std::optional<std::pair<std::size_t, std::size_t>> valor_en(std::string_view tag, std::string_view nombre) {
    const std::string clave = std::string(nombre) + "=\"";
    for (std::size_t p = tag.find(clave); p != std::string_view::npos; p = tag.find(clave, p + 1)) {
        // The name must follow whitespace, so `s` never matches inside `cs="1"`. A hit at position
        // 0 is skipped, because a start tag begins with its element name.
        if (p == 0 || !blanco(tag[p - 1])) continue;
        std::size_t a = p + clave.size();
        std::size_t b = tag.find('"', a);
        // A value with no closing quote gives nullopt instead of running on to the end of the tag.
        if (b == std::string_view::npos) return std::nullopt;
        return std::make_pair(a, b);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> atributo(std::string_view tag, std::string_view nombre) {
    auto v = valor_en(tag, nombre);
    if (!v) return std::nullopt;
    return std::string(tag.substr(v->first, v->second - v->first));
}

std::string poner_atributo(std::string_view tag, std::string_view nombre, std::string_view valor) {
    std::string out(tag);
    if (auto v = valor_en(tag, nombre)) {
        out.replace(v->first, v->second - v->first, valor);
        return out;
    }
    std::size_t fin = out.size();
    // The new attribute goes before "/>" or ">". For example, `<a:off x="0"/>` with y=5 becomes
    // `<a:off x="0" y="5"/>`. A tag with neither ending gets the attribute appended.
    if (out.ends_with("/>")) fin -= 2;
    else if (out.ends_with(">")) fin -= 1;
    out.insert(fin, " " + std::string(nombre) + "=\"" + std::string(valor) + "\"");
    return out;
}

std::string con(std::string_view patron, std::string_view valor) {
    std::string s(patron);
    // Only the first "{}" is filled; any later ones stay as they are.
    auto p = s.find("{}");
    if (p != std::string::npos) s.replace(p, 2, valor);
    return s;
}

std::string unir(const std::vector<std::string>& v, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // The separator goes only between items, and an empty vector gives an empty string.
        if (i) out += sep;
        out += v[i];
    }
    return out;
}

}  // namespace zova
