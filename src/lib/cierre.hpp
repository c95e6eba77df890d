#pragma once
// What the window's close button does: the person's choice kept in cierre.txt.
#include <filesystem>
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"
#include "plataforma/buses.hpp"

namespace zova {

inline constexpr const char* kCierreTitulo = "ZOVA sigue funcionando";
inline constexpr const char* kCierreMensaje =
    "ZOVA se quedó en la bandeja del sistema (junto al reloj) para poder recibir encargos aunque la "
    "ventana esté cerrada.\n\n¿Quieres que la X lo deje en la bandeja, o que cierre ZOVA del todo?\n\n"
    "Puedes cambiarlo cuando quieras en Ajustes.";
inline constexpr const char* kCierreBotonBandeja = "Dejarlo en la bandeja";
inline constexpr const char* kCierreBotonSalir = "Cerrar ZOVA del todo";

std::filesystem::path ruta_cierre();
// The file's content trimmed; empty when missing or unreadable.
std::string leer_cierre();
// Replaces the file's content.
Hecho guardar_cierre(const std::string& valor);

enum class AccionCierre {
    Cerrar,             // "salir": let the window close
    Ocultar,            // "bandeja": refuse the close, hide
    OcultarYPreguntar,  // nothing chosen yet: refuse, hide and ask once
};
// Without a tray host a hidden window could never be found again, so every choice closes.
AccionCierre accion_cierre(std::string_view eleccion, bool hay_bandeja = true);

inline constexpr const char* kSinBandeja =
    "Este escritorio no muestra iconos en la bandeja del sistema, así que la X cierra ZOVA del todo.";
// {disponible, motivo}: whether "Dejarlo en la bandeja" can be offered, and why not.
Resultado<Json> bandeja_disponible(plataforma::AnfitrionBandeja& a);

// The choice that the pressed button's label means: "salir" for "Cerrar…", else "bandeja".
std::string eleccion_de_boton(std::string_view etiqueta);

Resultado<Json> cierre_preferencia();
Resultado<Json> cierre_preferencia_set(const std::string& valor);

}  // namespace zova
