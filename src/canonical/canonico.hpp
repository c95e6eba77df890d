#pragma once
// Canonical JSON: the exact text that policies, certificates and leases are signed over.
#include <string>

#include "comun/json_fwd.hpp"

namespace zova {

// Members sorted by the bytes of their names at every depth, no white space, the number layout
// and string escaping of `json_texto` (integers as read; other numbers in the shortest round trip).
std::string json_canonico(const Json& valor);

}  // namespace zova
