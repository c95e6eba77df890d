/*
 * Tests the narration audio store and the handler that serves it. audio_guardar decodes base64
 * into a per-key .mp3 in the runtime folder, and audio_leer and audio_ruta return its content or
 * path as Json. servir_narracion answers a request path plus an optional Range header with a
 * status, headers and body, using rango_pedido to pick a single byte range. podar_narraciones
 * trims the folder first by file age and then by total size.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "comun/base.hpp"
#include "comun/narraciones.hpp"
#include "hogar_temporal.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class Narraciones : public prueba::HogarTemporal {
protected:
    // The folder the store writes to under the temporary home.
    fs::path carpeta() const { return home() / ".zova-runtime" / "narraciones"; }
    // Returns the first header whose name matches exactly, or "(ausente)" when none does.
    static std::string cabecera(const RespuestaNarracion& r, const std::string& nombre) {
        for (auto& [k, v] : r.cabeceras)
            if (k == nombre) return v;
        return "(ausente)";
    }
};

}  // namespace

TEST(RangoNarracion, ByteRangesOfAThousandByteFile) {
    struct Caso {
        const char* rango;
        std::optional<std::pair<std::uint64_t, std::uint64_t>> esperado;
    };
    // For 1000 bytes the last index is 999. An open end, an end past the file, and a suffix longer
    // than the file are all clipped; for example, -100 becomes 900-999. A start at or past the
    // size, a reversed or zero-length suffix, several ranges, a capital, a space, a missing
    // number, an overflowing number or a trailing control byte yield no range.
    const Caso casos[] = {
        {"bytes=0-1", {{0, 1}}},           {"bytes=500-", {{500, 999}}},
        {"bytes=-100", {{900, 999}}},      {"bytes=-5000", {{0, 999}}},
        {"bytes=990-5000", {{990, 999}}},  {"bytes=+5-+6", {{5, 6}}},
        {"bytes=1000-1200", std::nullopt}, {"bytes=5-2", std::nullopt},
        {"bytes=-0", std::nullopt},        {"bytes=0-1,5-6", std::nullopt},
        {"Bytes=0-1", std::nullopt},       {"bytes=a-b", std::nullopt},
        {"bytes= 0-1", std::nullopt},      {"bytes=-", std::nullopt},
        {"bytes=5", std::nullopt},         {"bytes=99999999999999999999-", std::nullopt},
        {"bytes=0-1\x01", std::nullopt},
    };
    for (const auto& c : casos) {
        auto r = rango_pedido(std::string_view(c.rango), 1000);
        if (!c.esperado) {
            EXPECT_FALSE(r) << c.rango;
        } else {
            ASSERT_TRUE(r) << c.rango;
            EXPECT_EQ(r->primero, c.esperado->first) << c.rango;
            EXPECT_EQ(r->ultimo, c.esperado->second) << c.rango;
        }
    }
    EXPECT_FALSE(rango_pedido(std::nullopt, 1000));
    // With no header there is no range, and an empty file also yields none.
    EXPECT_FALSE(rango_pedido(std::string_view("bytes=0-1"), 0)) << "an empty file has no range";
}

TEST_F(Narraciones, SchemeAnswersWholeFilePartialContentAndStatusesWithoutHeaders) {
    std::string datos;
    // Cycling through 251 values makes the bytes vary, so a slice taken from the wrong offset
    // would not match.
    for (int i = 0; i < 1000; ++i) datos.push_back(static_cast<char>(i % 251));
    ASSERT_TRUE(audio_guardar("n-abc-3-ulvo", base64_codificar(datos)));

    auto entero = servir_narracion("/n-abc-3-ulvo.mp3", std::nullopt);
    EXPECT_EQ(entero.estado, 200);
    EXPECT_EQ(entero.cuerpo, datos);
    EXPECT_EQ(cabecera(entero, "Content-Length"), "1000");
    EXPECT_EQ(cabecera(entero, "Content-Range"), "(ausente)");
    // A whole-file answer has four headers, Content-Type first, and no Content-Range.
    ASSERT_EQ(entero.cabeceras.size(), 4u);
    EXPECT_EQ(entero.cabeceras[0].first, "Content-Type");
    EXPECT_EQ(entero.cabeceras[0].second, "audio/mpeg");

    // The suffix range answers 206 with Content-Range "900-999/1000", and Content-Length is the
    // last header.
    auto parte = servir_narracion("/n-abc-3-ulvo.mp3", std::string_view("bytes=-100"));
    EXPECT_EQ(parte.estado, 206);
    EXPECT_EQ(parte.cuerpo, datos.substr(900));
    EXPECT_EQ(cabecera(parte, "Content-Range"), "bytes 900-999/1000");
    EXPECT_EQ(cabecera(parte, "Content-Length"), "100");
    EXPECT_EQ(parte.cabeceras.back().first, "Content-Length");

    // An unsatisfiable range falls back to the whole file with status 200.
    auto malo = servir_narracion("/n-abc-3-ulvo.mp3", std::string_view("bytes=1000-1200"));
    EXPECT_EQ(malo.estado, 200) << "no 416: an unsatisfiable range gets the whole file";
    EXPECT_EQ(malo.cuerpo.size(), 1000u);

    // The .mp3 extension is optional, and the leading directories and the query string do not
    // prevent a match on the key.
    EXPECT_EQ(servir_narracion("/n-abc-3-ulvo", std::nullopt).estado, 200);
    EXPECT_EQ(servir_narracion("/x/y/n-abc-3-ulvo.mp3?t=1", std::nullopt).estado, 200);
    // Dots and encoded slashes give 400, and an unknown key gives 404. Neither answer has headers,
    // and the 404 body is empty.
    auto r400 = servir_narracion("/n.abc.mp3", std::nullopt);
    EXPECT_EQ(r400.estado, 400);
    EXPECT_TRUE(r400.cabeceras.empty());
    EXPECT_EQ(servir_narracion("/..%2F..%2Fetc%2Fpasswd", std::nullopt).estado, 400);
    auto r404 = servir_narracion("/otra-clave.mp3", std::nullopt);
    EXPECT_EQ(r404.estado, 404);
    EXPECT_TRUE(r404.cabeceras.empty());
    EXPECT_TRUE(r404.cuerpo.empty());
}

TEST_F(Narraciones, StoreRefusesBadKeysAndPayloadsAndReadsBack) {
    // The bad keys are: empty, 65 characters, a dot, a path traversal, and a non-ASCII letter.
    for (std::string clave :
         {std::string(""), std::string(65, 'a'), std::string("a.b"), std::string("../x"), std::string("ñ")}) {
        auto r = audio_guardar(clave, "AAAA");
        ASSERT_FALSE(r) << clave;
        EXPECT_EQ(r.error(), "nombre de audio no válido");
        // For a bad key, reading and asking for the path both return null Json rather than an
        // error.
        EXPECT_TRUE(audio_leer(clave)->is_null());
        EXPECT_TRUE(audio_ruta(clave)->is_null());
    }
    EXPECT_TRUE(fs::is_directory(carpeta())) << "the folder is made before the key is checked";
    EXPECT_EQ(audio_guardar("k", "no es base64!").error(), "audio ilegible");
    // The size cap is inclusive: exactly kNarracionMaxBytes is stored, and one byte more is
    // refused.
    EXPECT_EQ(audio_guardar("k", base64_codificar(std::string(kNarracionMaxBytes + 1, 'x'))).error(),
              "audio demasiado grande");
    EXPECT_TRUE(audio_guardar("k", base64_codificar(std::string(kNarracionMaxBytes, 'x'))));
    EXPECT_TRUE(audio_leer("sin-archivo")->is_null());
    ASSERT_TRUE(audio_guardar("k", base64_codificar("abc")));
    // audio_leer returns the stored bytes base64-encoded, which here are those of the second save.
    EXPECT_EQ(*audio_leer("k"), Json(base64_codificar("abc"))) << "the same key replaces the file";
    EXPECT_EQ(*audio_ruta("k"), Json((carpeta() / "k.mp3").string()));
}

TEST_F(Narraciones, PruningDropsOldFilesThenOldestUntilUnderTheCeiling) {
    fs::create_directories(carpeta());
    auto ahora = fs::file_time_type::clock::now();
    auto poner = [&](const std::string& nombre, std::size_t tam, std::chrono::seconds edad) {
        fs::path p = carpeta() / nombre;
        escribir(p, std::string(tam, 'x'));
        fs::last_write_time(p, ahora - edad);
    };
    // One file is just past the lifetime and one is 29 days old. Only the first is removed.
    poner("viejo.mp3", 10, std::chrono::seconds(kNarracionesVidaS + 1));
    poner("reciente.mp3", 10, std::chrono::hours(24 * 29));
    podar_narraciones(carpeta());
    EXPECT_FALSE(fs::exists(carpeta() / "viejo.mp3"));
    EXPECT_TRUE(fs::exists(carpeta() / "reciente.mp3"));
    fs::remove(carpeta() / "reciente.mp3");

    // 201 files of 1 MiB: only the oldest goes, leaving exactly the ceiling.
    for (int i = 0; i < 201; ++i) {
        fs::path p = carpeta() / ("n" + std::to_string(i) + ".mp3");
        // The comma expression creates an empty file and then resizes it to 1 MiB.
        fs::resize_file((escribir(p, ""), p), 1048576);
        // Ages run from 1000 s for n0 down to 800 s for n200, so n0 is the oldest.
        fs::last_write_time(p, ahora - std::chrono::seconds(1000 - i));
    }
    podar_narraciones(carpeta());
    EXPECT_FALSE(fs::exists(carpeta() / "n0.mp3"));
    EXPECT_TRUE(fs::exists(carpeta() / "n1.mp3"));
    std::size_t n = std::distance(fs::directory_iterator(carpeta()), fs::directory_iterator());
    EXPECT_EQ(n, 200u);
}

TEST_F(Narraciones, PruningCountsEveryEntryButNeverEmptiesAFolderFoundThere) {
    fs::create_directories(carpeta() / "ajena");
    escribir(carpeta() / "ajena" / "dentro.txt", "no se toca");
    auto viejo = fs::file_time_type::clock::now() - std::chrono::seconds(kNarracionesVidaS + 60);
    // The folder gets an age past the lifetime, yet pruning must neither delete nor empty it.
    fs::last_write_time(carpeta() / "ajena", viejo);
    escribir(carpeta() / "viejo.mp3", "x");
    fs::last_write_time(carpeta() / "viejo.mp3", viejo);
    // The link is new while its target is old. Pruning removes the target and keeps the link,
    // judging it by its own time.
    fs::create_symlink(carpeta() / "viejo.mp3", carpeta() / "enlace.mp3");  // the link itself is new
    podar_narraciones(carpeta());
    EXPECT_FALSE(fs::exists(carpeta() / "viejo.mp3"));
    EXPECT_TRUE(fs::is_symlink(carpeta() / "enlace.mp3")) << "a recent link goes by its own time";
    EXPECT_EQ(leer(carpeta() / "ajena" / "dentro.txt"), "no se toca");
}
