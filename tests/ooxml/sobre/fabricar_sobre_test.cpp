/*
 * Runs the fabricar_sobre command end to end through the zova-invocar executable, with HOME
 * pointed at a temporary home and documents under its docs folder. The fixture's sobre helper
 * builds each call's JSON arguments, turning destination and base names into paths inside docs.
 * Answers are parsed as JSON, or kept as a raw JSON string when parsing fails. Several tests first
 * make a base with the ooxml_docx, ooxml_xlsx or ooxml_pptx commands, then compose onto it in the
 * rellenar, conservar or injertar modes. Files are read back from disk and checked with comprobar,
 * and backups are counted in .zova-respaldos.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "comun/json.hpp"
#include "fixture_sobre.hpp"
#include "../../hogar_temporal.hpp"

using namespace zova;
using namespace zova::prueba_sobre;

namespace {

class FabricarSobre : public zova::prueba::HogarTemporal {
protected:
    void SetUp() override {
        HogarTemporal::SetUp();
        // The docs folder must exist before templates are saved or destinations are written into
        // it.
        std::filesystem::create_directories(docs());
    }
    // (exit status, answer) of one call through zova-invocar.
    std::pair<int, Json> invocar(const std::string& comando, const Json& args) {
        // HOME is set on the command line so the child process uses this test's temporary home;
        // the arguments travel as one quoted JSON text.
        auto [st, out] = correr("HOME=" + comillas(home().string()) + " " + ZOVA_INVOCAR + " " + comando + " " +
                                comillas(json_texto(args)));
        // Refusals come back as plain text, which is wrapped as a JSON string so it can be
        // compared with Json(message).
        auto v = json_leer(out);
        return {st, v ? *v : Json(out)};
    }
    std::string ruta(const std::string& nombre) { return (docs() / nombre).string(); }
    std::string leer(const std::string& nombre) {
        std::ifstream f(ruta(nombre), std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    void guardar(const std::string& nombre, const std::string& bytes) {
        std::ofstream(ruta(nombre), std::ios::binary) << bytes;
    }
    // Counts the entries in the backup folder, or returns 0 when the folder was never created.
    std::size_t respaldos() {
        auto d = docs() / ".zova-respaldos";
        if (!std::filesystem::exists(d)) return 0;
        return std::distance(std::filesystem::directory_iterator(d), std::filesystem::directory_iterator());
    }
    // A string base is resolved into docs, while null or any other value is passed through;
    // opciones defaults to null.
    Json sobre(const std::string& formato, const std::string& modo, const Json& contenido, const std::string& destino,
               const Json& base = nullptr, const Json& opciones = nullptr) {
        return {{"formato", formato},
                {"modo", modo},
                {"contenido", contenido},
                {"destino", ruta(destino)},
                {"basePath", base.is_string() ? Json(ruta(base.get<std::string>())) : base},
                {"opciones", opciones}};
    }
};

// A Word body with a {{cliente}} placeholder that rellenar fills.
const std::string kFormulario = R"(<w:p><w:r><w:t>Estimado {{cliente}}:</w:t></w:r></w:p>)";

}  // namespace

TEST_F(FabricarSobre, FillingTheDestinationItselfBacksItUp) {
    guardar("carta.docx", docx_base(kFormulario));
    // The destination is also the form being filled, and no basePath is given.
    auto [st, r] =
        invocar("fabricar_sobre", sobre("docx", "rellenar", {{"campos", {{"cliente", "Ana"}}}}, "carta.docx"));
    ASSERT_EQ(st, 0) << r;
    EXPECT_EQ(r["conservado"]["base"], "ninguna");
    // One field requested, one written, none missing.
    EXPECT_EQ(r["aportado"], Json::parse(R"({"pedidos":1,"escritos":1,"faltantes":[]})"));
    EXPECT_TRUE(r["respaldo"].is_string());
    EXPECT_EQ(respaldos(), 1u);
    comprobar(leer("carta.docx"), "docx", "assert documento.paragraphs[0].text == 'Estimado Ana:'");
}

TEST_F(FabricarSobre, RefusalsComeInTheirOrder) {
    struct Caso {
        Json args;
        std::string error;
    };
    guardar("form.docx", docx_base(kFormulario));
    // Cases follow the checking order: a missing base is reported before bad campos, and both
    // before the unknown format odt, then mode, content shape, blocks, option count and the
    // base_origen value. The last case, a missing base file, is checked only for failure.
    const std::vector<Caso> casos = {
        {sobre("odt", "rellenar", {{"x", 1}}, "nuevo.docx"), "rellenar necesita una base (base_path)"},
        {sobre("odt", "rellenar", {{"campos", 1}}, "nuevo.docx", "form.docx"),
         "rellenar necesita `contenido.campos` (un objeto)"},
        {sobre("odt", "rellenar", {{"campos", Json::object()}}, "nuevo.docx", "form.docx"), "formato desconocido: odt"},
        {sobre("docx", "Injertar", Json::object(), "nuevo.docx"),
         "modo desconocido: Injertar (injertar | conservar | rellenar)"},
        {sobre("docx", "injertar", Json::array(), "nuevo.docx"), "el contenido debe ser un objeto"},
        {sobre("docx", "injertar", {{"bloques", 3}}, "nuevo.docx"),
         "contenido de Word inválido: invalid type: integer `3`, expected a sequence"},
        {sobre("docx", "injertar", Json::object(), "nuevo.docx", nullptr, Json::parse(R"([true,true,"kit",1])")),
         "opciones inválidas: invalid length 4, expected fewer elements in array"},
        {sobre("docx", "injertar", Json::object(), "nuevo.docx", nullptr, Json::parse(R"({"base_origen":"nube"})")),
         "opciones inválidas: unknown variant `nube`, expected one of `kit`, `equipo`, `destino`, `ninguna`"},
        {sobre("docx", "injertar", Json::object(), "nuevo.docx", "no-existe.docx"), ""},
    };
    for (const auto& c : casos) {
        auto [st, r] = invocar("fabricar_sobre", c.args);
        EXPECT_NE(st, 0) << c.args;
        if (!c.error.empty()) { EXPECT_EQ(r, Json(c.error)) << c.args; }
    }
    // No refusal leaves a destination file behind.
    EXPECT_FALSE(std::filesystem::exists(ruta("nuevo.docx")));
    // An unknown mode used on the existing form.docx.
    auto [st, r] = invocar("fabricar_sobre", sobre("docx", "x", Json::object(), "form.docx"));
    EXPECT_NE(st, 0);
    EXPECT_EQ(respaldos(), 1u);  // an unknown mode still leaves a copy of what was there
    // A missing contenido is refused by the argument layer with its own message, before the
    // command runs.
    auto [st2, r2] = invocar("fabricar_sobre", Json{{"formato", "docx"}, {"modo", "injertar"}, {"destino", "x"}});
    EXPECT_EQ(r2, Json("invalid args `contenido` for command `fabricar_sobre`: command fabricar_sobre missing required "
                       "key contenido"));
}

TEST_F(FabricarSobre, KeepingAnExcelBaseGraftsTheNewSheetsAndReportsTheDestination) {
    auto [st0, r0] =
        invocar("ooxml_xlsx", {{"spec", Json::parse(R"({"hojas":[{"nombre":"Resumen","filas":[["Total","10"]]}]})")},
                               {"path", ruta("libro.xlsx")}});
    ASSERT_EQ(st0, 0) << r0;
    Json contenido = Json::parse(
        R"({"hojas":[{"nombre":"Detalle","encabezado":true,"filas":[["Fecha","Importe"],["02/03/2026","1.234,50"]]}]})");
    // No basePath is given, so the existing destination becomes the base even though equipo was
    // asked for, and the answer reports destino.
    auto [st, r] = invocar("fabricar_sobre", sobre("xlsx", "conservar", contenido, "libro.xlsx", nullptr,
                                                   Json::parse(R"({"base_origen":"equipo"})")));
    ASSERT_EQ(st, 0) << r;
    EXPECT_EQ(r["conservado"]["base"], "destino");
    std::string salida = comprobar(
        leer("libro.xlsx"), "xlsx",
        "d = libro['Detalle']\n"
        "print(libro.sheetnames, libro['Resumen']['A1'].value, d['B2'].value, d['A2'].number_format, d['A1'].font.b)");
    // 02/03/2026 becomes a date formatted mm-dd-yy, and 1.234,50 becomes 1234.5.
    EXPECT_EQ(salida, "['Resumen', 'Detalle'] Total 1234.5 mm-dd-yy True\n");
}

TEST_F(FabricarSobre, OptionsAsAnArrayEqualTheObject) {
    Json contenido = Json::parse(R"({"bloques":[{"tipo":"parrafo","texto":"x"}],"portada":false})");
    // Positional options whose second slot matches logo_garantizado and third matches base_origen
    // in the object form below; the first slot is null.
    auto [st1, a] = invocar("fabricar_sobre", sobre("docx", "conservar", contenido, "a.docx", nullptr,
                                                    Json::parse(R"([null,true,"kit"])")));
    auto [st2, b] = invocar("fabricar_sobre", sobre("docx", "conservar", contenido, "b.docx", nullptr,
                                                    Json::parse(R"({"logo_garantizado":true,"base_origen":"kit"})")));
    ASSERT_EQ(st1, 0) << a;
    ASSERT_EQ(st2, 0) << b;
    // Byte-for-byte equality shows that both forms give the same document.
    EXPECT_EQ(leer("a.docx"), leer("b.docx"));
    comprobar(leer("a.docx"), "docx");
}

TEST_F(FabricarSobre, KeepingAPresentationAppendsAfterTheBaseSlides) {
    auto [st0, r0] = invocar(
        "ooxml_pptx", {{"spec", Json::parse(R"({"diapositivas":[{"titulo":"Base uno"},{"titulo":"Base dos"}]})")},
                       {"path", ruta("mazo.pptx")}});
    ASSERT_EQ(st0, 0) << r0;
    auto [st, r] = invocar(
        "fabricar_sobre",
        sobre("pptx", "conservar", Json::parse(R"({"diapositivas":[{"titulo":"Nueva"}]})"), "copia.pptx", "mazo.pptx"));
    ASSERT_EQ(st, 0) << r;
    auto m = abrir(leer("copia.pptx"));
    std::string orden;
    // Slide files are scanned in name order and each title found is appended, so the string shows
    // the order the slides are stored in.
    for (int i = 1; i <= 3; ++i) {
        auto t = parte_texto(m, "ppt/slides/slide" + std::to_string(i) + ".xml").value_or("");
        for (const char* titulo : {"Base uno", "Base dos", "Nueva"})
            if (t.find(titulo) != std::string::npos) orden += std::string(titulo) + "|";
    }
    EXPECT_EQ(orden, "Base uno|Base dos|Nueva|");
    comprobar(leer("copia.pptx"), "pptx");
}

TEST_F(FabricarSobre, GraftingWordOntoOurOwnDocumentKeepsFootnotesAndStampsTheLogo) {
    auto [st0, r0] = invocar(
        "ooxml_docx",
        {{"spec", Json::parse(R"({"bloques":[{"tipo":"parrafo","texto":"viejo"}]})")}, {"path", ruta("base.docx")}});
    ASSERT_EQ(st0, 0) << r0;
    // A 2x1 PNG as the kit's logo.
    const std::string logo_b64 =
        "iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAYAAAD0In+KAAAAEUlEQVR4nGP4z8DwHwQZYAwAa5UH+dXFq/gAAAAASUVORK5CYII=";
    // The [1] marker in the text goes with the single note listed in notas.
    Json contenido = Json::parse(R"({"bloques":[{"tipo":"parrafo","texto":"Dato[1] nuevo","notas":["Fuente: INE"]}]})");
    contenido["marca"] = {{"logo_png_b64", logo_b64}};
    // injertar replaces the base body, and logo_garantizado asks for the kit's logo on page one.
    auto [st, r] = invocar("fabricar_sobre", sobre("docx", "injertar", contenido, "nuevo.docx", "base.docx",
                                                   Json::parse(R"({"logo_garantizado":true,"base_origen":"equipo"})")));
    ASSERT_EQ(st, 0) << r;
    EXPECT_EQ(r["conservado"]["base"], "equipo");
    EXPECT_EQ(r["conservado"]["logo_pagina1"], true) << r;
    auto m = abrir(leer("nuevo.docx"));
    // The base's old paragraph is gone from the document.
    EXPECT_EQ(m["word/document.xml"].find("viejo"), std::string::npos);
    EXPECT_NE(parte_texto(m, "word/footnotes.xml").value_or("").find("Fuente: INE"), std::string::npos);
    comprobar(leer("nuevo.docx"), "docx",
              "assert 'Dato' in documento.paragraphs[0].text, [q.text for q in documento.paragraphs]\n"
              "assert len(documento.sections[0].header._element.xpath('.//pic:pic')) == 1");
}

TEST_F(FabricarSobre, GraftingExcelOntoATemplateKeepsItsSheetsAndOpens) {
    // The Datos template sheet has its header at row 3.
    guardar(
        "plantilla.xlsx",
        xlsx_base(
            {{"Portada", hoja(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Marca</t></is></c></row>)")},
             {"Datos",
              hoja(
                  R"(<row r="3"><c r="A3" s="0" t="inlineStr"><is><t>A</t></is></c><c r="B3" t="inlineStr"><is><t>B</t></is></c></row>)")}}));
    Json contenido = Json::parse(
        R"({"hojas":[{"nombre":"DATOS","encabezado":true,"filas":[["Mes","Total"],["Enero","5"]]},{"nombre":"Otra","filas":[["x"]]}]})");
    auto [st, r] = invocar("fabricar_sobre", sobre("xlsx", "injertar", contenido, "salida.xlsx", "plantilla.xlsx",
                                                   Json::parse(R"({"base_origen":"equipo"})")));
    ASSERT_EQ(st, 0) << r;
    EXPECT_EQ(r["conservado"]["base"], "equipo") << r;
    // Fails only when a warning says something could not be done.
    EXPECT_FALSE(r.contains("avisos") && json_texto(r["avisos"]).find("no se pudo") != std::string::npos) << r;
    std::string salida = comprobar(leer("salida.xlsx"), "xlsx",
                                   "print(libro.sheetnames, libro['Datos']['A4'].value, libro['Datos']['B4'].value)");
    // DATOS matches Datos ignoring case and fills below its row-3 header, while Otra is appended
    // after the template's sheets.
    EXPECT_EQ(salida, "['Portada', 'Datos', 'Otra'] Enero 5\n");
}

TEST_F(FabricarSobre, RewritingAWordDocumentLeavesOnlyTheNewNotes) {
    // Each call writes notas.docx over the previous file.
    auto escribir = [&](const char* spec) {
        auto [st, r] = invocar("ooxml_docx", {{"spec", Json::parse(spec)}, {"path", ruta("notas.docx")}});
        ASSERT_EQ(st, 0) << r;
    };
    escribir(R"({"bloques":[{"tipo":"parrafo","texto":"Uno[1] dos[2]","notas":["Vieja uno","Vieja dos"]}]})");
    escribir(R"({"bloques":[{"tipo":"parrafo","texto":"Nuevo[1]","notas":["Nueva"]}]})");
    auto [st, leido] = invocar("ooxml_docx_leer", {{"path", ruta("notas.docx")}});
    ASSERT_EQ(st, 0) << leido;
    // Only the second write's note remains.
    ASSERT_EQ(leido["notas_al_pie"].size(), 1u) << leido;
    EXPECT_EQ(leido["notas_al_pie"][0]["texto"], "Nueva");
    EXPECT_EQ(parte(leer("notas.docx"), "word/footnotes.xml").find("Vieja"), std::string::npos);
    comprobar(leer("notas.docx"), "docx");
}

TEST_F(FabricarSobre, KeepingAWordBaseAddsTheContentAfterItsBody) {
    auto [st0, r0] =
        invocar("ooxml_docx",
                {{"spec", Json::parse(R"({"bloques":[{"tipo":"parrafo","texto":"Viejo[1]","notas":["Nota vieja"]}]})")},
                 {"path", ruta("base.docx")}});
    ASSERT_EQ(st0, 0) << r0;
    // conservar without a basePath uses the existing base.docx as its own base.
    auto [st, r] =
        invocar("fabricar_sobre",
                sobre("docx", "conservar",
                      Json::parse(R"({"bloques":[{"tipo":"parrafo","texto":"Nuevo[1]","notas":["Nota nueva"]}]})"),
                      "base.docx"));
    ASSERT_EQ(st, 0) << r;
    std::string notas = parte(leer("base.docx"), "word/footnotes.xml");
    EXPECT_NE(notas.find("Nota vieja"), std::string::npos);
    EXPECT_NE(notas.find("Nota nueva"), std::string::npos);
    // Both specs cite note [1], so the composed file must number the notes so that each reference
    // reaches its own text.
    comprobar(leer("base.docx"), "docx",
              "t = [q.text for q in documento.paragraphs if q.text]\n"
              "assert t == ['Viejo', 'Nuevo'], t\n"
              "assert len(documento.sections) == 1\n"
              // Each reference still names its own note.
              "d = z.read('word/document.xml').decode()\n"
              "n = z.read('word/footnotes.xml').decode()\n"
              "notas = {i: re.sub('<[^>]+>', '', t).strip() for i, t in re.findall(r'<w:footnote "
              "w:id=\"(\\d+)\">(.*?)</w:footnote>', n)}\n"
              "refs = [(re.sub('<[^>]+>', '', p), notas[i]) for p in re.findall(r'<w:p>.*?</w:p>', d)"
              " for i in re.findall(r'footnoteReference w:id=\"(\\d+)\"', p)]\n"
              "assert refs == [('Viejo', 'Nota vieja'), ('Nuevo', 'Nota nueva')], refs");
}
