// The sealed store, the index file and cache, the lease, and the commands that change the copy.
#include <array>
#include <atomic>
#include <thread>

#include "comun/fsops.hpp"
#include "rag_prueba.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

using prueba::kServidor;

// The table fixes where the plain form stops: "abcd-123" (eight characters) stays as given while
// "abc-123" (seven) is digested, and forty characters stay while forty-one are digested. An
// underscore, a slash or any non-ASCII byte also forces the digest form.
TEST(SegmentoSeguro, TableOfNames) {
    const std::string id40(40, 'a');
    struct Caso {
        std::string entrada;
        std::string segmento;
    };
    const Caso casos[] = {
        {"espacio-1234", "espacio-1234"},
        {"abc", "_ba7816bf8f01cfea414140de5dae2223"},
        {"", "_e3b0c44298fc1c149afbf4c8996fb924"},
        {id40, id40},
        {"abcd-123", "abcd-123"},
    };
    // Each name is printed on failure so a failing row can be found.
    for (const auto& c : casos) EXPECT_EQ(segmento_seguro(c.entrada), c.segmento) << c.entrada;
    // Every other name becomes a digest: too long, too short, one foreign character, non-ASCII.
    for (std::string e : {id40 + "a", std::string("abc-123"), std::string("abcd_123"), std::string("espacióo-1"),
                          std::string("https://gw/x"), std::string("indice")}) {
        // Every digested name is 33 characters: a leading underscore and 32 more.
        auto s = segmento_seguro(e);
        // A fixed length lets folder names be bounded whatever the input length, from empty up to
        // a full URL.
        EXPECT_EQ(s.size(), 33u) << e;
        // The underscore never appears in a name kept as is, so a digest form can never equal some
        // other name's plain form.
        EXPECT_EQ(s[0], '_') << e;
    }
    // Pinning the start of one digest catches any change to the digest, which would move existing
    // folders and files out of reach.
    EXPECT_EQ(segmento_seguro("indice").substr(0, 17), "_ebfff66dd5829933");
}

TEST(SegmentoSeguro, DigestFormCannotBeAnotherNamesPlainForm) {
    // The digest of "abc" used as a name must not land in "abc"'s folder.
    for (std::string e : {"abc", "", "indice"}) {
        // Each digest is fed back in, with and without its leading underscore.
        auto s = segmento_seguro(e);
        // With the underscore the text is not a plain name, so it is digested again and lands
        // somewhere else.
        EXPECT_NE(segmento_seguro(s), s);
        // Without the underscore, 32 characters may pass as a plain name, but then the result
        // lacks the underscore and still differs from s.
        EXPECT_NE(segmento_seguro(s.substr(1)), s);
    }
}

TEST(Sellado, SizesNoncesAndTruncations) {
    LlaveRag k;
    // A key filled with one byte value keeps the test repeatable; only the sealing randomness
    // varies.
    std::memset(k.data(), 7, k.size());
    auto vacio = cifrar(k, "", "aad");
    ASSERT_TRUE(vacio);
    // Sealing adds a fixed 28 bytes, so an empty text gives exactly 28.
    EXPECT_EQ(vacio->size(), 28u);
    auto abierto = descifrar(k, *vacio, "aad");
    ASSERT_TRUE(abierto);
    EXPECT_EQ(*abierto, "");

    // Two seals of the same text under the same key and data are compared to show that each call
    // draws fresh randomness.
    auto a = cifrar(k, "hola", "aad"), b = cifrar(k, "hola", "aad");
    ASSERT_TRUE(a && b);
    // Four bytes of text plus the 28 bytes of overhead give 32.
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*descifrar(k, *b, "aad"), "hola");
    // Every prefix shorter than the 28-byte overhead, from nothing up to 27 bytes, must be refused
    // rather than read past its end.
    for (std::size_t n : {0, 5, 12, 13, 27}) EXPECT_FALSE(descifrar(k, a->substr(0, n), "aad")) << n;

    std::string alterado = *a;
    // Flipping a single bit at offset 14 must make the whole seal fail, not yield altered text.
    alterado[14] ^= 1;
    EXPECT_FALSE(descifrar(k, alterado, "aad"));
    // The associated data is checked on opening, so a one-letter change in it fails like a wrong
    // key.
    EXPECT_FALSE(descifrar(k, *a, "aae"));
    LlaveRag otra;
    std::memset(otra.data(), 8, otra.size());
    // A key differing in every byte must fail the same way.
    EXPECT_FALSE(descifrar(otra, *a, "aad"));
}

