#pragma once
// The storage floor of the local copy: where each space lives, how names from the server become
// safe path components, and the sealed form (AES-256-GCM) of every file written there.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/resultado.hpp"
#include "rag/llave.hpp"

namespace zova {

inline constexpr std::size_t kTamanoSello = 28;  // nonce + tag around the plain bytes
inline constexpr std::size_t kNonceSello = 12;   // the nonce leads every sealed file

// A name from the server as one safe path component: an identifier of 8 to 40 ASCII letters,
// digits and "-" stays as it is; anything else becomes "_" and 32 hex digits of its SHA-256.
// The "_" keeps the two forms disjoint, so no identifier can take another one's folder.
std::string segmento_seguro(std::string_view texto);

std::filesystem::path dir_espacio(std::string_view servidor, std::string_view espacio);
// The same folder relative to the runtime folder ("rag/<server>/<space>"), for abrir_carpeta_runtime.
std::string subcarpeta_espacio(std::string_view servidor, std::string_view espacio);

// What a sealed file holds; part of its associated data, so no file opens in another's role.
enum class RolSellado : unsigned char { indice = 1, documento = 2, lease = 3, diario = 4 };

// Length-prefixed raw identifiers plus the role: a file sealed for one (server, space, role,
// label) opens for nothing else.
std::string aad_de(std::string_view servidor, std::string_view espacio, RolSellado rol, std::string_view etiqueta);

// nonce ‖ ciphertext ‖ tag, with a fresh nonce from the entropy source.
Resultado<std::string> cifrar(const LlaveRag& llave, std::string_view plano, std::string_view aad);
// The plain bytes, released only once the tag verified; nullopt for anything that does not open.
std::optional<std::string> descifrar(const LlaveRag& llave, std::string_view sellado, std::string_view aad);

}  // namespace zova
