#pragma once
// Reading one public web page as plain text, refusing everything that is not a public address.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

struct UrlValidada {
    std::string esquema;  // "http" or "https"
    std::string host;     // lower case, IPv6 without brackets
    std::uint16_t puerto = 0;
};

// An IPv4 or IPv6 address.
struct DireccionIp {
    bool v6 = false;
    std::array<unsigned char, 16> b{};  // IPv4 in the first 4 bytes

    static std::optional<DireccionIp> leer(std::string_view texto);
    static std::optional<DireccionIp> de_sockaddr(const sockaddr* sa);
    // The usual text form, without port.
    std::string texto() const;
    bool operator==(const DireccionIp&) const = default;
    auto operator<=>(const DireccionIp&) const = default;
};

Resultado<UrlValidada> validar_url(std::string_view texto);
// Every address that is not a public internet address, IPv4 embedded in IPv6 judged by its IPv4 part.
bool es_interna(const DireccionIp& ip);
bool es_texto(std::string_view tipo);
// The next address of a redirect; increments `contador`.
Resultado<std::string> resolver_enlace(std::string_view actual, const std::optional<std::string>& location,
                                       int& contador);
std::string decodificar_entidades(std::string_view texto);
std::string html_a_texto(std::string_view html);
std::optional<std::string> titulo_html(std::string_view html);

// Test seam: names answered without the system resolver, and addresses taken as public (a
// loopback test server). Only tests hand one over (through the services); nothing reaches it from a
// command's arguments or the environment.
struct RedDePruebas {
    std::function<std::optional<std::vector<DireccionIp>>(const std::string& host)> resolver;
    std::set<DireccionIp> publicas;
};

// The `web_fetch` command: {ok, url, redirigido, titulo, tipo, texto, caracteres, truncado}.
Resultado<Json> web_fetch(const std::string& url, std::optional<std::uint64_t> max_bytes,
                          const RedDePruebas* red = nullptr);

}  // namespace zova
