/*
 * Tests respaldar, which copies a file into a backup folder next to it (".zova-respaldos",
 * kCarpetaRespaldos) and returns the copy's path. The copy is named
 * stem-seconds[-counter]extension. It returns nothing for an empty file, a directory, a missing
 * path, or a backup folder that is a link. Name collisions are solved with a counter, so no
 * earlier copy is ever overwritten.
 */
#include <sys/stat.h>

#include "comun/base.hpp"
#include "comun/ofimatica.hpp"
#include "hogar_temporal.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class Respaldo : public prueba::HogarTemporal {};

TEST_F(Respaldo, NothingToKeepGivesNothing) {
    escribir(home() / "vacio.txt", "");
    fs::create_directories(home() / "carpeta");
    EXPECT_FALSE(respaldar((home() / "vacio.txt").string()));
    EXPECT_FALSE(respaldar((home() / "carpeta").string()));
    EXPECT_FALSE(respaldar((home() / "nada.txt").string()));
    // None of the three refusals created the backup folder.
    EXPECT_FALSE(fs::exists(home() / kCarpetaRespaldos));
}

TEST_F(Respaldo, NamesKeepStemAndExtension) {
    struct Caso {
        const char* archivo;
        const char* raiz;
        const char* extension;
    } casos[] = {
        {"informe.docx", "informe-", ".docx"},
        {"LEEME", "LEEME-", ""},
        {".bashrc", ".bashrc-", ""},
        {"datos.tar.gz", "datos.tar-", ".gz"},
    };
    for (const auto& c : casos) {
        const fs::path carpeta = home() / "x";
        escribir(carpeta / c.archivo, "contenido");
        // The clock is read before and after the call, because the second may tick in between; any
        // second in that range is accepted.
        std::uint64_t antes = ahora_segundos();
        auto r = respaldar((carpeta / c.archivo).string());
        std::uint64_t despues = ahora_segundos();
        ASSERT_TRUE(r) << c.archivo;
        fs::path copia = *r;
        EXPECT_EQ(copia.parent_path(), carpeta / ".zova-respaldos");
        std::string nombre = copia.filename().string();
        bool encaja = false;
        for (auto t = antes; t <= despues; ++t) encaja = encaja || nombre == c.raiz + std::to_string(t) + c.extension;
        EXPECT_TRUE(encaja) << nombre;
        EXPECT_EQ(leer(copia), "contenido");
    }
}

TEST_F(Respaldo, ABackupNeverReplacesAnEarlierOne) {
    const fs::path f = home() / "informe.docx";
    std::vector<fs::path> copias;
    for (const char* v : {"v1", "v2", "v3"}) {
        escribir(f, v);
        auto r = respaldar(f.string());
        ASSERT_TRUE(r);
        copias.emplace_back(*r);
    }
    EXPECT_EQ(leer(copias[0]), "v1");
    EXPECT_EQ(leer(copias[1]), "v2");
    EXPECT_EQ(leer(copias[2]), "v3");
}

TEST_F(Respaldo, ATakenNameGetsTheNextCounter) {
    const fs::path f = home() / "informe.docx";
    escribir(f, "nuevo");
    const std::uint64_t antes = ahora_segundos();
    // Seconds antes to antes+2 are all filled with the plain name and the "-2" name, so whatever
    // second respaldar reads, it must move on to "-3".
    for (auto t = antes; t <= antes + 2; ++t) {
        escribir(home() / kCarpetaRespaldos / ("informe-" + std::to_string(t) + ".docx"), "previo");
        escribir(home() / kCarpetaRespaldos / ("informe-" + std::to_string(t) + "-2.docx"), "previo");
    }
    auto r = respaldar(f.string());
    ASSERT_TRUE(r);
    const std::string nombre = fs::path(*r).filename().string();
    bool encaja = false;
    for (auto t = antes; t <= antes + 2; ++t) encaja = encaja || nombre == "informe-" + std::to_string(t) + "-3.docx";
    EXPECT_TRUE(encaja) << nombre;
    EXPECT_EQ(leer(*r), "nuevo");
    for (auto t = antes; t <= antes + 2; ++t)
        EXPECT_EQ(leer(home() / kCarpetaRespaldos / ("informe-" + std::to_string(t) + ".docx")), "previo");
}

TEST_F(Respaldo, CopiesPermissionBitsAndFollowsLinks) {
    escribir(home() / "real.sh", "#!/bin/sh\n");
    ::chmod((home() / "real.sh").c_str(), 0750);
    fs::create_symlink("real.sh", home() / "enlace.sh");
    auto r = respaldar((home() / "enlace.sh").string());
    ASSERT_TRUE(r);
    // The copy is named after the link, not its target, while content and mode below come from the
    // target.
    EXPECT_EQ(fs::path(*r).filename().string().rfind("enlace-", 0), 0u);
    EXPECT_EQ(leer(*r), "#!/bin/sh\n");
    struct stat st {};
    ASSERT_EQ(::stat(r->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST_F(Respaldo, ABackupFolderThatIsALinkIsNotUsed) {
    fs::create_directories(home() / "otro");
    fs::create_symlink(home() / "otro", home() / kCarpetaRespaldos);
    escribir(home() / "a.txt", "A");
    EXPECT_FALSE(respaldar((home() / "a.txt").string()));
    // Nothing was written through the link either.
    EXPECT_TRUE(fs::is_empty(home() / "otro"));
}

}  // namespace
