#pragma once
// The signed lease stored beside a space's copy: reading it back and the check every read of the
// copy goes through (kind, space, signature, expiry), with the folder scope it grants.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canonical/firmas.hpp"
#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr const char* kArchivoLease = "lease.json";
inline constexpr std::uint64_t kTopeLease = 16ull << 20;

// No value: every folder; otherwise the folders named.
using Alcance = std::optional<std::vector<std::string>>;
bool en_carpetas(const Alcance& alcance, std::string_view carpeta);

// True when `expira` is missing, unreadable, or earlier than `ahora` (seconds since the epoch).
bool caducado(const std::optional<std::string>& expira, std::uint64_t ahora);

Resultado<Alcance> validar_permiso(const LlavesConfiadas& llaves, std::string_view servidor, std::string_view espacio);

}  // namespace zova
