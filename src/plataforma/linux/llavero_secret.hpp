#pragma once
// The keyring over the freedesktop Secret Service (libsecret, GLib only).
#include <chrono>

#include "plataforma/llavero.hpp"

namespace zova::plataforma {

class LlaveroSecretService final : public Llavero {
public:
    // Every call gives up after `plazo`: a locked keyring may otherwise wait forever on a prompt.
    explicit LlaveroSecretService(std::chrono::milliseconds plazo = std::chrono::seconds(20)) : plazo_(plazo) {}
    Hecho abrir() override;
    Hecho guardar(const std::string& servicio, const std::string& cuenta, const std::string& valor) override;
    Resultado<std::optional<std::string>> leer(const std::string& servicio, const std::string& cuenta) override;
    Hecho borrar(const std::string& servicio, const std::string& cuenta) override;

private:
    std::chrono::milliseconds plazo_;
};

}  // namespace zova::plataforma
