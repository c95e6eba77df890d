// The index file written whole plus the journal of sealed changes appended since: what a change
// writes, how every shape of damaged or stale journal reads, a process killed between changes,
// and the whole rewrite once replaced records pile up.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "comun/proceso.hpp"
#include "rag/busca.hpp"
#include "rag/diario.hpp"
#include "rag_prueba.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

using prueba::kServidor;

// Every test here works on this one space.
constexpr const char* kEsp = "esp-00001";

class Diario : public prueba::RagPrueba {
protected:
    // Both files live in the space's folder under fixed names, so tests can read, damage or remove
    // them directly.
    fs::path indice() const { return dir_espacio(kServidor, kEsp) / kArchivoIndice; }
    fs::path diario() const { return dir_espacio(kServidor, kEsp) / kArchivoDiario; }

    // The ids in order, each with its text and first vector entry: enough to tell any two states apart.
    static std::vector<std::string> resumen(const Indice& ix) {
        std::vector<std::string> r;
        // std::to_string prints six decimals, so a first entry of 1 shows as 1.000000.
        for (std::size_t i = 0; i < ix.trozos.size(); ++i)
            r.push_back(ix.trozos[i].id + ":" + ix.trozos[i].texto + ":" + std::to_string(ix.vector(i)[0]));
        return r;
    }
    // The cache is dropped first so the state comes from disk. An error becomes a single "ERR"
    // entry, so cases compare uniformly.
    std::vector<std::string> cargado() {
        vaciar_cache_indices(rag);
        auto ix = cargar_indice(rag, kServidor, kEsp);
        if (!ix) return {"ERR " + ix.error()};
        return resumen(**ix);
    }
    // Builds a record in folder A whose first vector entry is v, so resumen can tell versions
    // apart.
    static Json t(const std::string& id, float v, const std::string& archivo = "doc-1",
                  const std::string& texto = "x") {
        return trozo(id, {v, 1}, archivo, "A", texto);
    }
};

TEST_F(Diario, AnIndexFileOfTheWholeLayoutReadsAndChangesOnlyGrowTheJournal) {
    // A file as a whole write always made it: one sealed index, no journal beside it.
    Indice ix;
    ix.dim = 2;
    ix.trozos = {{"a", "doc-1", "A", 0, -1, -1, "x"}, {"b", "doc-2", "A", 0, -1, -1, "x"}};
    ix.vectores = {1, 1, 2, 1};
    LlaveRag k;
    ASSERT_TRUE(llave_actual(rag, k));
    // The file is sealed with the current key, and the additional data binds it to this server,
    // space and role.
    escribir(indice(), *cifrar(k, serializar_indice(ix), aad_de(kServidor, kEsp, RolSellado::indice, "")));
    const std::string original = leer(indice());
    EXPECT_EQ(cargado(), (std::vector<std::string>{"a:x:1.000000", "b:x:2.000000"}));

    // aplicar answers with the index size afterwards: a and b, plus c, gives 3, since the new a
    // replaces the old one in place.
    ASSERT_EQ(*aplicar(kEsp, Json::array({t("c", 3), t("a", 4, "doc-1", "y")}), 2), Json(3));
    // Forgetting doc-2 answers 1, for the one record removed (b).
    ASSERT_EQ(*rag_olvidar_archivo(rag, kServidor, kEsp, "doc-2"), Json(1));
    ASSERT_EQ(*aplicar(kEsp, Json::array({t("b", 5)}), 2), Json(3));
    // None of the three changes rewrote the index file; each went into the journal.
    EXPECT_EQ(leer(indice()), original);
    EXPECT_TRUE(fs::exists(diario()));
    // A record forgotten and sent again comes back at the end, as it would in one index.
    EXPECT_EQ(cargado(), (std::vector<std::string>{"a:y:4.000000", "c:x:3.000000", "b:x:5.000000"}));
}

