#include "lib/cors.hpp"

#include <algorithm>
#include <cctype>

#include "comun/texto_unicode.hpp"

namespace zova {

std::optional<std::string> origen_https(std::string_view url) {
    constexpr std::string_view kEsquema = "https://";
    if (url.size() <= kEsquema.size()) return std::nullopt;
    if (!iguales_sin_mayusculas_ascii(url.substr(0, kEsquema.size()), kEsquema)) return std::nullopt;
    std::string_view resto = url.substr(kEsquema.size());
    std::string_view autoridad = resto.substr(0, resto.find_first_of("/?#"));
    if (autoridad.empty()) return std::nullopt;
    auto valido = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    };
    // '@' (user info), '*' or blanks would change what the pattern matches.
    if (!std::all_of(autoridad.begin(), autoridad.end(), valido)) return std::nullopt;
    return "https://" + minusculas_ascii(autoridad);
}

std::vector<std::string> patrones_cors(std::string_view gateway_por_defecto,
                                       const std::vector<std::optional<std::string>>& guardadas) {
    std::vector<std::string> patrones;
    auto sumar = [&](std::string p) {
        if (std::find(patrones.begin(), patrones.end(), p) == patrones.end()) patrones.push_back(std::move(p));
    };
    auto agregar = [&](std::string_view url) {
        while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
        while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
        auto o = origen_https(url);
        if (!o) return;
        sumar(*o + "/*");
        auto dos = o->rfind(':');
        if (dos > std::string_view("https:").size() && o->back() != ']') sumar(o->substr(0, dos) + "/*");
    };
    agregar(gateway_por_defecto);
    for (const auto& g : guardadas)
        if (g) agregar(*g);
    return patrones;
}

}  // namespace zova
