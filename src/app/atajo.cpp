/*
 * Binds one global key combination through keybinder, on X11 only; pressing it toggles the
 * launcher through the application's desktop services.
 */
#include "app/atajo.hpp"

#include <gdk/gdkx.h>
#include <keybinder.h>

#include "lib/arranque.hpp"
#include "app/aplicacion.hpp"

namespace zova::shell {

namespace {

constexpr const char* kAtajo = "<Ctrl><Shift>space";

// Keybinder hands back the pointer given at bind time, so `datos` is the Aplicacion registered
// below.
void al_atajo(const char*, void* datos) {
    auto& app = *static_cast<Aplicacion*>(datos);
    alternar_launcher(app.servicios.escritorio, app.emisor);
}

}  // namespace

void registrar_atajo(Aplicacion& app) {
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        consola("ZOVA: no se pudo registrar el atajo global: el sistema de ventanas no es X11\n");
    } else {
        keybinder_init();
        // atajo_global is set only when the bind succeeds.
        if (keybinder_bind(kAtajo, al_atajo, &app)) app.estado.atajo_global = true;
        else consola("ZOVA: no se pudo registrar el atajo global: la combinación Ctrl+Mayús+Espacio ya está en uso\n");
    }
}

}  // namespace zova::shell