TEST_F(Diario, EveryShapeOfJournalReadsAsWhatItsWholeEntriesSay) {
    // The first apply writes the index file; only the next three append journal entries.
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("a", 1)}), 2));
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("b", 2)}), 2));
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("c", 3)}), 2));
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("d", 4)}), 2));
    const std::string bueno = leer(diario());
    // Where each entry starts: header, then u64 length and the sealed bytes.
    std::vector<std::size_t> inicio{kBytesCabeceraDiario};
    while (inicio.back() < bueno.size()) {
        std::uint64_t n;
        // The length is read in host byte order, as it was written.
        std::memcpy(&n, bueno.data() + inicio.back(), 8);
        inicio.push_back(inicio.back() + 8 + n);
    }
    ASSERT_EQ(inicio.size(), 4u);  // three entries and the end
    auto entrada = [&](int i) { return bueno.substr(inicio[i], inicio[i + 1] - inicio[i]); };
    std::string alterada = bueno;
    // Offset 20 lies past the 8-byte length, inside entry 1's sealed bytes.
    alterada[inicio[1] + 20] ^= 1;
    std::string ultima_alterada = bueno;
    // Flips the final byte of the last entry.
    ultima_alterada[inicio[3] - 1] ^= 1;
    std::string otra_cabecera = bueno;
    // Changing the header makes the journal belong to some other index file.
    otra_cabecera[kBytesCabeceraDiario - 1] ^= 1;

    const std::vector<std::string> todo{"a:x:1.000000", "b:x:2.000000", "c:x:3.000000", "d:x:4.000000"};
    const std::vector<std::string> sin_ultima{"a:x:1.000000", "b:x:2.000000", "c:x:3.000000"};
    // A damaged tail is dropped as a cut write, and trailing bytes after the last whole entry are
    // ignored. Damage before the last entry, or entries in the wrong order, refuse the whole
    // index. A journal whose header names another index is ignored, while a file that is not a
    // journal at all, or is empty, is corrupt.
    struct Caso {
        const char* que;
        std::string diario;
        std::vector<std::string> lee;
    } casos[] = {
        {"whole", bueno, todo},
        {"last entry cut short", bueno.substr(0, bueno.size() - 5), sin_ultima},
        {"only part of the last length", bueno.substr(0, inicio[2] + 3), sin_ultima},
        {"last entry altered", ultima_alterada, sin_ultima},
        {"bytes after the last entry", bueno + std::string(40, '\x07'), todo},
        {"a middle entry altered", alterada, {"ERR el índice local no abre con esta llave"}},
        {"two entries swapped",
         bueno.substr(0, inicio[0]) + entrada(1) + entrada(0) + entrada(2),
         {"ERR el índice local no abre con esta llave"}},
        {"the first entry left out",
         bueno.substr(0, inicio[0]) + entrada(1) + entrada(2),
         {"ERR el índice local no abre con esta llave"}},
        // Dropping a middle entry leaves the last one unopenable: read as a cut write, as if both went.
        {"a middle entry left out",
         bueno.substr(0, inicio[0]) + entrada(0) + entrada(2),
         {"a:x:1.000000", "b:x:2.000000"}},
        {"after another index file", otra_cabecera, {"a:x:1.000000"}},
        {"not a journal", "ZOVADIA2" + bueno.substr(8), {"ERR el índice local está corrupto"}},
        {"empty", "", {"ERR el índice local está corrupto"}},
    };
    // Each case overwrites the journal and reloads it from disk.
    for (const auto& c : casos) {
        escribir(diario(), c.diario);
        EXPECT_EQ(cargado(), c.lee) << c.que;
    }

    // After a cut write the next change goes where the last whole entry ended.
    escribir(diario(), bueno.substr(0, bueno.size() - 5));
    // The cache is dropped so the change starts from the damaged file, not from memory.
    vaciar_cache_indices(rag);
    // d was lost in the cut, so the count is a, b, c and e: 4.
    ASSERT_EQ(*aplicar(kEsp, Json::array({t("e", 5)}), 2), Json(4));
    EXPECT_EQ(cargado(), (std::vector<std::string>{"a:x:1.000000", "b:x:2.000000", "c:x:3.000000", "e:x:5.000000"}));

    // The same journal under another space's folder, with that space's index file, opens nowhere.
    fs::create_directories(dir_espacio(kServidor, "esp-00002"));
    fs::copy_file(indice(), dir_espacio(kServidor, "esp-00002") / kArchivoIndice);
    fs::copy_file(diario(), dir_espacio(kServidor, "esp-00002") / kArchivoDiario);
    // The index and journal are bound to their own space, so copies under esp-00002 do not open.
    EXPECT_EQ(cargar_indice(rag, kServidor, "esp-00002").error(), "el índice local no abre con esta llave");
}

