// Dictation through a real PulseAudio server started here, with its own runtime folder and a pipe
// source as the default input, fed from the test through its FIFO.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "comun/json.hpp"
#include "comun/proceso.hpp"
#include "orden.hpp"
#include "voz/dictado.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

// Polls cond every 10 ms up to 1000 times, about 10 s, then checks once more, so a condition that
// turns true at the last moment still counts.
template <class F> bool hasta(F cond) {
    for (int i = 0; i < 1000; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

// The real device with a count of the samples it has handed over, so a test waits for the audio
// instead of guessing how long the server takes under load.
class EntradaContada final : public plataforma::EntradaAudio {
public:
    // Samples handed over, summed from the count each receptor call receives.
    std::atomic<std::size_t> muestras{0};
    // Errors the stream reported, counted after the capture's own handler has run.
    std::atomic<int> errores{0};

    // Wraps the real PulseAudio default device; when there is none, the null passes through.
    std::unique_ptr<plataforma::DispositivoEntrada> por_defecto() override {
        auto d = plataforma::entrada_pulse().por_defecto();
        if (!d) return nullptr;
        return std::make_unique<Dispositivo>(std::move(d), muestras, errores);
    }

private:
    class Dispositivo final : public plataforma::DispositivoEntrada {
    public:
        // Keeps references to the counters of EntradaContada, which must outlive every device it
        // hands out.
        Dispositivo(std::unique_ptr<plataforma::DispositivoEntrada> d, std::atomic<std::size_t>& n, std::atomic<int>& e)
            : d_(std::move(d)), n_(n), e_(e) {}
        Resultado<plataforma::ConfigEntrada> configuracion() override { return d_->configuracion(); }
        std::optional<std::string> nombre() override { return d_->nombre(); }
        // Each receptor present is wrapped so the capture's own callback runs first and the count
        // grows after it. An empty receptor stays empty, so the stream is opened with the same set
        // of formats the capture asked for.
        Resultado<std::unique_ptr<plataforma::FlujoEntrada>> abrir(const plataforma::ConfigEntrada& c,
                                                                   plataforma::ReceptoresEntrada r) override {
            auto& n = n_;
            // The comma operator calls f and then adds k.
            if (r.f32) r.f32 = [f = r.f32, &n](const float* p, std::size_t k) { f(p, k), n += k; };
            if (r.i16) r.i16 = [f = r.i16, &n](const std::int16_t* p, std::size_t k) { f(p, k), n += k; };
            auto& e = e_;
            if (r.error) r.error = [f = r.error, &e](const std::string& t) { f(t), ++e; };
            return d_->abrir(c, std::move(r));
        }

    private:
        std::unique_ptr<plataforma::DispositivoEntrada> d_;
        std::atomic<std::size_t>& n_;
        std::atomic<int>& e_;
    };
};

// command -v exits 0 only when the shell finds the program.
bool en_path(const std::string& programa) {
    return prueba::correr_orden("command -v " + programa + " >/dev/null 2>&1").codigo == 0;
}

class PulseReal : public ::testing::Test {
protected:
    void SetUp() override {
        if (!en_path("pulseaudio")) GTEST_SKIP() << "pulseaudio is not installed";
        char plantilla[] = "/tmp/zova-pulse-XXXXXX";
        ASSERT_NE(::mkdtemp(plantilla), nullptr);
        dir_ = plantilla;
        sock_ = dir_ / "sock";
        fifo_ = dir_ / "fifo";
        // The server runs in the foreground without its default script. It is reachable only
        // through an anonymous unix socket in the private folder, and its source, tubo, reads
        // signed 16-bit little-endian mono at 16 kHz from the FIFO.
        Orden o{
            "pulseaudio",
            {"-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes",
             "--log-target=stderr", "-L", "module-native-protocol-unix auth-anonymous=1 socket=" + sock_.string(), "-L",
             "module-pipe-source source_name=tubo format=s16le rate=16000 channels=1 file=" + fifo_.string()}};
        // HOME, runtime and state folders all point into the temporary folder. PULSE_SERVER and
        // the D-Bus session address are removed from the server's environment, so nothing from the
        // test's own environment steers it.
        o.variables = {{"HOME", dir_.string()},
                       {"PULSE_RUNTIME_PATH", (dir_ / "run").string()},
                       {"PULSE_STATE_PATH", (dir_ / "state").string()}};
        o.sin_variables = {"PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS"};
        auto h = lanzar(o, Conducto::nulo, Conducto::nulo, Conducto::nulo);
        ASSERT_TRUE(h) << h.error();
        servidor_ = std::move(*h);
        // Waits until the socket and the FIFO both exist before any client connects.
        ASSERT_TRUE(hasta([&] { return fs::exists(sock_) && fs::exists(fifo_); })) << "the server did not start";
        // The previous PULSE_SERVER is saved before this process is pointed at the new socket, and
        // TearDown puts it back.
        if (const char* p = std::getenv("PULSE_SERVER")) previo_ = p;
        ::setenv("PULSE_SERVER", ("unix:" + sock_.string()).c_str(), 1);
    }
    // Cancels any capture while the server is still up, restores PULSE_SERVER, stops the server
    // and removes the folder, ignoring removal errors.
    void TearDown() override {
        (void)voz_cancelar();
        if (previo_) ::setenv("PULSE_SERVER", previo_->c_str(), 1);
        else ::unsetenv("PULSE_SERVER");
        if (servidor_) servidor_->matar_y_esperar();
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    int pactl(const std::string& args) {
        // Runs pactl against the test server and returns only its exit code; output is discarded.
        return prueba::correr_orden("PULSE_SERVER=unix:" + sock_.string() + " pactl " + args + " >/dev/null 2>&1")
            .codigo;
    }
    // Speech-like 16-bit PCM: a tone under a syllable-rate envelope.
    static std::string pcm(std::size_t n) {
        // Sample i is at t = i / 16000 s. Each is a 200 Hz tone scaled by 0.4 times an envelope
        // that swings between 0 and 1 three times a second, so the peak is about 0.4 × 32767 ≈
        // 13107. Each sample is stored low byte first, 2 bytes per sample, matching s16le.
        std::string s;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(i) / 16000.0;
            const double v = 0.4 * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) * std::sin(2 * M_PI * 200 * t);
            const auto m = static_cast<std::int16_t>(v * 32767);
            s.push_back(static_cast<char>(m & 0xff));
            s.push_back(static_cast<char>((m >> 8) & 0xff));
        }
        return s;
    }

    Resultado<Json> voz_estado() { return zova::voz_estado(dictado_); }
    Resultado<Json> voz_iniciar() { return zova::voz_iniciar(dictado_); }
    Resultado<Json> voz_detener() { return zova::voz_detener(dictado_); }
    Resultado<Json> voz_cancelar() { return zova::voz_cancelar(dictado_); }
    EntradaContada contada_;
    // Declared after contada_, so the dictation state is destroyed before the counters its device
    // holds references to.
    EstadoDictado dictado_{contada_};
    fs::path dir_, sock_, fifo_;
    std::unique_ptr<Hijo> servidor_;
    std::optional<std::string> previo_;
};

}  // namespace

