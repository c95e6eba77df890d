#pragma once
// The desktop facilities the window commands use: the window "main", the tray tooltip, the system's
// opener, the file and folder choosers, the front application and the restart after an update.
// The GTK facilities (src/plataforma/gtk/, wired by the window shell in src/app/) implement them;
// tests use the in-memory ones below.
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comun/resultado.hpp"
#include "plataforma/insignia.hpp"

namespace zova::plataforma {

struct Tamano {
    double ancho = 0, alto = 0;
};
struct Punto {
    double x = 0, y = 0;
};
// A monitor in physical pixels: its left edge, its whole width and its scale factor.
struct Monitor {
    double x = 0, ancho = 0, escala = 1;
};

// The window labelled "main". Sizes and positions read in physical pixels, written in logical ones.
class Ventana {
public:
    virtual ~Ventana() = default;
    virtual bool existe() = 0;
    virtual Resultado<double> escala() = 0;
    virtual Resultado<Tamano> tamano_interior() = 0;
    virtual Resultado<Punto> posicion_exterior() = 0;
    virtual Resultado<bool> maximizada() = 0;
    // nullopt when the window sits on no monitor.
    virtual Resultado<std::optional<Monitor>> monitor_actual() = 0;
    virtual Hecho fijar_tamano_interior(Tamano logico) = 0;
    virtual Hecho mover(Punto logico) = 0;
    virtual Resultado<bool> visible() = 0;
    virtual Resultado<bool> enfocada() = 0;
    virtual Hecho mostrar() = 0;
    virtual Hecho desminimizar() = 0;
    virtual Hecho enfocar() = 0;
    virtual Hecho ocultar() = 0;
    // The informational kind: one request, no repetition.
    virtual Hecho pedir_atencion() = 0;
};

// The tray icon "zova-tray": only its tooltip changes after set-up.
class Bandeja {
public:
    virtual ~Bandeja() = default;
    virtual bool existe() = 0;
    virtual Hecho fijar_tooltip(const std::string& texto) = 0;
};

// Opens an address or a file with the system's default handler.
class Abridor {
public:
    virtual ~Abridor() = default;
    virtual Hecho abrir(const std::string& destino) = 0;
};

// The system's own modal choosers. nullopt when the person cancels.
class Selectores {
public:
    virtual ~Selectores() = default;
    virtual Resultado<std::optional<std::string>> elegir_archivo(const std::string& titulo) = 0;
    virtual Resultado<std::optional<std::string>> elegir_carpeta(const std::string& titulo) = 0;
};

// The application the person is using and its front window's title; empty texts when unknown.
struct ContextoApp {
    std::string app;
    std::string title;
};
class AppFrente {
public:
    virtual ~AppFrente() = default;
    virtual ContextoApp leer() = 0;
};

// Ends this process and starts the installed application again; returns only on failure.
class Reinicio {
public:
    virtual ~Reinicio() = default;
    virtual Hecho reiniciar() = 0;
};

// The web views: the stored gateway addresses changed, so each view's cross-origin allow-list is
// rebuilt before the page hears the command's answer.
class Vistas {
public:
    virtual ~Vistas() = default;
    virtual void gateways_cambiados() = 0;
};

// One web-view window per cloud server terminal. `abrir` shows the window labelled `etiqueta` again
// (unminimised, shown, focused) when it exists, else creates it on the terminal page with `guion` run
// before the page's own scripts. `titulo` is the window's title when it is created.
class Terminales {
public:
    virtual ~Terminales() = default;
    virtual Hecho abrir(const std::string& etiqueta, const std::string& titulo, const std::string& guion) = 0;
};

// What the shell offers; a facility left null is absent (the command-line driver has none).
struct Escritorio {
    Ventana* ventana = nullptr;
    Bandeja* bandeja = nullptr;
    Abridor* abridor = nullptr;
    Selectores* selectores = nullptr;
    AppFrente* frente = nullptr;
    Reinicio* reinicio = nullptr;
    Vistas* vistas = nullptr;
    Terminales* terminales = nullptr;
    Insignia* insignia = nullptr;
};

// ---- In-memory facilities for tests ----

class VentanaMemoria final : public Ventana {
public:
    bool hay = true;
    double s = 1;
    Tamano interior{460, 680};  // physical
    Punto pos{100, 100};        // physical
    bool maxim = false;
    std::optional<Monitor> mon = Monitor{0, 1440, 1};
    bool vis = false, foco = false;
    int atenciones = 0;
    std::vector<std::string> llamadas;

