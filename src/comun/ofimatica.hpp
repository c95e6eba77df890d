#pragma once
// Shared services of the office document commands.
#include <optional>
#include <string>
#include <string_view>

namespace zova {

// The folder, beside the file it protects, that holds copies of files about to be overwritten.
inline constexpr const char* kCarpetaRespaldos = ".zova-respaldos";

// Copies an existing non-empty regular file (a symbolic link is followed) into ".zova-respaldos"
// beside it as <stem>-<seconds>[.<ext>], or <stem>-<seconds>-<n>[.<ext>] when that name is taken,
// and answers the copy's path. Nothing (no file, empty, not regular, any failure) never stops the
// caller's write.
std::optional<std::string> respaldar(std::string_view ruta);

}  // namespace zova
