#pragma once
// The page bridge: the script every page gets (window.__ZOVA__), the messages it posts, and the
// native events sent back to every window.
#include <webkit2/webkit2.h>

#include <string>

#include "comun/json.hpp"
#include "comun/resultado.hpp"
#include "plataforma/eventos.hpp"

namespace zova::shell {

struct Aplicacion;

// Sends native events to every window of `app`.
class EmisorGtk final : public plataforma::Emisor {
public:
    explicit EmisorGtk(Aplicacion& app) : app_(app) {}
    Hecho emitir(const std::string& nombre, const Json& carga) override;

private:
    Aplicacion& app_;
};

// How a command's answer finds its way back to the page that asked.
struct Respuestaria {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
};

std::string script_pagina(const std::string& token);
bool de_nuestro_origen(WebKitWebView* v);
void responder(Respuestaria r, const Resultado<Json>& res);
gboolean al_mensaje(WebKitUserContentManager*, JSCValue* valor, WebKitScriptMessageReply* reply, gpointer datos);

}  // namespace zova::shell
