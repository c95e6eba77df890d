/*
 * Runs the docx, xlsx and pptx production commands end to end through the invoker binary inside a
 * temporary home. Each call sends one JSON request on stdin and parses the single JSON reply. The
 * tests check the reply's path, backup, warnings and counts, then inspect the file on disk, using
 * python-docx, openpyxl or unzip. Cases covered are overwriting with a backup, templates named by
 * path, replacing a workbook, appending to a deck, spec and argument errors, destinations outside
 * the allowed folders, and a writer failure that leaves the old file in place.
 */
#include <sys/wait.h>

#include <cstdio>

#include "comun/json.hpp"
#include "../hogar_temporal.hpp"
#include "lectores_externos.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

// The three production commands driven through zova-invocar, one JSON line per call.
class Produccion : public prueba::HogarTemporal {
protected:
    // Each call overwrites entrada.jsonl with one line holding cmd and args. It then runs the
    // binary with HOME set to the temporary home, so ~ paths resolve inside it, and discards
    // stderr. All of stdout is parsed as one JSON value; unparseable output fails the test and
    // yields an empty Json.
    Json llamar(const std::string& cmd, const Json& args) {
        Json linea = Json::object();
        linea["cmd"] = cmd;
        linea["args"] = args;
        escribir(home() / "entrada.jsonl", json_texto(linea) + "\n");
        std::string orden = "HOME='" + home().string() + "' '" ZOVA_INVOCAR "' < '" +
                            (home() / "entrada.jsonl").string() + "' 2>/dev/null";
        auto s = prueba::ejecutar(orden);
        auto j = json_leer(s.texto);
        EXPECT_TRUE(j) << s.texto;
        return j ? *j : Json();
    }
    // Expects an ok member and returns it, or an empty Json when the reply was an error.
    Json ok(const std::string& cmd, const Json& args) {
        Json r = llamar(cmd, args);
        EXPECT_TRUE(r.contains("ok")) << json_texto(r);
        return r.contains("ok") ? r["ok"] : Json();
    }
    // Expects an err member and returns its message, or an empty string when the call succeeded.
    std::string err(const std::string& cmd, const Json& args) {
        Json r = llamar(cmd, args);
        EXPECT_TRUE(r.contains("err")) << json_texto(r);
        return r.contains("err") ? r["err"].get<std::string>() : "";
    }
    // texto is spliced unescaped into the JSON source, so it must contain no double quote or
    // backslash.
    static Json docx_spec(const std::string& texto) {
        return Json::parse(R"({"titulo":"Informe","bloques":[{"tipo":"parrafo","texto":")" + texto + R"("}]})");
    }
    // A missing backups folder sets ec and leaves the loop empty, so the count is 0. Only regular
    // files are counted.
    std::size_t respaldos(const fs::path& carpeta) {
        std::size_t n = 0;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(carpeta / ".zova-respaldos", ec)) n += e.is_regular_file();
        return n;
    }
};

Json args(const Json& spec, const std::string& path) {
    Json a = Json::object();
    a["spec"] = spec;
    a["path"] = path;
    return a;
}

}  // namespace

