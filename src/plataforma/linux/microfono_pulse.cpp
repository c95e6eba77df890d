// Audio input through the PulseAudio client library, on a threaded main loop of its own per device.
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "plataforma/microfono.hpp"

namespace zova::plataforma {

namespace {

// How long the server has to answer each step (connecting, each question, opening the stream). The
// library's own wait is 30 s, and a server that accepts and never answers would hold dictation that long.
constexpr std::chrono::microseconds kPlazoServidor = std::chrono::seconds(3);

// One connection to the server: its loop thread and context. Kept alive by the device and its stream.
class Conexion {
public:
    ~Conexion() {
        if (!lazo_) return;
        pa_threaded_mainloop_stop(lazo_);
        if (ctx_) {
            pa_context_disconnect(ctx_);
            pa_context_unref(ctx_);
        }
        pa_threaded_mainloop_free(lazo_);
    }

    // nullopt on success; the server's description otherwise.
    std::optional<std::string> conectar() {
        lazo_ = pa_threaded_mainloop_new();
        if (!lazo_) return "sin bucle de audio";
        ctx_ = pa_context_new(pa_threaded_mainloop_get_api(lazo_), "ZOVA dictado");
        if (!ctx_) return "sin contexto de audio";
        pa_context_set_state_callback(ctx_, &Conexion::al_cambiar, this);
        // Never start a sound server of our own: no server means no microphone.
        if (pa_context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return error();
        Cerrojo c(lazo_);
        if (pa_threaded_mainloop_start(lazo_) < 0) return "el bucle de audio no arrancó";
        const bool listo = hasta([this] {
            return pa_context_get_state(ctx_) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx_));
        });
        if (!listo) return std::string(kSinRespuesta);
        if (pa_context_get_state(ctx_) != PA_CONTEXT_READY) return error();
        return std::nullopt;
    }

    std::string error() const { return ctx_ ? pa_strerror(pa_context_errno(ctx_)) : "sin conexión"; }

    // Waits while `sigue()` holds, at most the server's time; false when the time ran out. The lock
    // must be held: the timer fires on the loop's thread, which takes it too.
    template <class F> bool hasta(F sigue) {
        struct Aviso {
            bool vencido = false;
            pa_threaded_mainloop* lazo;
        } aviso{false, lazo_};
        pa_time_event* reloj = pa_context_rttime_new(
            ctx_, pa_rtclock_now() + static_cast<pa_usec_t>(kPlazoServidor.count()),
            [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* a) {
                auto* av = static_cast<Aviso*>(a);
                av->vencido = true;
                pa_threaded_mainloop_signal(av->lazo, 0);
            },
            &aviso);
        while (sigue() && !aviso.vencido) pa_threaded_mainloop_wait(lazo_);
        const bool a_tiempo = !sigue();
        if (reloj) pa_threaded_mainloop_get_api(lazo_)->time_free(reloj);
        return a_tiempo;
    }

    // Waits for an operation to finish, at most the server's time (then it is cancelled, and its
    // callback never runs); the lock must be held. False when it did not finish.
    bool esperar(pa_operation* op) {
        if (!op) return false;
        const bool hecho = hasta([op] { return pa_operation_get_state(op) == PA_OPERATION_RUNNING; });
        if (!hecho) pa_operation_cancel(op);
        pa_operation_unref(op);
        return hecho;
    }

    static constexpr const char* kSinRespuesta = "el servidor de sonido no respondió";

    struct Cerrojo {
        explicit Cerrojo(pa_threaded_mainloop* l) : l_(l) { pa_threaded_mainloop_lock(l_); }
        ~Cerrojo() { pa_threaded_mainloop_unlock(l_); }
        pa_threaded_mainloop* l_;
    };

    pa_threaded_mainloop* lazo_ = nullptr;
    pa_context* ctx_ = nullptr;

private:
    static void al_cambiar(pa_context*, void* yo) { pa_threaded_mainloop_signal(static_cast<Conexion*>(yo)->lazo_, 0); }
};

struct DatosFuente {
    bool hallada = false, monitor = false;
    pa_sample_spec spec{};
    std::string descripcion;
    pa_threaded_mainloop* lazo = nullptr;
};

class FlujoPulse final : public FlujoEntrada {
public:
    FlujoPulse(std::shared_ptr<Conexion> c, std::string fuente, pa_sample_spec spec, ReceptoresEntrada r)
        : c_(std::move(c)), fuente_(std::move(fuente)), spec_(spec), r_(std::move(r)) {}

    ~FlujoPulse() override {
        Conexion::Cerrojo l(c_->lazo_);
        if (!s_) return;
        cerrando_ = true;
        pa_stream_set_read_callback(s_, nullptr, nullptr);
        pa_stream_set_state_callback(s_, nullptr, nullptr);
        pa_stream_disconnect(s_);
        pa_stream_unref(s_);
    }

    std::optional<std::string> crear() {
        Conexion::Cerrojo l(c_->lazo_);
        s_ = pa_stream_new(c_->ctx_, "Dictado", &spec_, nullptr);
        if (!s_) return c_->error();
        pa_stream_set_state_callback(s_, &FlujoPulse::al_cambiar, this);
        pa_stream_set_read_callback(s_, &FlujoPulse::al_leer, this);
        return std::nullopt;
    }

