#pragma once
// Brand resolution: a document spec's optional Marca turned into one complete theme every writer
// can use as it is. Brand faults never fail a document: bad colours and fonts fall back to the
// defaults, a bad logo is dropped with a warning sentence.
#include <optional>
#include <string>
#include <string_view>

#include "ooxml/especificacion.hpp"

namespace zova {

struct TemaMarca {
    std::string primario = "1F3864";  // six upper-case hex digits
    std::string acento = "2E5496";
    std::string sobre_primario = "FFFFFF";  // text set on primario
    std::string texto = "262626";           // body text colour, always this
    std::string fuente_titulos = "Calibri Light";
    std::string fuente_cuerpo = "Calibri";
    std::optional<std::string> logo_png;    // PNG bytes, at most 8,000,000, size readable
    std::optional<std::string> aviso_logo;  // why a given logo was dropped (Spanish)
};

inline constexpr std::size_t MAX_LOGO_BYTES = 8'000'000;

// Never fails. An absent marca resolves like Marca{}.
TemaMarca resolver_marca(const Marca& m);
inline TemaMarca resolver_marca(const std::optional<Marca>& m) { return resolver_marca(m.value_or(Marca{})); }

// "#abc" -> "AABBCC"; 6 digits as given; 8 digits lose their alpha pair; else nullopt.
std::optional<std::string> normalizar_color(std::string_view s);
// The trimmed font name, or nullopt when absent, empty, over 60 bytes, a list or a generic family.
std::optional<std::string> fuente_valida(const std::optional<std::string>& s);
// WCAG 2.0 relative luminance of six hex digits, 0 to 1.
double luminancia_relativa(std::string_view hex);

}  // namespace zova
