#pragma once
// Small helpers every area uses: texts, base64, operating-system errors, the runtime folder, atomic writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "comun/resultado.hpp"

namespace zova {

// The system's own English description of errno `err`, then " (os error N)". Always the C locale.
std::string texto_error_os(int err);
inline Falla falla_os(int err) { return falla(texto_error_os(err)); }

// Writes all of `datos` to the descriptor, through partial writes and interruptions.
Hecho escribir_todo(int fd, std::string_view datos);

// Standard base64 (RFC 4648 section 4) with "=" padding.
std::string base64_codificar(std::string_view bytes);
// Strict decoding: canonical padding required, no white space. The failure is the decoder's description.
Resultado<std::string> base64_decodificar(std::string_view texto);

bool es_utf8_valido(std::string_view bytes);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string utf8_con_reemplazo(std::string_view bytes);
// The pieces between every `sep`, empty ones included ("a//b" gives a, "", b; "" gives one empty piece).
std::vector<std::string_view> partir_texto(std::string_view s, char sep);

// Outside text made safe for one diagnostic line: valid UTF-8, control characters shown as "?",
// at most `max_bytes` bytes (cut on a character boundary, "…" appended).
std::string texto_para_diagnostico(std::string_view texto, std::size_t max_bytes = 80);

// HOME, or "." when unset or not valid UTF-8.
std::string dir_home();
// dir_home joined with ".zova-runtime". Pure path arithmetic.
std::filesystem::path dir_runtime();
// Whole seconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t ahora_segundos();

// A folder the runtime keeps for itself, opened (and made, with missing parents, 0700) as
// abrir_carpeta_privada does; only whether that worked is answered.
Hecho crear_carpeta_privada(const std::filesystem::path& dir);

// An owned file descriptor, closed when it goes away.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor();
    Descriptor(Descriptor&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Descriptor& operator=(Descriptor&& o) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valido() const { return fd_ >= 0; }
    void cerrar();

private:
    int fd_;
};

// Opens the folder `relativa` below the open folder `base` without following any symbolic link
// and without leaving `base` (a ".." component is refused). With `crear`, missing folders are made
// with that mode. An empty `relativa` opens `base` itself again.
Resultado<Descriptor> abrir_carpeta_bajo(int base, std::string_view relativa,
                                         std::optional<mode_t> crear = std::nullopt);
// The same from "/" for an absolute path: no component of it may be a link.
Resultado<Descriptor> abrir_carpeta_sin_enlaces(std::string_view absoluta, std::optional<mode_t> crear = std::nullopt);
// Tests turn the kernel's one-call resolution off to exercise the component walk that replaces it.
void usar_openat2_para_pruebas(bool usar);

// The runtime folder, or the folder `sub` inside it; links are never followed below the home
// folder. With `crear`, missing folders are made 0700 (the one way this folder is ever created).
// Every folder on the way must be ours: one with rights for others is narrowed to 0700, one of
// another owner is refused (EPERM).
Resultado<Descriptor> abrir_carpeta_runtime(std::string_view sub = {}, bool crear = true);
// A private folder given by its path: below the runtime folder, abrir_carpeta_runtime with `crear`;
// elsewhere (folders the tests hand in) its parent as it stands and the folder itself never a link,
// held to the same rules.
Resultado<Descriptor> abrir_carpeta_privada(const std::filesystem::path& dir);

// The names in an open folder, "." and ".." left out, in the order the system gives them; empty
// when it cannot be listed.
std::vector<std::string> nombres_en_carpeta(int carpeta);

// Removes the entry `nombre` of an open folder with everything below it, never following a link (a
// link is removed as a link). A missing entry is no failure.
Hecho borrar_arbol_en(int carpeta, const std::string& nombre);

// Our temporaries are named ".<name>.zova-tmp-<16 hex digits>".
bool es_temporal_propio(std::string_view nombre);
// How old a temporary left by a killed write must be before the next write in its folder removes it.
inline constexpr std::uint64_t kEdadTemporalAbandonado = 86'400;

// Replaces `destino` atomically: a temporary file in the same folder (O_EXCL), fsync, rename.
// A symbolic link is followed so the file it points to is replaced and the link stays.
// `modo_nuevo` applies when nothing exists yet (nullopt: 0666 filtered by the umask); an existing
// file keeps its mode.
Hecho escribir_atomico(const std::filesystem::path& destino, std::string_view bytes,
                       std::optional<mode_t> modo_nuevo = std::nullopt);

// Replaces the entry `nombre` of the open folder `carpeta` atomically, as escribir_atomico does, but
// never follows a link: a link in the way is itself replaced. Old temporaries of killed writes in
// that folder are removed first.
Hecho escribir_atomico_en(int carpeta, const std::string& nombre, std::string_view bytes,
                          std::optional<mode_t> modo_nuevo = std::nullopt);

// escribir_atomico_en for files the runtime keeps for itself: the file ends 0600 whatever it was
// before and whatever the umask.
Hecho escribir_privado_en(int carpeta, const std::string& nombre, std::string_view bytes);

// The last component of a path resolved through any chain of symbolic links (relative targets
// are taken from the link's folder). Paths that are not links come back unchanged.
std::filesystem::path seguir_enlaces(const std::filesystem::path& p);

}  // namespace zova
