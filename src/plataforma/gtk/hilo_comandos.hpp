#pragma once
// The command thread: every command but the asynchronous ones, one at a time, in call order.
#include <memory>
#include <string>

#include "comun/json.hpp"
#include "comun/relevo.hpp"
#include "plataforma/gtk/puente_pagina.hpp"

namespace zova::shell {

using RelevoRespuesta = Relevo<Resultado<Json>>;

// A page's message as it arrived (JSON text), read and answered off the window's thread. With
// `esperable`, and when nothing is queued before it, the answer may instead be taken from the returned
// handoff by a caller on the main thread, which must then end it with esperar() or renunciar().
std::shared_ptr<RelevoRespuesta> correr_mensaje(std::string texto, Respuestaria r, bool esperable);
void hilo_comandos();

}  // namespace zova::shell
