#pragma once
// The device's Ed25519 key in key.pem under the runtime folder, and the signing of ledger events.
#include <string>
#include <string_view>

#include "comun/cripto.hpp"
#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

enum class LecturaLlave { ok, base64_invalido, corrupta };

// Reads the seed out of key.pem's text. Accepts a bare 32-byte seed or the 48-byte PKCS#8 form
// with its fixed prefix; `error` receives the decoder's text when the base64 is invalid.
LecturaLlave leer_llave_pem(std::string_view texto, Semilla& semilla, std::string& error);
// The PEM text of a seed as this program writes it (three lines).
std::string llave_pem(const Semilla& semilla);

// Base64 of the 32-byte public key; creates key.pem (0600, atomically) on first use.
Resultado<Json> device_key();
// Base64 of the Ed25519 signature over the UTF-8 bytes of `event_hash`; never creates a key.
Resultado<Json> sign_event(std::string_view event_hash);

}  // namespace zova
