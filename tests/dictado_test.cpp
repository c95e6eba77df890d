/*
 * Tests for dictation. One set checks the pure audio steps: mixing down to mono, resampling to 16
 * kHz, the voice test over 320-sample frames, WAV encoding, the capture cap, and the JSON answer
 * of `procesar_dictado`. The other set drives the `voz_*` commands through an `EstadoDictado`
 * built over a scripted in-memory microphone. Tests feed that microphone with `entregar_*`, and it
 * stands in for the capture thread's device. Where the outcome depends on that thread, tests poll
 * with `hasta` instead of sleeping a fixed time.
 */
#include <memory>
#include <vector>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "comun/base.hpp"
#include "despachador.hpp"
#include "voz/dictado.hpp"

using namespace zova;
using plataforma::ConfigEntrada;
using plataforma::EntradaMemoria;
using plataforma::FormatoMuestra;

namespace {

// A tone whose loudness follows a slow envelope: loud syllables and quiet gaps, like speech.
std::vector<float> habla(std::size_t n, std::uint32_t frecuencia, std::uint16_t canales, float amplitud = 0.3f) {
    // Produces `n` frames of `canales` interleaved samples, each channel holding the same value. A
    // 3 Hz envelope between 0 and 1 modulates a 220 Hz tone, with `t` in seconds.
    std::vector<float> v;
    v.reserve(n * canales);
    for (std::size_t i = 0; i < n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(frecuencia);
        const float env = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * t);
        const float x = amplitud * env * std::sin(2.0f * 3.14159265f * 220.0f * t);
        for (std::uint16_t c = 0; c < canales; ++c) v.push_back(x);
    }
    return v;
}

