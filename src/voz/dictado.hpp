#pragma once
// Dictation: the capture thread, the process-wide dictation slot, the four commands and the signal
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

Resultado<Json> voz_estado();
Resultado<Json> voz_iniciar();
Resultado<Json> voz_detener();
Resultado<Json> voz_cancelar();

// The input layer the commands use (PulseAudio unless replaced); nullptr restores it.
void usar_entrada_audio(plataforma::EntradaAudio* entrada);

}  // namespace zova
