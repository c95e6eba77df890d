#pragma once
// The panic path: one line per panic in panicos.log and on standard error, then the process ends.
#include <cstdint>
#include <string>
#include <string_view>

namespace zova {

inline constexpr int kSalidaPanico = 101;

// "[{secs}] hilo «{hilo}» en {sitio}: {mensaje}\n"
std::string linea_panico(std::uint64_t segundos, std::string_view hilo, std::string_view sitio,
                         std::string_view mensaje);

// Installs the terminate handler and the fatal-signal handlers. Call first, on the main thread.
void instalar_gancho_panico();

// Logs the panic with its place and ends the process with kSalidaPanico.
[[noreturn]] void panico(std::string_view mensaje, const char* archivo = nullptr, int linea = 0);

}  // namespace zova

#define ZOVA_PANICO(msg) ::zova::panico((msg), __FILE__, __LINE__)