TEST(Sellado, AssociatedDataBindsServerSpaceRoleAndLabel) {
    // The base case is the index role with an empty label; each row below changes exactly one
    // thing.
    const std::string base = aad_de("s", "e", RolSellado::indice, "");
    const std::string distintos[] = {
        aad_de("s", "e2", RolSellado::indice, ""),
        aad_de("s2", "e", RolSellado::indice, ""),
        // A document whose id is the index's label, or empty, is still a document.
        aad_de("s", "e", RolSellado::documento, ""),
        aad_de("s", "e", RolSellado::documento, "indice"),
        aad_de("s", "e", RolSellado::lease, ""),
        // Moving bytes between fields cannot give the same text.
        aad_de("se", "", RolSellado::indice, ""),
        aad_de("abc", "e", RolSellado::indice, ""),
    };
    // Every variant must give different text, or a sealed file could be opened under another
    // space, server or role.
    for (const auto& d : distintos) EXPECT_NE(d, base);
    // A raw name and its folder segment must not collide, so the associated data depends on the
    // text it is given and not only on the folder it maps to.
    EXPECT_NE(aad_de("abc", "e", RolSellado::documento, "x"),
              aad_de(segmento_seguro("abc"), "e", RolSellado::documento, "x"));
}

// ---- index layout ----

Indice indice_de_prueba() {
    // Three floats per chunk, so two chunks need six.
    Indice ix;
    ix.dim = 3;
    // Fields in order: id, archivo, carpeta, ord, pagina_ini, pagina_fin, texto; the second chunk
    // has no pages (-1) and a non-ASCII text.
    ix.trozos = {{"t1", "doc", "A", 4, 1, 2, "uno"}, {"t2", "doc", "B", 0, -1, -1, "dós"}};
    ix.vectores = {1.0f, -0.5f, 0.25f, 0.0f, 3.5f, -2.0f};
    return ix;
}

// Writing, reading and writing again must give the same bytes, so no field is lost or reshaped on
// the way.
TEST(IndicePlano, RoundTripIsBitForBit) {
    const std::string bytes = serializar_indice(indice_de_prueba());
    auto leido = leer_indice_plano(bytes);
    ASSERT_TRUE(leido) << leido.error();
    EXPECT_EQ(serializar_indice(*leido), bytes);
    EXPECT_EQ(leido->trozos[1].texto, "dós");
    EXPECT_EQ(leido->trozos[1].pagina_ini, -1);
    // Row 1 starts at float 3, so index 2 is the sixth float, -2.0.
    EXPECT_EQ(leido->vector(1)[2], -2.0f);
    // Bytes after the announced records are ignored.
    EXPECT_TRUE(leer_indice_plano(bytes + "basura"));
}

// Every strict prefix, including the empty one and the bare header, must fail with the single
// corruption message.
TEST(IndicePlano, EveryTruncationIsCorrupt) {
    const std::string bytes = serializar_indice(indice_de_prueba());
    // n stops before the full length, which is known to read.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        auto r = leer_indice_plano(bytes.substr(0, n));
        ASSERT_FALSE(r) << n;
        EXPECT_EQ(r.error(), "el índice local está corrupto");
    }
}

// Builds the 16-byte header: 8 bytes of magic, then dim and count copied in host byte order.
std::string cabecera(std::uint32_t dim, std::uint32_t cuenta) {
    std::string s = "ZOVARAG2";
    s.append(reinterpret_cast<const char*>(&dim), 4);
    s.append(reinterpret_cast<const char*>(&cuenta), 4);
    return s;
}

TEST(IndicePlano, MalformedHeadersAndRecords) {
    // 8192 is the largest dimension accepted; with zero records the header alone is a valid empty
    // index.
    auto vacio = leer_indice_plano(cabecera(8192, 0));
    ASSERT_TRUE(vacio);
    EXPECT_EQ(vacio->dim, 8192u);
    EXPECT_TRUE(vacio->trozos.empty());

    std::string bien = serializar_indice(indice_de_prueba());
    // Offsets below: the header is 16 bytes, then id "t1" is 4+2, archivo "doc" is 4+3, and
    // carpeta "A" begins with a 4-byte length, so its only byte sits at 16+6+7+4.
    std::string utf8_malo = bien;
    // The first record's carpeta ("A") sits after id and archivo: 16 + (4+2) + (4+3) + 4.
    utf8_malo[16 + 6 + 7 + 4] = '\xff';
    std::string texto_largo = bien;
    std::uint32_t de_mas = 1000;
    // Overwrites the first record's first length prefix (the id's) with 1000, far past the end of
    // the file.
    std::memcpy(texto_largo.data() + 16, &de_mas, 4);
    std::string pagina_ff = bien;
    // Past the 5 bytes of carpeta "A" and the 4 bytes of ord sits pagina_ini; all four bytes are
    // set to 0xff.
    std::memset(pagina_ff.data() + 16 + 6 + 7 + 5 + 4, 0xff, 4);

    // Rows: empty input, magic only, wrong magic, dimension 8193, dimension 0, invalid UTF-8, an
    // overlong length, and a huge count.
    const std::string corruptos[] = {
        "",
        "ZOVARAG2",
        "ZOVARAG1" + bien.substr(8),
        cabecera(8193, 0),
        cabecera(0, 0),
        utf8_malo,
        texto_largo,
        // A forged count over a short file: refused, never allocated for.
        cabecera(3, 4000000000u) + bien.substr(16),
    };
    // Only the size is printed, since the contents are binary.
    for (const auto& c : corruptos) EXPECT_FALSE(leer_indice_plano(c)) << c.size();

    // A page of 0xffffffff is not corrupt: it reads back as -1, the value used for a chunk with no
    // page.
    auto ff = leer_indice_plano(pagina_ff);
    ASSERT_TRUE(ff);
    EXPECT_EQ(ff->trozos[0].pagina_ini, -1);
}

