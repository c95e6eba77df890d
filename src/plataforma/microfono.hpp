#pragma once
// The audio input layer dictation needs: the default input device, its configuration, and an input
// stream that hands blocks of interleaved samples to callbacks on the audio system's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comun/resultado.hpp"

namespace zova::plataforma {

enum class FormatoMuestra { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

inline const char* nombre_formato(FormatoMuestra f) {
    constexpr const char* kNombres[] = {"I8", "I16", "I32", "I64", "U8", "U16", "U32", "U64", "F32", "F64"};
    return kNombres[static_cast<int>(f)];
}

struct ConfigEntrada {
    std::uint16_t canales = 0;
    std::uint32_t frecuencia = 0;
    FormatoMuestra formato = FormatoMuestra::F32;
};

// What the stream calls; exactly one of the two data callbacks is set, matching the format.
struct ReceptoresEntrada {
    std::function<void(const float*, std::size_t)> f32;
    std::function<void(const std::int16_t*, std::size_t)> i16;
    std::function<void(const std::string&)> error;
};

// A built input stream. Destroying it stops the capture and releases the device.
class FlujoEntrada {
public:
    virtual ~FlujoEntrada() = default;
    virtual Hecho iniciar() = 0;
};

class DispositivoEntrada {
public:
    virtual ~DispositivoEntrada() = default;
    virtual Resultado<ConfigEntrada> configuracion() = 0;
    // nullopt when the name cannot be read.
    virtual std::optional<std::string> nombre() = 0;
    virtual Resultado<std::unique_ptr<FlujoEntrada>> abrir(const ConfigEntrada& config, ReceptoresEntrada r) = 0;
};

class EntradaAudio {
public:
    virtual ~EntradaAudio() = default;
    // The default input device, or nullptr when the computer has none.
    virtual std::unique_ptr<DispositivoEntrada> por_defecto() = 0;
};

// The PulseAudio implementation (also serves PipeWire desktops through their PulseAudio server).
EntradaAudio& entrada_pulse();

// What the in-memory device answers.
struct GuionMicrofono {
    bool hay_dispositivo = true;
    std::optional<std::string> nombre = "Micrófono de prueba";
    Resultado<ConfigEntrada> config = ConfigEntrada{1, 16000, FormatoMuestra::F32};
    std::optional<std::string> fallo_abrir, fallo_iniciar;
};

// In memory: a scripted device whose open stream the test feeds by hand.
class EntradaMemoria final : public EntradaAudio {
public:
    using Guion = GuionMicrofono;
    explicit EntradaMemoria(Guion g = Guion()) : estado_(std::make_shared<Estado>(std::move(g))) {}

    std::unique_ptr<DispositivoEntrada> por_defecto() override {
        std::lock_guard l(estado_->m);
        if (!estado_->guion.hay_dispositivo) return nullptr;
        return std::make_unique<Dispositivo>(estado_);
    }

    // Delivers one block to the open stream, as the audio thread would. False when none is open.
    bool entregar_f32(const std::vector<float>& bloque) {
        auto r = receptores();
        if (!r || !r->f32) return false;
        r->f32(bloque.data(), bloque.size());
        return true;
    }
    bool entregar_i16(const std::vector<std::int16_t>& bloque) {
        auto r = receptores();
        if (!r || !r->i16) return false;
        r->i16(bloque.data(), bloque.size());
        return true;
    }
    bool entregar_error(const std::string& texto) {
        auto r = receptores();
        if (!r || !r->error) return false;
        r->error(texto);
        return true;
    }
    int abiertos() const {
        std::lock_guard l(estado_->m);
        return estado_->abiertos;
    }
    int vivos() const {
        std::lock_guard l(estado_->m);
        return estado_->vivos;
    }
    bool flujo_vivo() const { return vivos() > 0; }

private:
    struct Estado {
        explicit Estado(Guion g) : guion(std::move(g)) {}
        mutable std::mutex m;
        Guion guion;
        std::optional<ReceptoresEntrada> actuales;
        int abiertos = 0, vivos = 0;
    };
    std::optional<ReceptoresEntrada> receptores() {
        std::lock_guard l(estado_->m);
        return estado_->actuales;
    }
    class Flujo final : public FlujoEntrada {
    public:
        explicit Flujo(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
        ~Flujo() override {
            std::lock_guard l(e_->m);
            e_->actuales.reset();
            --e_->vivos;
        }
        Hecho iniciar() override {
            std::lock_guard l(e_->m);
            if (e_->guion.fallo_iniciar) return falla(*e_->guion.fallo_iniciar);
            return hecho();
        }

    private:
        std::shared_ptr<Estado> e_;
    };
    class Dispositivo final : public DispositivoEntrada {
    public:
        explicit Dispositivo(std::shared_ptr<Estado> e) : e_(std::move(e)) {}
        Resultado<ConfigEntrada> configuracion() override {
            std::lock_guard l(e_->m);
            return e_->guion.config;
        }
        std::optional<std::string> nombre() override {
            std::lock_guard l(e_->m);
            return e_->guion.nombre;
        }
        Resultado<std::unique_ptr<FlujoEntrada>> abrir(const ConfigEntrada&, ReceptoresEntrada r) override {
            std::lock_guard l(e_->m);
            if (e_->guion.fallo_abrir) return falla(*e_->guion.fallo_abrir);
            e_->actuales = std::move(r);
            ++e_->abiertos;
            ++e_->vivos;
            return std::unique_ptr<FlujoEntrada>(std::make_unique<Flujo>(e_));
        }

    private:
        std::shared_ptr<Estado> e_;
    };
    std::shared_ptr<Estado> estado_;
};

}  // namespace zova::plataforma