TEST_F(Diario, FilesChangedUnderALoadedIndexAreReadAgainBeforeAChange) {
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("a", 1)}), 2));
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("b", 2)}), 2));
    // The journal goes away under a loaded index, taking b with it.
    fs::remove(diario());
    // The answer 2 (a and c) shows the files were read again rather than the cached a and b being
    // reused.
    ASSERT_EQ(*aplicar(kEsp, Json::array({t("c", 3)}), 2), Json(2));
    EXPECT_EQ(resumen(**cargar_indice(rag, kServidor, kEsp)),
              (std::vector<std::string>{"a:x:1.000000", "c:x:3.000000"}));
    EXPECT_EQ(cargado(), (std::vector<std::string>{"a:x:1.000000", "c:x:3.000000"}));
}

TEST_F(Diario, ASearchKeepsTheIndexItHoldsWhileAPageIsApplied) {
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("a", 1), t("b", 2)}), 2));
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("c", 3)}), 2));
    // A held handle keeps its own snapshot.
    auto tenido = *cargar_indice(rag, kServidor, kEsp);
    const auto antes = resumen(*tenido);
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("a", 9, "doc-1", "z"), t("d", 4)}), 2));
    // The page applied meanwhile does not alter what the handle sees.
    EXPECT_EQ(resumen(*tenido), antes);
    EXPECT_EQ(resumen(**cargar_indice(rag, kServidor, kEsp)),
              (std::vector<std::string>{"a:z:9.000000", "b:x:2.000000", "c:x:3.000000", "d:x:4.000000"}));
    tenido.reset();
    // Nobody holds it now: the next page lands in the same loaded index, and the disk agrees.
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("e", 5)}), 2));
    const auto en_memoria = resumen(**cargar_indice(rag, kServidor, kEsp));
    EXPECT_EQ(en_memoria.size(), 5u);
    // A fresh read from disk matches memory.
    EXPECT_EQ(cargado(), en_memoria);
}

TEST_F(Diario, ReplacedRecordsPilingUpAreWrittenWholeAgain) {
    // Large texts make every replaced record weigh heavily in the journal.
    const std::string texto(40000, 't');
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("a", 1, "doc-1", texto), t("b", 2, "doc-1", texto)}), 2));
    const std::string primero = leer(indice());
    int llamadas = 0;
    // Stops at the first call whose change rewrites the index file, trying at most 8 calls.
    for (; llamadas < 8 && leer(indice()) == primero; ++llamadas)
        ASSERT_TRUE(aplicar(kEsp, Json::array({t("a", 10.0f + llamadas, "doc-1", texto)}), 2));
    // Each call replaces half of what the index holds: by the fourth the files hold twice the index
    // and the small index's allowance.
    EXPECT_EQ(llamadas, 4);
    EXPECT_NE(leer(indice()), primero);
    // A whole rewrite folds the journal in and removes it.
    EXPECT_FALSE(fs::exists(diario()));
    // The last value written is 10 + (4 − 1) = 13.
    const std::vector<std::string> esperado{"a:" + texto + ":" + std::to_string(10.0f + llamadas - 1),
                                            "b:" + texto + ":2.000000"};
    EXPECT_EQ(resumen(**cargar_indice(rag, kServidor, kEsp)), esperado);
    EXPECT_EQ(cargado(), esperado);
}

TEST_F(Diario, EveryFileOfTheCopyIsTheOwnersAlone) {
    // Under umask 022 the default mode would be 0644, so 0600 shows that each file sets its own
    // mode.
    const mode_t previa = ::umask(022);
    ASSERT_TRUE(guardar_lease(kEsp, lease_de(kEsp)));
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("a", 1)}), 2));
    ASSERT_TRUE(aplicar(kEsp, Json::array({t("b", 2)}), 2));
    ASSERT_TRUE(rag_guardar_archivo(rag, kServidor, kEsp, "doc-1", "aGk=", false));
    ::umask(previa);
    const fs::path dir = dir_espacio(kServidor, kEsp);
    // Covers the lease, both index files and a stored document, whose name comes from
    // segmento_seguro plus ".bin".
    for (const fs::path& p :
         {dir / "lease.json", indice(), diario(), dir / "archivos" / (segmento_seguro("doc-1") + ".bin")}) {
        struct stat st {};
        // lstat checks the link itself, not any target it may point to.
        ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << p;
    }
}