// ---- load, save and cache ----

class IndiceLocal : public prueba::RagPrueba {};

// The key is held by the services that were unlocked, for as long as they live; other services of
// the same process start locked.
TEST_F(IndiceLocal, EachSetOfServicesHoldsItsOwnKey) {
    // Two independent sets of services: only the first is given a key.
    prueba::Entorno abierta, cerrada;
    ASSERT_TRUE(abierta.llamar("rag_desbloquear", {{"llaveB64", llave_b64(3)}}));
    const Json args = {{"servidor", kServidor},
                       {"espacio", "esp-00001"},
                       {"archivo", "doc-1"},
                       {"contenidoB64", "aGk="},
                       {"pdf", false}};
    EXPECT_TRUE(abierta.llamar("rag_guardar_archivo", args));
    // Services that were never unlocked refuse a write even though the other set in the same
    // process holds a key.
    EXPECT_EQ(cerrada.llamar("rag_guardar_archivo", args).error(), "la copia local está bloqueada: falta la llave");
    EXPECT_EQ(
        cerrada.llamar("rag_buscar", {{"servidor", kServidor}, {"espacio", "esp-00001"}, {"consulta", "x"}}).error(),
        "sin permiso local para este Espacio");
    // The other set's refusal left this set's key in place.
    EXPECT_TRUE(abierta.llamar("rag_guardar_archivo", args));
}

TEST_F(IndiceLocal, AbsentIndexIsEmptyEvenWithoutKey) {
    EstadoRag bloqueada;
    // A missing index file is read as an empty index before any key is needed, so a fresh space
    // can be listed without unlocking.
    auto ix = cargar_indice(bloqueada, kServidor, "esp-00001");
    ASSERT_TRUE(ix);
    // Dimension 0 marks an index that has no dimension yet.
    EXPECT_EQ((*ix)->dim, 0u);
    EXPECT_TRUE((*ix)->trozos.empty());
}

TEST_F(IndiceLocal, SaveLoadAndEveryFailureText) {
    ASSERT_TRUE(guardar_indice(rag, kServidor, "esp-00001", indice_de_prueba()));
    fs::path archivo = dir_espacio(kServidor, "esp-00001") / "indice.bin";
    const std::string sellado = leer(archivo);
    // The sealed file is the plain serialization plus the fixed 28 bytes.
    EXPECT_EQ(sellado.size(), serializar_indice(indice_de_prueba()).size() + 28);

    // Emptying the cache makes the next load read and open the file.
    vaciar_cache_indices(rag);
    auto ix = cargar_indice(rag, kServidor, "esp-00001");
    ASSERT_TRUE(ix);
    EXPECT_EQ(serializar_indice(**ix), serializar_indice(indice_de_prueba()));

    // Copied into another space's place, the file does not open.
    escribir(dir_espacio(kServidor, "esp-00002") / "indice.bin", sellado);
    EXPECT_EQ(cargar_indice(rag, kServidor, "esp-00002").error(), "el índice local no abre con esta llave");
    // Another key: the cache was emptied, so the refusal shows at once.
    poner_llave(2);
    EXPECT_EQ(cargar_indice(rag, kServidor, "esp-00001").error(), "el índice local no abre con esta llave");
    // A state with no key refuses both load and save with the locked message.
    EstadoRag bloqueada;
    EXPECT_EQ(cargar_indice(bloqueada, kServidor, "esp-00001").error(),
              "la copia local está bloqueada: falta la llave");
    EXPECT_EQ(guardar_indice(bloqueada, kServidor, "esp-00001", Indice{}).error(),
              "la copia local está bloqueada: falta la llave");
    // The refused save left the file byte for byte unchanged.
    EXPECT_EQ(leer(archivo), sellado);

    // Malformed plain bytes under a good seal.
    poner_llave(1);
    LlaveRag k;
    ASSERT_TRUE(llave_actual(rag, k));
    // The associated data matches what guardar_indice uses for the index: index role and empty
    // label.
    escribir(archivo, *cifrar(k, cabecera(0, 0), aad_de(kServidor, "esp-00001", RolSellado::indice, "")));
    EXPECT_EQ(cargar_indice(rag, kServidor, "esp-00001").error(), "el índice local está corrupto");
}

