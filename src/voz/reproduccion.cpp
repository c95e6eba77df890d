/*
 * Plays stored narration files with an external player chosen once in the background, and
 * announces each playback's end to the window. `reproducir` stops any current player, launches a
 * new one in its own process group, gives it the next identifier and starts a detached watcher
 * thread for it. The watcher polls until the child ends or is replaced or cleared, then emits
 * `kEventoAudioFin` with that identifier. `slot_m_` guards the current child and identifier,
 * `llamadas_` serializes the public calls, and `vigilantes_` counts live watchers so destruction
 * can wait for them.
 */
#include "voz/reproduccion.hpp"

#include <chrono>
#include <filesystem>
#include <thread>
#include <utility>

#include "comun/narraciones.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {
constexpr const char* kEligiendo =
    "no se pudo reproducir: todavía se está comprobando el reproductor de audio de este equipo";
}

Reproduccion::Reproduccion(plataforma::Emisor& emisor, std::function<std::optional<plataforma::Reproductor>()> elegir)
    : emisor_(emisor) {
    // The outer optional of `elegido_` stays empty until `elegir` returns; an empty inner value
    // then means no working player was found.
    eleccion_ = std::thread([this, elegir = std::move(elegir)] {
        auto r = elegir();
        std::lock_guard l(eleccion_m_);
        elegido_ = std::move(r);
    });
}

Reproduccion::~Reproduccion() {
    if (eleccion_.joinable()) eleccion_.join();
    parar_reproduccion();
    std::unique_lock l(vig_m_);
    vig_cv_.wait(l, [this] { return vigilantes_ == 0; });
}

Resultado<Json> Reproduccion::reproducir(const std::string& clave, std::optional<double> volumen) {
    std::lock_guard llamada(llamadas_);
    if (!validar_clave_audio(clave)) return falla("nombre de audio no válido");
    const fs::path ruta = dir_narraciones() / (clave + ".mp3");
    std::error_code ec;
    if (!fs::is_regular_file(ruta, ec)) return falla("la narración no está en el equipo");
    // The previous playback is stopped before the choice is checked, so even a playback refused
    // below silences the one before it.
    parar_reproduccion();
    std::optional<std::optional<plataforma::Reproductor>> elegido;
    {
        std::lock_guard l(eleccion_m_);
        elegido = elegido_;
    }
    if (!elegido) return falla(kEligiendo);
    if (!*elegido)
        return falla("no se pudo reproducir: no hay ningún reproductor de audio que funcione en este equipo");
    Orden o{(*elegido)->programa, plataforma::argumentos_reproductor(**elegido, volumen.value_or(1.0), ruta)};
    // Its own group, so a player that hands the sound to a helper is silenced whole.
    o.grupo_propio = true;
    auto hijo = lanzar(o, Conducto::nulo, Conducto::nulo, Conducto::nulo);
    if (!hijo) return falla("no se pudo reproducir: " + hijo.error());
    const std::uint64_t id = siguiente_.fetch_add(1);
    {
        std::lock_guard l(slot_m_);
        // Identifier and child are set together under the slot lock, so a watcher of an older
        // identifier sees the change and leaves.
        actual_ = id;
        jugador_ = std::move(*hijo);
    }
    {
        std::lock_guard l(vig_m_);
        // Counted before the thread starts, so the destructor cannot finish between launch and the
        // watcher's first step.
        ++vigilantes_;
    }
    std::thread([this, id] { vigilar(id); }).detach();
    return Json(id);
}

bool Reproduccion::reproductor_elegido() const {
    std::lock_guard l(eleccion_m_);
    return elegido_.has_value();
}

Resultado<Json> Reproduccion::parar() {
    std::lock_guard llamada(llamadas_);
    parar_reproduccion();
    return Json(nullptr);
}

void Reproduccion::parar_reproduccion() {
    std::unique_ptr<Hijo> jugador;
    {
        std::lock_guard l(slot_m_);
        // The child is moved out under the lock and killed outside it, so watchers never wait on
        // `slot_m_` while the group is being reaped.
        jugador = std::move(jugador_);
    }
    if (jugador) jugador->matar_grupo_y_esperar();
}

void Reproduccion::vigilar(std::uint64_t id) {
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(80));
        std::lock_guard l(slot_m_);
        // A cleared slot (stopped) or a newer identifier (replaced) ends this watch; either way
        // the end event below is still sent once for this id.
        if (!jugador_ || actual_ != id) break;
        // A failed question (no such child any more) counts as ended.
        if (jugador_->termino()) break;
    }
    (void)emisor_.emitir(kEventoAudioFin, Json(id));  // a window that cannot be told is not an error
    std::lock_guard l(vig_m_);
    // The decrement and notification happen after the emit, so the destructor's wait also covers
    // the announcement.
    --vigilantes_;
    vig_cv_.notify_all();
}

Reproduccion& reproduccion_del_proceso(plataforma::Emisor& emisor) {
    // Never destroyed: detached watchers may still announce an end while the process exits.
    static Reproduccion* r = new Reproduccion(
        emisor, [] { return plataforma::elegir_reproductor(plataforma::reproductores_del_sistema()); });
    // Initialized once; later calls return the same object and their `emisor` argument is not
    // used.
    return *r;
}

}  // namespace zova
