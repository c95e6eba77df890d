#pragma once
// The commands by which the interface learns what this build trusts and installs the signed policy.
#include <optional>
#include <string>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "canonical/firmas.hpp"

namespace zova {

// Checks the policy's signature and, when genuine and it names allowed folders, installs its scopes
// in `politica`; `llaves` are the keys the application trusts.
bool verify_policy(PoliticaRutas& politica, const LlavesConfiadas& llaves, const std::string& doc,
                   const std::string& signature, const std::optional<std::string>& cert);
bool policy_key_present(const LlavesConfiadas& llaves);
// {protocol, policy_schema, policy_keys, version}.
Json agent_contract(const LlavesConfiadas& llaves);

}  // namespace zova
