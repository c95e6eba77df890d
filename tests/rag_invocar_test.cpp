// Every index command through the command-line driver, in one process per run, against a
// throw-away HOME and a lease signed by a key the driver is told to trust.
#include "rag/busca.hpp"
#include "orden.hpp"
#include "rag_prueba.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

using prueba::kServidor;

class RagInvocar : public prueba::RagPrueba {
protected:
    // One command and its arguments as a single JSON line.
    static std::string linea(const std::string& cmd, const Json& args = Json::object()) {
        return json_texto(Json{{"cmd", cmd}, {"args", args}}) + "\n";
    }
    // One driver process reading JSON lines; answers one parsed line each.
    std::vector<Json> correr(const std::string& lineas) {
        escribir(home() / "entrada.jsonl", lineas);
        std::string orden = "HOME='" + home().string() + "' '" ZOVA_INVOCAR "' --llaves-politica '" + pub + "' < '" +
                            (home() / "entrada.jsonl").string() + "' 2>/dev/null";
        auto s = prueba::correr_orden(orden);
        EXPECT_EQ(s.codigo, 0) << s.texto;
        std::vector<Json> out;
        for (auto l : partir_texto(s.texto, '\n'))
            if (!l.empty()) out.push_back(*json_leer(l));
        return out;
    }
    // Later keys in mas override or extend servidor and espacio.
    Json espacio(const Json& mas = Json::object()) {
        Json a = {{"servidor", kServidor}, {"espacio", "esp-00001"}};
        for (auto it = mas.begin(); it != mas.end(); ++it) a[it.key()] = it.value();
        return a;
    }
};

TEST_F(RagInvocar, AWholeCopyFromKeyToRemoval) {
    const std::string llave = llave_b64(3);
    Json lease = lease_de("esp-00001", Json::array({"A"}));
    auto q = embeber_texto("contrato de arriendo", 8);
    Json trozos = Json::array({trozo("c1", q, "doc-1", "A", "el contrato"), trozo("c2", q, "doc-2", "B", "fuera")});
    // A missing lease is reported even before any key is given. The lease limits search to folder
    // A, and the search repeats the chunks' text, so c1 scores 1.
    std::string lineas =
        linea("rag_buscar", espacio({{"consulta", "x"}})) +  // 0: no lease
        linea("rag_desbloquear", {{"llaveB64", llave}}) +    // 1
        linea("rag_guardar_lease", espacio({{"lease", json_texto(lease)}, {"firma", firmar(lease)}})) +
        linea("rag_aplicar_trozos", espacio({{"trozos", json_texto(trozos)}, {"dim", 8}})) +  // 3
        linea("rag_buscar", espacio({{"consulta", "Contrato de ARRIENDO"}, {"k", 5}, {"minScore", 0.5}})) +
        linea("rag_guardar_archivo", espacio({{"archivo", "doc-1"}, {"contenidoB64", "aG9sYQ=="}, {"pdf", true}})) +
        linea("rag_leer_archivo", espacio({{"archivo", "doc-1"}, {"pdf", true}})) +  // 6
        linea("rag_leer_archivo", espacio({{"archivo", "doc-2"}, {"pdf", true}})) +  // 7
        linea("rag_olvidar_archivo", espacio({{"archivo", "doc-2"}})) +              // 8
        linea("rag_estado") +                                                        // 9
        linea("rag_embed", {{"texto", "Hola mundo"}, {"dim", 8}}) +                  // 10
        linea("rag_llave_nueva") +                                                   // 11
        linea("rag_aplicar_trozos", espacio({{"trozos", "[]"}, {"dim", "8"}})) +     // 12
        linea("rag_borrar_espacio", espacio()) +                                     // 13
        linea("rag_borrar_todo") + linea("rag_estado");                              // 14, 15
    auto r = correr(lineas);
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(r[0], Json({{"err", "sin permiso local para este Espacio"}}));
    EXPECT_EQ(r[1], Json({{"ok", nullptr}}));
    EXPECT_EQ(r[2], Json({{"ok", nullptr}}));
    EXPECT_EQ(r[3], Json({{"ok", 2}}));
    // c2 lies in folder B and is left out, while total_local still counts both.
    EXPECT_EQ(json_texto(r[4]["ok"]), R"({"fragmentos":[{"chunk_id":"c1","file":"doc-1","ord":0,"pagina_fin":null,)"
                                      R"("pagina_ini":null,"score":1.0,"text":"el contrato"}],"total_local":2})");
    EXPECT_EQ(r[5], Json({{"ok", 32}}));
    EXPECT_EQ(r[6], Json({{"ok", "aG9sYQ=="}}));
    // doc-2 belongs to folder B, outside the lease's folders.
    EXPECT_EQ(r[7], Json({{"err", "ese archivo local queda fuera de las carpetas de su permiso"}}));
    EXPECT_EQ(r[8], Json({{"ok", 1}}));
    ASSERT_EQ(r[9]["ok"].size(), 1u);
    EXPECT_EQ(r[9]["ok"][0]["carpeta"], Json("esp-00001"));
    // The server is listed in its segmento_seguro form.
    EXPECT_EQ(r[9]["ok"][0]["servidor"], Json(segmento_seguro(kServidor)));
    EXPECT_EQ(r[10], Json({{"ok", "Os0TPwAAAAAAAAAAOs0TPwAAAAAAAAAAAAAAADrNEz8="}}));
    // A 32-byte key takes 44 base64 characters.
    EXPECT_EQ(r[11]["ok"].get<std::string>().size(), 44u);
    // Arguments are type-checked: dim given as a string is refused, not converted.
    EXPECT_EQ(
        r[12],
        Json({{"err",
               "invalid args `dim` for command `rag_aplicar_trozos`: invalid type: string \"8\", expected u64"}}));
    EXPECT_EQ(r[13], Json({{"ok", nullptr}}));
    EXPECT_EQ(r[14], Json({{"ok", nullptr}}));
    // After rag_borrar_todo, rag_estado lists no spaces.
    EXPECT_EQ(r[15], Json({{"ok", Json::array()}}));
}

