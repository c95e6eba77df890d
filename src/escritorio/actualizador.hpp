#pragma once
// Self-update: ask the gateway's update endpoint for a newer release, download it to a temporary
// file (https only, size-capped), check its detached Ed25519 signature, swap the install folder
// atomically and restart. Release archives for Linux are .tar.gz files of the whole install folder
// (which must hold the executable "zova"); target "linux", arch "x86_64" or "aarch64".
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "comun/resultado.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/eventos.hpp"

namespace zova {

struct ConfigActualizador {
    std::string endpoint;  // with {{target}}, {{arch}} and {{current_version}}
    std::string version_actual;
    std::string llave_publica_b64;  // raw 32-byte Ed25519 key in base64
    std::filesystem::path carpeta_instalacion;
    std::filesystem::path carpeta_temporal;
    std::uint64_t tope_bytes = 512ull * 1024 * 1024;
    // Plain http to 127.0.0.1 as well as https: only the tests' own loopback server sets it.
    bool admite_http_local = false;
};

// The built-in settings; the install folder is the running executable's.
ConfigActualizador config_actualizador();

inline constexpr std::string_view kObjetivoActualizacion = "linux";
std::string_view arquitectura_actualizacion();
inline constexpr std::string_view kTipoPaquete = "tgz";

// Semantic versions: MAJOR.MINOR.PATCH with optional -prerelease and +build.
struct Version {
    std::uint64_t mayor = 0, menor = 0, parche = 0;
    std::string pre;
};
std::optional<Version> leer_version(std::string_view texto);
int comparar_versiones(const Version& a, const Version& b);

// The "X-ZOVA-Device" value: trimmed; empty when there is none; control characters refused.
Resultado<std::string> valor_dispositivo(const std::optional<std::string>& device_id);

// Only https, and plain http to 127.0.0.1 where the settings allow it.
bool url_actualizacion_permitida(std::string_view url, bool admite_http_local);

struct Oferta {
    std::string version;
    std::optional<std::string> notas;
    std::string url;
    std::string firma;
};
// The offer in a release object, or nullopt when it is not newer than `actual`.
Resultado<std::optional<Oferta>> leer_lanzamiento(const Json& j, const std::string& actual);

// True when the detached signature (base64 of 64 bytes) of the file verifies with the key.
Hecho verificar_firma_archivo(const std::filesystem::path& archivo, const std::string& firma_b64,
                              const std::string& llave_b64);
// Unpacks the archive beside the install folder and swaps the two atomically.
Hecho instalar_archivo(const std::filesystem::path& archivo, const std::filesystem::path& carpeta_instalacion);

Resultado<Json> update_check(const ConfigActualizador& c, const std::optional<std::string>& device_id);
// Emits "zova://update-progress"; on success restarts through `reinicio` (and answers null only if
// that returns, which a test's restart does).
Resultado<Json> update_install(const ConfigActualizador& c, const std::optional<std::string>& device_id,
                               plataforma::Emisor& emisor, plataforma::Reinicio* reinicio);

}  // namespace zova
