#pragma once
// The command thread: every command but the asynchronous ones, one at a time, in call order.
#include <string>

#include "comun/json.hpp"
#include "app/puente_pagina.hpp"

namespace zova::shell {

// A page's message as it arrived (JSON text), read and answered off the window's thread.
void correr_mensaje(std::string texto, Respuestaria r);
void hilo_comandos();

}  // namespace zova::shell
