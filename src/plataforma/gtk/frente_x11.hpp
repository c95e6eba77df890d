#pragma once
#include <X11/Xlib.h>

#include "plataforma/escritorio.hpp"

namespace zova::plataforma {

// Empty texts when there is no X display, no active window or no such property.
class AppFrenteX11 final : public AppFrente {
public:
    ContextoApp leer() override;
};

// Whether the X input focus lies on the top-level window `ventana` or inside it. Unlike GTK's own
// focus flag it stays true while a passive key grab (the global shortcut being pressed) is active.
bool foco_x11_en(Display* d, Window ventana);

}  // namespace zova::plataforma