TEST_F(RagInvocar, TheCopyOutlivesTheProcessButNotTheKey) {
    Json lease = lease_de("esp-00001");
    // The first process unlocks, stores the lease and indexes one record.
    std::string primero =
        linea("rag_desbloquear", {{"llaveB64", llave_b64(4)}}) +
        linea("rag_guardar_lease", espacio({{"lease", json_texto(lease)}, {"firma", firmar(lease)}})) +
        linea("rag_aplicar_trozos", espacio({{"trozos", json_texto(Json::array({trozo("a", {1, 1})}))}, {"dim", 2}}));
    auto a = correr(primero);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[2], Json({{"ok", 1}}));
    // The key lives only in the process: a new process is locked until it gets one again.
    const Json buscar = espacio({{"consulta", "x"}, {"minScore", -1}});
    // A new process is locked until it gets a key. Key 4 opens the copy, key 5 does not, and a
    // short key is refused before use.
    auto b = correr(linea("rag_buscar", buscar) + linea("rag_desbloquear", {{"llaveB64", llave_b64(4)}}) +
                    linea("rag_buscar", buscar) + linea("rag_desbloquear", {{"llaveB64", llave_b64(5)}}) +
                    linea("rag_buscar", buscar) + linea("rag_desbloquear", {{"llaveB64", "corta"}}));
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0], Json({{"err", "la copia local está bloqueada: falta la llave"}}));
    EXPECT_EQ(b[2]["ok"]["total_local"], Json(1));
    EXPECT_EQ(b[4], Json({{"err", "el índice local no abre con esta llave"}}));
    EXPECT_EQ(b[5], Json({{"err", "la llave no mide 256 bits"}}));
}

}  // namespace