// Reads four bytes starting at `at` as a little-endian value. Walking from byte 3 down to byte 0
// leaves byte 0 in the lowest position.
std::uint32_t u32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}
std::uint16_t u16(const std::string& s, std::size_t at) {
    // A little-endian 16-bit read of two bytes.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}
// The same 16 bits read as a signed sample.
std::int16_t i16(const std::string& s, std::size_t at) { return static_cast<std::int16_t>(u16(s, at)); }

// Waits for a condition the test cannot be told about, without asserting how long it took.
template <class F> bool hasta(F cond) {
    // Polls up to 400 times, 10 ms apart (about four seconds), then checks one last time so a late
    // success still counts.
    for (int i = 0; i < 400; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// Each test gets its own scripted microphone, and a dictation state of its own over it.
class Dictado : public ::testing::Test {
protected:
    // Replaces the fixture's microphone and dictation state with new ones for the given script.
    // Earlier microphones stay alive in the static list, so a state or thread that still refers to
    // one never reaches freed memory.
    void usar(EntradaMemoria::Guion g) {
        // The capture thread may outlive a test by one poll: the device is never destroyed, and
        // it stays reachable so that a leak check does not count it.
        static auto* guardadas = new std::vector<std::unique_ptr<EntradaMemoria>>();
        guardadas->push_back(std::make_unique<EntradaMemoria>(std::move(g)));
        entrada_ = guardadas->back().get();
        dictado_ = std::make_unique<EstadoDictado>(*entrada_);
    }
    // Every test starts from the default script. Tests call `usar` again when they need another
    // one.
    void SetUp() override { usar({}); }
    Resultado<Json> voz_estado() { return zova::voz_estado(*dictado_); }
    Resultado<Json> voz_iniciar() { return zova::voz_iniciar(*dictado_); }
    Resultado<Json> voz_detener() { return zova::voz_detener(*dictado_); }
    Resultado<Json> voz_cancelar() { return zova::voz_cancelar(*dictado_); }
    EntradaMemoria* entrada_ = nullptr;
    std::unique_ptr<EstadoDictado> dictado_;
};

}  // namespace

TEST(DspDictado, MixingAveragesEachFrameIncludingAnIncompleteLastOne) {
    struct Caso {
        std::vector<float> entrada;
        std::uint16_t canales;
        std::vector<float> esperado;
    };
    const Caso casos[] = {
        {{0.2f, 0.4f, -1.0f, 1.0f}, 2, {0.3f, 0.0f}},
        {{0.3f, 0.3f, 0.3f, 0.6f}, 3, {0.3f, 0.2f}},  // the last frame holds one sample, still divided by 3
        {{0.5f, -0.5f}, 1, {0.5f, -0.5f}},
        {{0.5f, -0.5f}, 0, {0.5f, -0.5f}},
        {{}, 2, {}},
    };
    for (const auto& c : casos) {
        auto m = mezclar_mono(c.entrada, c.canales);
        ASSERT_EQ(m.size(), c.esperado.size()) << c.canales;
        for (std::size_t i = 0; i < m.size(); ++i) EXPECT_FLOAT_EQ(m[i], c.esperado[i]) << i;
    }
}

TEST(DspDictado, ResamplingLengthsAndLinearInterpolation) {
    struct Caso {
        std::uint32_t frecuencia;
        std::size_t entrada, salida;
    };
    // The output length follows floor(n·16000/f). For example, 1000 samples at 44.1 kHz give
    // 362.8, so 362, and one sample at 22.05 kHz gives 0.72, so 0. At 16 kHz the samples pass
    // through at the same count.
    const Caso casos[] = {{48000, 48000, 16000}, {44100, 44100, 16000}, {44100, 1000, 362},
                          {8000, 100, 200},      {16000, 77, 77},       {22050, 1, 0}};
    for (const auto& c : casos) {
        std::vector<float> s(c.entrada, 0.1f);
        EXPECT_EQ(remuestrear_16k(s, c.frecuencia).size(), c.salida) << c.frecuencia << " " << c.entrada;
    }
    // A ramp at 8 kHz doubles with midpoints; the last output leans on the final input sample.
    auto r = remuestrear_16k({0.0f, 1.0f, 0.5f}, 8000);
    ASSERT_EQ(r.size(), 6u);
    const float esperado[] = {0.0f, 0.5f, 1.0f, 0.75f, 0.5f, 0.5f};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(r[i], esperado[i]) << i;
    // A ratio that is not whole: 44.1 kHz, r = 2.75625.
    std::vector<float> x(12);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(i);
    // 12·16000/44100 = 4.35, so 4 outputs. Output 3 reads position 8.26875, between x[8] = 8 and
    // x[9] = 9, and since x[i] = i the interpolated value equals that position.
    auto y = remuestrear_16k(x, 44100);
    ASSERT_EQ(y.size(), 4u);
    EXPECT_FLOAT_EQ(y[3], 3.0f * 2.75625f);
    EXPECT_TRUE(remuestrear_16k({}, 48000).empty());
}

TEST(DspDictado, VoiceTestFramesShareAndLength) {
    // 0.25 s: 12 frames of 320 and one of 160, two of them voiced.
    std::vector<float> x(4000, 0.0f);
    for (std::size_t i = 0; i < 640; ++i) x[i] = 0.5f;
    auto p = probar_voz(x);
    EXPECT_TRUE(p.hay_voz);
    // The share counts the short final frame in the total: 2 of 13.
    EXPECT_FLOAT_EQ(p.proporcion, 2.0f / 13.0f);
    EXPECT_FLOAT_EQ(p.segundos, 0.25f);
    // The peak is the loudest frame's level; a frame held at 0.5 measures 0.5.
    EXPECT_FLOAT_EQ(p.pico, 0.5f);

    // Loud but too short.
    auto corto = probar_voz(std::vector<float>(3200, 0.5f));
    EXPECT_FALSE(corto.hay_voz);
    EXPECT_FLOAT_EQ(corto.segundos, 0.2f);

    // Long but almost silent: one voiced frame in fifty.
    std::vector<float> callado(16000, 0.001f);
    for (std::size_t i = 0; i < 320; ++i) callado[i] = 0.1f;
    auto c = probar_voz(callado);
    EXPECT_FALSE(c.hay_voz);
    EXPECT_FLOAT_EQ(c.proporcion, 0.02f);

    // The last, shorter frame is measured over its own length.
    std::vector<float> cola(330, 0.0f);
    for (std::size_t i = 320; i < 330; ++i) cola[i] = 0.3f;
    EXPECT_FLOAT_EQ(probar_voz(cola).pico, 0.3f);
}

TEST(DspDictado, WavHeaderAndSampleConversion) {
    const std::vector<float> x = {0.0f, 0.5f, 1.5f, -2.0f, -0.5f, 1.0f};
    // 44 header bytes plus two bytes for each of the six samples.
    const std::string w = wav_16k(x);
    ASSERT_EQ(w.size(), 44u + 12u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    // The RIFF size is the 36 header bytes after this field plus the data.
    EXPECT_EQ(u32(w, 4), 36u + 12u);
    EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
    // fmt chunk length 16, format 1 (PCM), then one channel.
    EXPECT_EQ(u32(w, 16), 16u);
    EXPECT_EQ(u16(w, 20), 1u);
    EXPECT_EQ(u16(w, 22), 1u);
    // 16 kHz with 2 bytes per sample gives a byte rate of 32000 and a block of 2 bytes at 16 bits.
    EXPECT_EQ(u32(w, 24), 16000u);
    EXPECT_EQ(u32(w, 28), 32000u);
    EXPECT_EQ(u16(w, 32), 2u);
    EXPECT_EQ(u16(w, 34), 16u);
    EXPECT_EQ(w.substr(36, 4), "data");
    // Data length: 6 samples × 2 bytes.
    EXPECT_EQ(u32(w, 40), 12u);
    // Samples are clamped to [-1, 1], scaled by 32767 and truncated toward zero. So 0.5 gives
    // 16383.5, written as 16383; 1.5 is clamped to 32767; and -2.0 becomes -32767, not -32768.
    const std::int16_t esperado[] = {0, 16383, 32767, -32767, -16383, 32767};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(i16(w, 44 + 2 * i), esperado[i]) << i;
}

TEST(DspDictado, CaptureCapIsOneHundredTwentySecondsOfInterleavedAudio) {
    // 120 s × 48000 Hz × 1 channel = 5,760,000 samples, and 120 × 44100 × 2 = 10,584,000. A rate
    // of zero gives a cap of zero.
    EXPECT_EQ(tope_captura(48000, 1), 5760000u);
    EXPECT_EQ(tope_captura(44100, 2), 10584000u);
    EXPECT_EQ(tope_captura(0, 2), 0u);
}

TEST(DspDictado, AnswerMembersInNameOrderWithSinglePrecisionNumbers) {
    // 48 kHz stereo, one second of speech-like sound: 16,000 samples at 16 kHz.
    Json r = procesar_dictado(habla(48000, 48000, 2), 48000, 2);
    std::vector<std::string> claves;
    for (auto& [k, v] : r.items()) claves.push_back(k);
    // The members come out in alphabetical order.
    EXPECT_EQ(claves, (std::vector<std::string>{"hay_voz", "pico", "proporcion", "segundos", "wav_b64"}));
    EXPECT_TRUE(r["hay_voz"].get<bool>());
    EXPECT_EQ(r["segundos"].get<double>(), 1.0);
    auto wav = base64_decodificar(r["wav_b64"].get<std::string>());
    ASSERT_TRUE(wav);
    // 16000 samples × 2 bytes, plus the 44-byte header.
    EXPECT_EQ(wav->size(), 44u + 32000u);
    // Numbers are single-precision values written at double precision.
    const double p = r["proporcion"].get<double>();
    // The value survives a round trip through float unchanged, which shows it was computed in
    // single precision.
    EXPECT_EQ(p, static_cast<double>(static_cast<float>(p)));

    // 48000 silent samples read as 16 kHz are 3 s. With no voice found, the answer carries no
    // audio.
    Json silencio = procesar_dictado(std::vector<float>(48000, 0.0f), 16000, 1);
    EXPECT_FALSE(silencio["hay_voz"].get<bool>());
    EXPECT_FALSE(silencio.contains("wav_b64"));
    EXPECT_EQ(silencio["segundos"].get<double>(), 3.0);

    // Empty input still yields every numeric member, all set to zero.
    EXPECT_EQ(procesar_dictado({}, 48000, 2).dump(), R"({"hay_voz":false,"pico":0.0,"proporcion":0.0,"segundos":0.0})");
    // Shows why these numbers print long: 0.1f widened to double is not 0.1.
    EXPECT_EQ(Json(static_cast<double>(0.1f)).dump(), "0.10000000149011612");
}

TEST_F(Dictado, StopWithoutDictationAnswersOnlyTwoMembers) {
    // With no dictation running, stop answers only `hay_voz` and `segundos`, and cancel succeeds
    // as well.
    auto r = voz_detener();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(), R"({"hay_voz":false,"segundos":0.0})");
    EXPECT_TRUE(voz_cancelar());
}

TEST_F(Dictado, MicrophoneStateSentences) {
    struct Caso {
        EntradaMemoria::Guion guion;
        std::string esperado;
    };
    // Each script changes one thing: no device at all, a configuration query that fails, or a
    // device without a name.
    EntradaMemoria::Guion sin;
    sin.hay_dispositivo = false;
    EntradaMemoria::Guion bloqueado;
    bloqueado.config = falla("acceso denegado");
    EntradaMemoria::Guion sin_nombre;
    sin_nombre.nombre.reset();
    // The expected text has exactly 36 spaces between its two sentences, and the comparison is
    // exact.
    const std::string blancos(36, ' ');
    const Caso casos[] = {
        {sin, R"({"listo":false,"motivo":"Este equipo no tiene ningún micrófono disponible."})"},
        {bloqueado, R"({"listo":false,"motivo":"El sistema no deja usar el micrófono (acceso denegado).)" + blancos +
                        R"(Revisa los permisos de micrófono en los ajustes."})"},
        {sin_nombre, R"({"listo":true,"microfono":"micrófono"})"},
        {{}, R"({"listo":true,"microfono":"Micrófono de prueba"})"},
    };
    for (const auto& c : casos) {
        // Each case gets a fresh microphone and dictation state.
        usar(c.guion);
        auto r = voz_estado();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->dump(), c.esperado);
    }
}