TEST_F(PulseReal, DictatesFromThePipeSourceAndRefusesASinkMonitor) {
    auto estado = voz_estado();
    ASSERT_TRUE(estado);
    ASSERT_TRUE((*estado)["listo"].get<bool>()) << estado->dump();

    ASSERT_TRUE(voz_iniciar());
    Descriptor fifo(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(fifo.get(), 0);
    // 16000 samples at 16 kHz is one second, or 32000 bytes.
    const std::string datos = pcm(16000);
    ASSERT_EQ(::write(fifo.get(), datos.data(), datos.size()), static_cast<ssize_t>(datos.size()));
    // Half the byte count is the number of 16-bit samples written: 16000.
    ASSERT_TRUE(hasta([&] { return contada_.muestras >= datos.size() / 2; })) << contada_.muestras;
    auto r = voz_detener();
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["hay_voz"].get<bool>()) << r->dump().substr(0, 200);
    // Every sample the device handed over is in the recording, and nothing is invented.
    EXPECT_GE((*r)["segundos"].get<double>(), 0.9);
    EXPECT_LE((*r)["segundos"].get<double>(), 1.0);

    // The second half needs pactl to add a playback sink and make its monitor the default source.
    if (!en_path("pactl")) GTEST_SKIP() << "pactl is not installed";
    // What the computer plays is never a microphone.
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=altavoz"), 0);
    // After this, the only default input is the monitor of a playback sink, and both the status
    // and the start refuse it.
    ASSERT_EQ(pactl("set-default-source altavoz.monitor"), 0);
    auto monitor = voz_estado();
    ASSERT_TRUE(monitor);
    EXPECT_EQ(monitor->dump(), R"({"listo":false,"motivo":"Este equipo no tiene ningún micrófono disponible."})");
    auto inicio = voz_iniciar();
    ASSERT_FALSE(inicio);
    EXPECT_EQ(inicio.error(), "No se encontró ningún micrófono en este equipo.");
}