// One line out of the driver, waited for with a deadline.
std::string linea_de(int fd, std::string& resto) {
    // A single 60-second deadline bounds the whole wait, however many reads it takes.
    const auto fin = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (resto.find('\n') == std::string::npos) {
        const auto queda =
            std::chrono::duration_cast<std::chrono::milliseconds>(fin - std::chrono::steady_clock::now());
        // On timeout the result is empty, which fails the comparison instead of hanging.
        if (queda.count() <= 0) return "";
        pollfd p{fd, POLLIN, 0};
        // A poll that times out or fails loops back to check the deadline again.
        if (::poll(&p, 1, static_cast<int>(queda.count())) <= 0) continue;
        char buf[4096];
        ssize_t n = ::read(fd, buf, sizeof buf);
        // End of file or a read error also gives an empty line.
        if (n <= 0) return "";
        resto.append(buf, static_cast<std::size_t>(n));
    }
    const auto corte = resto.find('\n');
    std::string l = resto.substr(0, corte);
    // Bytes after the newline stay in resto for the next call.
    resto.erase(0, corte + 1);
    return l;
}

TEST_F(Diario, ChangesAnsweredBeforeTheProcessIsKilledAreAllThere) {
    ASSERT_TRUE(guardar_lease(kEsp, lease_de(kEsp)));
    // The driver trusts the test's policy key and runs under the test's HOME.
    Orden orden{.programa = ZOVA_INVOCAR, .argumentos = {"--llaves-politica", pub}};
    orden.variables = {{"HOME", home().string()}};
    // stdin and stdout are pipes, while stderr is dropped.
    auto hijo = lanzar(orden, Conducto::tuberia, Conducto::tuberia, Conducto::nulo);
    ASSERT_TRUE(hijo) << hijo.error();
    const Json esp = {{"servidor", kServidor}, {"espacio", kEsp}};
    auto llamar = [&](const std::string& cmd, Json args) {
        // Every command but rag_desbloquear also gets servidor and espacio.
        for (auto it = esp.begin(); it != esp.end(); ++it)
            if (cmd != "rag_desbloquear") args[it.key()] = it.value();
        return json_texto(Json{{"cmd", cmd}, {"args", args}}) + "\n";
    };
    auto pagina = [&](const Json& trozos) {
        return llamar("rag_aplicar_trozos", {{"trozos", json_texto(trozos)}, {"dim", 2}});
    };
    // Each line is sent only after the previous answer arrives, so every change is acknowledged
    // before the kill.
    const std::string lineas[] = {
        llamar("rag_desbloquear", {{"llaveB64", llave_b64(1)}}),
        pagina(Json::array({t("a", 1), t("b", 2, "doc-2")})),
        pagina(Json::array({t("c", 3), t("a", 4, "doc-1", "y")})),
        llamar("rag_olvidar_archivo", {{"archivo", "doc-2"}}),
        pagina(Json::array({t("d", 5)})),
    };
    // The counts follow the index size after each page; forgetting doc-2 answers 1 for the record
    // it removed.
    const std::string respuestas[] = {R"({"ok":null})", R"({"ok":2})", R"({"ok":3})", R"({"ok":1})", R"({"ok":3})"};
    std::string resto;
    for (std::size_t i = 0; i < std::size(lineas); ++i) {
        ASSERT_TRUE(escribir_todo((*hijo)->entrada().get(), lineas[i]));
        EXPECT_EQ(linea_de((*hijo)->salida().get(), resto), respuestas[i]) << i;
    }
    (*hijo)->matar_y_esperar();
    ASSERT_TRUE((*hijo)->estado());
    // The driver must end by signal, with no chance to flush or tidy up.
    EXPECT_TRUE(WIFSIGNALED(*(*hijo)->estado()));

    // Every acknowledged change survives the kill: a replaced, b forgotten, and c and d added.
    EXPECT_EQ(cargado(), (std::vector<std::string>{"a:y:4.000000", "c:x:3.000000", "d:x:5.000000"}));
    auto r = rag_buscar(rag, llaves, kServidor, kEsp, "x", 10, -1.0);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["total_local"], Json(3));
}

}  // namespace