TEST_F(Produccion, DocxNuevoYLuegoSobrescritoConRespaldo) {
    fs::create_directories(docs());
    // The folder nuevo does not exist yet and is created. The reply reports the expanded absolute
    // path.
    auto r = ok("ooxml_docx", args(docx_spec("primera versión"), "~/Documents/nuevo/informe.docx"));
    const auto destino = docs() / "nuevo" / "informe.docx";
    EXPECT_EQ(r["path"], destino.string());
    EXPECT_TRUE(r["respaldo"].is_null());
    EXPECT_EQ(r["avisos"], Json::array());
    EXPECT_EQ(r["aportado"]["escritos"], 1);
    // bytes equals the size of the file on disk.
    EXPECT_EQ(r["bytes"], fs::file_size(destino));
    const std::string primera = leer(destino);

    // Editing: the old document is backed up (and offered as the template) and the new content lands.
    auto r2 = ok("ooxml_docx", args(docx_spec("segunda versión"), "~/Documents/nuevo/informe.docx"));
    ASSERT_TRUE(r2["respaldo"].is_string());
    // The backup holds exactly the first version's bytes.
    EXPECT_EQ(leer(r2["respaldo"].get<std::string>()), primera);
    EXPECT_EQ(r2["aportado"]["escritos"], 1);
    if (prueba::hay_python("docx")) {
        auto s = prueba::ejecutar("/usr/bin/python3 -c \"import docx; t=[p.text for p in docx.Document('" +
                                  destino.string() +
                                  "').paragraphs]; print('segunda versión' in t, 'primera versión' in t)\"");
        // Only the new paragraph is present, so the old content was not carried into the new
        // document.
        EXPECT_EQ(s.texto, "True False\n");
    }
}

TEST_F(Produccion, PlantillaPorRuta) {
    fs::create_directories(docs());
    // "PK" and over 512 bytes passes as a template, and no composer can use it: its warning shows
    // the named file was the one tried.
    std::string falso = "PK";
    std::uint32_t x = 7;
    // Same wrapping generator as elsewhere: 700 pseudo-random bytes after "PK".
    for (int i = 0; i < 700; ++i) falso += static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    escribir(docs() / "base.docx", falso);
    Json a = args(docx_spec("con base"), "~/Documents/otro.docx");
    a["plantillaPath"] = "~/Documents/base.docx";
    auto r = ok("ooxml_docx", a);
    ASSERT_EQ(r["avisos"].size(), 1u);
    // rfind(prefix, 0) == 0 is a starts-with check.
    EXPECT_EQ(r["avisos"][0].get<std::string>().rfind("la plantilla no se pudo usar (", 0), 0u);
    a["plantillaPath"] = "";
    a["path"] = "~/Documents/tercero.docx";
    EXPECT_EQ(ok("ooxml_docx", a)["avisos"], Json::array());  // empty counts as absent

    escribir(docs() / "nota.txt", "hola");
    a["plantillaPath"] = "~/Documents/nota.txt";
    // A template that is not an Office file is an error, not a warning.
    EXPECT_EQ(err("ooxml_docx", a), "«~/Documents/nota.txt» no es un documento de Office");
    a["plantillaPath"] = "~/.ssh/plantilla.docx";
    EXPECT_NE(err("ooxml_docx", a).find("está fuera de las carpetas que tu organización autorizó"), std::string::npos);
}

TEST_F(Produccion, XlsxReemplazaElLibroExistente) {
    fs::create_directories(docs());
    // With region es_CO, the cell text "1,5" uses a decimal comma; openpyxl reads it back as the
    // number 1.5.
    Json spec = Json::parse(R"({"region":"es_CO","hojas":[{"nombre":"Ventas","filas":[["1,5"]]}]})");
    ok("ooxml_xlsx", args(spec, "~/Documents/libro.xlsx"));
    const std::string antes = leer(docs() / "libro.xlsx");
    spec["hojas"][0]["nombre"] = "Otra";
    auto r = ok("ooxml_xlsx", args(spec, "~/Documents/libro.xlsx"));
    EXPECT_EQ(r["avisos"], Json::array());  // never composed onto the old workbook
    // Replacing still backs up the previous workbook first.
    EXPECT_EQ(leer(r["respaldo"].get<std::string>()), antes);
    EXPECT_EQ(r["conservado"]["base"], "ninguna");
    if (prueba::hay_python("openpyxl")) {
        auto s = prueba::ejecutar("/usr/bin/python3 -c \"import openpyxl; wb=openpyxl.load_workbook('" +
                                  (docs() / "libro.xlsx").string() +
                                  "'); print(wb.sheetnames, wb.worksheets[0]['A1'].value)\"");
        EXPECT_EQ(s.texto, "['Otra'] 1.5\n");
    }
}

