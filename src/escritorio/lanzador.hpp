#pragma once
// The application's desktop entry, "zova.desktop", and its icon in the person's own data folder,
// where docks and launchers look for it: the launcher count is sent for that entry, and a dock
// shows a count only on an entry it knows. Exec names the running executable by its absolute path,
// so the entry follows the application when an update moves its folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "comun/resultado.hpp"

namespace zova {

inline constexpr std::string_view kEntradaEscritorio = "zova.desktop";
inline constexpr std::string_view kIconoEscritorio = "zova";

// XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path carpeta_datos_usuario();

// The entry's text for this executable; a failure when the path cannot be written in an entry
// (relative, not UTF-8, or with a control character or a "%").
Resultado<std::string> entrada_escritorio(std::string_view ejecutable);

// Writes applications/zova.desktop (0644) and icons/hicolor/256x256/apps/zova.png (0644, a
// 256-pixel PNG) below `datos`, each only when it differs from what is there. Missing folders are
// made 0700; below `datos` no link is followed and a link in a file's place is replaced, never
// written through.
Hecho instalar_lanzador(const std::filesystem::path& datos, std::string_view ejecutable, std::string_view icono_png);

}  // namespace zova