    bool existe() override { return hay; }
    Resultado<double> escala() override { return s; }
    Resultado<Tamano> tamano_interior() override { return interior; }
    Resultado<Punto> posicion_exterior() override { return pos; }
    Resultado<bool> maximizada() override { return maxim; }
    Resultado<std::optional<Monitor>> monitor_actual() override { return mon; }
    Hecho fijar_tamano_interior(Tamano l) override {
        interior = {l.ancho * s, l.alto * s};
        llamadas.push_back("tamano");
        return hecho();
    }
    Hecho mover(Punto l) override {
        pos = {l.x * s, l.y * s};
        llamadas.push_back("mover");
        return hecho();
    }
    Resultado<bool> visible() override { return vis; }
    Resultado<bool> enfocada() override { return foco; }
    Hecho mostrar() override {
        vis = true;
        llamadas.push_back("mostrar");
        return hecho();
    }
    Hecho desminimizar() override {
        llamadas.push_back("desminimizar");
        return hecho();
    }
    Hecho enfocar() override {
        foco = true;
        llamadas.push_back("enfocar");
        return hecho();
    }
    Hecho ocultar() override {
        vis = false;
        foco = false;
        llamadas.push_back("ocultar");
        return hecho();
    }
    Hecho pedir_atencion() override {
        ++atenciones;
        return hecho();
    }
};

class BandejaMemoria final : public Bandeja {
public:
    bool hay = true;
    std::string tooltip = "ZOVA — agente de escritorio";
    bool existe() override { return hay; }
    Hecho fijar_tooltip(const std::string& t) override {
        tooltip = t;
        return hecho();
    }
};

class VistasMemoria final : public Vistas {
public:
    int avisos = 0;
    void gateways_cambiados() override { ++avisos; }
};

class AbridorMemoria final : public Abridor {
public:
    std::vector<std::string> abiertos;
    std::optional<std::string> error;
    Hecho abrir(const std::string& d) override {
        if (error) return falla(*error);
        abiertos.push_back(d);
        return hecho();
    }
};

class SelectoresMemoria final : public Selectores {
public:
    std::optional<std::string> respuesta;
    std::vector<std::pair<std::string, std::string>> pedidos;  // kind, title
    Resultado<std::optional<std::string>> elegir_archivo(const std::string& t) override {
        pedidos.emplace_back("archivo", t);
        return respuesta;
    }
    Resultado<std::optional<std::string>> elegir_carpeta(const std::string& t) override {
        pedidos.emplace_back("carpeta", t);
        return respuesta;
    }
};

class TerminalesMemoria final : public Terminales {
public:
    struct Abierta {
        std::string titulo, guion;
        int traidas = 0;  // times shown again
    };
    std::vector<std::pair<std::string, Abierta>> ventanas;  // in creation order
    std::optional<std::string> error;
    Hecho abrir(const std::string& etiqueta, const std::string& titulo, const std::string& guion) override {
        if (error) return falla(*error);
        for (auto& [e, v] : ventanas)
            if (e == etiqueta) {
                ++v.traidas;
                return hecho();
            }
        ventanas.emplace_back(etiqueta, Abierta{titulo, guion, 0});
        return hecho();
    }
};

class AppFrenteMemoria final : public AppFrente {
public:
    ContextoApp ctx;
    ContextoApp leer() override { return ctx; }
};

}  // namespace zova::plataforma
