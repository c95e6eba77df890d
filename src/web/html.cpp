/*
 * Turns fetched web content into plain text: `es_texto` decides whether a content type is textual,
 * `html_a_texto` strips markup, and `titulo_html` extracts the page title. `html_a_texto` skips
 * whole script, style, noscript, comment, svg and head blocks, drops other tags while turning
 * line-ending tags into line feeds and cell ends into tabs, then decodes entities and collapses
 * whitespace. `decodificar_entidades` replaces a fixed set of named entities and then decimal or
 * hex numeric ones, leaving any malformed numeric entity as literal text.
 */
#include "comun/base.hpp"
#include "comun/texto_unicode.hpp"
#include "web/web.hpp"

namespace zova {

namespace {

// Builds a new string, so replacement text is never searched again within this call; `de` must be
// non-empty or the search never advances.
void reemplazar_todo(std::string& s, std::string_view de, std::string_view a) {
    std::string out;
    size_t i = 0;
    while (true) {
        size_t j = s.find(de, i);
        if (j == std::string::npos) break;
        out.append(s, i, j - i);
        out.append(a);
        i = j + de.size();
    }
    out.append(s, i, std::string::npos);
    s = std::move(out);
}

// Standard UTF-8 encoding by range, e.g. U+20AC gives E2 82 AC; callers pass only values already
// checked to be at most 0x10FFFF and not surrogates.
void agregar_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The digits of a numeric entity (an optional "+" first) as a character, or nullopt.
std::optional<std::uint32_t> caracter_numerico(std::string_view d, bool hex) {
    // Callers pass at most seven digits, so `v` cannot overflow 64 bits before the range check.
    if (!d.empty() && d[0] == '+') d.remove_prefix(1);
    if (d.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : d) {
        int x;
        if (c >= '0' && c <= '9') x = c - '0';
        else if (hex && c >= 'a' && c <= 'f') x = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') x = c - 'A' + 10;
        else return std::nullopt;
        v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(x);
    }
    // Values above the Unicode range and UTF-16 surrogates are refused, since neither can be
    // encoded as a valid UTF-8 scalar.
    if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

bool es_blanco_ascii(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct Descartado {
    std::string_view inicio, fin;
    bool con_nombre;
};
// Entries with `con_nombre` must be followed by '>', '/', whitespace or the end, so "<header" is
// not taken for "<head" and "<svgx" is not taken for "<svg".
constexpr Descartado kDescartados[] = {
    {"<script", "</script>", true}, {"<style", "</style>", true}, {"<noscript", "</noscript>", true},
    {"<!--", "-->", false},         {"<svg", "</svg>", true},     {"<head", "</head>", true},
};

}  // namespace

bool es_texto(std::string_view tipo) {
    std::string t = minusculas_ascii(tipo);
    return t.rfind("text/", 0) == 0 || t.find("json") != std::string::npos || t.find("xml") != std::string::npos ||
           t.find("javascript") != std::string::npos;
}

std::string decodificar_entidades(std::string_view texto) {
    static const std::pair<std::string_view, std::string_view> kNombradas[] = {
        {"&nbsp;", " "},       {"&amp;", "&"},        {"&lt;", "<"},          {"&gt;", ">"},
        {"&quot;", "\""},      {"&#39;", "'"},        {"&apos;", "'"},        {"&euro;", "\u20AC"},
        {"&mdash;", "\u2014"}, {"&ndash;", "\u2013"}, {"&hellip;", "\u2026"},
    };
    std::string s(texto);
    for (const auto& [de, a] : kNombradas) reemplazar_todo(s, de, a);
    // Numeric entities are handled in a second pass only when "&#" remains after the named
    // replacements.
    if (s.find("&#") == std::string::npos) return s;
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t p = s.find("&#", i);
        if (p == std::string::npos) break;
        out.append(s, i, p - i);
        size_t q = p + 2;
        bool hex = q < s.size() && (s[q] == 'x' || s[q] == 'X');
        if (hex) ++q;
        size_t pc = s.find(';', q);
        std::optional<std::uint32_t> cp;
        // Digits are looked for only up to a ';' at most seven characters away; "&#x41;" gives
        // 'A', while "&#12a;" fails and is copied as "&#" followed by "12a;".
        if (pc != std::string::npos && pc - q <= 7) cp = caracter_numerico(std::string_view(s).substr(q, pc - q), hex);
        if (cp) {
            agregar_utf8(out, *cp);
            i = pc + 1;
        } else {
            out.append("&#");
            // Resuming right after "&#" copies the rest of a bad entity unchanged and lets a later
            // "&#" still be decoded.
            i = p + 2;
        }
    }
    out.append(s, i, std::string::npos);
    return out;
}

std::string html_a_texto(std::string_view html) {
    const std::string bajo = minusculas_ascii(html);
    std::string crudo;
    crudo.reserve(html.size());
    bool en_etiqueta = false;
    size_t i = 0;
    auto empieza = [&](size_t at, std::string_view p) { return bajo.compare(at, p.size(), p) == 0; };
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            if (!en_etiqueta) {
                const Descartado* d = nullptr;
                for (const auto& x : kDescartados) {
                    if (!empieza(i, x.inicio)) continue;
                    size_t tras = i + x.inicio.size();
                    if (x.con_nombre && tras < bajo.size() && bajo[tras] != '>' && bajo[tras] != '/' &&
                        !es_blanco_ascii(bajo[tras]))
                        continue;
                    d = &x;
                    break;
                }
                if (d) {
                    crudo += ' ';
                    // A skipped block becomes one space; an unclosed block discards everything
                    // after its start.
                    size_t fin = bajo.find(d->fin, i + d->inicio.size());
                    i = fin == std::string::npos ? html.size() : fin + d->fin.size();
                    continue;
                }
            }
            // These tags are tested even inside another tag, and each adds its separator; all
            // other tags contribute nothing.
            if (empieza(i, "<br") || empieza(i, "</p") || empieza(i, "</div") || empieza(i, "</tr") ||
                empieza(i, "</li") || empieza(i, "</h"))
                crudo += '\n';
            else if (empieza(i, "</td") || empieza(i, "</th")) crudo += '\t';
            en_etiqueta = true;
        } else if (c == '>') {
            en_etiqueta = false;
        } else if (!en_etiqueta) {
            crudo += c;
        }
        ++i;
    }
    const std::string dec = decodificar_entidades(crudo);
    std::string out;
    out.reserve(dec.size());
    size_t saltos = 0;  // line feeds at the end of `out`
    for (size_t k = 0; k < dec.size();) {
        char c = dec[k];
        // A run of spaces, tabs and carriage returns becomes one separator, a tab if the run
        // starts with one, and is dropped at the start of a line.
        if (c == ' ' || c == '\t' || c == '\r') {
            char primero = c;
            while (k < dec.size() && (dec[k] == ' ' || dec[k] == '\t' || dec[k] == '\r')) ++k;
            if (!out.empty() && out.back() != '\n') out += primero == '\t' ? '\t' : ' ';
            continue;
        }
        if (c == '\n') {
            // At most two line feeds in a row survive, so paragraphs stay separated by at most one
            // blank line.
            if (saltos < 2) {
                out += '\n';
                ++saltos;
            }
            ++k;
            continue;
        }
        saltos = 0;
        out += c;
        ++k;
    }
    return std::string(recortar_blancos(out));
}

std::optional<std::string> titulo_html(std::string_view html) {
    const std::string bajo = minusculas_ascii(html);
    size_t a = bajo.find("<title");
    if (a == std::string::npos) return std::nullopt;
    // Offsets from the lowercased copy are used on the original, which relies on ASCII lowercasing
    // keeping every byte in place.
    size_t b = bajo.find('>', a);
    if (b == std::string::npos) return std::nullopt;
    size_t c = bajo.find("</title", b);
    if (c == std::string::npos) return std::nullopt;
    std::string t = decodificar_entidades(recortar_blancos(html.substr(b + 1, c - b - 1)));
    if (t.empty()) return std::nullopt;
    // The first 200 characters (scalar values), never cutting one in half.
    size_t n = 0, k = 0;
    while (k < t.size() && n < 200) {
        ++k;
        while (k < t.size() && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) ++k;
        ++n;
    }
    return t.substr(0, k);
}

}  // namespace zova
