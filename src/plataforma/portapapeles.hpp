#pragma once
// The system clipboard, plain text only.
#include <mutex>
#include <optional>
#include <string>

#include "comun/resultado.hpp"

namespace zova::plataforma {

// What the clipboard facility answers when it holds no text.
inline constexpr const char* kPortapapelesVacio =
    "The clipboard contents were not available in the requested format or the clipboard is empty.";

class Portapapeles {
public:
    virtual ~Portapapeles() = default;
    virtual Resultado<std::string> leer() = 0;
    virtual Hecho escribir(const std::string& texto) = 0;
};

// Kept in the process; used by tests and by the command-line driver.
class PortapapelesMemoria final : public Portapapeles {
public:
    Resultado<std::string> leer() override {
        std::lock_guard l(m_);
        if (!texto_) return falla(kPortapapelesVacio);
        return *texto_;
    }
    Hecho escribir(const std::string& texto) override {
        std::lock_guard l(m_);
        texto_ = texto;
        return hecho();
    }

private:
    std::mutex m_;
    std::optional<std::string> texto_;
};

}  // namespace zova::plataforma
