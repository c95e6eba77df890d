#pragma once
// Dictation: the capture thread, the dictation in progress, the four commands and the signal
// processing that turns a capture into a 16 kHz mono WAV when it holds speech.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comun/json_fwd.hpp"
#include "comun/resultado.hpp"
#include "plataforma/microfono.hpp"

namespace zova {

// What the capture thread fills and the commands read; shared by the command, the thread and the
// audio callbacks.
struct CapturaVoz {
    std::mutex m;
    std::vector<float> muestras;  // interleaved frames as delivered
    std::uint32_t frecuencia = 0;
    std::uint16_t canales = 0;
};

using BanderaParada = std::atomic<bool>;
// nullopt: the microphone is open; otherwise the sentence for the person.
using InformeInicio = std::optional<std::string>;

// 120 seconds of interleaved audio.
std::size_t tope_captura(std::uint32_t frecuencia, std::uint16_t canales);

// The capture thread's body: reports once, then captures until the stop flag or the cap.
void hilo_microfono(plataforma::EntradaAudio& entrada, std::promise<InformeInicio> informe,
                    std::shared_ptr<CapturaVoz> captura, std::shared_ptr<BanderaParada> parar);

// Processing, all in single precision.
std::vector<float> mezclar_mono(const std::vector<float>& muestras, std::uint16_t canales);
std::vector<float> remuestrear_16k(const std::vector<float>& mono, std::uint32_t frecuencia);
struct PruebaVoz {
    bool hay_voz = false;
    float segundos = 0, proporcion = 0, pico = 0;
};
PruebaVoz probar_voz(const std::vector<float>& senal16k);
// A complete 16 kHz, 16-bit mono WAV file.
std::string wav_16k(const std::vector<float>& senal16k);
// The answer of `voz_detener` for one capture's samples.
Json procesar_dictado(const std::vector<float>& muestras, std::uint32_t frecuencia, std::uint16_t canales);

// One capture: what the thread fills and the flag that ends it.
struct CapturaEnCurso {
    std::shared_ptr<CapturaVoz> captura;
    std::shared_ptr<BanderaParada> parar;
};

// The dictation in progress, at most one, and the input layer it captures from (PulseAudio unless
// another is handed over). The services hold one for the process; ending it ends the capture.
struct EstadoDictado {
    explicit EstadoDictado(plataforma::EntradaAudio& entrada = plataforma::entrada_pulse()) : entrada(entrada) {}
    EstadoDictado(const EstadoDictado&) = delete;
    EstadoDictado& operator=(const EstadoDictado&) = delete;
    ~EstadoDictado();

    plataforma::EntradaAudio& entrada;
    std::mutex m;
    std::optional<CapturaEnCurso> en_curso;
};

Resultado<Json> voz_estado(EstadoDictado& dictado);
Resultado<Json> voz_iniciar(EstadoDictado& dictado);
Resultado<Json> voz_detener(EstadoDictado& dictado);
Resultado<Json> voz_cancelar(EstadoDictado& dictado);

}  // namespace zova