TEST_F(IndiceLocal, CachedIndexIsServedUntilEvicted) {
    ASSERT_TRUE(guardar_indice(rag, kServidor, "esp-00001", indice_de_prueba()));
    fs::path archivo = dir_espacio(kServidor, "esp-00001") / "indice.bin";
    // The file is removed, but the cached copy still answers with both chunks.
    fs::remove(archivo);
    EXPECT_EQ((*cargar_indice(rag, kServidor, "esp-00001"))->trozos.size(), 2u);
    // Evicting this one entry makes the next load see the missing file and return an empty index.
    desalojar_indice(rag, kServidor, "esp-00001");
    EXPECT_TRUE((*cargar_indice(rag, kServidor, "esp-00001"))->trozos.empty());
}

TEST_F(IndiceLocal, IndexWithoutDimensionLoadsBackEmptyAndTakesTheNextDimension) {
    // Forgetting a document in an empty space removes nothing and returns 0.
    EXPECT_EQ(*rag_olvidar_archivo(rag, kServidor, "esp-00001", "doc"), Json(0));
    // An empty batch returns 0 chunks and must not fix dimension 9000, which could not be read
    // back anyway.
    EXPECT_EQ(*aplicar("esp-00001", Json::array(), 9000), Json(0));
    vaciar_cache_indices(rag);
    auto ix = cargar_indice(rag, kServidor, "esp-00001");
    ASSERT_TRUE(ix) << ix.error();
    EXPECT_EQ((*ix)->dim, 0u);
    // The first chunk sets the dimension to 2 and the result is the index's chunk count, 1.
    EXPECT_EQ(*aplicar("esp-00001", Json::array({trozo("a", {1, 2})}), 2), Json(1));
    vaciar_cache_indices(rag);
    EXPECT_EQ((*cargar_indice(rag, kServidor, "esp-00001"))->dim, 2u);
}

TEST_F(IndiceLocal, ConcurrentAppliesToOneSpaceLoseNothing) {
    // 3 threads × 20 applies with distinct ids, so all 60 chunks must remain if no
    // load-modify-save overwrites another.
    constexpr int kHilos = 3, kPorHilo = 20;
    std::vector<std::thread> hilos;
    std::atomic<int> fallos{0};
    for (int h = 0; h < kHilos; ++h)
        hilos.emplace_back([this, h, &fallos] {
            for (int i = 0; i < kPorHilo; ++i) {
                std::string id = "h" + std::to_string(h) + "-" + std::to_string(i);
                // A failed apply is counted rather than asserted, since gtest assertions are not
                // meant for worker threads.
                if (!aplicar("esp-00001", Json::array({trozo(id, {1, 0})}), 2)) ++fallos;
            }
        });
    for (auto& t : hilos) t.join();
    EXPECT_EQ(fallos.load(), 0);
    // Reading from the file rather than the cache checks what was actually saved.
    vaciar_cache_indices(rag);
    EXPECT_EQ((*cargar_indice(rag, kServidor, "esp-00001"))->trozos.size(), std::size_t(kHilos * kPorHilo));
}

// ---- applying chunks ----

TEST_F(IndiceLocal, ApplyChunksFieldByField) {
    // Dropped entries: "corto" (1 float, not 2), empty id, no vector, bad base64, and a
    // non-object. Kept: "a", "b", "c". The last entry reuses "a".
    Json lote = Json::array({
        trozo("a", {1, 2}),
        trozo("corto", {1}),
        {{"id", ""}, {"vector", vector_b64({1, 2})}},
        {{"id", "sin-vector"}},
        {{"id", "b64-malo"}, {"vector", "AAA"}},
        "no es objeto",
        {{"id", "b"}, {"vector", vector_b64({3, 4})}, {"ord", -3}, {"pagina_ini", 2.5}, {"pagina_fin", nullptr}},
        {{"id", "c"},
         {"vector", vector_b64({5, 6})},
         {"ord", 4294967297ull},
         {"pagina_ini", -2},
         {"pagina_fin", 4294967295ull},
         {"archivo", 7}},
        trozo("a", {7, 8}, "doc-2", "B", "segunda"),
    });
    // Dimension 2 is taken from this first non-empty apply.
    auto n = aplicar("esp-00001", lote, 2);
    ASSERT_TRUE(n) << n.error();
    // The count is the index's size after the apply: 3, not the nine entries sent.
    EXPECT_EQ(*n, Json(3));
    auto ix = *cargar_indice(rag, kServidor, "esp-00001");
    ASSERT_EQ(ix->trozos.size(), 3u);
    // The second "a" replaced the first in its place.
    EXPECT_EQ(ix->trozos[0].id, "a");
    EXPECT_EQ(ix->trozos[0].texto, "segunda");
    EXPECT_EQ(ix->trozos[0].carpeta, "B");
    EXPECT_EQ(ix->vector(0)[0], 7.0f);
    // A negative ord is stored as 0; a fractional page and a null page both become -1.
    EXPECT_EQ(ix->trozos[1].ord, 0u);
    EXPECT_EQ(ix->trozos[1].pagina_ini, -1);
    EXPECT_EQ(ix->trozos[1].pagina_fin, -1);
    // ord 4294967297 (2^32 + 1) comes back as 1, kept modulo 2^32.
    EXPECT_EQ(ix->trozos[2].ord, 1u);
    EXPECT_EQ(ix->trozos[2].pagina_ini, -2);
    // pagina_fin 4294967295 becomes -1, and a non-string archivo becomes empty.
    EXPECT_EQ(ix->trozos[2].pagina_fin, -1);
    EXPECT_EQ(ix->trozos[2].archivo, "");

    // The dimension stays the first one's.
    EXPECT_EQ(*aplicar("esp-00001", Json::array({trozo("d", {1})}), 1), Json(3));
    // A JSON object, not an array, is refused with this message.
    EXPECT_EQ(aplicar("esp-00001", Json::object(), 2).error(), "los fragmentos no son JSON");
    // Surrounding spaces are accepted; an empty array changes nothing and still reports 3.
    EXPECT_EQ(rag_aplicar_trozos(rag, kServidor, "esp-00001", " [] ", 2).valor(), Json(3));
}

