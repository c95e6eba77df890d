#pragma once
// What the computer is: platform, system name, host name and home folder.
#include "comun/estado_app.hpp"
#include "comun/json_fwd.hpp"

namespace zova {

// {platform, pretty_name, hostname, home, atajo_global}; never fails. `atajo_global` is what the
// application's state says of the window shell's global shortcut.
Json host_info(const AppState& estado);

// PRETTY_NAME out of an os-release text, or nullopt.
std::optional<std::string> nombre_del_sistema(std::string_view os_release);

}  // namespace zova
