#pragma once
// The one JSON value type of the native side with the library's definitions, for files that build, read or
// copy values. Headers that only name `Json` include comun/json_fwd.hpp.
#include <nlohmann/json.hpp>

#include "comun/json_fwd.hpp"
