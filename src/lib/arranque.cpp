/*
 * Keeps the interface version marker and the tray icon in the runtime folder, and drives the main
 * window for tray menu items, the global shortcut and a second launch. File writes go through
 * abrir_carpeta_runtime and escribir_privado_en. Window actions go through e.ventana, which may be
 * null or already gone, so each window action first checks it and ignores the results of show,
 * focus and hide.
 */
#include "lib/arranque.hpp"

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/texto_unicode.hpp"
#include "escritorio/ventana.hpp"

namespace fs = std::filesystem;

namespace zova {

// At most 4096 bytes of the old marker are read; a missing folder or file leaves `previo` empty,
// so any non-empty version counts as new.
std::optional<std::string> renovar_marcador_interfaz(std::string_view version) {
    constexpr const char* kMarcador = "interfaz-vista";
    auto dir = abrir_carpeta_runtime();
    std::string previo;
    if (dir)
        if (auto leido = leer_acotado_en(dir->get(), kMarcador, (dir_runtime() / kMarcador).string(), 4096))
            previo = std::move(leido->datos);
    // Example: the marker holds "1.2\n" and the version is "1.2": the trimmed texts match, so
    // nullopt and no write. With version "1.3" the marker is rewritten and "1.2\n" is answered.
    if (recortar_blancos(previo) == version) return std::nullopt;
    if (dir) (void)escribir_privado_en(dir->get(), kMarcador, version);
    return previo;
}

Resultado<fs::path> guardar_icono_bandeja(std::string_view nombre, std::string_view png) {
    constexpr const char* kIconos = "iconos";
    // Like every file of the runtime folder: private, and never written through a link.
    auto dir = abrir_carpeta_runtime(kIconos);
    if (!dir) return dir.falla();
    if (auto w = escribir_privado_en(dir->get(), std::string(nombre) + ".png", png); !w) return w.falla();
    return dir_runtime() / kIconos;
}

void menu_bandeja(plataforma::Escritorio& e, plataforma::Emisor& emisor, std::string_view id,
                  const std::function<void()>& salir) {
    auto* v = e.ventana;
    // A window that no longer exists gets no show or focus, but the ajustes event below is still
    // emitted.
    auto hay_ventana = [&] { return v && v->existe(); };
    if (id == kMenuShow) {
        if (hay_ventana()) {
            (void)v->mostrar();
            (void)v->enfocar();
        }
    } else if (id == kMenuAjustes) {
        if (hay_ventana()) {
            (void)v->mostrar();
            (void)v->enfocar();
        }
        (void)emisor.emitir("zova://ajustes", Json(nullptr));
    } else if (id == kMenuStop) {
        (void)emisor.emitir("zova://stop", Json(nullptr));
    } else if (id == kMenuQuit) {
        salir();
    }
}

void alternar_launcher(plataforma::Escritorio& e, plataforma::Emisor& emisor) {
    auto* v = e.ventana;
    if (!v || !v->existe()) return;
    auto vis = v->visible();
    auto foco = v->enfocada();
    // Only a window that is both visible and focused is hidden; a visible window behind others is
    // brought forward instead. An unknown visibility or focus (empty optional) counts as false.
    if (vis && *vis && foco && *foco) {
        (void)v->ocultar();
        return;
    }
    // Read while the other application is still in front.
    plataforma::ContextoApp ctx = e.frente ? e.frente->leer() : plataforma::ContextoApp{};
    (void)v->mostrar();
    (void)v->enfocar();
    (void)emisor.emitir("zova://launcher", contexto_json(ctx));
}

void al_abrir_otra_instancia(plataforma::Escritorio& e) {
    auto* v = e.ventana;
    if (!v || !v->existe()) return;
    (void)v->mostrar();
    (void)v->desminimizar();
    (void)v->enfocar();
}

}  // namespace zova
