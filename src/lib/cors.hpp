#pragma once
// Which addresses the page may call across origins without their own CORS answer: the configured
// gateways, never anything else.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zova {

// The cache entries that hold gateway addresses the page may reach.
inline constexpr std::string_view kClavesGateway[] = {"base_url", "base_url_pendiente"};

// The origin ("https://host[:port]") of an https address, or nullopt for anything else
// (another scheme, user info, no host, characters that do not belong in a host).
std::optional<std::string> origen_https(std::string_view url);

// Allow-list patterns ("<origin>/*") for the built-in gateway and for each stored gateway address
// that is https (the cache entries base_url and base_url_pendiente, the server a sign-in is about to
// reach). An origin with a port is also given without it: releases of the web view differ on
// whether a pattern may name a port.
std::vector<std::string> patrones_cors(std::string_view gateway_por_defecto,
                                       const std::vector<std::optional<std::string>>& guardadas);

}  // namespace zova