TEST_F(IndiceLocal, ForgettingADocumentRemovesItsChunksAndFiles) {
    ASSERT_TRUE(
        aplicar("esp-00001", Json::array({trozo("a", {1}, "d1"), trozo("b", {1}, "d2"), trozo("c", {1}, "d1")}), 1));
    // The document is stored in both forms, .pdf and .bin, so forgetting must remove both.
    ASSERT_TRUE(rag_guardar_archivo(rag, kServidor, "esp-00001", "d1", "aGk=", true));
    ASSERT_TRUE(rag_guardar_archivo(rag, kServidor, "esp-00001", "d1", "aGk=", false));
    // The result is the number of chunks removed: "a" and "c" belonged to d1.
    EXPECT_EQ(*rag_olvidar_archivo(rag, kServidor, "esp-00001", "d1"), Json(2));
    auto ix = *cargar_indice(rag, kServidor, "esp-00001");
    ASSERT_EQ(ix->trozos.size(), 1u);
    EXPECT_EQ(ix->trozos[0].id, "b");
    EXPECT_FALSE(fs::exists(dir_espacio(kServidor, "esp-00001") / "archivos" / (segmento_seguro("d1") + ".pdf")));
    EXPECT_FALSE(fs::exists(dir_espacio(kServidor, "esp-00001") / "archivos" / (segmento_seguro("d1") + ".bin")));
    // A locked state refuses a forget even for a document that does not exist.
    EstadoRag bloqueada;
    EXPECT_EQ(rag_olvidar_archivo(bloqueada, kServidor, "esp-00001", "nada").error(),
              "la copia local está bloqueada: falta la llave");
}

// ---- lease ----

TEST(Caducado, TableOfExpiries) {
    const std::uint64_t t = 1772359200;  // 2026-03-01T10:00:00Z
    struct Caso {
        std::optional<std::string> expira;
        std::uint64_t ahora;
        bool caduco;
    };
    // Expiry is inclusive: the instant itself is still valid and one second later is not. Input
    // that does not parse, such as a date alone or another format, counts as expired, as does a
    // missing value.
    const Caso casos[] = {
        {"2026-03-01T10:00:00Z", t, false},
        {"2026-03-01T10:00:00Z", t + 1, true},
        {"2026-03-01T10:00:00.123+05:00", t, false},
        {"2026-03-01T10:00:00.123+05:00", t + 1, true},
        {"2026-03-01", 0, true},
        {"01/03/2026 10:00:00", 0, true},
        {std::nullopt, 0, true},
        {"2026-03-01T10:00:00Z", 0, false},
    };
    // The expiry text, or "-" when absent, and the clock are printed for each row.
    for (const auto& c : casos)
        EXPECT_EQ(caducado(c.expira, c.ahora), c.caduco) << c.expira.value_or("-") << " " << c.ahora;
}

class Lease : public prueba::RagPrueba {
protected:
    // Writes raw text into the space's lease.json, skipping every check that storing would make.
    void escribir_lease(const Json& archivo) {
        escribir(dir_espacio(kServidor, "esp-00001") / "lease.json", json_texto(archivo));
    }
    // The on-disk shape: a null cert, the signature over the lease, and the lease itself.
    Json archivo_de(const Json& lease) { return {{"cert", nullptr}, {"firma", firmar(lease)}, {"lease", lease}}; }
};

