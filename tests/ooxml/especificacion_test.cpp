/*
 * Checks the readers that turn JSON descriptions into Word, PowerPoint and Excel specs and into
 * options. Each reader accepts either an object keyed by field name or a positional array in field
 * order. In the object form unknown keys are ignored, and an explicit null reads as an absent
 * optional. Bad input fails with an exact error text. The cases pin those texts, the defaults left
 * for omitted fields, and that both forms read the same values.
 */
#include <gtest/gtest.h>

#include "ooxml/especificacion.hpp"

#include "comun/json.hpp"

using namespace zova;

namespace {
// Parses a case's JSON text; a text that fails to parse is reported with the text itself, so the
// broken case can be found.
Json j(const char* t) {
    auto v = json_leer(t);
    EXPECT_TRUE(v) << t;
    return *v;
}
}  // namespace

// Each case names a reader, a JSON input and the exact error it must give. The cases show the
// shape rules. A block array puts its tag first and counts its length without it, so ["titulo", 1]
// is length 1 of 2. base_origen takes either a name or a map with exactly one key and a null
// value. nivel must fit u8, so 300, -1 and 1.5 all fail. A positional DocxSpec of 10 elements is
// one more than its 9 fields.
TEST(OoxmlEspecificacion, BadDocumentsFailWithTheReadersText) {
    struct Caso {
        char tipo;  // d docx, p pptx, x xlsx, o opciones
        const char* json;
        const char* error;
    } casos[] = {
        {'d', "{}", "missing field `bloques`"},
        {'d', R"({"bloques": [], "logo_garantizado": null})", "invalid type: null, expected a boolean"},
        {'d', R"({"bloques": [], "base_origen": null})", "invalid type: null, expected string or map"},
        {'d', R"({"bloques": [{"tipo": "titulo", "texto": "Resumen"}]})", "missing field `nivel`"},
        {'d', R"({"bloques": [["salto_pagina", 1]]})", "invalid length 1, expected 0 elements in sequence"},
        {'d', R"({"bloques": [["vinetas", ["a"], "b"]]})", "invalid length 2, expected 1 element in sequence"},
        {'d', R"({"bloques": [{"tipo": "Titulo"}]})",
         "unknown variant `Titulo`, expected one of `titulo`, `parrafo`, `vinetas`, `tabla`, `salto_pagina`"},
        {'d', R"({"bloques": [{"texto": "x"}]})", "missing field `tipo`"},
        {'d', R"({"bloques": [[]]})", "missing field `tipo`"},
        {'d', R"({"bloques": [{"tipo": 3}]})", "invalid type: integer `3`, expected variant identifier"},
        {'d', R"({"bloques": ["parrafo"]})",
         "invalid type: string \"parrafo\", expected internally tagged enum Bloque"},
        {'d', R"({"bloques": [["titulo"]]})",
         "invalid length 0, expected struct variant Bloque::Titulo with 2 elements"},
        {'d', R"({"bloques": [["titulo", 1]]})",
         "invalid length 1, expected struct variant Bloque::Titulo with 2 elements"},
        {'d', R"({"bloques": [["parrafo"]]})",
         "invalid length 0, expected struct variant Bloque::Parrafo with 6 elements"},
        {'d', R"({"bloques": [["vinetas"]]})",
         "invalid length 0, expected struct variant Bloque::Vinetas with 1 element"},
        {'d', R"({"bloques": [["tabla", []]]})",
         "invalid length 1, expected struct variant Bloque::Tabla with 2 elements"},
        {'d', R"({"bloques": [["parrafo", "a", false, false, [], null, 12, 1]]})",
         "invalid length 7, expected 6 elements in sequence"},
        {'d', R"({"bloques": [{"tipo": "titulo", "nivel": 300, "texto": "x"}]})",
         "invalid value: integer `300`, expected u8"},
        {'d', R"({"bloques": [{"tipo": "titulo", "nivel": -1, "texto": "x"}]})",
         "invalid value: integer `-1`, expected u8"},
        {'d', R"({"bloques": [{"tipo": "titulo", "nivel": 1.5, "texto": "x"}]})",
         "invalid type: floating point `1.5`, expected u8"},
        {'d', R"({"bloques": [{"tipo": "parrafo", "texto": "x", "tamano_pt": "12"}]})",
         "invalid type: string \"12\", expected f32"},
        {'d', R"({"bloques": [{"tipo": "parrafo", "texto": "x", "notas": "a"}]})",
         "invalid type: string \"a\", expected a sequence"},
        {'d', R"({"bloques": [{"tipo": "tabla", "filas": [[1, 2]]}]})", "invalid type: integer `1`, expected a string"},
        {'d', R"({"bloques": {}})", "invalid type: map, expected a sequence"},
        {'d', R"({"bloques": [], "base_origen": {"equipo": 1}})", "invalid type: integer `1`, expected unit"},
        {'d', R"({"bloques": [], "base_origen": {}})", "invalid value: map, expected map with a single key"},
        {'d', R"({"bloques": [], "base_origen": {"kit": null, "equipo": null}})",
         "invalid value: map, expected map with a single key"},
        {'d', R"({"bloques": [], "base_origen": "otra"})",
         "unknown variant `otra`, expected one of `kit`, `equipo`, `destino`, `ninguna`"},
        {'d', R"({"bloques": [], "base_origen": true})", "invalid type: boolean `true`, expected string or map"},
        {'d', R"({"bloques": [], "marca": 5})", "invalid type: integer `5`, expected struct Marca"},
        {'d', R"({"bloques": [], "marca": {"primario": 5}})", "invalid type: integer `5`, expected a string"},
        {'d', R"({"bloques": [], "titulo": 1.5})", "invalid type: floating point `1.5`, expected a string"},
        {'d', R"("texto")", "invalid type: string \"texto\", expected struct DocxSpec"},
        {'d', R"(["Informe"])", "invalid length 1, expected struct DocxSpec with 9 elements"},
        {'d', R"([null, [], null, null, null, null, null, false, "kit", 1])",
         "invalid length 10, expected fewer elements in array"},
        {'p', "{}", "missing field `diapositivas`"},
        {'p', R"([null, null, null])", "invalid length 3, expected struct PptxSpec with 8 elements"},
        {'p', R"({"diapositivas": [{"rol": "final"}]})",
         "unknown variant `final`, expected one of `portada`, `seccion`, `contenido`, `cierre`"},
        {'p', R"({"diapositivas": [1]})", "invalid type: integer `1`, expected struct Diapositiva"},
        {'x', "[]", "invalid length 0, expected struct XlsxSpec with 6 elements"},
        {'x', R"({"hojas": [{}]})", "missing field `filas`"},
        {'x', R"({"hojas": [["Hoja"]]})", "invalid length 1, expected struct Hoja with 4 elements"},
        {'x', R"({"hojas": [{"filas": [], "anchos": ["10"]}]})", "invalid type: string \"10\", expected f64"},
        {'x', R"({"hojas": null})", "invalid type: null, expected a sequence"},
        {'x', R"({"hojas": [null]})", "invalid type: null, expected struct Hoja"},
        {'o', "[null, false, \"kit\", 1]", "invalid length 4, expected fewer elements in array"},
        {'o', "7", "invalid type: integer `7`, expected struct Opciones"},
    };
    // ASSERT inside the loop ends the test at the first input a reader wrongly accepts, naming
    // that input; a wrong error text only records a failure and the loop goes on.
    for (const auto& c : casos) {
        Json v = j(c.json);
        std::string error;
        switch (c.tipo) {
            case 'd': {
                auto r = leer_spec_docx(v);
                ASSERT_FALSE(r) << c.json;
                error = r.error();
                break;
            }
            case 'p': {
                auto r = leer_spec_pptx(v);
                ASSERT_FALSE(r) << c.json;
                error = r.error();
                break;
            }
            case 'x': {
                auto r = leer_spec_xlsx(v);
                ASSERT_FALSE(r) << c.json;
                error = r.error();
                break;
            }
            // Every tipo other than d, p and x goes to the options reader.
            default: {
                auto r = leer_opciones(v);
                ASSERT_FALSE(r) << c.json;
                error = r.error();
                break;
            }
        }
        // Compared as whole strings, so any change in a reader's wording fails its case.
        EXPECT_EQ(error, c.error) << c.json;
    }
}

