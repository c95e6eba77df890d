#pragma once
// The person's own Office applications, driven live through office.js.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "comun/json.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::array<std::string_view, 9> kOpsOffice = {"excel.read", "excel.write",   "excel.create",
                                                               "word.read",  "word.append",   "word.create",
                                                               "ppt.create", "outlook.draft", "outlook.send"};
inline constexpr std::chrono::seconds kPlazoOfficeDisponible{20};
inline constexpr std::chrono::seconds kPlazoOfficeOperacion{120};

// {apps, bridge, reason?}; never fails. Without an interpreter on this computer it answers that no
// Office application is present.
Json office_available();

// One of kOpsOffice, its file paths through the path-scope guard first; one Office call at a time.
Resultado<Json> office_exec(const std::string& op, const Json& args);

}  // namespace zova