TEST_F(Lease, ReadCheckTableOfRefusals) {
    // Without a lease file there is no permission.
    EXPECT_EQ(validar_permiso(llaves, kServidor, "esp-00001").error(), "sin permiso local para este Espacio");
    Json bueno = lease_de("esp-00001");
    Json otro_tipo = bueno;
    otro_tipo["tipo"] = "otro";
    Json caducado = lease_de("esp-00001", Json(), "2001-01-01T00:00:00Z");
    Json sin_expira = bueno;
    sin_expira.erase("expira");
    Json firma_numero = archivo_de(bueno);
    firma_numero["firma"] = 5;
    struct Caso {
        std::string contenido;
        const char* error;
    };
    // Each row fails one check: parse, lease present, type, space (matched by case), signature
    // type, signature over this lease, expiry.
    const Caso casos[] = {
        {"{no json", "el permiso local está ilegible"},
        {"[]", "el permiso local no tiene lease"},
        {json_texto(Json{{"firma", "x"}}), "el permiso local no tiene lease"},
        {json_texto(archivo_de(otro_tipo)), "el permiso local no es un lease de Espacio"},
        {json_texto(Json{{"lease", "texto"}}), "el permiso local no es un lease de Espacio"},
        {json_texto(archivo_de(lease_de("ESP-00001"))), "el permiso local es de otro Espacio"},
        {json_texto(firma_numero), "el permiso local no lo firmó un servidor de ZOVA"},
        {json_texto(
             Json{{"cert", nullptr}, {"firma", firmar(lease_de("esp-00001", Json::array({"X"})))}, {"lease", bueno}}),
         "el permiso local no lo firmó un servidor de ZOVA"},
        {json_texto(archivo_de(caducado)), "el permiso local caducó: conéctate para renovarlo"},
        {json_texto(archivo_de(sin_expira)), "el permiso local caducó: conéctate para renovarlo"},
    };
    // Each row overwrites the same file before it is checked.
    for (const auto& c : casos) {
        escribir(dir_espacio(kServidor, "esp-00001") / "lease.json", c.contenido);
        auto r = validar_permiso(llaves, kServidor, "esp-00001");
        ASSERT_FALSE(r) << c.contenido;
        EXPECT_EQ(r.error(), c.error) << c.contenido;
    }
}

TEST_F(Lease, ScopeOfTheStoredLease) {
    struct Caso {
        Json carpetas;
        Alcance alcance;
    };
    // No carpetas or a non-array means the whole space; an array keeps only its strings; an empty
    // array means no folders at all.
    const Caso casos[] = {
        {Json(), std::nullopt},
        {Json::array({"A", 3, "B"}), std::vector<std::string>{"A", "B"}},
        {Json::array(), std::vector<std::string>{}},
        {Json("A"), std::nullopt},
    };
    for (const auto& c : casos) {
        // Each row stores a fresh lease over the previous one.
        ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001", c.carpetas)));
        auto r = validar_permiso(llaves, kServidor, "esp-00001");
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(*r, c.alcance) << c.carpetas;
    }
    // An empty list admits no folder, while no list admits anything, even an empty name.
    EXPECT_FALSE(en_carpetas(std::vector<std::string>{}, "A"));
    EXPECT_TRUE(en_carpetas(std::nullopt, ""));
}

TEST_F(Lease, StoreRefusalsChangeNothing) {
    Json l = lease_de("esp-00001");
    // The text must be JSON before its signature is checked.
    EXPECT_EQ(rag_guardar_lease(rag, llaves, kServidor, "esp-00001", "{", "", std::nullopt).error(),
              "el lease no es JSON");
    // A signature over another lease is refused.
    EXPECT_EQ(rag_guardar_lease(rag, llaves, kServidor, "esp-00001", json_texto(l), firmar(lease_de("x")), std::nullopt)
                  .error(),
              "ese lease no lo firmó un servidor de ZOVA");
    // The space is compared by case, so "Esp-00001" is another space.
    EXPECT_EQ(guardar_lease("esp-00001", lease_de("Esp-00001")).error(), "ese lease es de otro Espacio");
    // None of the refusals created the space's folder.
    EXPECT_FALSE(fs::exists(dir_espacio(kServidor, "esp-00001")));

    // An expired lease is stored, and then refused by reads.
    Json viejo = lease_de("esp-00001", Json(), "2001-01-01T00:00:00Z");
    ASSERT_TRUE(guardar_lease("esp-00001", viejo));
    // The stored file is the same wrapper that archivo_de builds, with the lease as given.
    auto archivo = json_leer(leer(dir_espacio(kServidor, "esp-00001") / "lease.json"));
    ASSERT_TRUE(archivo);
    EXPECT_EQ(json_texto(*archivo),
              json_texto(Json{
                  {"cert", nullptr},
                  {"firma", firmar(viejo)},
                  {"lease", {{"espacio", "esp-00001"}, {"expira", "2001-01-01T00:00:00Z"}, {"tipo", "rag-espejo"}}}}));
}