// The positional form fills fields in declaration order: titulo first, bloques second. The object
// form drops the unknown key estilo. Omitted fields take their defaults: base_origen Ninguna and
// no portada.
TEST(OoxmlEspecificacion, ObjectAndPositionalFormsReadTheSameDocument) {
    auto a = leer_spec_docx(j(R"(["Informe", []])"));
    auto b = leer_spec_docx(j(R"({"titulo": "Informe", "bloques": [], "estilo": {"x": [1]}})"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->titulo, "Informe");
    EXPECT_EQ(b->titulo, "Informe");
    EXPECT_TRUE(a->bloques.empty());
    EXPECT_EQ(a->base_origen, BaseOrigen::Ninguna);
    EXPECT_FALSE(a->portada.has_value());

    // An explicit null on an optional field reads the same as leaving it out.
    auto nulos = leer_spec_docx(j(R"({"titulo": null, "bloques": [], "portada": null, "marca": null})"));
    ASSERT_TRUE(nulos);
    EXPECT_FALSE(nulos->titulo || nulos->portada || nulos->marca);
    // false is kept as a present value, distinct from absent; the map form of base_origen with a
    // null value selects its variant, here Equipo.
    auto falso = leer_spec_docx(j(R"({"bloques": [], "portada": false, "base_origen": {"equipo": null}})"));
    ASSERT_TRUE(falso);
    EXPECT_EQ(falso->portada, false);
    EXPECT_EQ(falso->base_origen, BaseOrigen::Equipo);
}

// One list mixes both block forms. In array form the tag comes first and the fields follow in
// order (nivel 2, then texto). In object form the tag may sit anywhere among the keys, and unknown
// keys such as x are dropped.
TEST(OoxmlEspecificacion, BlocksReadEveryVariantByNameOrPosition) {
    auto s = leer_spec_docx(j(R"({"bloques": [
        ["titulo", 2, "Resumen"],
        {"texto": "Hola [1]", "tipo": "parrafo", "negrita": true, "notas": ["nota"], "tamano_pt": 10.5, "x": 1},
        {"tipo": "vinetas", "items": ["a", "b"]},
        {"tipo": "tabla", "filas": [["a", "b"]]},
        {"tipo": "salto_pagina", "x": 1},
        ["salto_pagina"]
    ]})"));
    ASSERT_TRUE(s) << s.error();
    ASSERT_EQ(s->bloques.size(), 6u);
    // std::get throws if the reader stored a different variant, so each get also checks the kind
    // of block read.
    auto& t = std::get<Titulo>(s->bloques[0]);
    EXPECT_EQ(t.nivel, 2);
    EXPECT_EQ(t.texto, "Resumen");
    auto& p = std::get<Parrafo>(s->bloques[1]);
    EXPECT_EQ(p.texto, "Hola [1]");
    EXPECT_TRUE(p.negrita);
    // Fields not given keep their defaults: cursiva false and no fuente.
    EXPECT_FALSE(p.cursiva);
    EXPECT_EQ(p.notas, std::vector<std::string>{"nota"});
    EXPECT_FLOAT_EQ(*p.tamano_pt, 10.5f);
    EXPECT_FALSE(p.fuente);
    EXPECT_EQ(std::get<Vinetas>(s->bloques[2]).items.size(), 2u);
    // A table given only filas has no header row.
    EXPECT_TRUE(std::get<Tabla>(s->bloques[3]).encabezados.empty());
    EXPECT_TRUE(std::holds_alternative<SaltoPagina>(s->bloques[4]));
    EXPECT_TRUE(std::holds_alternative<SaltoPagina>(s->bloques[5]));
}

