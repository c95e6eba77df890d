#pragma once
// Office add-in manifests sideloaded into each Office application's own developer folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::size_t kTopeManifiesto = 524'288;

// Where the Office applications and the person's containers live. Tests point them at a temporary
// folder; `no_soportado` carries the reason on a system where sideloading does not exist.
struct RaicesAddins {
    std::filesystem::path aplicaciones;
    std::filesystem::path home;
    std::string plataforma;
    std::optional<std::string> no_soportado;
};
RaicesAddins raices_addins_del_sistema();

// Lower-cased, known, without repeats; "host desconocido: {}" or "sin hosts".
Resultado<std::vector<std::string>> parsear_hosts(const std::vector<std::string>& nombres);

Json addins_status(const RaicesAddins& r);
Resultado<Json> addins_install(const RaicesAddins& r, const std::vector<std::string>& hosts, const Json& manifiestos);
Resultado<Json> addins_remove(const RaicesAddins& r, const std::vector<std::string>& hosts);

}  // namespace zova
