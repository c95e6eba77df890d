/*
 * Holds the low-level helpers the native side builds on: OS error text, strict base64, UTF-8
 * validation and repair, and folder and file operations done through descriptors. Opening a folder
 * walks its path one component at a time below a descriptor, refusing ".." and symbolic links. The
 * private variant also checks ownership and narrows permissions at every level. A write goes to a
 * uniquely named temporary in the target folder, which is synced and then renamed over the name,
 * so readers see either the old contents or the new. Each write first sweeps away stale
 * temporaries left by interrupted writes.
 */
#include "comun/base.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <locale.h>
#include <random>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zova {

namespace fs = std::filesystem;

// The result is the C locale's text followed by "(os error N)". The locale is built on the first
// call and reused by every later one.
std::string texto_error_os(int err) {
    // The user's locale must never translate what crosses the boundary.
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const char* d = c_locale ? strerror_l(err, c_locale) : nullptr;
    std::string texto = d ? d : "Unknown error";
    return texto + " (os error " + std::to_string(err) + ")";
}

namespace {
// Each index from 0 to 63 maps to its symbol. valor_b64 is the inverse and returns -1 for anything
// else, '=' included.
constexpr char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int valor_b64(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

// Each three bytes become four symbols, and a final one or two bytes are padded with '=' to keep
// the length a multiple of four. For example, "Ma" gives n = 0x4D6100, whose indices 19, 22 and 4
// yield "TWE=".
std::string base64_codificar(std::string_view b) {
    std::string out;
    out.reserve((b.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= b.size(); i += 3) {
        uint32_t n = (uint8_t(b[i]) << 16) | (uint8_t(b[i + 1]) << 8) | uint8_t(b[i + 2]);
        out += kAlfabeto[n >> 18];
        out += kAlfabeto[(n >> 12) & 63];
        out += kAlfabeto[(n >> 6) & 63];
        out += kAlfabeto[n & 63];
    }
    size_t resto = b.size() - i;
    if (resto == 1) {
        uint32_t n = uint8_t(b[i]) << 16;
        out += kAlfabeto[n >> 18];
        out += kAlfabeto[(n >> 12) & 63];
        out += "==";
    } else if (resto == 2) {
        uint32_t n = (uint8_t(b[i]) << 16) | (uint8_t(b[i + 1]) << 8);
        out += kAlfabeto[n >> 18];
        out += kAlfabeto[(n >> 12) & 63];
        out += kAlfabeto[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

Resultado<std::string> base64_decodificar(std::string_view t) {
    // Symbols first, so a stray character is reported where it stands.
    size_t relleno = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        unsigned char c = t[i];
        if (c == '=') {
            ++relleno;
            continue;
        }
        // Any symbol after an '=' is reported, which confines padding to the end.
        if (valor_b64(c) < 0 || relleno > 0) {
            return falla("Invalid symbol " + std::to_string(c) + ", offset " + std::to_string(i) + ".");
        }
    }
    // Unpadded input is refused. A data length that leaves one symbol over can never decode; any
    // other remainder is reported as bad padding.
    if (t.size() % 4 != 0) {
        size_t datos = t.size() - relleno;
        if (datos % 4 == 1) return falla("Invalid input length.");
        return falla("Invalid padding");
    }
    if (relleno > 2) return falla("Invalid padding");
    std::string out;
    out.reserve(t.size() / 4 * 3);
    for (size_t i = 0; i < t.size(); i += 4) {
        int a = valor_b64(t[i]), b = valor_b64(t[i + 1]);
        bool ultimo = i + 4 == t.size();
        if (a < 0 || b < 0) return falla("Invalid padding");
        if (ultimo && t[i + 2] == '=') {
            if (t[i + 3] != '=') return falla("Invalid padding");
            // Bits of the last symbol that fall outside the output must be zero, so each byte
            // string has exactly one accepted encoding. "TQ==" decodes to "M", while "TR=="
            // carries a stray low bit and is refused.
            if (b & 0x0F)
                return falla("Invalid last symbol " + std::to_string(uint8_t(t[i + 1])) + ", offset " +
                             std::to_string(i + 1) + ".");
            out += char((a << 2) | (b >> 4));
            break;
        }
        int c = valor_b64(t[i + 2]);
        if (c < 0) return falla("Invalid padding");
        if (ultimo && t[i + 3] == '=') {
            if (c & 0x03)
                return falla("Invalid last symbol " + std::to_string(uint8_t(t[i + 2])) + ", offset " +
                             std::to_string(i + 2) + ".");
            out += char((a << 2) | (b >> 4));
            out += char(((b & 0x0F) << 4) | (c >> 2));
            break;
        }
        int d = valor_b64(t[i + 3]);
        if (d < 0) return falla("Invalid padding");
        out += char((a << 2) | (b >> 4));
        out += char(((b & 0x0F) << 4) | (c >> 2));
        out += char(((c & 0x03) << 6) | d);
    }
    return out;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 with `malo` set to how many bytes form the
// maximal invalid subpart.
size_t secuencia_utf8(std::string_view s, size_t i, size_t& malo) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    if (c < 0x80) return 1;
    size_t n;
    // The second byte's range for each lead byte rules out overlong forms (E0, F0), UTF-16
    // surrogates (ED) and values above U+10FFFF (F4). C0, C1 and F5 to FF never start a sequence.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c == 0xE0) {
        n = 3;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC) n = 3;
    else if (c == 0xED) {
        n = 3;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF) n = 3;
    else if (c == 0xF0) {
        n = 4;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) n = 4;
    else if (c == 0xF4) {
        n = 4;
        hi = 0x8F;
    } else {
        malo = 1;
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        // malo counts the lead byte plus the continuation bytes that were valid. For example,
        // "\xE2\x82(" gives malo 2, and the '(' is then read on its own.
        if (i + k >= s.size()) {
            malo = k;
            return 0;
        }
        uint8_t x = b(i + k);
        uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) {
            malo = k;
            return 0;
        }
    }
    return n;
}
}  // namespace

bool es_utf8_valido(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        // Runs of ASCII, most of any text, eight bytes at a time.
        while (i + 8 <= s.size()) {
            std::uint64_t w;
            std::memcpy(&w, s.data() + i, 8);
            if (w & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == s.size()) break;
        size_t malo = 0, n = secuencia_utf8(s, i, malo);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

// Always returns at least one piece. Empty input gives one empty piece, and "a//b/" gives a,
// empty, b and empty.
std::vector<std::string_view> partir_texto(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t inicio = 0;
    while (true) {
        size_t p = s.find(sep, inicio);
        out.push_back(s.substr(inicio, p == std::string_view::npos ? std::string_view::npos : p - inicio));
        if (p == std::string_view::npos) return out;
        inicio = p + 1;
    }
}

std::string utf8_con_reemplazo(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        size_t malo = 0, n = secuencia_utf8(s, i, malo);
        if (n == 0) {
            // Each maximal invalid subpart becomes one U+FFFD, so a cut sequence costs one
            // replacement rather than one per byte.
            out += "\xEF\xBF\xBD";
            i += malo;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string texto_para_diagnostico(std::string_view texto, std::size_t max_bytes) {
    std::string limpio = utf8_con_reemplazo(texto);
    std::string out;
    for (size_t i = 0; i < limpio.size();) {
        unsigned char c = limpio[i];
        // The text is valid UTF-8 after replacement, so the lead byte alone gives the sequence
        // length and a character is never split.
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (out.size() + n > max_bytes) {
            // The ellipsis is added past the limit, so the result can run up to three bytes over
            // max_bytes.
            out += "…";
            break;
        }
        // Control bytes are shown as '?' so they cannot alter the line they are printed on.
        if (c < 0x20 || c == 0x7F) out += '?';
        else out.append(limpio, i, n);
        i += n;
    }
    return out;
}

std::string dir_home() {
    const char* h = std::getenv("HOME");
    // Without a usable HOME, the runtime folder becomes relative to the working directory.
    if (!h || !es_utf8_valido(h)) return ".";
    return h;
}

fs::path dir_runtime() { return fs::path(dir_home()) / ".zova-runtime"; }

std::uint64_t ahora_segundos() {
    auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // A clock set before the epoch reads as zero.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

Hecho crear_carpeta_privada(const fs::path& dir) {
    auto d = abrir_carpeta_privada(dir);
    if (!d) return d.falla();
    return hecho();
}

Descriptor::~Descriptor() { cerrar(); }

void Descriptor::cerrar() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

Descriptor& Descriptor::operator=(Descriptor&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

namespace {

// Cleared only by usar_openat2_para_pruebas, to force the component-by-component walk.
std::atomic<bool> g_openat2{true};

constexpr std::string_view kMarcaTemporal = ".zova-tmp-";

Resultado<Descriptor> reabrir(int base) {
    Descriptor d(::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.valido()) return falla_os(errno);
    return d;
}

}  // namespace

void usar_openat2_para_pruebas(bool usar) { g_openat2 = usar; }

Resultado<Descriptor> abrir_carpeta_bajo(int base, std::string_view relativa, std::optional<mode_t> crear) {
    std::vector<std::string> partes;
    for (auto c : partir_texto(relativa, '/')) {
        if (c.empty() || c == ".") continue;
        // Never climbs out of the folder it was given, whatever the path says.
        if (c == "..") return falla_os(EXDEV);
        partes.emplace_back(c);
    }
    // An empty or all-dot path yields a fresh descriptor for base itself, owned by the caller
    // independently of base.
    if (partes.empty()) return reabrir(base);
    if (!crear && g_openat2) {
        std::string junta;
        for (const auto& c : partes) junta += (junta.empty() ? "" : "/") + c;
        open_how how{};
        how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // One call resolves the whole path and refuses any link or escape from base. The walk
        // below does the same component by component with O_NOFOLLOW.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = ::syscall(SYS_openat2, base, junta.c_str(), &how, sizeof how);
        if (fd >= 0) return Descriptor(static_cast<int>(fd));
        // Older kernels (and sandboxes that filter the call) answer these; the walk below does the same.
        if (errno != ENOSYS && errno != E2BIG && errno != EPERM) return falla_os(errno);
    }
    auto actual = reabrir(base);
    if (!actual) return actual;
    Descriptor d = std::move(*actual);
    for (const auto& c : partes) {
        int fd = ::openat(d.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // EEXIST is accepted because another process may make the folder between the failed open
        // and mkdirat; the reopen still refuses a link put there instead.
        if (fd < 0 && errno == ENOENT && crear) {
            if (::mkdirat(d.get(), c.c_str(), *crear) != 0 && errno != EEXIST) return falla_os(errno);
            fd = ::openat(d.get(), c.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return falla_os(errno);
        d = Descriptor(fd);
    }
    return d;
}

Resultado<Descriptor> abrir_carpeta_sin_enlaces(std::string_view absoluta, std::optional<mode_t> crear) {
    // An absolute path is walked from / and anything else from the working directory, so even the
    // first component may not be a link.
    const bool desde_raiz = !absoluta.empty() && absoluta[0] == '/';
    Descriptor base(::open(desde_raiz ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.valido()) return falla_os(errno);
    return abrir_carpeta_bajo(base.get(), absoluta, crear);
}

namespace {

// Opens (with `crear`, makes 0700) each component of `relativa` below `base` without following a
// link, holding every folder on the way to owner-only: one that others may enter is narrowed, one
// that belongs to another account is refused, since whoever owns it could swap what we keep there.
Resultado<Descriptor> abrir_privada_bajo(int base, std::string_view relativa, bool crear) {
    auto actual = reabrir(base);
    if (!actual) return actual;
    Descriptor d = std::move(*actual);
    for (auto c : partir_texto(relativa, '/')) {
        if (c.empty() || c == ".") continue;
        if (c == "..") return falla_os(EXDEV);
        const std::string nombre(c);
        int fd = ::openat(d.get(), nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && crear) {
            if (::mkdirat(d.get(), nombre.c_str(), 0700) != 0 && errno != EEXIST) return falla_os(errno);
            fd = ::openat(d.get(), nombre.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) return falla_os(errno);
        d = Descriptor(fd);
        struct stat st {};
        if (::fstat(d.get(), &st) != 0) return falla_os(errno);
        if (st.st_uid != ::geteuid()) return falla_os(EPERM);
        if ((st.st_mode & 077) != 0 && ::fchmod(d.get(), 0700) != 0) return falla_os(errno);
    }
    return d;
}

// Missing folders above a private one, made 0700 too; what exists is taken as it stands.
void crear_padres(const fs::path& dir) {
    struct stat st {};
    if (dir.empty() || ::stat(dir.c_str(), &st) == 0) return;
    // Recurses up to the first folder that exists. mkdir failures are ignored here and surface
    // when the caller opens the folder.
    if (dir.has_parent_path() && dir.parent_path() != dir) crear_padres(dir.parent_path());
    ::mkdir(dir.c_str(), 0700);
}

}  // namespace

Resultado<Descriptor> abrir_carpeta_runtime(std::string_view sub, bool crear) {
    // The home itself may legitimately be reached through a link; what lies below it is ours.
    Descriptor home(::open(dir_home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home.valido()) return falla_os(errno);
    // Only the runtime folder's last name is used, walked below the opened home, so every level
    // from it down is checked as private.
    std::string rel = dir_runtime().filename().string();
    if (!sub.empty()) rel += "/" + std::string(sub);
    return abrir_privada_bajo(home.get(), rel, crear);
}

Resultado<Descriptor> abrir_carpeta_privada(const fs::path& dir) {
    const std::string texto = dir.string(), raiz = dir_runtime().string();
    if (texto == raiz) return abrir_carpeta_runtime({}, true);
    // Requiring '/' after the root keeps a sibling such as .zova-runtime2 from being taken as
    // inside it.
    if (texto.size() > raiz.size() && texto.compare(0, raiz.size(), raiz) == 0 && texto[raiz.size()] == '/')
        return abrir_carpeta_runtime(std::string_view(texto).substr(raiz.size() + 1), true);
    // Outside the runtime tree only the last component is held private; missing parents are made,
    // and existing ones are kept as they stand.
    const fs::path padre = dir.has_parent_path() ? dir.parent_path() : fs::path(".");
    crear_padres(padre);
    Descriptor base(::open(padre.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!base.valido()) return falla_os(errno);
    return abrir_privada_bajo(base.get(), dir.filename().string(), true);
}

std::vector<std::string> nombres_en_carpeta(int carpeta) {
    std::vector<std::string> out;
    // fdopendir takes over its descriptor and closedir closes it, so a duplicate is handed over
    // and the caller's carpeta stays open. On any error the list comes back empty or partial.
    int copia = ::openat(carpeta, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copia < 0) return out;
    DIR* d = ::fdopendir(copia);
    if (!d) {
        ::close(copia);
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
    }
    ::closedir(d);
    return out;
}

Hecho borrar_arbol_en(int carpeta, const std::string& nombre) {
    // Deep enough for anything we make; a planted tree deeper than this cannot exhaust descriptors.
    constexpr int kProfundidadMaxima = 64;
    struct Paso {
        static Hecho borrar(int dir, const std::string& n, int profundidad) {
            struct stat st {};
            // The entry is examined without following links, so a link is removed itself and never
            // its target. A name already gone counts as removed.
            if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return errno == ENOENT ? hecho() : Hecho(falla_os(errno));
            if (S_ISDIR(st.st_mode)) {
                if (profundidad >= kProfundidadMaxima) return falla_os(ELOOP);
                Descriptor sub(::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!sub.valido()) return falla_os(errno);
                // Children go first, since AT_REMOVEDIR needs an empty folder.
                for (const auto& h : nombres_en_carpeta(sub.get()))
                    if (auto r = borrar(sub.get(), h, profundidad + 1); !r) return r;
                if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return falla_os(errno);
                return hecho();
            }
            if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT) return falla_os(errno);
            return hecho();
        }
    };
    if (nombre.empty() || nombre == "." || nombre == ".." || nombre.find('/') != std::string::npos)
        return falla_os(EINVAL);
    return Paso::borrar(carpeta, nombre, 0);
}

bool es_temporal_propio(std::string_view nombre) {
    // The shape is '.', at least one character of the name, the marker, and 16 lowercase hex
    // digits. The shortest match, .a.zova-tmp-0123456789abcdef, is 28 bytes.
    if (nombre.size() < 2 + kMarcaTemporal.size() + 16 || nombre[0] != '.') return false;
    std::string_view sufijo = nombre.substr(nombre.size() - 16);
    for (char c : sufijo)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return nombre.substr(nombre.size() - 16 - kMarcaTemporal.size(), kMarcaTemporal.size()) == kMarcaTemporal;
}

namespace {

// A write killed between creating its temporary and the rename leaves the temporary behind; those
// older than a day cannot belong to a write still running.
void quitar_temporales_viejos(int carpeta) {
    int fd = ::openat(carpeta, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const std::uint64_t ahora = ahora_segundos();
    while (dirent* e = ::readdir(dir)) {
        if (!es_temporal_propio(e->d_name)) continue;
        struct stat st {};
        // Only regular files owned by this account are candidates; a link or another account's
        // file with a matching name is left alone.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (st.st_mtime >= 0 && static_cast<std::uint64_t>(st.st_mtime) + kEdadTemporalAbandonado < ahora)
            ::unlinkat(fd, e->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

fs::path seguir_enlaces(const fs::path& p) {
    fs::path actual = p;
    // Follows at most 40 hops. The result is the first path that is not a link, or whose link
    // cannot be read; a relative target is taken from the link's folder.
    for (int vueltas = 0; vueltas < 40; ++vueltas) {
        struct stat st {};
        if (::lstat(actual.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return actual;
        std::error_code ec;
        fs::path destino = fs::read_symlink(actual, ec);
        if (ec) return actual;
        actual = destino.is_absolute() ? destino : actual.parent_path() / destino;
    }
    return actual;
}

Hecho escribir_atomico(const fs::path& destino_pedido, std::string_view bytes, std::optional<mode_t> modo_nuevo) {
    // Resolved first so the rename replaces the file the link points to and leaves the link itself
    // in place.
    const fs::path destino = seguir_enlaces(destino_pedido);
    const fs::path carpeta = destino.has_parent_path() ? destino.parent_path() : fs::path(".");
    Descriptor dir(::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valido()) return falla_os(errno);
    return escribir_atomico_en(dir.get(), destino.filename().string(), bytes, modo_nuevo);
}

namespace {

// `forzado`: the file ends with `modo_nuevo` even when it existed with another mode.
Hecho escribir_atomico_modo(int carpeta, const std::string& nombre, std::string_view bytes,
                            std::optional<mode_t> modo_nuevo, bool forzado);

}  // namespace

Hecho escribir_atomico_en(int carpeta, const std::string& nombre, std::string_view bytes,
                          std::optional<mode_t> modo_nuevo) {
    return escribir_atomico_modo(carpeta, nombre, bytes, modo_nuevo, false);
}

Hecho escribir_privado_en(int carpeta, const std::string& nombre, std::string_view bytes) {
    return escribir_atomico_modo(carpeta, nombre, bytes, mode_t{0600}, true);
}

namespace {

Hecho escribir_atomico_modo(int carpeta, const std::string& nombre, std::string_view bytes,
                            std::optional<mode_t> modo_nuevo, bool forzado) {
    if (nombre.empty() || nombre == "." || nombre == ".." || nombre.find('/') != std::string::npos)
        return falla_os(EINVAL);
    quitar_temporales_viejos(carpeta);
    struct stat st {};
    mode_t modo;
    // A link or non-regular entry under the name counts as absent and is replaced by the rename.
    const bool existe = ::fstatat(carpeta, nombre.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    if (existe) {
        // Replacing by rename needs only the folder's permission; a file its owner made read-only
        // is refused as an in-place write would be.
        if (::faccessat(carpeta, nombre.c_str(), W_OK, 0) != 0) return falla_os(errno);
        // An existing file keeps its mode unless forzado is set; escribir_privado_en uses that to
        // end at 0600 whatever the mode was.
        modo = forzado ? *modo_nuevo : st.st_mode & 07777;
    } else if (modo_nuevo) {
        modo = *modo_nuevo;
    } else {
        // umask cannot be read without being set, so it is set to 0 and put back at once. The file
        // then gets the mode open would have given it, for example 0644 under umask 022.
        mode_t mascara = ::umask(0);
        ::umask(mascara);
        modo = 0666 & ~mascara;
    }
    static thread_local std::mt19937_64 azar{std::random_device{}()};
    std::string temporal;
    int fd = -1;
    // Up to 16 random 64-bit names are tried with O_EXCL, so an existing file or link under a
    // chosen name is never reused. Any error other than EEXIST stops at once.
    for (int intento = 0; intento < 16 && fd < 0; ++intento) {
        char sufijo[24];
        std::snprintf(sufijo, sizeof sufijo, "%016llx", static_cast<unsigned long long>(azar()));
        temporal = "." + nombre + std::string(kMarcaTemporal) + sufijo;
        fd = ::openat(carpeta, temporal.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return falla_os(errno);
    }
    if (fd < 0) return falla_os(EEXIST);
    // On any failure after creation, the temporary is closed and removed, and the target is left
    // as it was.
    auto abandonar = [&](int err) {
        ::close(fd);
        ::unlinkat(carpeta, temporal.c_str(), 0);
        return falla_os(err);
    };
    // Created 0600, then given its final mode, so the contents are never readable by others
    // before the mode is right.
    if (::fchmod(fd, modo) != 0) return abandonar(errno);
    size_t hecho_bytes = 0;
    while (hecho_bytes < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + hecho_bytes, bytes.size() - hecho_bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandonar(errno);
        }
        hecho_bytes += static_cast<size_t>(n);
    }
    // The contents reach the disk before the rename, so a crash never leaves the name pointing at
    // an empty or partial file.
    if (::fsync(fd) != 0) return abandonar(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlinkat(carpeta, temporal.c_str(), 0);
        return falla_os(err);
    }
    if (::renameat(carpeta, temporal.c_str(), carpeta, nombre.c_str()) != 0) {
        int err = errno;
        ::unlinkat(carpeta, temporal.c_str(), 0);
        return falla_os(err);
    }
    ::fsync(carpeta);
    return hecho();
}

}  // namespace

// Loops over short writes and retries on EINTR until every byte is written or an error occurs.
Hecho escribir_todo(int fd, std::string_view datos) {
    while (!datos.empty()) {
        ssize_t n = ::write(fd, datos.data(), datos.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return falla_os(errno);
        datos.remove_prefix(static_cast<std::size_t>(n));
    }
    return hecho();
}

}  // namespace zova