// Omitted sheet fields take defaults: the sole sheet is named Hoja1 and has no header row, and
// there are no formulas; widths accept both integers and decimals.
TEST(OoxmlEspecificacion, SheetsSlidesAndOptionsTakeTheirDefaults) {
    auto x = leer_spec_xlsx(j(R"({"hojas": [{"filas": [["1", "2"]], "anchos": [10, 12.5]}], "region": "es_CO"})"));
    ASSERT_TRUE(x) << x.error();
    EXPECT_EQ(x->hojas[0].nombre, "Hoja1");
    EXPECT_FALSE(x->hojas[0].encabezado);
    EXPECT_EQ(x->hojas[0].anchos, (std::vector<double>{10, 12.5}));
    // The rows are views of the description's JSON text, which must outlive the value they were read from.
    std::vector<std::string> celdas;
    // cada calls the callback once per cell, in order.
    x->hojas[0].filas[0].cada([&](std::string_view t) { celdas.emplace_back(t); });
    EXPECT_EQ(celdas, (std::vector<std::string>{"1", "2"}));
    EXPECT_TRUE(x->formulas.empty());
    EXPECT_EQ(x->region, "es_CO");

    // An empty slide object is valid: blank title, Contenido role, no notes. The role also takes
    // the map form {"cierre": null}.
    auto p = leer_spec_pptx(j(R"({"diapositivas": [{}, {"rol": {"cierre": null}, "notas": "n"}]})"));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->diapositivas[0].titulo, "");
    EXPECT_EQ(p->diapositivas[0].rol, RolDiapositiva::Contenido);
    EXPECT_FALSE(p->diapositivas[0].notas);
    EXPECT_EQ(p->diapositivas[1].rol, RolDiapositiva::Cierre);

    // Options ignore the unknown key otra and leave base_origen at Ninguna.
    auto o = leer_opciones(j(R"({"portada": true, "otra": 1})"));
    ASSERT_TRUE(o);
    EXPECT_EQ(o->portada, true);
    EXPECT_EQ(o->base_origen, BaseOrigen::Ninguna);
    // campo_opciones gives a field's index in the positional form, and nothing for a name that is
    // no field. base_origen is index 2 and the positional options hold three fields, so the
    // four-element case above is rejected.
    EXPECT_EQ(campo_opciones("base_origen"), 2);
    EXPECT_FALSE(campo_opciones("otra"));
    // nombre_base_origen gives the same lowercase name the reader accepts.
    EXPECT_EQ(nombre_base_origen(BaseOrigen::Destino), "destino");

    // A brand in array form, read where specs carry it.
    auto d = leer_spec_docx(j(R"({"titulo": "T", "bloques": [], "marca": ["Acme", "#abc"]})"));
    // In array form the brand fields go nombre, then primario; the acento not given stays absent.
    ASSERT_TRUE(d) << d.error();
    ASSERT_TRUE(d->marca);
    EXPECT_EQ(d->marca->nombre, "Acme");
    EXPECT_EQ(d->marca->primario, "#abc");
    EXPECT_FALSE(d->marca->acento);
}