TEST_F(Dictado, StartFailuresReachTheCallerAsSentences) {
    struct Caso {
        std::function<void(EntradaMemoria::Guion&)> ajustar;
        std::string esperado;
    };
    const Caso casos[] = {
        {[](auto& g) { g.hay_dispositivo = false; }, "No se encontró ningún micrófono en este equipo."},
        {[](auto& g) { g.config = falla("sin datos"); }, "El micrófono no acepta ninguna configuración: sin datos"},
        {[](auto& g) {
             // U8, I32 and F64 are refused. The other tests show that I16 and F32 are accepted.
             g.config = ConfigEntrada{1, 8000, FormatoMuestra::U8};
         },
         "Formato de micrófono no soportado: U8"},
        {[](auto& g) {
             g.config = ConfigEntrada{2, 48000, FormatoMuestra::I32};
         },
         "Formato de micrófono no soportado: I32"},
        {[](auto& g) {
             g.config = ConfigEntrada{1, 48000, FormatoMuestra::F64};
         },
         "Formato de micrófono no soportado: F64"},
        {[](auto& g) { g.fallo_abrir = "ocupado"; }, "No se pudo abrir el micrófono: ocupado"},
        {[](auto& g) { g.fallo_iniciar = "sin permiso"; }, "No se pudo empezar a grabar: sin permiso"},
    };
    for (const auto& c : casos) {
        EntradaMemoria::Guion g;
        c.ajustar(g);
        usar(g);
        auto r = voz_iniciar();
        ASSERT_FALSE(r) << c.esperado;
        EXPECT_EQ(r.error(), c.esperado);
        // After a failed start nothing remains, and stop answers as if no dictation had begun.
        EXPECT_EQ(voz_detener()->dump(), R"({"hay_voz":false,"segundos":0.0})") << "nothing left in the slot";
    }
    // Checked once after the loop, so it applies to the last case's microphone, the one `entrada_`
    // still points to.
    EXPECT_TRUE(hasta([&] { return !entrada_->flujo_vivo(); })) << "a stream that failed to start is disposed of";
}

