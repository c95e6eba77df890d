#pragma once
// The application's one set of native objects, shared by the facilities of the window shell.
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/instancia_unica.hpp"
#include "plataforma/gtk/abridor_gio.hpp"
#include "app/bandeja_gtk.hpp"
#include "plataforma/linux/insignia_dbus.hpp"
#include "app/dialogos_gtk.hpp"
#include "plataforma/gtk/frente_x11.hpp"
#include "plataforma/gtk/portapapeles_gtk.hpp"
#include "app/puente_pagina.hpp"
#include "app/shell.hpp"
#include "plataforma/gtk/ventana_gtk.hpp"
#include "plataforma/linux/llavero_secret.hpp"
#include "servicios.hpp"

namespace zova::shell {

inline constexpr const char* kPrefijoRecursos = "/zova/interfaz";
inline constexpr const char* kOrigen = "zova://localhost/";
inline constexpr const char* kManejador = "zova";

struct Aplicacion;

struct VentanaWeb {
    Aplicacion* app = nullptr;  // the application the window belongs to, for its signal handlers
    std::string etiqueta;
    GtkWindow* ventana = nullptr;
    WebKitWebView* vista = nullptr;
    bool terminal = false;
    bool cerrando = false;  // the page is being stopped before the window goes
};

// How a new window is laid out; `guion` runs in the page before the page's own scripts.
struct FormaVentana {
    int ancho = 0, alto = 0, ancho_minimo = 0, alto_minimo = 0;
    bool centrada = false;
    bool terminal = false;
    std::string guion;
};

// Each facility works on the application that holds it.
class TerminalesGtk final : public plataforma::Terminales {
public:
    explicit TerminalesGtk(Aplicacion& app) : app_(app) {}
    Hecho abrir(const std::string& etiqueta, const std::string& titulo, const std::string& guion) override;

private:
    Aplicacion& app_;
};

class ReinicioExec final : public plataforma::Reinicio {
public:
    explicit ReinicioExec(Aplicacion& app) : app_(app) {}
    Hecho reiniciar() override;

private:
    Aplicacion& app_;
};

class VistasWebKit final : public plataforma::Vistas {
public:
    explicit VistasWebKit(Aplicacion& app) : app_(app) {}
    void gateways_cambiados() override;

private:
    Aplicacion& app_;
};

struct Aplicacion {
    Opciones opciones;
    std::string token_eventos;  // the page-side event name carries it so page scripts cannot forge native events
    std::string ruta_ejecutable;
    std::unique_ptr<InstanciaUnica> instancia;

    EmisorGtk emisor{*this};
    PortapapelesGtk portapapeles;
    VentanaGtk ventana;
    BandejaGtk bandeja;
    AbridorGio abridor;
    SelectoresGtk selectores;
    plataforma::AppFrenteX11 frente;
    ReinicioExec reinicio{*this};
    VistasWebKit vistas{*this};
    TerminalesGtk terminales{*this};
    plataforma::InsigniaLauncherEntry insignia;
    AppState estado;
    plataforma::LlaveroSecretService llavero;
    Servicios servicios{portapapeles, emisor, estado, {}, llavero};

    WebKitWebContext* contexto = nullptr;
    std::map<std::string, VentanaWeb> ventanas;

    // The command thread: every command but the asynchronous ones, one at a time, in call order.
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> cola;
};

[[noreturn]] void salir_app();
void aplicar_cors(WebKitWebView* vista);
VentanaWeb& crear_ventana(Aplicacion& app, const std::string& etiqueta, const std::string& documento,
                          const std::string& titulo, const FormaVentana& forma);

}  // namespace zova::shell
