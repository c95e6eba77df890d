#pragma once
// Native events sent to every window of the application.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "comun/json.hpp"
#include "comun/resultado.hpp"

namespace zova::plataforma {

class Emisor {
public:
    virtual ~Emisor() = default;
    // Delivers `nombre` with `carga` (null when the event has none) to every window.
    virtual Hecho emitir(const std::string& nombre, const Json& carga) = 0;
};

// Records what was emitted; tests read it back.
class EmisorMemoria final : public Emisor {
public:
    Hecho emitir(const std::string& nombre, const Json& carga) override {
        std::lock_guard l(m_);
        emitidos_.emplace_back(nombre, carga);
        return hecho();
    }
    std::vector<std::pair<std::string, Json>> emitidos() {
        std::lock_guard l(m_);
        return emitidos_;
    }

private:
    std::mutex m_;
    std::vector<std::pair<std::string, Json>> emitidos_;
};

// Hands every event to a function (the command-line driver prints them).
class EmisorFuncion final : public Emisor {
public:
    explicit EmisorFuncion(std::function<void(const std::string&, const Json&)> f) : f_(std::move(f)) {}
    Hecho emitir(const std::string& nombre, const Json& carga) override {
        f_(nombre, carga);
        return hecho();
    }

private:
    std::function<void(const std::string&, const Json&)> f_;
};

}  // namespace zova::plataforma
