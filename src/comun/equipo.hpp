#pragma once
// What the computer is: platform, system name, host name and home folder.
#include "comun/json.hpp"

namespace zova {

// {platform, pretty_name, hostname, home}; never fails.
Json host_info();

// PRETTY_NAME out of an os-release text, or nullopt.
std::optional<std::string> nombre_del_sistema(std::string_view os_release);

}  // namespace zova
