#pragma once
// The file commands inside the authorised folders.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "comun/json_fwd.hpp"
#include "comun/politica.hpp"
#include "comun/resultado.hpp"

namespace zova {

// The most entries one listing reports.
inline constexpr std::size_t kMaxEntradasListado = 500;
// fs_read's cap when none is asked for, and the most it keeps whatever is asked.
inline constexpr std::uint64_t kLecturaPorDefecto = 2'000'000;
inline constexpr std::uint64_t kLecturaMaxima = 20'000'000;

// Answers a list of EntradaDirectorio {name, dir, size}.
Resultado<Json> fs_list(const PoliticaRutas& politica, std::string_view ruta);
// Answers LecturaArchivo {b64, bytes, text, truncated}.
Resultado<Json> fs_read(const PoliticaRutas& politica, std::string_view ruta, std::optional<std::uint64_t> max_bytes);
// Answers {dir, size}, following a symbolic link.
Resultado<Json> fs_stat(const PoliticaRutas& politica, std::string_view ruta);
// Both answer {bytes, path, respaldo}.
Resultado<Json> fs_write(const PoliticaRutas& politica, std::string_view ruta, std::string_view contenido);
Resultado<Json> fs_write_b64(const PoliticaRutas& politica, std::string_view ruta, std::string_view b64);
Resultado<Json> fs_move(const PoliticaRutas& politica, std::string_view ruta, std::string_view destino);
Resultado<Json> fs_remove(const PoliticaRutas& politica, std::string_view ruta);

// The refusal of a FIFO, socket, device or link where a file is read or written.
std::string texto_no_es_archivo(const std::string& ruta);

// What one bounded read of a file found.
struct LecturaAcotada {
    std::string datos;     // at most `tope` bytes
    std::uint64_t tamano;  // the size its metadata gives
    bool cortada;          // the file holds more than `tope` bytes
};

// Reads at most `tope` bytes of a regular file without ever blocking on a FIFO, socket or device
// (those are refused with a Spanish sentence naming the path). A folder gives the system's
// is-a-folder text; every other failure is the system's text.
Resultado<LecturaAcotada> leer_archivo_acotado(const std::filesystem::path& ruta, std::uint64_t tope);
// The same for the entry `nombre` of an open folder, never following a link there (a link is
// refused like a special file); `ruta` names the file in refusals.
Resultado<LecturaAcotada> leer_acotado_en(int carpeta, const std::string& nombre, const std::string& ruta,
                                          std::uint64_t tope);

}  // namespace zova