    Hecho iniciar() override {
        Conexion::Cerrojo l(c_->lazo_);
        // About 20 ms per fragment, so the last words before the stop are delivered in time.
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec_));
        // Unplugging the microphone must end the capture, never move it to another source (a monitor).
        auto banderas = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(s_, fuente_.c_str(), &attr, banderas) < 0) return falla(c_->error());
        const bool a_tiempo = c_->hasta([this] {
            auto e = pa_stream_get_state(s_);
            return e != PA_STREAM_READY && PA_STREAM_IS_GOOD(e);
        });
        if (!a_tiempo) return falla(Conexion::kSinRespuesta);
        if (pa_stream_get_state(s_) != PA_STREAM_READY) return falla(c_->error());
        listo_ = true;
        return hecho();
    }

private:
    static void al_cambiar(pa_stream* s, void* yo) {
        auto* f = static_cast<FlujoPulse*>(yo);
        auto e = pa_stream_get_state(s);
        if (f->listo_ && !f->cerrando_ && (e == PA_STREAM_FAILED || e == PA_STREAM_TERMINATED)) {
            f->listo_ = false;
            if (f->r_.error) f->r_.error("el micrófono dejó de estar disponible (" + f->c_->error() + ")");
        }
        pa_threaded_mainloop_signal(f->c_->lazo_, 0);
    }
    static void al_leer(pa_stream* s, std::size_t, void* yo) {
        auto* f = static_cast<FlujoPulse*>(yo);
        const void* datos = nullptr;
        std::size_t n = 0;
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &datos, &n) < 0) return;
            if (n == 0) break;
            // A hole (no data) is skipped: the capture never invents samples.
            if (datos) {
                if (f->r_.f32) f->r_.f32(static_cast<const float*>(datos), n / sizeof(float));
                else if (f->r_.i16) f->r_.i16(static_cast<const std::int16_t*>(datos), n / sizeof(std::int16_t));
            }
            pa_stream_drop(s);
        }
    }

    std::shared_ptr<Conexion> c_;
    std::string fuente_;
    pa_sample_spec spec_;
    ReceptoresEntrada r_;
    pa_stream* s_ = nullptr;
    bool listo_ = false, cerrando_ = false;
};

class DispositivoPulse final : public DispositivoEntrada {
public:
    DispositivoPulse(std::shared_ptr<Conexion> c, std::string fuente, DatosFuente d)
        : c_(std::move(c)), fuente_(std::move(fuente)), d_(std::move(d)) {}

    Resultado<ConfigEntrada> configuracion() override {
        if (!pa_sample_spec_valid(&d_.spec)) return falla("formato de la fuente no válido");
        ConfigEntrada c;
        c.canales = d_.spec.channels;
        c.frecuencia = d_.spec.rate;
        // The server converts to either of the two formats the capture takes: 16-bit when that is
        // what the source gives, floating point for everything else.
        c.formato = d_.spec.format == PA_SAMPLE_S16NE ? FormatoMuestra::I16 : FormatoMuestra::F32;
        return c;
    }
    std::optional<std::string> nombre() override {
        if (d_.descripcion.empty()) return std::nullopt;
        return d_.descripcion;
    }
    Resultado<std::unique_ptr<FlujoEntrada>> abrir(const ConfigEntrada& config, ReceptoresEntrada r) override {
        pa_sample_spec spec{};
        spec.format = config.formato == FormatoMuestra::I16 ? PA_SAMPLE_S16NE : PA_SAMPLE_FLOAT32NE;
        spec.rate = config.frecuencia;
        spec.channels = static_cast<std::uint8_t>(config.canales);
        auto f = std::make_unique<FlujoPulse>(c_, fuente_, spec, std::move(r));
        if (auto e = f->crear()) return falla(*e);
        return std::unique_ptr<FlujoEntrada>(std::move(f));
    }

private:
    std::shared_ptr<Conexion> c_;
    std::string fuente_;
    DatosFuente d_;
};

void al_servidor(pa_context*, const pa_server_info* i, void* yo) {
    auto* p = static_cast<std::pair<std::string, pa_threaded_mainloop*>*>(yo);
    if (i && i->default_source_name) p->first = i->default_source_name;
    pa_threaded_mainloop_signal(p->second, 0);
}

void al_fuente(pa_context*, const pa_source_info* i, int fin, void* yo) {
    auto* d = static_cast<DatosFuente*>(yo);
    if (fin == 0 && i) {
        d->hallada = true;
        d->monitor = i->monitor_of_sink != PA_INVALID_INDEX;
        d->spec = i->sample_spec;
        d->descripcion = i->description ? i->description : "";
    }
    pa_threaded_mainloop_signal(d->lazo, 0);
}

class EntradaPulse final : public EntradaAudio {
public:
    std::unique_ptr<DispositivoEntrada> por_defecto() override {
        auto c = std::make_shared<Conexion>();
        if (c->conectar()) return nullptr;
        Conexion::Cerrojo l(c->lazo_);
        std::pair<std::string, pa_threaded_mainloop*> servidor{"", c->lazo_};
        if (!c->esperar(pa_context_get_server_info(c->ctx_, &al_servidor, &servidor))) return nullptr;
        if (servidor.first.empty()) return nullptr;
        DatosFuente d;
        d.lazo = c->lazo_;
        if (!c->esperar(pa_context_get_source_info_by_name(c->ctx_, servidor.first.c_str(), &al_fuente, &d)))
            return nullptr;
        // A sink's monitor is what the computer plays, never a microphone: dictation must not
        // record its own narration.
        if (!d.hallada || d.monitor) return nullptr;
        return std::make_unique<DispositivoPulse>(c, servidor.first, d);
    }
};

}  // namespace

EntradaAudio& entrada_pulse() {
    static EntradaPulse e;
    return e;
}

}  // namespace zova::plataforma
