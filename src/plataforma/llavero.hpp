#pragma once
// The system keyring: one secret text per (service, account).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "comun/resultado.hpp"

namespace zova::plataforma {

class Llavero {
public:
    virtual ~Llavero() = default;
    // Reaches the keyring facility itself; a failure is its own text (no service, no session bus).
    virtual Hecho abrir() = 0;
    // Creates the item or replaces its secret. Failures are the keyring's own text.
    virtual Hecho guardar(const std::string& servicio, const std::string& cuenta, const std::string& valor) = 0;
    // nullopt when no item exists; a failure for anything else (locked, refused, no keyring).
    virtual Resultado<std::optional<std::string>> leer(const std::string& servicio, const std::string& cuenta) = 0;
    // Deleting an absent item succeeds.
    virtual Hecho borrar(const std::string& servicio, const std::string& cuenta) = 0;
};

// Kept in the process only; tests and the command-line driver (on request) use it.
class LlaveroMemoria final : public Llavero {
public:
    Hecho abrir() override {
        std::lock_guard l(m_);
        if (fallo_) return falla(*fallo_);
        return hecho();
    }
    Hecho guardar(const std::string& servicio, const std::string& cuenta, const std::string& valor) override {
        std::lock_guard l(m_);
        if (fallo_) return falla(*fallo_);
        items_[{servicio, cuenta}] = valor;
        return hecho();
    }
    Resultado<std::optional<std::string>> leer(const std::string& servicio, const std::string& cuenta) override {
        std::lock_guard l(m_);
        if (fallo_) return falla(*fallo_);
        auto it = items_.find({servicio, cuenta});
        if (it == items_.end()) return std::optional<std::string>{};
        return std::optional<std::string>{it->second};
    }
    Hecho borrar(const std::string& servicio, const std::string& cuenta) override {
        std::lock_guard l(m_);
        if (fallo_) return falla(*fallo_);
        items_.erase({servicio, cuenta});
        return hecho();
    }
    // Makes every later call fail with `texto` (a locked or absent keyring); nullopt heals it.
    void simular_fallo(std::optional<std::string> texto) {
        std::lock_guard l(m_);
        fallo_ = std::move(texto);
    }

private:
    std::mutex m_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<std::string> fallo_;
};

// What commands see when nobody wired a keyring: every call fails, nothing is kept anywhere.
class LlaveroAusente final : public Llavero {
public:
    Hecho abrir() override { return falla(kSinLlavero); }
    Hecho guardar(const std::string&, const std::string&, const std::string&) override { return falla(kSinLlavero); }
    Resultado<std::optional<std::string>> leer(const std::string&, const std::string&) override {
        return falla(kSinLlavero);
    }
    Hecho borrar(const std::string&, const std::string&) override { return falla(kSinLlavero); }

private:
    static constexpr const char* kSinLlavero = "no hay ningún llavero del sistema disponible";
};

inline Llavero& llavero_ausente() {
    static LlaveroAusente ausente;
    return ausente;
}

}  // namespace zova::plataforma