TEST_F(Lease, ChangeOfScopeWipesTheCopy) {
    struct Caso {
        // Rows are compared as JSON: order counts, and 1 and 1.0 are different values.
        const char* previo;  // JSON text of the previous carpetas; "-" for none, "!" for an unreadable lease.json
        const char* nuevo;
        bool borra;
    };
    const Caso casos[] = {
        {"null", "[\"A\"]", true},
        {"[\"A\"]", "null", true},
        {"[\"A\",\"B\"]", "[\"A\",\"B\"]", false},
        {"[\"A\",\"B\"]", "[\"B\",\"A\"]", true},
        {"[1]", "[1.0]", true},
        {"null", "null", false},
        {"!", "null", true},
    };
    for (const auto& c : casos) {
        // Each row starts from nothing.
        ASSERT_TRUE(rag_borrar_todo(rag));
        const bool roto = std::string(c.previo) == "!";
        // For the "!" row a lease with no carpetas is stored first, so the index and file can be
        // written.
        ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001", roto ? Json() : *json_leer(c.previo))));
        ASSERT_TRUE(aplicar("esp-00001", Json::array({trozo("a", {1})}), 1));
        ASSERT_TRUE(rag_guardar_archivo(rag, kServidor, "esp-00001", "doc-1", "aGk=", false));
        // The previous lease is then broken, so its scope cannot be read.
        if (roto) escribir(dir_espacio(kServidor, "esp-00001") / "lease.json", "{roto");
        // Storing the new lease compares scopes and wipes the index and files when they differ or
        // the old one cannot be read.
        ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001", *json_leer(c.nuevo))));
        bool queda_indice = fs::exists(dir_espacio(kServidor, "esp-00001") / "indice.bin");
        bool quedan_archivos = fs::exists(dir_espacio(kServidor, "esp-00001") / "archivos");
        EXPECT_EQ(queda_indice, !c.borra) << c.previo << " -> " << c.nuevo;
        EXPECT_EQ(quedan_archivos, !c.borra) << c.previo << " -> " << c.nuevo;
        // The load returns an empty index without emptying the cache, so the wipe also dropped the
        // cached copy.
        EXPECT_EQ((*cargar_indice(rag, kServidor, "esp-00001"))->trozos.size(), c.borra ? 0u : 1u);
    }
}

// ---- documents ----

TEST_F(Lease, DocumentsStoredAndRead) {
    ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001")));
    auto n = rag_guardar_archivo(rag, kServidor, "esp-00001", "doc-1", "aG9sYQ==", true);
    ASSERT_TRUE(n) << n.error();
    // "aG9sYQ==" decodes to 4 bytes; the result is the sealed size, 4 + 28.
    EXPECT_EQ(*n, Json(4 + 28));
    // The pdf flag picks which form is read; a form never stored reads as null.
    EXPECT_EQ(*rag_leer_archivo(rag, llaves, kServidor, "esp-00001", "doc-1", true), Json("aG9sYQ=="));
    EXPECT_EQ(*rag_leer_archivo(rag, llaves, kServidor, "esp-00001", "doc-1", false), Json(nullptr));
    // Base64 without its padding is refused.
    EXPECT_EQ(rag_guardar_archivo(rag, kServidor, "esp-00001", "doc-1", "aG9sYQ", true).error(),
              "el contenido no es base64");

    // Sealed bytes moved into another document's place do not open there.
    fs::path archivos = dir_espacio(kServidor, "esp-00001") / "archivos";
    // The copy fails under doc-2 because the document's label is part of the associated data.
    fs::copy_file(archivos / (segmento_seguro("doc-1") + ".pdf"), archivos / (segmento_seguro("doc-2") + ".pdf"));
    EXPECT_EQ(rag_leer_archivo(rag, llaves, kServidor, "esp-00001", "doc-2", true).error(),
              "ese archivo local no abre con esta llave");

    // Nor does the index under a document named like the index's label.
    ASSERT_TRUE(aplicar("esp-00001", Json::array({trozo("a", {1}, "indice")}), 1));
    fs::copy_file(dir_espacio(kServidor, "esp-00001") / "indice.bin", archivos / (segmento_seguro("indice") + ".bin"));
    // The index's seal carries the index role, so it fails as that document's file.
    EXPECT_EQ(rag_leer_archivo(rag, llaves, kServidor, "esp-00001", "indice", false).error(),
              "ese archivo local no abre con esta llave");

    // Both store and read refuse without a key.
    EstadoRag bloqueada;
    EXPECT_EQ(rag_guardar_archivo(bloqueada, kServidor, "esp-00001", "doc-1", "", true).error(),
              "la copia local está bloqueada: falta la llave");
    EXPECT_EQ(rag_leer_archivo(bloqueada, llaves, kServidor, "esp-00001", "doc-1", true).error(),
              "la copia local está bloqueada: falta la llave");
}

