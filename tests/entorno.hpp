#pragma once
// The services a command is handed, over in-memory facilities: what the window would wire, without
// a window. The keyring and the terminal windows stay absent unless a test asks for them, as in the
// command-line driver.
#include "despachador.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/eventos.hpp"
#include "plataforma/llavero.hpp"
#include "plataforma/portapapeles.hpp"
#include "servicios.hpp"

namespace zova::prueba {

struct ConEntorno {
    bool llavero = false;
    bool terminales = false;
};

struct Entorno {
    plataforma::PortapapelesMemoria portapapeles;
    plataforma::EmisorMemoria emisor;
    AppState estado;
    plataforma::LlaveroMemoria llavero;
    plataforma::TerminalesMemoria terminales;
    Servicios s;

    explicit Entorno(ConEntorno con = {})
        : s{.portapapeles = portapapeles,
            .emisor = emisor,
            .estado = estado,
            .llavero = con.llavero ? static_cast<plataforma::Llavero&>(llavero) : plataforma::llavero_ausente()} {
        if (con.terminales) s.escritorio.terminales = &terminales;
    }
    Entorno(const Entorno&) = delete;
    Entorno& operator=(const Entorno&) = delete;

    Respuesta llamar(const char* cmd, Json args = Json::object()) { return invocar(cmd, args, s); }
};

}  // namespace zova::prueba
