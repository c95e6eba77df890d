#pragma once
// The one blocking HTTP client of the native side (page reading, template downloads).
//
// HTTP/1.1 over the system's TLS (1.2 or newer, system trust store, certificate and host-name
// checks on), connecting directly: no proxy setting or variable is consulted and no redirect is
// followed, so a 3xx reply comes back to the caller. 8 s to connect; a read that brings nothing
// for 15 s ends the transfer. No Accept-Encoding is sent: bodies arrive as the server has them.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include "comun/resultado.hpp"

namespace zova {

using CabecerasHttp = std::vector<std::pair<std::string, std::string>>;

struct PeticionHttp {
    std::string url;
    CabecerasHttp cabeceras;
    // More body than this marks the reply `truncado` and ends the read; only this much is kept.
    std::size_t max_cuerpo = 64u << 20;
    // Deadline of the whole exchange; zero means none.
    std::chrono::milliseconds plazo_total{0};
    // The addresses the caller checked for the URL's host: the client connects to these and to
    // nothing else, without resolving the name again (TLS still checks the host name). The URL's
    // host and port as the client reads them must be exactly `host` and `puerto`.
    struct Fijacion {
        std::string host;
        std::uint16_t puerto = 0;
        std::vector<std::string> direcciones;
    };
    std::optional<Fijacion> fijar;
    // Consulted for every connection about to be opened; false refuses it.
    std::function<bool(const sockaddr*)> permitir_conexion;
    // Called once the status and headers are in; false ends the exchange without reading the body.
    std::function<bool(long estado, const CabecerasHttp&)> leer_cuerpo;
    // When set, the body goes here piece by piece instead of into `cuerpo` (still capped by
    // `max_cuerpo`); false ends the read, reported as `error_lectura`.
    std::function<bool(std::string_view trozo)> al_trozo;
};

struct RespuestaHttp {
    long estado = 0;
    // Of the final reply, names as received, in order.
    CabecerasHttp cabeceras;
    std::string cuerpo;
    bool truncado = false;
    // The transfer broke after the headers had arrived (the body is then partial).
    std::optional<std::string> error_lectura;

    // The first header of that name, compared without case.
    std::optional<std::string> cabecera(std::string_view nombre) const;
};

class AgenteHttp {
public:
    AgenteHttp(AgenteHttp&&) noexcept;
    AgenteHttp& operator=(AgenteHttp&&) noexcept;
    ~AgenteHttp();

    // One GET. A failure means no reply arrived (address, resolution, connection, TLS, time-out):
    // the client's own text.
    Resultado<RespuestaHttp> get(const PeticionHttp& p);

private:
    friend Resultado<AgenteHttp> agente_http();
    struct Impl;
    explicit AgenteHttp(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A new client for one use; fails only when the client (its TLS setup) cannot be built.
Resultado<AgenteHttp> agente_http();

// A redirect's target (absolute, or relative to the address that answered) as an absolute address.
std::optional<std::string> url_resuelta(const std::string& base, const std::string& destino);

}  // namespace zova
