/*
 * Records the default microphone on a detached thread and, when asked, turns the recording into a
 * speech verdict and a WAV file. `voz_iniciar` starts `hilo_microfono` and waits up to five
 * seconds for its single start report. On success the shared `CapturaVoz` and stop flag are kept
 * in `EstadoDictado`, and the audio callbacks append samples under the capture's mutex until the
 * flag or the 120-second cap ends the loop. `voz_detener` takes the capture out, stops the thread
 * and runs `procesar_dictado`: downmix to mono, resample to 16 kHz, test frame energy, and encode
 * a base64 WAV only when speech is found.
 */
#include "voz/dictado.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <utility>

#include "comun/base.hpp"
#include "comun/json.hpp"

namespace zova {

namespace {

using namespace std::chrono_literals;

// Initial reservation of the sample vector, so short captures avoid repeated reallocation in the
// audio callback.
constexpr std::size_t kReservaInicial = 160000;
// Frame length for the voice test: 320 samples at 16 kHz is 20 ms.
constexpr std::size_t kMuestrasTrama = 320;
// RMS level at or above which a frame counts as voiced, on samples scaled to [-1, 1].
constexpr float kUmbralVoz = 0.02f;

// Appends a block unless the cap was already reached (tested before the block, as documented).
template <class F> void anadir(CapturaVoz& c, std::size_t tope, std::size_t n, F convertir) {
    std::lock_guard l(c.m);
    if (c.muestras.size() >= tope) return;
    // A block that passes the check is appended whole, so the final size can exceed `tope` by at
    // most one block.
    for (std::size_t i = 0; i < n; ++i) c.muestras.push_back(convertir(i));
}

bool lleno(CapturaVoz& c, std::size_t tope) {
    std::lock_guard l(c.m);
    return c.muestras.size() >= tope;
}

// JSON has no NaN or infinity, so a non-finite value becomes null rather than an unencodable
// number.
Json numero(float v) { return std::isfinite(v) ? Json(static_cast<double>(v)) : Json(nullptr); }

// Little-endian, as the WAV format requires; 0x1234 is written as the bytes 0x34, 0x12.
void poner_u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}
void poner_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

EstadoDictado::~EstadoDictado() {
    // Only raises the flag: the detached thread sees it within one 50 ms poll and closes the
    // stream itself, with nothing waiting for it here.
    if (en_curso) en_curso->parar->store(true);
}

// Multiplies the rate by 120 and by the channel count, so 48000 Hz stereo gives 48000 × 120 × 2 =
// 11,520,000 samples.
std::size_t tope_captura(std::uint32_t frecuencia, std::uint16_t canales) {
    const float segundos = static_cast<float>(frecuencia) * 120.0f;
    return static_cast<std::size_t>(canales) * static_cast<std::size_t>(segundos);
}

void hilo_microfono(plataforma::EntradaAudio& entrada, std::promise<InformeInicio> informe,
                    std::shared_ptr<CapturaVoz> captura, std::shared_ptr<BanderaParada> parar) {
    using plataforma::FormatoMuestra;
    auto dispositivo = entrada.por_defecto();
    if (!dispositivo) {
        // Every exit sets the promise exactly once, before returning or entering the capture loop,
        // so `voz_iniciar` never waits past its timeout for a thread that failed.
        informe.set_value("No se encontró ningún micrófono en este equipo.");
        return;
    }
    auto config = dispositivo->configuracion();
    if (!config) {
        informe.set_value("El micrófono no acepta ninguna configuración: " + config.error());
        return;
    }
    {
        // Written under the mutex because the capture object is shared with the callbacks, and
        // `voz_detener` reads rate and channels under the same lock.
        std::lock_guard l(captura->m);
        captura->frecuencia = config->frecuencia;
        captura->canales = config->canales;
        captura->muestras = {};
        captura->muestras.reserve(kReservaInicial);
    }
    const std::size_t tope = tope_captura(config->frecuencia, config->canales);
    plataforma::ReceptoresEntrada r;
    if (config->formato == FormatoMuestra::F32) {
        r.f32 = [captura, tope](const float* d, std::size_t n) {
            anadir(*captura, tope, n, [d](std::size_t i) { return d[i]; });
        };
    } else if (config->formato == FormatoMuestra::I16) {
        r.i16 = [captura, tope](const std::int16_t* d, std::size_t n) {
            // 16-bit samples are scaled to roughly [-1, 1], so the processing below works in one
            // scale whatever the device delivers.
            anadir(*captura, tope, n, [d](std::size_t i) { return static_cast<float>(d[i]) / 32767.0f; });
        };
    } else {
        informe.set_value(std::string("Formato de micrófono no soportado: ") +
                          plataforma::nombre_formato(config->formato));
        return;
    }
    // Stream errors after a successful start cannot reach the caller any more, so they are only
    // written to standard error.
    r.error = [](const std::string& texto) {
        std::string linea = "voz: error del micrófono: " + texto + "\n";
        std::fwrite(linea.data(), 1, linea.size(), stderr);
        std::fflush(stderr);
    };
    auto flujo = dispositivo->abrir(*config, std::move(r));
    if (!flujo) {
        informe.set_value("No se pudo abrir el micrófono: " + flujo.error());
        return;
    }
    if (auto i = (*flujo)->iniciar(); !i) {
        informe.set_value("No se pudo empezar a grabar: " + i.error());
        return;
    }
    informe.set_value(std::nullopt);
    // A capture nobody stops (a reloaded window) must not keep the microphone open past its cap.
    while (!parar->load() && !lleno(*captura, tope)) std::this_thread::sleep_for(50ms);
    // Destroying the stream ends the callbacks; only after this does the capture stop growing.
    flujo->reset();
}

std::vector<float> mezclar_mono(const std::vector<float>& muestras, std::uint16_t canales) {
    // Samples are interleaved frames; each output sample is the mean of one frame, so stereo [0.2,
    // 0.4, 0.6, 0.0] gives [0.3, 0.3].
    if (canales <= 1) return muestras;
    const std::size_t c = canales;
    std::vector<float> out;
    out.reserve((muestras.size() + c - 1) / c);
    for (std::size_t k = 0; k * c < muestras.size(); ++k) {
        float suma = 0;
        for (std::size_t i = k * c; i < std::min(k * c + c, muestras.size()); ++i) suma += muestras[i];
        out.push_back(suma / static_cast<float>(c));
    }
    return out;
}

std::vector<float> remuestrear_16k(const std::vector<float>& s, std::uint32_t frecuencia) {
    // Linear interpolation at step r = rate / 16000. At 48000 Hz r = 3 and output i is sample 3i.
    // At 44100 Hz r = 2.75625, so output 1 blends s[2] and s[3] with weight f = 0.75625 on s[3].
    if (frecuencia == 16000 || s.empty()) return s;
    const std::size_t m = s.size();
    const float r = static_cast<float>(frecuencia) / 16000.0f;
    const auto largo = static_cast<std::size_t>(static_cast<float>(m) / r);
    std::vector<float> out;
    out.reserve(largo);
    for (std::size_t i = 0; i < largo; ++i) {
        const float p = static_cast<float>(i) * r;
        // Both neighbours are clamped to the last input sample, so the final positions never read
        // past the end.
        const std::size_t j = std::min(static_cast<std::size_t>(p), m - 1);
        const std::size_t k = std::min(j + 1, m - 1);
        const float f = p - static_cast<float>(j);
        out.push_back(f * s[k] + (1.0f - f) * s[j]);
    }
    return out;
}

PruebaVoz probar_voz(const std::vector<float>& x) {
    PruebaVoz p;
    if (x.empty()) return p;
    std::size_t tramas = 0, sonoras = 0;
    for (std::size_t i = 0; i < x.size(); i += kMuestrasTrama) {
        const std::size_t fin = std::min(i + kMuestrasTrama, x.size());
        float suma = 0;
        for (std::size_t j = i; j < fin; ++j) suma += x[j] * x[j];
        // The last frame may be shorter than 320 samples; dividing by its own length keeps its RMS
        // comparable.
        const float rms = std::sqrt(suma / static_cast<float>(fin - i));
        ++tramas;
        if (rms >= kUmbralVoz) ++sonoras;
        p.pico = std::max(p.pico, rms);
    }
    p.proporcion = static_cast<float>(sonoras) / static_cast<float>(tramas);
    p.segundos = static_cast<float>(x.size()) / 16000.0f;
    // Speech needs at least 10% voiced frames and at least 0.25 s, which is 4000 samples at 16
    // kHz.
    p.hay_voz = p.proporcion >= 0.1f && p.segundos >= 0.25f;
    return p;
}

std::string wav_16k(const std::vector<float>& x) {
    // Two bytes per 16-bit sample; the RIFF size field is this plus the 36 header bytes after it,
    // for a 44-byte header in all.
    const auto datos = static_cast<std::uint32_t>(2 * x.size());
    std::string s;
    s.reserve(44 + datos);
    s += "RIFF";
    poner_u32(s, 36 + datos);
    s += "WAVEfmt ";
    poner_u32(s, 16);
    poner_u16(s, 1);
    poner_u16(s, 1);
    // Byte rate 32000 = 16000 samples × 2 bytes, and block align 2 for one 16-bit channel.
    poner_u32(s, 16000);
    poner_u32(s, 32000);
    poner_u16(s, 2);
    poner_u16(s, 16);
    s += "data";
    poner_u32(s, datos);
    for (float v : x) {
        const float c = std::clamp(v, -1.0f, 1.0f);
        // Clamping first keeps the product within int16 range; the cast truncates toward zero.
        const auto m = static_cast<std::int16_t>(c * 32767.0f);
        poner_u16(s, static_cast<std::uint16_t>(m));
    }
    return s;
}

Json procesar_dictado(const std::vector<float>& muestras, std::uint32_t frecuencia, std::uint16_t canales) {
    const auto senal = remuestrear_16k(mezclar_mono(muestras, canales), frecuencia);
    Json r = Json::object();
    // An empty signal skips the voice test and answers zeros, with no WAV.
    if (senal.empty()) {
        r["hay_voz"] = false;
        r["pico"] = 0.0;
        r["proporcion"] = 0.0;
        r["segundos"] = 0.0;
        return r;
    }
    const PruebaVoz p = probar_voz(senal);
    r["hay_voz"] = p.hay_voz;
    r["pico"] = numero(p.pico);
    r["proporcion"] = numero(p.proporcion);
    r["segundos"] = numero(p.segundos);
    // The audio is attached only when the test finds speech, so silence never produces a file.
    if (p.hay_voz) r["wav_b64"] = base64_codificar(wav_16k(senal));
    return r;
}

Resultado<Json> voz_estado(EstadoDictado& dictado) {
    auto dispositivo = dictado.entrada.por_defecto();
    Json r = Json::object();
    if (!dispositivo) {
        r["listo"] = false;
        r["motivo"] = "Este equipo no tiene ningún micrófono disponible.";
        return r;
    }
    if (auto c = dispositivo->configuracion(); !c) {
        r["listo"] = false;
        // A missing device and a refused configuration are both answered as `listo: false` with a
        // sentence, not as a command failure.
        r["motivo"] = "El sistema no deja usar el micrófono (" + c.error() + ")." + std::string(36, ' ') +
                      "Revisa los permisos de micrófono en los ajustes.";
        return r;
    }
    r["listo"] = true;
    r["microfono"] = dispositivo->nombre().value_or("micrófono");
    return r;
}

Resultado<Json> voz_iniciar(EstadoDictado& dictado) {
    // The state lock is held through the wait of up to five seconds, so a concurrent stop or
    // cancel waits for the start to settle.
    std::lock_guard l(dictado.m);
    // A capture already running is left as it is and the call still succeeds.
    if (dictado.en_curso) return Json(nullptr);
    auto captura = std::make_shared<CapturaVoz>();
    auto parar = std::make_shared<BanderaParada>(false);
    std::promise<InformeInicio> promesa;
    auto futuro = promesa.get_future();
    // The thread holds its own shared pointers to the capture and flag, so it can outlive this
    // call and any later removal from `en_curso`.
    std::thread(hilo_microfono, std::ref(dictado.entrada), std::move(promesa), captura, parar).detach();
    if (futuro.wait_until(std::chrono::steady_clock::now() + 5s) != std::future_status::ready) {
        // On timeout the flag is raised, so a microphone that opens late is closed at the thread's
        // first poll instead of recording unowned.
        parar->store(true);
        return falla("El micrófono no respondió a tiempo.");
    }
    InformeInicio informe;
    try {
        informe = futuro.get();
    } catch (const std::future_error&) {
        parar->store(true);
        return falla("El micrófono no respondió a tiempo.");
    }
    if (informe) return falla(*informe);
    dictado.en_curso = CapturaEnCurso{captura, parar};
    return Json(nullptr);
}

Resultado<Json> voz_detener(EstadoDictado& dictado) {
    std::optional<CapturaEnCurso> d;
    {
        std::lock_guard l(dictado.m);
        // Taking the capture out under the lock means a second stop, or a cancel, finds nothing
        // and cannot process the same capture twice.
        d = std::exchange(dictado.en_curso, std::nullopt);
    }
    if (!d) {
        Json r = Json::object();
        r["hay_voz"] = false;
        r["segundos"] = 0.0;
        return r;
    }
    d->parar->store(true);
    // Gives the thread time to see the flag (it polls every 50 ms) and close the stream before the
    // samples are read.
    std::this_thread::sleep_for(120ms);
    std::lock_guard l(d->captura->m);
    return procesar_dictado(d->captura->muestras, d->captura->frecuencia, d->captura->canales);
}

Resultado<Json> voz_cancelar(EstadoDictado& dictado) {
    std::lock_guard l(dictado.m);
    // Cancel discards the samples unprocessed, and succeeds whether or not a capture was running.
    if (dictado.en_curso) dictado.en_curso->parar->store(true);
    dictado.en_curso.reset();
    return Json(nullptr);
}

}  // namespace zova
