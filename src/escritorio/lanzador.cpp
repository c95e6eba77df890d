#include "escritorio/lanzador.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "comun/base.hpp"
#include "comun/fsops.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCarpetaIcono = "icons/hicolor/256x256/apps";
constexpr std::uint64_t kTopeLectura = 4u << 20;

// Exec's own quoting (the desktop entry's rules): the path in double quotes with `"`, `` ` ``, `$`
// and `\` escaped; then the key file's escaping of `\`.
std::string exec_citado(std::string_view ruta) {
    std::string citado = "\"";
    for (char c : ruta) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') citado += '\\';
        citado += c;
    }
    citado += '"';
    std::string valor;
    for (char c : citado) {
        if (c == '\\') valor += '\\';
        valor += c;
    }
    return valor;
}

// The folder as the person has it (a data folder that is itself a link is their choice); missing
// folders on the way are made 0700.
Resultado<Descriptor> abrir_datos(const fs::path& datos) {
    fs::path camino;
    for (const auto& parte : datos) {
        camino /= parte;
        if (::mkdir(camino.c_str(), 0700) != 0 && errno != EEXIST) return falla_os(errno);
    }
    Descriptor fd(::open(datos.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valido()) return falla_os(errno);
    return fd;
}

// Writes the file only when its bytes differ, so an unchanged entry keeps its date and nothing
// watching the folder is woken at every start.
Hecho poner(int carpeta, const std::string& nombre, std::string_view bytes) {
    auto actual = leer_acotado_en(carpeta, nombre, nombre, kTopeLectura);
    if (actual && !actual->cortada && actual->datos == bytes) return hecho();
    return escribir_atomico_en(carpeta, nombre, bytes, mode_t{0644});
}

}  // namespace

fs::path carpeta_datos_usuario() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    return fs::path(dir_home()) / ".local" / "share";
}

Resultado<std::string> entrada_escritorio(std::string_view ejecutable) {
    if (!fs::path(ejecutable).is_absolute() || !es_utf8_valido(ejecutable))
        return falla("la ruta del ejecutable no sirve para una entrada de escritorio: " +
                     texto_para_diagnostico(ejecutable, 200));
    // A "%" would have to be written "%%", which GLib's launchers look for on disk as written and then
    // drop the entry as pointing at no program.
    for (unsigned char c : ejecutable)
        if (c < 0x20 || c == 0x7F || c == '%')
            return falla("la ruta del ejecutable no sirve para una entrada de escritorio: " +
                         texto_para_diagnostico(ejecutable, 200));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=ZOVA\n"
           "Comment=Agente de escritorio de tu organización\n"
           "Exec=" +
           exec_citado(ejecutable) +
           "\n"
           "Icon=" +
           std::string(kIconoEscritorio) +
           "\n"
           "Terminal=false\n"
           "Categories=Office;Utility;\n"
           "StartupWMClass=zova\n";
}

Hecho instalar_lanzador(const fs::path& datos, std::string_view ejecutable, std::string_view icono_png) {
    auto entrada = entrada_escritorio(ejecutable);
    if (!entrada) return entrada.falla();
    auto base = abrir_datos(datos);
    if (!base) return base.falla();
    if (!icono_png.empty()) {
        auto iconos = abrir_carpeta_bajo(base->get(), kCarpetaIcono, mode_t{0700});
        if (!iconos) return iconos.falla();
        if (auto h = poner(iconos->get(), std::string(kIconoEscritorio) + ".png", icono_png); !h) return h;
    }
    auto aplicaciones = abrir_carpeta_bajo(base->get(), "applications", mode_t{0700});
    if (!aplicaciones) return aplicaciones.falla();
    return poner(aplicaciones->get(), std::string(kEntradaEscritorio), *entrada);
}

}  // namespace zova
