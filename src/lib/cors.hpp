#pragma once
// Which addresses the page may call across origins without their own CORS answer: the configured
// gateways, never anything else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zova {

// The origin ("https://host[:port]") of an https address, or nullopt for anything else
// (another scheme, user info, no host, characters that do not belong in a host).
std::optional<std::string> origen_https(std::string_view url);

// Allow-list patterns ("<origin>/*") for the built-in gateway and, when it is an https address,
// the gateway address the person configured (the cache entry base_url).
std::vector<std::string> patrones_cors(std::string_view gateway_por_defecto, std::optional<std::string> base_guardada);

}  // namespace zova