TEST_F(Dictado, DictationCapturesProcessesAndReleasesTheDevice) {
    usar({.config = ConfigEntrada{2, 48000, FormatoMuestra::F32}});
    ASSERT_TRUE(voz_iniciar());
    // A second start while one is running succeeds without opening the device again.
    ASSERT_TRUE(voz_iniciar()) << "a second start while one runs answers null";
    EXPECT_EQ(entrada_->abiertos(), 1) << "and does not open the device again";
    const auto senal = habla(48000, 48000, 2);
    // Chunks of 1920 interleaved values are 960 stereo frames, or 20 ms at 48 kHz. The 96000
    // values split into exactly 50 chunks.
    for (std::size_t i = 0; i < senal.size(); i += 1920)
        ASSERT_TRUE(entrada_->entregar_f32(
            std::vector<float>(senal.begin() + static_cast<long>(i), senal.begin() + static_cast<long>(i + 1920))));
    auto r = voz_detener();
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["hay_voz"].get<bool>());
    EXPECT_EQ((*r)["segundos"].get<double>(), 1.0);
    ASSERT_TRUE(r->contains("wav_b64"));
    // After stop, the capture thread closes the stream on its own; the test waits for it rather
    // than assuming it is immediate.
    EXPECT_TRUE(hasta([&] { return !entrada_->flujo_vivo(); })) << "the thread lets go of the device";
    // Stop has consumed the dictation, so a second stop finds nothing.
    EXPECT_EQ(voz_detener()->dump(), R"({"hay_voz":false,"segundos":0.0})");
}

