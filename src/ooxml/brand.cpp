/*
 * Turns a Marca's loose brand fields into a complete TemaMarca. Colours are normalised to six
 * upper-case hex digits, font names are screened, and the logo is decoded and checked.
 * resolver_marca drives the other functions. When no text colour for primario is given, it picks
 * dark or white text by comparing contrast ratios built on luminancia_relativa. A rejected field
 * keeps the TemaMarca default, and only a rejected logo also leaves a warning sentence.
 */
#include "ooxml/brand.hpp"

#include <algorithm>
#include <cmath>

#include "comun/base.hpp"
#include "comun/paquete.hpp"
#include "comun/texto_unicode.hpp"

namespace zova {

namespace {
constexpr char kTextoOscuro[] = "1A1A1A";
constexpr char kTextoClaro[] = "FFFFFF";

bool es_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

std::optional<std::string> normalizar_color(std::string_view s) {
    // Whitespace and any number of leading '#' go first, so "  ##abc " becomes "abc" and then
    // "AABBCC".
    s = recortar_blancos(s);
    while (!s.empty() && s.front() == '#') s.remove_prefix(1);
    std::string r;
    if (s.size() == 3) {
        for (char c : s) r += std::string(2, c);
    } else if (s.size() == 6) {
        r = s;
    } else if (s.size() == 8) {
        // Only the alpha pair goes; a multi-byte character cut at byte 6 is not a colour anyway.
        r = s.substr(0, 6);
    } else {
        return std::nullopt;
    }
    if (!std::all_of(r.begin(), r.end(), es_hex)) return std::nullopt;
    // Lower-case ASCII hex letters are shifted to upper case; digits are left untouched.
    for (char& c : r)
        if (c >= 'a' && c <= 'f') c -= 32;
    return r;
}

std::optional<std::string> fuente_valida(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    std::string_view t = recortar_blancos(*s);
    // A comma marks a fallback list such as "Arial, sans-serif", which is refused as a whole.
    if (t.empty() || t.size() > 60 || t.find(',') != std::string_view::npos) return std::nullopt;
    std::string min = minusculas_unicode(t);
    // Generic family names are matched in lower case, so "Sans Serif" and "System UI" both fall
    // back to the default font.
    if (min.find("sans serif ") != std::string::npos || min == "serif" || min == "sans serif" ||
        min.find("geometric") != std::string::npos || min.find("system") != std::string::npos)
        return std::nullopt;
    return std::string(t);
}

double luminancia_relativa(std::string_view hex) {
    auto canal = [&](size_t p) {
        int v = 0;
        for (size_t i = p; i < p + 2; ++i) {
            // A missing or non-hex character makes that whole channel 0, so a short string still
            // yields a value from 0 to 1. For example, "FFFFFF" gives 1.
            char c = i < hex.size() ? hex[i] : 'x';
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0) return 0.0;
            v = v * 16 + d;
        }
        double x = v / 255.0;
        return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * canal(0) + 0.7152 * canal(2) + 0.0722 * canal(4);
}

TemaMarca resolver_marca(const Marca& m) {
    TemaMarca t;
    if (m.primario)
        if (auto c = normalizar_color(*m.primario)) t.primario = *c;
    if (m.acento)
        if (auto c = normalizar_color(*m.acento)) t.acento = *c;
    std::optional<std::string> sobre = m.sobre_primario ? normalizar_color(*m.sobre_primario) : std::nullopt;
    if (sobre) {
        t.sobre_primario = *sobre;
    } else {
        double lp = luminancia_relativa(t.primario), ld = luminancia_relativa(kTextoOscuro);
        // Contrast ratios of primario against white (luminance 1) and against kTextoOscuro, with
        // the lighter luminance always on top. On a tie, dark text wins.
        double con_blanco = (std::max(1.0, lp) + 0.05) / (std::min(1.0, lp) + 0.05);
        double con_oscuro = (std::max(ld, lp) + 0.05) / (std::min(ld, lp) + 0.05);
        t.sobre_primario = con_oscuro >= con_blanco ? kTextoOscuro : kTextoClaro;
    }
    if (m.logo_png_b64) {
        std::string_view b64 = *m.logo_png_b64;
        // Everything up to the last comma is dropped, which strips a data URL prefix before
        // decoding.
        auto coma = b64.rfind(',');
        if (coma != std::string_view::npos) b64.remove_prefix(coma + 1);
        b64 = recortar_blancos(b64);
        auto bytes = base64_decodificar(b64);
        // Checks run in the order decode, PNG, size, so an oversized file that is not a PNG is
        // reported as not a PNG.
        if (!bytes) t.aviso_logo = "el logo no se pudo decodificar: " + bytes.error();
        else if (!tamano_png(*bytes)) t.aviso_logo = "el logo no es un PNG válido; se omite";
        else if (bytes->size() > MAX_LOGO_BYTES) t.aviso_logo = "el logo supera los 8 MB; se omite";
        else t.logo_png = std::move(*bytes);
    }
    t.fuente_titulos = fuente_valida(m.fuente_titulos).value_or("Calibri Light");
    t.fuente_cuerpo = fuente_valida(m.fuente_cuerpo).value_or("Calibri");
    return t;
}

}  // namespace zova
