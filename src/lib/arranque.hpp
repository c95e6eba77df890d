#pragma once
// Start-up rules that need no window: the interface version marker, the tray menu's actions, the
// global shortcut's show-or-hide and the second launch's handover.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comun/resultado.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/eventos.hpp"

namespace zova {

inline constexpr const char* kMenuStop = "zova-stop";
inline constexpr const char* kMenuShow = "zova-show";
inline constexpr const char* kMenuAjustes = "zova-ajustes";
inline constexpr const char* kMenuQuit = "zova-quit";

// Compares dir_runtime/interfaz-vista with `version`. Same version (trimmed): nullopt. Otherwise the
// marker is rewritten (failures ignored) and its previous content, untrimmed, is answered.
std::optional<std::string> renovar_marcador_interfaz(std::string_view version);

// Writes the tray's picture as dir_runtime/iconos/<nombre>.png, where the indicator reads it, and
// answers that folder.
Resultado<std::filesystem::path> guardar_icono_bandeja(std::string_view nombre, std::string_view png);

// What a tray menu item does; `salir` ends the application with status 0.
void menu_bandeja(plataforma::Escritorio& e, plataforma::Emisor& emisor, std::string_view id,
                  const std::function<void()>& salir);

// The shortcut: hides the window when it is visible and in front, otherwise notes the front
// application, shows and focuses the window and emits "zova://launcher" with that context.
void alternar_launcher(plataforma::Escritorio& e, plataforma::Emisor& emisor);

// A second launch: show, unminimise and focus "main"; results ignored.
void al_abrir_otra_instancia(plataforma::Escritorio& e);

}  // namespace zova
