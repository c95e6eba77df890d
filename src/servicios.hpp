#pragma once
// What the shell hands to commands besides their arguments: its facilities and the managed state.
// The window shell wires the real facilities; tests and zova-invocar wire in-memory ones.
#include "canonical/firmas.hpp"
#include "comun/estado_app.hpp"
#include "mcp/mcp.hpp"
#include "navegador/navegador.hpp"
#include "rag/estado.hpp"
#include "voz/dictado.hpp"
#include "plataforma/escritorio.hpp"
#include "plataforma/eventos.hpp"
#include "plataforma/guiones.hpp"
#include "plataforma/lector.hpp"
#include "plataforma/llavero.hpp"
#include "plataforma/portapapeles.hpp"

namespace zova {

struct RedDePruebas;

struct Servicios {
    plataforma::Portapapeles& portapapeles;
    plataforma::Emisor& emisor;
    AppState& estado;
    // The window shell's facilities; all absent outside the window (command-line driver, most tests).
    plataforma::Escritorio escritorio{};
    // The system keyring. Unwired it fails every call: secrets are never kept anywhere else.
    plataforma::Llavero& llavero = plataforma::llavero_ausente();
    // The document reader; its Linux tools work without a window, so it is the real one by default.
    plataforma::LectorDocumentos& lector = plataforma::lector_del_sistema();
    // The interpreter of the stored automation scripts (the live office suite).
    plataforma::InterpreteGuiones guiones = plataforma::interprete_del_sistema();
    // The keys the application trusts for signed policies and leases; the build's unless replaced.
    LlavesConfiadas llaves{};
    // The web reader's names and public addresses for tests; none: the system resolver and the real rules.
    const RedDePruebas* red_web = nullptr;

    // What commands keep from one call to the next. It lives as long as these services: the whole
    // process in the shell and zova-invocar, one test where a test builds its own.
    // The tool servers started and the install in progress; ending it ends the servers.
    EstadoMcp mcp{};
    // The locks of the portal recipes' browser profiles.
    CerrojosRecetas recetas{};
    // The dictation in progress and the microphone it is taken from.
    EstadoDictado dictado{};
    // The local copy's key, loaded indexes and space locks.
    EstadoRag rag{};
};

}  // namespace zova