TEST_F(Dictado, SixteenBitSamplesAreScaledBy32767) {
    usar({.config = ConfigEntrada{1, 16000, FormatoMuestra::I16}});
    ASSERT_TRUE(voz_iniciar());
    // Full-scale negative and positive halves: every frame is loud.
    std::vector<std::int16_t> bloque(8000);
    // Runs of four samples alternate between -32768 and 32767, starting with -32768.
    for (std::size_t i = 0; i < bloque.size(); ++i) bloque[i] = (i / 4) % 2 ? 32767 : -32768;
    ASSERT_TRUE(entrada_->entregar_i16(bloque));
    auto r = voz_detener();
    ASSERT_TRUE(r);
    // RMS of ±1 with -32768 read as -1.0000305: just above 1.0.
    EXPECT_GT((*r)["pico"].get<double>(), 1.0);
    EXPECT_LT((*r)["pico"].get<double>(), 1.0001);
    auto wav = base64_decodificar((*r)["wav_b64"].get<std::string>());
    ASSERT_TRUE(wav);
    // Sample 0 is -32768 and is written back as -32767. Sample 4, at byte 44 + 8, is 32767.
    EXPECT_EQ(i16(*wav, 44), -32767) << "clamped to -1.0 before writing";
    EXPECT_EQ(i16(*wav, 44 + 8), 32767);
}

TEST_F(Dictado, CancelDropsTheAudioAndClosesTheDevice) {
    ASSERT_TRUE(voz_iniciar());
    // One second of loud audio is captured and then thrown away by the cancel.
    ASSERT_TRUE(entrada_->entregar_f32(std::vector<float>(16000, 0.5f)));
    ASSERT_TRUE(voz_cancelar());
    EXPECT_TRUE(hasta([&] { return !entrada_->flujo_vivo(); }));
    EXPECT_EQ(voz_detener()->dump(), R"({"hay_voz":false,"segundos":0.0})");
}

TEST_F(Dictado, CaptureStopsGrowingAtItsCapAndClosesTheDeviceItself) {
    // 100 Hz mono: the cap is 12,000 samples.
    usar({.config = ConfigEntrada{1, 100, FormatoMuestra::F32}});
    ASSERT_TRUE(voz_iniciar());
    // Delivery results are not asserted here.
    for (int i = 0; i < 7; ++i) entrada_->entregar_f32(std::vector<float>(2000, 0.5f));
    // Nobody stops it (a window reloaded mid-dictation): the thread releases the device at the cap.
    EXPECT_TRUE(hasta([&] { return !entrada_->flujo_vivo(); }));
    auto r = voz_detener();
    ASSERT_TRUE(r);
    // 12,000 samples at 100 Hz are 120 s, which resample to 1,920,000 at 16 kHz.
    EXPECT_EQ((*r)["segundos"].get<double>(), 120.0);
}

TEST_F(Dictado, DeviceErrorsGoToStandardErrorAndKeepWhatWasCaptured) {
    ASSERT_TRUE(voz_iniciar());
    ASSERT_TRUE(entrada_->entregar_f32(habla(16000, 16000, 1)));
    ::testing::internal::CaptureStderr();
    // A device error is printed to standard error; it does not end the dictation.
    ASSERT_TRUE(entrada_->entregar_error("el dispositivo desapareció"));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "voz: error del micrófono: el dispositivo desapareció\n");
    auto r = voz_detener();
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["hay_voz"].get<bool>());
    // The second of audio captured before the error is still processed.
    EXPECT_EQ((*r)["segundos"].get<double>(), 1.0);
}

TEST(ComandosVoz, DictationCommandsNeverWaitOnTheCommandThread) {
    // All four dictation commands are marked asynchronous and take no arguments.
    for (const char* nombre : {"voz_estado", "voz_iniciar", "voz_detener", "voz_cancelar"}) {
        const Comando* c = buscar_comando(nombre);
        ASSERT_NE(c, nullptr) << nombre;
        EXPECT_TRUE(c->asincrono) << nombre;
        EXPECT_TRUE(c->parametros.empty()) << nombre;
    }
    // For the playback commands only their registration is checked.
    for (const char* nombre : {"audio_reproducir", "audio_parar"}) EXPECT_NE(buscar_comando(nombre), nullptr) << nombre;
}
