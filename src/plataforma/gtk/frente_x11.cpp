// The front application on X11: _NET_ACTIVE_WINDOW, its _NET_WM_NAME and its process's name.
#include "plataforma/gtk/frente_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fstream>
#include <memory>

#include "comun/base.hpp"
#include "comun/texto_unicode.hpp"

namespace zova::plataforma {

namespace {

struct CerrarDisplay {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
struct LiberarX {
    void operator()(unsigned char* p) const { XFree(p); }
};

// One property's raw items, or nothing.
std::unique_ptr<unsigned char, LiberarX> propiedad(Display* d, Window w, Atom nombre, Atom tipo, unsigned long& n) {
    Atom real = None;
    int formato = 0;
    unsigned long resto = 0;
    unsigned char* datos = nullptr;
    n = 0;
    if (XGetWindowProperty(d, w, nombre, 0, 1 << 16, False, tipo, &real, &formato, &n, &resto, &datos) != Success)
        return nullptr;
    std::unique_ptr<unsigned char, LiberarX> p(datos);
    if (real == None || !datos) return nullptr;
    return p;
}

std::string recortar(const std::string& s) { return std::string(recortar_blancos(s)); }

// The window's parent, or None at the root or on failure.
Window padre(Display* d, Window w) {
    Window raiz = None, arriba = None, *hijos = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &raiz, &arriba, &hijos, &n)) return None;
    if (hijos) XFree(hijos);
    return arriba == raiz ? None : arriba;
}

}  // namespace

bool foco_x11_en(Display* d, Window ventana) {
    Window foco = None;
    int revertir = 0;
    XGetInputFocus(d, &foco, &revertir);
    if (foco == None || foco == PointerRoot || ventana == None) return false;
    // The focus on the window or on one of its children.
    for (Window w = foco; w != None; w = padre(d, w))
        if (w == ventana) return true;
    return false;
}

ContextoApp AppFrenteX11::leer() {
    ContextoApp c;
    // A connection of our own: safe from any thread, never touches GDK's.
    std::unique_ptr<Display, CerrarDisplay> d(XOpenDisplay(nullptr));
    if (!d) return c;
    Display* dp = d.get();
    unsigned long n = 0;
    auto activa = propiedad(dp, DefaultRootWindow(dp), XInternAtom(dp, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, n);
    if (!activa || n == 0) return c;
    Window w = *reinterpret_cast<Window*>(activa.get());
    if (w == None) return c;
    if (auto t = propiedad(dp, w, XInternAtom(dp, "_NET_WM_NAME", False), XInternAtom(dp, "UTF8_STRING", False), n))
        c.title = recortar(utf8_con_reemplazo(std::string(reinterpret_cast<char*>(t.get()), n)));
    if (auto pid = propiedad(dp, w, XInternAtom(dp, "_NET_WM_PID", False), XA_CARDINAL, n); pid && n > 0) {
        unsigned long p = *reinterpret_cast<unsigned long*>(pid.get());
        std::ifstream f("/proc/" + std::to_string(p) + "/comm");
        std::string nombre;
        std::getline(f, nombre);
        c.app = recortar(utf8_con_reemplazo(nombre));
    }
    return c;
}

}  // namespace zova::plataforma