TEST_F(Produccion, PptxSeAnexaAlMazoExistente) {
    fs::create_directories(docs());
    Json spec = Json::parse(R"({"titulo":"Portada","diapositivas":[{"titulo":"Uno","notas":"hablar"}]})");
    ok("ooxml_pptx", args(spec, "~/Documents/mazo.pptx"));
    // The second identical call appends to the deck the first one wrote, adding two slides: the
    // cover and Uno.
    auto r = ok("ooxml_pptx", args(spec, "~/Documents/mazo.pptx"));
    EXPECT_TRUE(r["respaldo"].is_string());
    EXPECT_EQ(r["avisos"], Json::array());
    EXPECT_EQ(r["aportado"]["escritos"], 2);
    // The pattern is anchored at .xml$, so it counts slide parts but not their .rels files: 2 + 2
    // = 4.
    auto s = prueba::ejecutar("/usr/bin/unzip -l '" + (docs() / "mazo.pptx").string() +
                              "' | grep -c 'ppt/slides/slide[0-9]*.xml$'");
    EXPECT_EQ(s.texto, "4\n");
}

TEST_F(Produccion, ErroresDeEspecificacionYDeArgumentos) {
    fs::create_directories(docs());
    // Spec errors carry the parser's message after a prefix that names the kind of document.
    EXPECT_EQ(err("ooxml_docx", args(Json::object(), "~/Documents/a.docx")),
              "especificación de documento inválida: missing field `bloques`");
    EXPECT_EQ(err("ooxml_xlsx", args(Json::object(), "~/Documents/a.xlsx")),
              "especificación de libro inválida: missing field `hojas`");
    // Only the prefix is checked, because the rest of the message describes the type that was
    // found.
    EXPECT_EQ(err("ooxml_pptx", args(Json::parse(R"({"diapositivas":5})"), "~/Documents/a.pptx"))
                  .rfind("especificación de presentación inválida: invalid type: ", 0),
              0u);
    Json sin_spec = Json::object();
    sin_spec["path"] = "~/Documents/a.docx";
    // Missing top-level keys are rejected before any spec is read.
    EXPECT_EQ(err("ooxml_docx", sin_spec),
              "invalid args `spec` for command `ooxml_docx`: command ooxml_docx missing required key spec");
    Json sin_path = Json::object();
    sin_path["spec"] = docx_spec("x");
    EXPECT_EQ(err("ooxml_pptx", sin_path),
              "invalid args `path` for command `ooxml_pptx`: command ooxml_pptx missing required key path");
    // None of the failed calls created the destination.
    EXPECT_FALSE(fs::exists(docs() / "a.docx"));
}

TEST_F(Produccion, DestinoFueraDeLasCarpetasNoTocaNada) {
    auto e = err("ooxml_docx", args(docx_spec("x"), "~/privado/sub/a.docx"));
    EXPECT_NE(e.find("está fuera de las carpetas que tu organización autorizó"), std::string::npos) << e;
    // The refusal comes before any folder on the path is created.
    EXPECT_FALSE(fs::exists(home() / "privado"));
}

TEST_F(Produccion, FalloDelEscritorDejaElArchivoYSuRespaldo) {
    fs::create_directories(docs());
    escribir(docs() / "libro.xlsx", "contenido anterior");
    // The empty hojas list fails in the writer. The original file is left as it was, and exactly
    // one backup of it exists, so the backup is taken before writing.
    EXPECT_EQ(err("ooxml_xlsx", args(Json::parse(R"({"hojas":[]})"), "~/Documents/libro.xlsx")),
              "el libro necesita al menos una hoja");
    EXPECT_EQ(leer(docs() / "libro.xlsx"), "contenido anterior");
    EXPECT_EQ(respaldos(docs()), 1u);
}
