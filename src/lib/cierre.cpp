/*
 * Keeps the close-button choice as a short text file in the runtime folder and turns it into what
 * the close does. leer_cierre and guardar_cierre read and replace cierre.txt. accion_cierre maps
 * the stored text plus tray availability to an action, and the two commands expose the choice to
 * the settings.
 */
#include "lib/cierre.hpp"

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"
#include "comun/texto_unicode.hpp"

namespace fs = std::filesystem;

namespace zova {

fs::path ruta_cierre() { return dir_runtime() / "cierre.txt"; }

std::string leer_cierre() {
    auto dir = abrir_carpeta_runtime({}, false);
    if (!dir) return {};
    // Anything but a regular file there (a folder, a FIFO, a link) counts as no choice.
    auto leido = leer_acotado_en(dir->get(), ruta_cierre().filename().string(), ruta_cierre().string(), 4096);
    if (!leido) return {};
    return std::string(recortar_blancos(leido->datos));
}

Hecho guardar_cierre(const std::string& valor) {
    auto dir = abrir_carpeta_runtime();
    if (!dir) return dir.falla();
    return escribir_privado_en(dir->get(), ruta_cierre().filename().string(), valor);
}

// The tray check comes first, so without a tray even "bandeja" closes. Example: ("bandeja", false)
// gives Cerrar, ("bandeja", true) gives Ocultar, and ("", true) or any unknown text gives
// OcultarYPreguntar.
AccionCierre accion_cierre(std::string_view eleccion, bool hay_bandeja) {
    if (eleccion == "salir" || !hay_bandeja) return AccionCierre::Cerrar;
    if (eleccion == "bandeja") return AccionCierre::Ocultar;
    return AccionCierre::OcultarYPreguntar;
}

// Only the first six characters are compared, so kCierreBotonSalir maps to "salir" and any other
// label, an empty one included, maps to "bandeja".
std::string eleccion_de_boton(std::string_view etiqueta) {
    return etiqueta.substr(0, 6) == "Cerrar" ? "salir" : "bandeja";
}

Resultado<Json> cierre_preferencia() {
    std::string v = leer_cierre();
    // An empty or missing file is reported as "bandeja", while accion_cierre treats the same empty
    // choice as not yet asked.
    return Json(v.empty() ? std::string("bandeja") : v);
}

Resultado<Json> bandeja_disponible(plataforma::AnfitrionBandeja& a) {
    bool hay = a.presente();
    return Json{{"disponible", hay}, {"motivo", hay ? Json(nullptr) : Json(kSinBandeja)}};
}

Resultado<Json> cierre_preferencia_set(const std::string& valor) {
    if (valor != "bandeja" && valor != "salir") return falla("valor no válido");
    // The settings show "Guardado." only for a choice that really reached the disk.
    if (auto h = guardar_cierre(valor); !h) return falla("no se pudo guardar la elección: " + h.error());
    return Json(nullptr);
}

}  // namespace zova
