#pragma once
// The command-line audio player that sounds stored narrations: which program, and how a volume
// from 0 to 1 is written on its command line.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zova::plataforma {

struct Reproductor {
    enum class Escala {
        paplay,   // --volume=N, N from 0 to 65536
        mpg123,   // -q -f N, N from 0 to 32768
        decimal,  // -v V, V the volume with two decimals (the scripts of the tests)
    };
    std::string programa;
    Escala escala = Escala::decimal;
};

// The volume clamped to 0…1 and written with exactly two decimals ("0.85", "1.00", "0.00").
std::string volumen_dos_decimales(double volumen);

// The arguments after the program's name for one playback.
std::vector<std::string> argumentos_reproductor(const Reproductor& r, double volumen,
                                                const std::filesystem::path& archivo);

// The first of the candidates that plays a short silent MP3 to its end with status 0, or nullopt.
std::optional<Reproductor> elegir_reproductor(const std::vector<Reproductor>& candidatos);

// This computer's candidates, in order of preference: paplay (the sound server's own player, which
// reads MP3 through libsndfile), then mpg123.
std::vector<Reproductor> reproductores_del_sistema();

}  // namespace zova::plataforma
