#include "lib/cierre.hpp"

#include <fstream>
#include <iterator>

#include "comun/base.hpp"
#include "comun/texto_unicode.hpp"

namespace fs = std::filesystem;

namespace zova {

fs::path ruta_cierre() { return dir_runtime() / "cierre.txt"; }

std::string leer_cierre() {
    // Reading a folder throws inside the stream: anything but a file counts as no choice.
    std::error_code ec;
    if (!fs::is_regular_file(ruta_cierre(), ec)) return {};
    std::ifstream f(ruta_cierre(), std::ios::binary);
    if (!f) return {};
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return std::string(recortar_blancos(s));
}

Hecho guardar_cierre(const std::string& valor) {
    std::error_code ec;
    fs::create_directories(ruta_cierre().parent_path(), ec);
    return escribir_atomico(ruta_cierre(), valor);
}

AccionCierre accion_cierre(std::string_view eleccion) {
    if (eleccion == "salir") return AccionCierre::Cerrar;
    if (eleccion == "bandeja") return AccionCierre::Ocultar;
    return AccionCierre::OcultarYPreguntar;
}

std::string eleccion_de_boton(std::string_view etiqueta) {
    return etiqueta.substr(0, 6) == "Cerrar" ? "salir" : "bandeja";
}

Resultado<Json> cierre_preferencia() {
    std::string v = leer_cierre();
    return Json(v.empty() ? std::string("bandeja") : v);
}

Resultado<Json> cierre_preferencia_set(const std::string& valor) {
    if (valor != "bandeja" && valor != "salir") return falla("valor no válido");
    // The settings show "Guardado." only for a choice that really reached the disk.
    if (auto h = guardar_cierre(valor); !h) return falla("no se pudo guardar la elección: " + h.error());
    return Json(nullptr);
}

}  // namespace zova