TEST_F(PulseReal, AnUnpluggedMicrophoneEndsTheCaptureInsteadOfMovingIt) {
    if (!en_path("pactl")) GTEST_SKIP() << "pactl is not installed";
    // The null sink gives the server another source the capture could be moved to once the pipe
    // source goes away.
    ASSERT_EQ(pactl("load-module module-null-sink sink_name=altavoz"), 0);
    ASSERT_TRUE(voz_iniciar());
    Descriptor fifo(::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(fifo.get(), 0);
    const std::string datos = pcm(8000);
    ASSERT_EQ(::write(fifo.get(), datos.data(), datos.size()), static_cast<ssize_t>(datos.size()));
    ASSERT_TRUE(hasta([&] { return contada_.muestras > 0; }));
    ::testing::internal::CaptureStderr();
    // Stderr is captured from before the unload, so the message printed by the capture's handler
    // is caught.
    ASSERT_EQ(pactl("unload-module module-pipe-source"), 0);
    // errores grows only after the capture's handler has run, so the stderr text is complete once
    // it is nonzero.
    const bool avisado = hasta([&] { return contada_.errores > 0; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(avisado) << "the capture was not told the microphone went away";
    EXPECT_EQ(err.rfind("voz: error del micrófono: ", 0), 0u) << err;
    auto r = voz_detener();
    ASSERT_TRUE(r);
    EXPECT_GT((*r)["segundos"].get<double>(), 0.0) << "what was captured stays";
}

// A sound server that accepts the connection and never answers: the kernel completes the connection
// into the listening socket's queue, and nobody reads what the client sends.
TEST(PulseMudo, AServerThatNeverAnswersIsGivenUpOnLongBeforeTheLibrarysOwnWait) {
    char plantilla[] = "/tmp/zova-pulse-mudo-XXXXXX";
    ASSERT_NE(::mkdtemp(plantilla), nullptr);
    const fs::path dir = plantilla, sock = dir / "native";
    // The socket is bound at the path PULSE_SERVER names below, and nothing here ever calls accept
    // or reads from it.
    Descriptor escucha(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(escucha.get(), 0);
    sockaddr_un dir_un{};
    dir_un.sun_family = AF_UNIX;
    std::snprintf(dir_un.sun_path, sizeof dir_un.sun_path, "%s", sock.c_str());
    ASSERT_EQ(::bind(escucha.get(), reinterpret_cast<sockaddr*>(&dir_un), sizeof dir_un), 0);
    ASSERT_EQ(::listen(escucha.get(), 8), 0);
    // Put back when the call below has ended (the future is destroyed first, waiting for it).
    struct Entorno {
        std::optional<std::string> previo;
        ~Entorno() {
            if (previo) ::setenv("PULSE_SERVER", previo->c_str(), 1);
            else ::unsetenv("PULSE_SERVER");
        }
    } entorno;
    if (const char* p = std::getenv("PULSE_SERVER")) entorno.previo = p;
    ::setenv("PULSE_SERVER", ("unix:" + sock.string()).c_str(), 1);
    EstadoDictado dictado;
    // Runs on another thread so the test can bound the wait and fail instead of hanging.
    auto estado = std::async(std::launch::async, [&dictado] { return voz_estado(dictado); });
    // The library alone would wait 30 s; the answer must come within the few seconds the layer allows.
    const auto listo = estado.wait_for(std::chrono::seconds(15));
    ASSERT_EQ(listo, std::future_status::ready) << "voz_estado is still waiting for the silent server";
    auto r = estado.get();
    ASSERT_TRUE(r);
    // A server that never answers is reported the same way as a machine with no microphone.
    EXPECT_EQ(r->dump(), R"({"listo":false,"motivo":"Este equipo no tiene ningún micrófono disponible."})");
    std::error_code ec;
    fs::remove_all(dir, ec);
}
