#pragma once
// The commands by which the interface learns what this build trusts and installs the signed policy.
#include <optional>
#include <string>

#include "comun/json_fwd.hpp"

namespace zova {

// Checks the policy's signature and, when genuine and it names allowed folders, installs its scopes.
bool verify_policy(const std::string& doc, const std::string& signature, const std::optional<std::string>& cert);
bool policy_key_present();
// {protocol, policy_schema, policy_keys, version}.
Json agent_contract();

}  // namespace zova
