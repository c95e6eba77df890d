#pragma once
// Zip archives in memory, on zlib's raw deflate.
//
// Writing is deterministic: every entry deflated at level 6, dated 1980-01-01 00:00:00, external
// attributes 0x81A40000, made on Unix, no extra fields, no comments, no ZIP64. The same entries in
// the same order always give the same bytes, whatever the clock, TZ or LANG.
//
// Reading trusts nothing it is told: sizes come from the central directory (so entries written
// with data descriptors read correctly), output is bounded by caps and never reserved at a size
// the archive declares, and every entry's CRC-32 and length are checked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comun/resultado.hpp"

namespace zova {

// One entry to write: name (zip path, "/" separators) and bytes.
using EntradaZip = std::pair<std::string, std::string>;

// Writes the entries in the given order. Fails on a repeated name or a part too large for a
// non-ZIP64 archive (Spanish text).
Resultado<std::string> zip_escribir(const std::vector<EntradaZip>& entradas);

// The CRC-32 an entry records for these bytes.
std::uint32_t zip_crc32(std::string_view datos);

// The same archive built one entry at a time, an entry's bytes given whole or in consecutive
// slices as they are produced, so a large part never has to exist whole. The bytes are those of
// zip_escribir for the same entries, however the slices are cut.
class EscritorZip {
public:
    // `reserva`: room for the archive taken up front, so it is not copied as it grows; pages it
    // leaves unwritten are never touched.
    explicit EscritorZip(std::size_t reserva = 0);
    ~EscritorZip();
    EscritorZip(const EscritorZip&) = delete;
    EscritorZip& operator=(const EscritorZip&) = delete;

    Hecho anadir(std::string_view nombre, std::string_view datos);

    Hecho abrir(std::string_view nombre);
    Hecho escribir(std::string_view trozo);
    // A slice whose CRC-32 the producer already computed (on its own thread).
    Hecho escribir(std::string_view trozo, std::uint32_t crc);
    Hecho cerrar();

    // The central directory and end record; the writer is spent.
    Resultado<std::string> terminar();

private:
    struct Estado;
    std::unique_ptr<Estado> e_;
};

// Bounds for reading an archive. The defaults suit Office packages; tests pass smaller ones.
struct LimitesZip {
    std::uint64_t por_parte = 256ull << 20;  // decompressed bytes of one entry
    std::uint64_t total = 512ull << 20;      // decompressed bytes over the whole archive
    std::size_t entradas = 20000;            // entries in the central directory
};

// One entry of the central directory.
struct EntradaCentral {
    std::string nombre;
    std::uint16_t flags = 0;
    std::uint16_t metodo = 0;
    std::uint32_t crc = 0;
    std::uint64_t comprimido = 0;
    std::uint64_t tamano = 0;
    std::uint64_t desplazamiento = 0;  // of the local header
};

// An archive opened over bytes the caller keeps alive.
class ZipLector {
public:
    // Reads the end record and the central directory. Fails (Spanish text) when the bytes are not
    // a zip archive, the directory is damaged, or it lists more entries than the cap (then
    // *por_tope, when given, is set to true).
    static Resultado<ZipLector> abrir(std::string_view bytes, LimitesZip limites = {}, bool* por_tope = nullptr);

    const std::vector<EntradaCentral>& entradas() const { return entradas_; }
    // The last entry of that exact name, or nullptr.
    const EntradaCentral* buscar(std::string_view nombre) const;

    // The entry's decompressed bytes, CRC and length checked. Counts against the archive's total
    // cap across calls on this reader. A refusal by a cap sets *por_tope, when given.
    Resultado<std::string> extraer(const EntradaCentral& e, bool* por_tope = nullptr);
    // The same bytes handed to `recibir` in consecutive slices as they are inflated, so a large
    // part never exists whole. The checks come at the end: on a failure, what was handed over
    // must be thrown away.
    Hecho extraer_en_trozos(const EntradaCentral& e, const std::function<void(std::string_view)>& recibir,
                            bool* por_tope = nullptr);

private:
    template <class Destino> Hecho inflar(const EntradaCentral& e, bool* por_tope, Destino& destino);
    ZipLector(std::string_view b, LimitesZip l) : bytes_(b), limites_(l) {}
    std::string_view bytes_;
    LimitesZip limites_;
    std::vector<EntradaCentral> entradas_;
    std::uint64_t usado_ = 0;
};

}  // namespace zova
