#pragma once
// The interface's secrets (tokens, the local index key) in the system keyring, one item per key.
#include <optional>
#include <string>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"
#include "plataforma/llavero.hpp"

namespace zova {

// The service of every item, and the one earlier releases wrote (read once, then moved).
const std::string& servicio_boveda();
const std::string& servicio_boveda_heredado();

// The stored text, or null when neither service holds the key (an old item is moved on the way).
Resultado<Json> secret_get(plataforma::Llavero& ll, const std::string& key);
Hecho guardar_secreto(plataforma::Llavero& ll, const std::string& key, const std::string& value);
Resultado<Json> secret_set(plataforma::Llavero& ll, const std::string& key, const std::string& value);
// Always null: an absent item or an unreachable keyring is ignored.
Resultado<Json> secret_del(plataforma::Llavero& ll, const std::string& key);
// Stores, reads back and deletes a test item; one of four Spanish sentences when that does not work.
Resultado<Json> vault_check(plataforma::Llavero& ll);

}  // namespace zova
