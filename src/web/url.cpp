/*
 * Parses and classifies web addresses before they are fetched. `validar_url` accepts only http and
 * https, refuses embedded credentials, and splits out a lowercased host and a port, with bracketed
 * IPv6 hosts handled separately. `DireccionIp` reads addresses from text or a socket address into
 * one byte array plus a family flag, and `es_interna` reports whether an address is loopback,
 * private, link-local, reserved or reachable only through a translation prefix; IPv6 forms that
 * embed IPv4 are judged by the embedded address. `resolver_enlace` turns a redirect target into an
 * absolute address, counting redirects in a caller-held counter.
 */
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

#include "comun/texto_unicode.hpp"
#include "web/web.hpp"

namespace zova {

namespace {

// A decimal port of at most 16 bits with an optional "+"; nullopt otherwise.
std::optional<std::uint16_t> puerto_decimal(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after each digit, so long inputs stop before the value can overflow.
        if (v > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

bool v4_interna(const unsigned char* a) {
    auto en = [&](unsigned char p0, unsigned char p1, int bits) {
        std::uint32_t x = (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
        std::uint32_t r = (std::uint32_t(p0) << 24) | (std::uint32_t(p1) << 16);
        std::uint32_t m = bits == 0 ? 0 : ~std::uint32_t(0) << (32 - bits);
        return (x & m) == (r & m);
    };
    auto en3 = [&](unsigned char p0, unsigned char p1, unsigned char p2) {
        return a[0] == p0 && a[1] == p1 && a[2] == p2;
    };
    return en(0, 0, 8) ||  // "this network", 0.0.0.0 included
           en(127, 0, 8) || en(10, 0, 8) || en(172, 16, 12) || en(192, 168, 16) || en(169, 254, 16) ||
           en(100, 64, 10) || en3(192, 0, 2) || en3(198, 51, 100) || en3(203, 0, 113) || en(198, 18, 15) ||
           en(224, 0, 4) ||
           // Protocol assignments (NAT64 discovery, relay anycast, DS-Lite) and the reserved block with
           // the broadcast address: no public site lives there.
           en3(192, 0, 0) || en(240, 0, 4);
}

}  // namespace

std::optional<DireccionIp> DireccionIp::leer(std::string_view texto) {
    std::string t(texto);
    DireccionIp d;
    // IPv4 is tried first; only if that fails is the family flag set and IPv6 tried.
    if (::inet_pton(AF_INET, t.c_str(), d.b.data()) == 1) return d;
    d.v6 = true;
    if (::inet_pton(AF_INET6, t.c_str(), d.b.data()) == 1) return d;
    return std::nullopt;
}

std::optional<DireccionIp> DireccionIp::de_sockaddr(const sockaddr* sa) {
    DireccionIp d;
    if (sa->sa_family == AF_INET) {
        std::memcpy(d.b.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
        return d;
    }
    if (sa->sa_family == AF_INET6) {
        d.v6 = true;
        // An IPv6 address fills all 16 bytes, an IPv4 one only the first four.
        std::memcpy(d.b.data(), &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, 16);
        return d;
    }
    return std::nullopt;
}

std::string DireccionIp::texto() const {
    char buf[INET6_ADDRSTRLEN] = {0};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, b.data(), buf, sizeof buf);
    return buf;
}

bool es_interna(const DireccionIp& ip) {
    if (!ip.v6) return v4_interna(ip.b.data());
    const unsigned char* a = ip.b.data();
    auto ceros = [&](int desde, int hasta) {
        for (int i = desde; i < hasta; ++i)
            if (a[i]) return false;
        return true;
    };
    if (ceros(0, 16)) return true;                           // ::
    if (ceros(0, 15) && a[15] == 1) return true;             // ::1
    if (a[0] == 0xff) return true;                           // multicast
    if ((a[0] & 0xfe) == 0xfc) return true;                  // unique local
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return true;  // link-local
    // Deprecated but still routed inside some networks, so treated like unique local.
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return true;  // site-local fec0::/10
    // Forms that carry an IPv4 address: judged by it, so an internal host cannot hide behind them.
    if (ceros(0, 10) && a[10] == 0xff && a[11] == 0xff) return v4_interna(a + 12);  // IPv4-mapped
    // Tested after the ::, ::1 and mapped cases above, so those never reach this rule.
    if (ceros(0, 12)) return v4_interna(a + 12);                                    // IPv4-compatible
    static const unsigned char nat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(a, nat64, 12) == 0) return v4_interna(a + 12);  // 64:ff9b::/96
    // 6to4 carries the IPv4 address in bytes 2 to 5.
    if (a[0] == 0x20 && a[1] == 0x02) return v4_interna(a + 2);     // 6to4 2002::/16
    // Prefixes that reach no public site of their own, or lead through a translator or tunnel to an
    // address this test cannot see: local-use NAT64, IPv4-translated, Teredo, discard-only.
    static const unsigned char nat64_local[6] = {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01};
    if (std::memcmp(a, nat64_local, 6) == 0) return true;                           // 64:ff9b:1::/48
    if (ceros(0, 8) && a[8] == 0xff && a[9] == 0xff && ceros(10, 12)) return true;  // ::ffff:0:0:0/96
    if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0x00 && a[3] == 0x00) return true;  // Teredo 2001::/32
    if (a[0] == 0x01 && a[1] == 0x00 && ceros(2, 8)) return true;                   // 100::/64
    return false;
}

Resultado<UrlValidada> validar_url(std::string_view entrada) {
    std::string_view t = recortar_blancos(entrada);
    size_t sep = t.find("://");
    if (sep == std::string_view::npos) return falla("la dirección debe empezar por http:// o https://");
    std::string esquema = minusculas_ascii(t.substr(0, sep));
    if (esquema != "http" && esquema != "https")
        return falla("solo se pueden consultar direcciones http o https (esta es " + esquema + ")");
    std::string_view resto = t.substr(sep + 3);
    // The authority runs up to the first '/', '?' or '#', so a '@' in the path or query does not
    // trigger the credentials rule.
    std::string_view autoridad = resto.substr(0, resto.find_first_of("/?#"));
    if (autoridad.empty()) return falla("la dirección no tiene servidor");
    if (autoridad.find('@') != std::string_view::npos)
        return falla("no se aceptan direcciones con usuario y contraseña dentro");
    std::uint16_t por_defecto = esquema == "https" ? 443 : 80;
    UrlValidada u{esquema, "", por_defecto};
    if (autoridad[0] == '[') {
        size_t cierre = autoridad.find(']');
        if (cierre == std::string_view::npos) return falla("dirección IPv6 mal formada");
        u.host = std::string(autoridad.substr(1, cierre - 1));
        std::string_view p = autoridad.substr(cierre + 1);
        while (!p.empty() && p[0] == ':') p.remove_prefix(1);
        u.puerto = puerto_decimal(p).value_or(por_defecto);
    } else {
        // The last colon is a port separator only if just digits follow it, so "example.com:8080"
        // splits while an unbracketed IPv6 host is kept whole.
        size_t dp = autoridad.rfind(':');
        std::string_view digitos = dp == std::string_view::npos ? "" : autoridad.substr(dp + 1);
        bool solo_digitos = !digitos.empty() && digitos.find_first_not_of("0123456789") == std::string_view::npos;
        if (solo_digitos) {
            u.host = std::string(autoridad.substr(0, dp));
            auto p = puerto_decimal(digitos);
            u.puerto = p.value_or(80);
        } else {
            u.host = std::string(autoridad);
        }
    }
    if (u.host.empty()) return falla("la dirección no tiene servidor");
    // Lowercased so later host comparisons and lookups do not depend on case.
    u.host = minusculas_ascii(u.host);
    return u;
}

Resultado<std::string> resolver_enlace(std::string_view actual, const std::optional<std::string>& location,
                                       int& contador) {
    if (!location) return falla("el sitio redirigió sin decir a dónde");
    // The counter is raised before anything else, so the fourth redirect on the same counter
    // fails.
    if (++contador > 3) return falla("el sitio redirige en bucle");
    std::string loc(recortar_blancos(*location));
    // A target carrying its own scheme is returned as is, without validation here.
    if (loc.find("://") != std::string::npos) return loc;
    auto u = validar_url(actual);
    if (!u) return u.falla();
    // An IPv6 host, recognised by its colon, is bracketed again so the rebuilt authority parses
    // back.
    std::string autoridad = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
    std::uint16_t por_defecto = u->esquema == "https" ? 443 : 80;
    if (u->puerto != por_defecto) autoridad += ":" + std::to_string(u->puerto);
    std::string base = u->esquema + "://" + autoridad;
    if (!loc.empty() && loc[0] == '/') return base + loc;
    std::string_view a = recortar_blancos(actual);
    std::string_view tras = a.substr(a.find("://") + 3);
    size_t barra = tras.find('/');
    std::string_view ruta = barra == std::string_view::npos ? std::string_view("/") : tras.substr(barra);
    return base + std::string(ruta.substr(0, ruta.rfind('/') + 1)) + loc;
}

}  // namespace zova
