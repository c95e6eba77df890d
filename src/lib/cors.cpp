#include "lib/cors.hpp"

#include <algorithm>
#include <cctype>

namespace zova {

std::optional<std::string> origen_https(std::string_view url) {
    constexpr std::string_view kEsquema = "https://";
    if (url.size() <= kEsquema.size()) return std::nullopt;
    for (size_t i = 0; i < kEsquema.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kEsquema[i]) return std::nullopt;
    std::string_view resto = url.substr(kEsquema.size());
    std::string_view autoridad = resto.substr(0, resto.find_first_of("/?#"));
    if (autoridad.empty()) return std::nullopt;
    auto valido = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    };
    // '@' (user info), '*' or blanks would change what the pattern matches.
    if (!std::all_of(autoridad.begin(), autoridad.end(), valido)) return std::nullopt;
    std::string origen = "https://";
    for (char c : autoridad) origen += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origen;
}

std::vector<std::string> patrones_cors(std::string_view gateway_por_defecto, std::optional<std::string> base_guardada) {
    std::vector<std::string> patrones;
    auto agregar = [&](std::string_view url) {
        auto o = origen_https(url);
        if (!o) return;
        std::string p = *o + "/*";
        if (std::find(patrones.begin(), patrones.end(), p) == patrones.end()) patrones.push_back(std::move(p));
    };
    agregar(gateway_por_defecto);
    if (base_guardada) {
        std::string_view b = *base_guardada;
        while (!b.empty() && std::isspace(static_cast<unsigned char>(b.back()))) b.remove_suffix(1);
        while (!b.empty() && std::isspace(static_cast<unsigned char>(b.front()))) b.remove_prefix(1);
        agregar(b);
    }
    return patrones;
}

}  // namespace zova
