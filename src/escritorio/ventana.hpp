#pragma once
// The window commands: the agent panel's column, hide, open outside, attention, the busy tooltip,
// the front application's context and the native choosers.
#include <cstdint>
#include <optional>
#include <string>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"
#include "plataforma/escritorio.hpp"

namespace zova {

inline constexpr double kAnchoMinimo = 380;
inline constexpr double kMargenMonitor = 8;
inline constexpr const char* kTooltipInicial = "ZOVA — agente de escritorio";

Resultado<Json> ventana_panel(plataforma::Escritorio& e, bool abierto, double ancho, std::optional<double> aplicado);
Resultado<Json> hide_window(plataforma::Escritorio& e);
Resultado<Json> open_external(plataforma::Escritorio& e, const std::string& url);
Resultado<Json> notify_done(plataforma::Escritorio& e, const std::string& resumen);
Resultado<Json> set_busy(plataforma::Escritorio& e, bool busy);
// The number of cases waiting for the person: the launcher count and the tray's text.
Resultado<Json> atencion_casos(plataforma::Escritorio& e, std::uint32_t n, const std::string& texto);

// {app, title}, empty texts when there is no front-application facility.
Json contexto_json(const plataforma::ContextoApp& c);
Resultado<Json> active_app_context(plataforma::Escritorio& e);

Resultado<Json> elegir_archivo(plataforma::Escritorio& e, const std::optional<std::string>& titulo);
Resultado<Json> elegir_carpeta(plataforma::Escritorio& e, const std::optional<std::string>& titulo);

}  // namespace zova
