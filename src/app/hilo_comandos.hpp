#pragma once
// The command thread: every command but the asynchronous ones, one at a time, in call order.
#include <string>

#include "comun/json.hpp"
#include "app/puente_pagina.hpp"

namespace zova::shell {

struct Aplicacion;

// A page's message as it arrived (JSON text), read and answered off the window's thread.
void correr_mensaje(Aplicacion& app, std::string texto, Respuestaria r);
// The command thread's loop over `app`'s queue; never returns.
void hilo_comandos(Aplicacion& app);

}  // namespace zova::shell
