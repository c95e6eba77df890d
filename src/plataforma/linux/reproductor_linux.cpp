/*
 * Turns a volume from 0 to 1 into each player's own command-line scale, and picks the first
 * working player by making it play a silent MP3. Both argument forms start from the same rounded
 * hundredths in `centesimas`, so the decimal text and the integer scales agree.
 * `elegir_reproductor` writes the temporary file once, tries the candidates in order under the
 * system `timeout`, and removes the file whatever the outcome.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

#include "comun/proceso.hpp"
#include "plataforma/reproductor.hpp"
#include "voz/silencio_mp3.hpp"

namespace zova::plataforma {

namespace {

// The volume as the two-decimal value the command line shows, in hundredths.
long centesimas(double volumen) {
    // A NaN volume counts as 0, and anything outside 0…1 is clamped, so every later step sees
    // hundredths from 0 to 100.
    double v = std::isnan(volumen) ? 0.0 : std::clamp(volumen, 0.0, 1.0);
    return std::lround(v * 100.0);
}

}  // namespace

std::string volumen_dos_decimales(double volumen) {
    const long c = centesimas(volumen);
    // For 0.85, c is 85 and the text is "0.85". For 0.05, resto 5 gets ".0" and gives "0.05". For
    // 1.0, resto 0 gives "1.00".
    const long resto = c % 100;
    return std::to_string(c / 100) + (resto < 10 ? ".0" : ".") + std::to_string(resto);
}

std::vector<std::string> argumentos_reproductor(const Reproductor& r, double volumen,
                                                const std::filesystem::path& archivo) {
    const long c = centesimas(volumen);
    switch (r.escala) {
        // Integer division truncates: 85 hundredths give 85*65536/100 = 55705 here and 27852 for
        // mpg123 below.
        case Reproductor::Escala::paplay: return {"--volume=" + std::to_string(c * 65536 / 100), archivo.string()};
        case Reproductor::Escala::mpg123: return {"-q", "-f", std::to_string(c * 32768 / 100), archivo.string()};
        case Reproductor::Escala::decimal: break;
    }
    return {"-v", volumen_dos_decimales(volumen), archivo.string()};
}

namespace {
constexpr std::chrono::seconds kEsperaPrueba{10};
}  // namespace

std::optional<Reproductor> elegir_reproductor(const std::vector<Reproductor>& candidatos) {
    char plantilla[] = "/tmp/zova-silencio-XXXXXX.mp3";
    // The suffix length 4 keeps ".mp3" after the six X's, which mkstemps replaces in place, so
    // `plantilla` becomes the path used below.
    int fd = ::mkstemps(plantilla, 4);
    if (fd < 0) return std::nullopt;
    const auto* datos = kSilencioMp3.data();
    std::size_t resta = kSilencioMp3.size();
    while (resta > 0) {
        auto n = ::write(fd, datos, resta);
        // An error or a zero-byte write stops the loop with bytes left over, and then no candidate
        // is tried at all.
        if (n <= 0) break;
        datos += n;
        resta -= static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::optional<Reproductor> elegido;
    if (resta == 0) {
        for (const auto& c : candidatos) {
            // The probe runs at start-up and a player with no sound server to reach can wait for ever: the
            // system's `timeout` ends it even when the application has already gone and cannot.
            std::vector<std::string> argumentos{"-s", "KILL", std::to_string(kEsperaPrueba.count()), c.programa};
            // The probe plays at volume 0, so it makes no sound whichever scale the player uses.
            for (auto& a : argumentos_reproductor(c, 0.0, plantilla)) argumentos.push_back(std::move(a));
            Orden o{"timeout", std::move(argumentos)};
            o.grupo_propio = true;
            // The wait runs one second past the timeout's own limit, so the KILL from `timeout`
            // normally ends a stuck player first.
            auto s = ejecutar(o, kEsperaPrueba + std::chrono::seconds(1), 4096);
            // Only a clean exit with status 0 selects a player; a killed or failing candidate
            // moves on to the next one.
            if (s && !s->vencida && !s->por_senal && s->codigo == 0) {
                elegido = c;
                break;
            }
        }
    }
    ::unlink(plantilla);
    return elegido;
}

std::vector<Reproductor> reproductores_del_sistema() {
    return {{"paplay", Reproductor::Escala::paplay}, {"mpg123", Reproductor::Escala::mpg123}};
}

}  // namespace zova::plataforma
