/*
 * Walks UTF-8 text with a strict one-character decoder that rejects overlong forms, surrogates and
 * values above U+10FFFF, and every public function here except the ASCII helpers and
 * `prefijo_en_caracteres` uses it. A byte that does not start a valid character is handled as one
 * byte on its own: the mappers copy it unchanged, trimming stops at it, and word counting treats
 * it as part of a word. Case mapping uses plain ASCII arithmetic below 0x80 and the C.UTF-8 locale
 * above, and the result is re-encoded by the same encoder that `codificar_utf8` exposes.
 */
#include "comun/texto_unicode.hpp"

#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace zova {

namespace {

// Decodes one character at `p`; returns its length, or 0 for an invalid sequence.
size_t decodificar(std::string_view s, size_t p, char32_t& c) {
    unsigned char b = s[p];
    size_t n;
    if (b < 0x80) {
        c = b;
        return 1;
    } else if (b >= 0xC2 && b < 0xE0) {
        n = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
        n = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
        n = 4;
        c = b & 0x07;
    } else {
        return 0;
    }
    // A sequence cut short by the end of the text is invalid, so no byte past the view is read.
    if (p + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        unsigned char t = s[p + i];
        if ((t & 0xC0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3F);
    }
    // E0 80 80 decodes to 0, below 0x800, so it is rejected as overlong; ED A0 80 decodes to
    // 0xD800, a surrogate, and is rejected too.
    if ((n == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (n == 4 && (c < 0x10000 || c > 0x10FFFF))) return 0;
    return n;
}

void codificar_interno(std::string& o, char32_t c) {
    if (c < 0x80) {
        o += char(c);
    } else if (c < 0x800) {
        o += char(0xC0 | (c >> 6));
        o += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        o += char(0xE0 | (c >> 12));
        o += char(0x80 | ((c >> 6) & 0x3F));
        o += char(0x80 | (c & 0x3F));
    } else {
        o += char(0xF0 | (c >> 18));
        o += char(0x80 | ((c >> 12) & 0x3F));
        o += char(0x80 | ((c >> 6) & 0x3F));
        o += char(0x80 | (c & 0x3F));
    }
}

// glibc's C.UTF-8 carries the full Unicode case tables; the user's own locale never applies.
locale_t locale_unicode() {
    // Opened once on first use; if `newlocale` fails, this stays null and the mappers leave
    // non-ASCII characters unchanged.
    static locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
}

template <class F> std::string mapear(std::string_view s, F f) {
    std::string out;
    out.reserve(s.size());
    for (size_t p = 0; p < s.size();) {
        char32_t c;
        size_t n = decodificar(s, p, c);
        if (n == 0) {
            // Only the one bad byte is consumed, so valid characters right after it are still
            // decoded and mapped.
            out += s[p++];
            continue;
        }
        codificar_interno(out, f(c));
        p += n;
    }
    return out;
}

}  // namespace

void codificar_utf8(std::string& destino, char32_t c) { codificar_interno(destino, c); }

bool es_blanco_unicode(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string minusculas_unicode(std::string_view s) {
    return mapear(s, [](char32_t c) -> char32_t {
        // ASCII needs no locale: 'A' (0x41) plus 32 gives 'a' (0x61).
        if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
        locale_t l = locale_unicode();
        return l ? char32_t(towlower_l(wint_t(c), l)) : c;
    });
}

std::string mayusculas_unicode(std::string_view s) {
    return mapear(s, [](char32_t c) -> char32_t {
        if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
        locale_t l = locale_unicode();
        return l ? char32_t(towupper_l(wint_t(c), l)) : c;
    });
}

std::string_view recortar_blancos(std::string_view s) {
    size_t inicio = 0;
    while (inicio < s.size()) {
        char32_t c;
        size_t n = decodificar(s, inicio, c);
        if (n == 0 || !es_blanco_unicode(c)) break;
        inicio += n;
    }
    s.remove_prefix(inicio);
    // Walk back over continuation bytes to the start of the last character.
    while (!s.empty()) {
        size_t p = s.size() - 1;
        while (p > 0 && s.size() - p < 4 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        char32_t c;
        size_t n = decodificar(s, p, c);
        if (n == 0 || p + n != s.size() || !es_blanco_unicode(c)) break;
        s.remove_suffix(n);
    }
    return s;
}

std::string sin_blancos_unicode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t p = 0; p < s.size();) {
        char32_t c;
        size_t n = decodificar(s, p, c);
        if (n == 0) {
            out += s[p++];
            continue;
        }
        // The original bytes are appended, not a re-encoding, so kept characters stay byte for
        // byte identical.
        if (!es_blanco_unicode(c)) out.append(s.substr(p, n));
        p += n;
    }
    return out;
}

std::size_t contar_palabras(std::string_view s) {
    std::size_t palabras = 0;
    bool en_palabra = false;
    for (size_t p = 0; p < s.size();) {
        char32_t c = 0;
        size_t n = decodificar(s, p, c);
        // An invalid byte counts as non-blank, so "a\xFF b" has two words.
        bool blanco = n != 0 && es_blanco_unicode(c);
        if (!blanco && !en_palabra) ++palabras;
        en_palabra = !blanco;
        p += n ? n : 1;
    }
    return palabras;
}

std::vector<std::string_view> palabras_unicode(std::string_view s) {
    std::vector<std::string_view> out;
    size_t inicio = std::string_view::npos;
    for (size_t p = 0; p < s.size();) {
        char32_t c = 0;
        size_t n = decodificar(s, p, c);
        bool blanco = n != 0 && es_blanco_unicode(c);
        if (blanco && inicio != std::string_view::npos) {
            out.push_back(s.substr(inicio, p - inicio));
            inicio = std::string_view::npos;
        } else if (!blanco && inicio == std::string_view::npos) {
            inicio = p;
        }
        p += n ? n : 1;
    }
    // A word running to the end of the text has no blank after it to close it, so it is added
    // here.
    if (inicio != std::string_view::npos) out.push_back(s.substr(inicio));
    return out;
}

std::string_view prefijo_en_caracteres(std::string_view s, std::size_t n) {
    size_t p = 0;
    for (; p < s.size() && n > 0; --n) {
        // Counts characters by skipping continuation bytes: for "añob" and n = 2, p goes 0 → 1 →
        // 3, giving "añ".
        ++p;
        while (p < s.size() && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) ++p;
    }
    return s.substr(0, p);
}

std::string minusculas_ascii(std::string_view s) {
    std::string o(s);
    for (char& c : o)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return o;
}

bool iguales_sin_mayusculas_ascii(std::string_view a, std::string_view b) {
    // ASCII folding never changes length, so views of different sizes cannot match.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x += 32;
        if (y >= 'A' && y <= 'Z') y += 32;
        if (x != y) return false;
    }
    return true;
}

}  // namespace zova
