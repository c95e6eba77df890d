#pragma once
// The tray facility: an indicator with the application's menu.
#include <libayatana-appindicator/app-indicator.h>

#include "plataforma/escritorio.hpp"
#include "plataforma/gtk/hilo_principal.hpp"

namespace zova::shell {

class BandejaGtk final : public plataforma::Bandeja {
public:
    AppIndicator* indicador = nullptr;  // main loop only
    bool existe() override {
        return en_principal_valor<bool>([&] { return indicador != nullptr; });
    }
    Hecho fijar_tooltip(const std::string& texto) override {
        // The indicator protocol has no tooltip: its title is what hosts show on hover.
        al_principal([this, texto] {
            if (indicador) app_indicator_set_title(indicador, texto.c_str());
        });
        return hecho();
    }
};

struct Aplicacion;

// Builds the menu and the icon and hands the indicator to the tray facility of `app`, which outlives
// both.
void crear_bandeja(Aplicacion& app);

}  // namespace zova::shell
