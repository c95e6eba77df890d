#pragma once
// A headless Chromium-family browser driven over its DevTools WebSocket on the loopback address, and
// the portal consultations and log-outs built on it.
//
// The WebSocket client is our own and minimal (one loopback peer, text frames, no extensions). Every
// run launches its own browser on the recipe's profile folder and kills and reaps it at the end.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/base.hpp"
#include "comun/json_fwd.hpp"
#include "comun/proceso.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::string_view kSinNavegador =
    "No se encontró Chrome ni Edge en el equipo. El pack navegador necesita uno de los dos instalado.";
inline constexpr std::string_view kAgenteUsuario =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/149.0.0.0 "
    "Safari/537.36";
// Far above any DevTools answer the runtime asks for; a peer announcing more is not a browser we speak to.
inline constexpr std::uint64_t kTopeTrama = 64ull * 1024 * 1024;

// Timings and the browser candidates; the defaults are the shipped ones, tests shorten the waits and
// add the flags that keep a test browser off the network.
struct ConfigNavegador {
    std::vector<std::filesystem::path> candidatos = candidatos_linux();
    std::vector<std::string> argumentos_extra;
    std::chrono::milliseconds plazo_puerto{20'000};
    std::chrono::milliseconds sondeo_puerto{100};
    std::chrono::milliseconds plazo_carga{15'000};  // the page loaded on the portal's origin
    std::chrono::milliseconds plazo_entrada{25'000};
    std::chrono::milliseconds plazo_salida{8'000};
    std::chrono::milliseconds sondeo{500};
    std::chrono::seconds lectura{30};

    static std::vector<std::filesystem::path> candidatos_linux();
};

Resultado<std::filesystem::path> buscar_navegador(const std::vector<std::filesystem::path>& candidatos);

struct NavegadorLanzado {
    std::unique_ptr<Hijo> hijo;
    std::uint16_t puerto = 0;
    std::string ruta;
};

// The launch arguments after the program's path ("--no-sandbox" only when running as root).
std::vector<std::string> argumentos_lanzamiento(const std::filesystem::path& perfil, const ConfigNavegador& cfg);
// Port and endpoint path of a DevToolsActivePort text, or nothing while it is not whole.
std::optional<std::pair<std::uint16_t, std::string>> leer_puerto_activo(std::string_view texto);
Resultado<NavegadorLanzado> lanzar_navegador(const std::filesystem::path& navegador,
                                             const std::filesystem::path& perfil, const ConfigNavegador& cfg);

struct ConexionDevtools {
    Descriptor socket;
    std::string buffer;
    std::uint64_t ultimo_id = 0;
};

Resultado<ConexionDevtools> conectar_devtools(std::uint16_t puerto, const std::string& ruta,
                                              std::chrono::seconds lectura = std::chrono::seconds{30});

// One masked text frame as it goes on the wire.
std::string trama_texto(std::string_view datos, const std::array<unsigned char, 4>& mascara);
Hecho ws_escribir_texto(ConexionDevtools& c, std::string_view datos);
Hecho ws_leer(ConexionDevtools& c);

struct Trama {
    int opcode = 0;
    std::string datos;
};
// The next whole frame at the front of `buffer` (removed from it), nothing while it is not whole, or a
// failure when its announced length passes `tope`.
Resultado<std::optional<Trama>> ws_tomar_trama(std::string& buffer, std::uint64_t tope = kTopeTrama);

Resultado<std::uint64_t> cdp_enviar(ConexionDevtools& c, std::string_view metodo, const Json& params,
                                    const std::optional<std::string>& sesion);
Resultado<Json> cdp_llamar(ConexionDevtools& c, std::string_view metodo, const Json& params,
                           const std::optional<std::string>& sesion);
// result.result.value, or null when the page gave none.
Resultado<Json> evaluar_js(ConexionDevtools& c, const std::string& expresion, const std::string& sesion);
// The same, but a script that throws is a failure (its message cut and passed through `limpiar`).
Resultado<Json> evaluar_js_estricto(ConexionDevtools& c, const std::string& expresion, const std::string& sesion);
Resultado<std::string> abrir_sesion_pagina(ConexionDevtools& c);
// Ends a run: closes the socket, kills and reaps the browser, deletes DevToolsActivePort. Never fails.
void cerrar_navegador(std::optional<ConexionDevtools>& c, NavegadorLanzado& n, const std::filesystem::path& perfil);

// ---- Portals ----

// The profile folder's name for a recipe id: ASCII letters, digits and "-" kept; "comun" when empty.
std::string nombre_perfil(const std::optional<std::string>& receta_id);

// A recipe's https base, parsed: the origin every address of the run must stay on.
struct BasePortal {
    std::string base;    // origin and path, without trailing "/"
    std::string origen;  // "https://host[:port]" as a page reports location.origin
};
std::optional<BasePortal> leer_base_portal(std::string_view base_url);
// The address of `ruta` inside the portal ("/" put in front when missing); nothing when the result
// would leave the portal's origin. An absolute "https://" address is accepted only on the same origin.
std::optional<std::string> direccion_en_portal(const BasePortal& b, std::string_view ruta, bool admite_absoluta);
// Origin and path of an address, without query or fragment: what failure texts may quote.
std::string origen_y_ruta(std::string_view direccion);
// Every string in `v` (object keys too) with `secreto` masked in its plain, URL-encoded, JSON and HTML forms.
Json ocultar_secreto(const Json& v, const std::string& secreto);
std::string ocultar_secreto(const std::string& texto, const std::string& secreto);

// The log-out outcome: "ruta", "enlace", "cookies" or "no".
std::string cerrar_sesion_portal(ConexionDevtools& c, const std::string& sesion, const BasePortal& base,
                                 const Json& receta, const std::string& exito_js, const ConfigNavegador& cfg);

// One lock per profile folder, by its name: two runs never share a browser profile at once, and a
// profile in use is not removed under its run. The services hold one set for the process.
class CerrojosRecetas {
public:
    std::mutex& de(const std::string& perfil);

private:
    std::mutex m_;
    std::map<std::string, std::unique_ptr<std::mutex>> cerrojos_;
};

Resultado<Json> consultar_receta(CerrojosRecetas& cerrojos, const Json& receta, const Json& credencial,
                                 const ConfigNavegador& cfg = ConfigNavegador{});
Json cerrar_sesiones_recetas(CerrojosRecetas& cerrojos, const Json& recetas,
                             const ConfigNavegador& cfg = ConfigNavegador{});

}  // namespace zova
