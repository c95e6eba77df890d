#pragma once
// What the computer is: platform, system name, host name and home folder.
#include "comun/json_fwd.hpp"

namespace zova {

// {platform, pretty_name, hostname, home, atajo_global}; never fails.
Json host_info();

// Whether the window shell bound its global shortcut (false in a process without a window, or where the
// window system grants no global grab).
void fijar_atajo_global(bool registrado);

// PRETTY_NAME out of an os-release text, or nullopt.
std::optional<std::string> nombre_del_sistema(std::string_view os_release);

}  // namespace zova
