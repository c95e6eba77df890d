#pragma once
// Verification of the organisation's signed documents with the keys this build trusts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comun/json_fwd.hpp"

namespace zova {

// The keys one application trusts. A list left nullopt is the build's; a text (comma-separated)
// replaces it: the command-line driver's options and tests only, the window application takes its
// keys from the build settings alone.
struct LlavesConfiadas {
    std::optional<std::string> documentos;  // keys that sign policies and leases
    std::optional<std::string> raices;      // platform roots that vouch for a server certificate
};

// Keys that may sign policies and leases: the extra list of the build, then the built-in key.
std::vector<std::string> raices_politica(const LlavesConfiadas& llaves);
// Platform root keys that may vouch for a server certificate; never mixed with the list above.
std::vector<std::string> raiz_plataforma(const LlavesConfiadas& llaves);

// A comma-separated key list: pieces trimmed of Unicode white space, empty ones and repeats skipped.
void agregar_llaves(std::vector<std::string>& lista, std::string_view texto);

bool alguna_llave_verifica(const std::vector<std::string>& llaves, std::string_view firma, std::string_view mensaje);
std::optional<std::uint64_t> epoch_iso(std::string_view texto);
bool cert_caducado(std::string_view expira);
void quitar_firma(Json& objeto);

// True when `firma_b64` over the canonical text of `doc` verifies with a document key, or with the
// key of a certificate vouched for by a platform root and not expired.
bool firma_valida(const LlavesConfiadas& llaves, const Json& doc, std::string_view firma_b64,
                  const std::optional<std::string>& cert);

// The usable paths of a path-scope array ("~" expanded, normalised, non-strings and empties skipped).
std::vector<std::string> rutas_de_alcance(const Json& elementos);

}  // namespace zova
