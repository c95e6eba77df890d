#pragma once
// The person's own office applications (the office suite's spreadsheet, word processor and
// presentation program, and a mail program), driven live through office.py.
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"
#include "plataforma/guiones.hpp"

namespace zova {

inline constexpr std::array<std::string_view, 9> kOpsOffice = {"excel.read", "excel.write",   "excel.create",
                                                               "word.read",  "word.append",   "word.create",
                                                               "ppt.create", "outlook.draft", "outlook.send"};
inline constexpr std::chrono::seconds kPlazoOfficeDisponible{20};
inline constexpr std::chrono::seconds kPlazoOfficeOperacion{120};

// What office.py reads from its environment besides the request. The runtime leaves them unset: the
// suite then listens on the pipe "zova_office" of this user, with the person's own profile, visible.
// The tests set them to reach a headless suite of their own.
inline constexpr const char* kVariablePipaOffice = "ZOVA_OFFICE_PIPA";
inline constexpr const char* kVariablePerfilOffice = "ZOVA_OFFICE_PERFIL";  // a file: URL
inline constexpr const char* kVariableOcultaOffice = "ZOVA_OFFICE_OCULTA";  // "1": started headless

// {apps, bridge, reason?}; never fails. Without an interpreter on this computer it answers that no
// Office application is present.
Json office_available(const plataforma::InterpreteGuiones& interprete);

// One of kOpsOffice, its file paths through the path-scope guard first; one Office call at a time.
Resultado<Json> office_exec(const plataforma::InterpreteGuiones& interprete, const PoliticaRutas& politica,
                            const std::string& op, const Json& args);

}  // namespace zova
