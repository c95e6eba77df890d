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
// The same for the entry `nombre` of an open folder whose path is `ruta` (which the answer is
// built from); a link at the entry is followed only when `seguir_enlace`.
std::optional<std::string> respaldar_en(int carpeta, const std::string& nombre, const std::string& ruta,
                                        bool seguir_enlace);

}  // namespace zova
