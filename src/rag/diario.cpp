/*
 * Keeps the journal of changes made since the index file was last written whole. The journal opens
 * with a magic text and the id the index file starts with; each entry is an 8-byte length in host
 * byte order and a sealed change whose associated text names server, space, that id and the
 * entry's number. A change is a type byte followed by a serialized page of records or the name of
 * a forgotten file. aplicar_diario replays entries into an IndiceEnCambio and reports where the
 * last whole one ends; anexar_a_diario appends after that point.
 */
#include "rag/diario.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comun/base.hpp"

namespace zova {

namespace {

constexpr std::string_view kMagiaDiario = "ZOVADIA1";
constexpr std::string_view kCorrupto = "el índice local está corrupto";
constexpr std::string_view kNoAbre = "el índice local no abre con esta llave";

// The first plain byte of every entry; any other value makes the entry corrupt.
enum class TipoCambio : unsigned char { trozos = 1, olvidar = 2 };

// The id followed by the entry number as 8 host-order bytes; entry 0 is the first after the
// header, as counted in aplicar_diario.
std::string etiqueta(const IdIndice& base, std::uint64_t n) {
    std::string s(reinterpret_cast<const char*>(base.data()), base.size());
    char b[8];
    std::memcpy(b, &n, 8);
    s.append(b, 8);
    return s;
}

// A page whose dimension differs from the index's is corrupt rather than applied, and a forgotten
// name must be valid UTF-8.
Hecho aplicar_cambio(std::string_view plano, IndiceEnCambio& indice) {
    auto corrupto = [] { return falla(std::string(kCorrupto)); };
    if (plano.empty()) return corrupto();
    const auto tipo = static_cast<TipoCambio>(plano[0]);
    plano.remove_prefix(1);
    if (tipo == TipoCambio::trozos) {
        auto pagina = leer_indice_plano(plano);
        if (!pagina) return pagina.falla();
        if (pagina->dim != indice.dim()) return corrupto();
        indice.aplicar(std::move(*pagina));
        return hecho();
    }
    if (tipo == TipoCambio::olvidar) {
        if (!es_utf8_valido(plano)) return corrupto();
        indice.quitar_archivo(plano);
        return hecho();
    }
    return corrupto();
}

// pread until `n` bytes or the end; the count read, or -1.
ssize_t leer_en(int fd, char* destino, std::size_t n, off_t desde) {
    std::size_t hecho_bytes = 0;
    while (hecho_bytes < n) {
        ssize_t r = ::pread(fd, destino + hecho_bytes, n - hecho_bytes, desde + static_cast<off_t>(hecho_bytes));
        // An interrupted read is retried; a zero read ends early at end of file.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        hecho_bytes += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(hecho_bytes);
}

}  // namespace

std::string cabecera_diario(const IdIndice& base) {
    std::string s(kMagiaDiario);
    s.append(reinterpret_cast<const char*>(base.data()), base.size());
    return s;
}

std::string cambio_trozos(const Indice& pagina) {
    return static_cast<char>(TipoCambio::trozos) + serializar_indice(pagina);
}

std::string cambio_olvidar(std::string_view archivo) {
    std::string s(1, static_cast<char>(TipoCambio::olvidar));
    s.append(archivo);
    return s;
}

// `n` must be the number of entries already in the journal, the same count aplicar_diario keeps,
// or the entry will not open on replay.
Resultado<std::string> sellar_entrada(const LlaveRag& llave, std::string_view servidor, std::string_view espacio,
                                      const IdIndice& base, std::uint64_t n, std::string_view plano) {
    auto sellado = cifrar(llave, plano, aad_de(servidor, espacio, RolSellado::diario, etiqueta(base, n)));
    if (!sellado) return sellado.falla();
    std::string entrada(8, '\0');
    const std::uint64_t largo = sellado->size();
    std::memcpy(entrada.data(), &largo, 8);
    entrada += *sellado;
    return entrada;
}

Resultado<DiarioLeido> aplicar_diario(std::string_view bytes, const LlaveRag& llave, std::string_view servidor,
                                      std::string_view espacio, const IdIndice& base, IndiceEnCambio& indice) {
    DiarioLeido leido;
    if (bytes.size() < kBytesCabeceraDiario || bytes.substr(0, kMagiaDiario.size()) != kMagiaDiario)
        return falla(std::string(kCorrupto));
    // A journal behind another index id is from before the last whole write: it is ignored, with
    // vigente false and nothing applied.
    if (bytes.substr(0, kBytesCabeceraDiario) != cabecera_diario(base)) return leido;
    leido.vigente = true;
    std::size_t pos = kBytesCabeceraDiario;
    while (pos < bytes.size()) {
        const std::size_t quedan = bytes.size() - pos;
        std::uint64_t largo = 0;
        // A length or sealed bytes cut short by an interrupted append end the replay there, and
        // largo then points past the last whole entry.
        if (quedan < 8) break;
        std::memcpy(&largo, bytes.data() + pos, 8);
        if (largo > quedan - 8) break;
        const std::string_view sellado = bytes.substr(pos + 8, largo);
        auto plano =
            descifrar(llave, sellado, aad_de(servidor, espacio, RolSellado::diario, etiqueta(base, leido.entradas)));
        if (!plano) {
            // An entry that fails to open is taken as a cut write only when it is the last one;
            // one followed by more bytes is a failure.
            if (pos + 8 + largo == bytes.size()) break;
            return falla(std::string(kNoAbre));
        }
        if (auto a = aplicar_cambio(*plano, indice); !a) return a.falla();
        pos += 8 + largo;
        ++leido.entradas;
    }
    // The offset just past the last applied entry, where anexar_a_diario truncates and appends.
    leido.largo = pos;
    return leido;
}

// The id the index file starts with, or nothing when the file is absent, a link, not a regular
// file or shorter than an id; O_NONBLOCK keeps opening a FIFO from blocking.
std::optional<IdIndice> id_de_indice(int carpeta) {
    Descriptor fd(::openat(carpeta, kArchivoIndice, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valido() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    IdIndice id;
    if (leer_en(fd.get(), reinterpret_cast<char*>(id.data()), id.size(), 0) != static_cast<ssize_t>(id.size()))
        return std::nullopt;
    return id;
}

// False, not a failure, when the journal is absent, a link, not a regular file, shorter than
// `largo`, or its header is not `cabecera`: the entry was then not appended. True only after the
// entry is written and synced.
Resultado<bool> anexar_a_diario(int carpeta, std::string_view cabecera, std::uint64_t largo, std::string_view entrada) {
    Descriptor fd(::openat(carpeta, kArchivoDiario, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valido()) {
        if (errno == ENOENT || errno == ELOOP) return false;
        return falla_os(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return falla_os(errno);
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) < largo || largo < cabecera.size()) return false;
    std::string visto(cabecera.size(), '\0');
    if (leer_en(fd.get(), visto.data(), visto.size(), 0) != static_cast<ssize_t>(visto.size()) || visto != cabecera)
        return false;
    // A cut write past the last whole entry goes first, so what follows it is never read as ours.
    if (static_cast<std::uint64_t>(st.st_size) != largo && ::ftruncate(fd.get(), static_cast<off_t>(largo)) != 0)
        return falla_os(errno);
    std::size_t hecho_bytes = 0;
    while (hecho_bytes < entrada.size()) {
        ssize_t n = ::pwrite(fd.get(), entrada.data() + hecho_bytes, entrada.size() - hecho_bytes,
                             static_cast<off_t>(largo + hecho_bytes));
        if (n < 0 && errno == EINTR) continue;
        // A failed write, like a failed sync below, cuts the file back to `largo`, so the journal
        // still ends at its last whole entry.
        if (n < 0) {
            const int err = errno;
            (void)::ftruncate(fd.get(), static_cast<off_t>(largo));
            return falla_os(err);
        }
        hecho_bytes += static_cast<std::size_t>(n);
    }
    if (::fdatasync(fd.get()) != 0) {
        const int err = errno;
        (void)::ftruncate(fd.get(), static_cast<off_t>(largo));
        return falla_os(err);
    }
    return true;
}

}  // namespace zova