TEST_F(Lease, DocumentsOutsideTheLeaseScopeStayShut) {
    ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001", Json::array({"A"}))));
    ASSERT_TRUE(aplicar("esp-00001", Json::array({trozo("a", {1}, "en-a", "A"), trozo("b", {1}, "en-b", "B")}), 1));
    // Storing does not check the lease scope; only reads do.
    for (const char* d : {"en-a", "en-b", "sin-trozos"})
        ASSERT_TRUE(rag_guardar_archivo(rag, kServidor, "esp-00001", d, "aGk=", false));
    EXPECT_EQ(*rag_leer_archivo(rag, llaves, kServidor, "esp-00001", "en-a", false), Json("aGk="));
    // "en-b" is in folder B, outside the scope; "sin-trozos" has no chunk, so it has no folder and
    // a restricted scope refuses it.
    for (const char* d : {"en-b", "sin-trozos"})
        EXPECT_EQ(rag_leer_archivo(rag, llaves, kServidor, "esp-00001", d, false).error(),
                  "ese archivo local queda fuera de las carpetas de su permiso")
            << d;
}

TEST_F(Lease, ReadOfAnAbsentDocumentChecksTheLeaseFirst) {
    ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001", Json(), "2001-01-01T00:00:00Z")));
    // The expired lease is reported before the missing file is noticed.
    EXPECT_EQ(rag_leer_archivo(rag, llaves, kServidor, "esp-00001", "nunca", false).error(),
              "el permiso local caducó: conéctate para renovarlo");
    ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001")));
    // With a valid lease, a missing document reads as null, not as an error.
    EXPECT_EQ(*rag_leer_archivo(rag, llaves, kServidor, "esp-00001", "nunca", false), Json(nullptr));
}

// ---- status and removal ----

TEST_F(Lease, StatusListsEverySpaceFolder) {
    // No space folders yet, so the list is empty.
    EXPECT_EQ(*rag_estado(), Json::array());
    ASSERT_TRUE(guardar_lease("esp-00001", lease_de("esp-00001")));
    ASSERT_TRUE(rag_guardar_archivo(rag, kServidor, "esp-00001", "doc-1", "aG9sYQ==", false));
    // A bare folder with no lease must still be listed.
    fs::create_directories(dir_espacio(kServidor, "esp-00002"));
    auto estado = *rag_estado();
    ASSERT_EQ(estado.size(), 2u);
    std::uint64_t lease_bytes = fs::file_size(dir_espacio(kServidor, "esp-00001") / "lease.json");
    for (const auto& e : estado) {
        // The server appears as its folder segment, not as its URL.
        EXPECT_EQ(e["servidor"], Json(segmento_seguro(kServidor)));
        std::vector<std::string> claves;
        for (auto it = e.begin(); it != e.end(); ++it) claves.push_back(it.key());
        EXPECT_EQ(claves, (std::vector<std::string>{"bytes", "carpeta", "espacio", "expira", "servidor"}));
        if (e["carpeta"] == "esp-00001") {
            EXPECT_EQ(e["espacio"], Json("esp-00001"));
            EXPECT_EQ(e["expira"], Json("2999-01-01T00:00:00Z"));
            // Bytes add up the folder's files: lease.json plus the sealed 4-byte document.
            EXPECT_EQ(e["bytes"], Json(lease_bytes + 4 + 28));
        } else {
            // A folder without a lease has no space or expiry and holds 0 bytes.
            EXPECT_EQ(e["espacio"], Json(nullptr));
            EXPECT_EQ(e["expira"], Json(nullptr));
            EXPECT_EQ(e["bytes"], Json(0));
        }
    }
    EXPECT_EQ(*rag_borrar_espacio(rag, kServidor, "esp-00001"), Json(nullptr));
    // Deleting an already deleted space succeeds the same way.
    EXPECT_EQ(*rag_borrar_espacio(rag, kServidor, "esp-00001"), Json(nullptr));
    EXPECT_EQ(rag_estado()->size(), 1u);
    EXPECT_EQ(*rag_borrar_todo(rag), Json(nullptr));
    EXPECT_EQ(*rag_estado(), Json::array());
}

TEST_F(IndiceLocal, KeyCommands) {
    auto k = rag_llave_nueva();
    ASSERT_TRUE(k);
    // 44 base64 characters encode 32 bytes, which is 256 bits.
    EXPECT_EQ(k->get<std::string>().size(), 44u);
    // Two new keys must differ.
    EXPECT_NE(*k, *rag_llave_nueva());
    ASSERT_TRUE(guardar_indice(rag, kServidor, "esp-00001", indice_de_prueba()));
    // Refused keys leave the slot as it was.
    const std::string malas[] = {base64_codificar(std::string(31, 'a')), base64_codificar(std::string(33, 'a')),
                                 llave_b64(1).substr(0, 43), " " + llave_b64(1), "no es base64"};
    for (const auto& m : malas) EXPECT_EQ(rag_desbloquear(rag, m).error(), "la llave no mide 256 bits") << m;
    vaciar_cache_indices(rag);
    // The first key is still installed after the refusals, so the saved index opens.
    EXPECT_TRUE(cargar_indice(rag, kServidor, "esp-00001"));
}

}  // namespace
