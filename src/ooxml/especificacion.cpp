/*
 * Reads the JSON specs for Word, presentation and spreadsheet output, and the shared options, into
 * typed structs, checking types, lengths and required members and producing error texts in one
 * fixed wording. Each record reader lists its members as Campo entries whose lambdas fill a struct
 * captured by reference, and registro accepts the record either as an object by name or as an
 * array by position. Faults are thrown as ErrorSpec and caught by atrapar in each public reader,
 * which returns them as a failed Resultado. Spreadsheet rows are not copied: FilasHoja keeps a
 * view into the parsed document, which the Json overload hands to each sheet through sostener.
 */
#include "ooxml/especificacion.hpp"

#include <functional>
#include <optional>

namespace zova {

// Walks every row once, counting them in n_vistas_ and saving an iterator at positions 0, kCada,
// 2·kCada and so on; if kCada were 4, ten rows would leave marks at 0, 4 and 8.
FilasHoja::FilasHoja(VistaJson filas) : de_vista_(true) {
    auto rango = filas.elementos();
    for (auto it = rango.begin(); it != rango.end(); ++it, ++n_vistas_)
        if (n_vistas_ % kCada == 0) marcas_.push_back(it);
}

namespace {

// Inside this file a fault travels as an exception; every public reader turns it into a value.
struct ErrorSpec {
    std::string texto;
};

// Every helper below reports through this; the throw unwinds straight to atrapar, so no public
// reader hands back a partly filled struct.
[[noreturn]] void fallar(std::string texto) { throw ErrorSpec{std::move(texto)}; }
[[noreturn]] void tipo_invalido(VistaJson v, std::string_view esperado) {
    fallar("invalid type: " + json_descripcion(v) + ", expected " + std::string(esperado));
}
[[noreturn]] void largo_invalido(size_t n, std::string_view esperado) {
    fallar("invalid length " + std::to_string(n) + ", expected " + std::string(esperado));
}

// Builds the expected-values list for error texts: {"a", "b"} gives "one of `a`, `b`".
std::string uno_de(const std::vector<std::string_view>& nombres) {
    std::string s = "one of ";
    for (size_t i = 0; i < nombres.size(); ++i) {
        if (i) s += ", ";
        s += "`" + std::string(nombres[i]) + "`";
    }
    return s;
}

std::string texto(VistaJson v) {
    if (!v.es_cadena()) tipo_invalido(v, "a string");
    return std::string(v.cadena());
}
bool booleano(VistaJson v) {
    if (!v.es_booleano()) tipo_invalido(v, "a boolean");
    return v.booleano();
}
double f64(VistaJson v) {
    if (!v.es_numero()) tipo_invalido(v, "f64");
    return v.real();
}
// Read as a double and narrowed with static_cast, with no range check of its own.
float f32(VistaJson v) {
    if (!v.es_numero()) tipo_invalido(v, "f32");
    return static_cast<float>(v.real());
}
// Only non-negative integers up to 255 pass: 300 or -1 fail with "invalid value", while a string
// or a fraction-bearing number fails with "invalid type".
std::uint8_t u8(VistaJson v) {
    if (v.es_natural()) {
        if (v.natural() > 255) fallar("invalid value: " + json_descripcion(v) + ", expected u8");
        return static_cast<std::uint8_t>(v.natural());
    }
    if (v.es_entero()) fallar("invalid value: " + json_descripcion(v) + ", expected u8");
    tipo_invalido(v, "u8");
}
// The element type is what the reader would return for the list itself; decltype does not evaluate
// the call. The first bad element stops the whole read.
template <class F> auto lista(VistaJson v, F leer_elemento) {
    if (!v.es_lista()) tipo_invalido(v, "a sequence");
    std::vector<decltype(leer_elemento(v))> out;
    out.reserve(v.size());
    for (auto e : v.elementos()) out.push_back(leer_elemento(e));
    return out;
}
// JSON null gives nullopt, but a present value of the wrong type still fails; an absent member
// never reaches here and keeps the struct's default.
template <class F> auto opcional(VistaJson v, F leer) -> std::optional<decltype(leer(v))> {
    if (v.es_nulo()) return std::nullopt;
    return leer(v);
}
std::vector<std::string> textos(VistaJson v) { return lista(v, texto); }
std::vector<std::vector<std::string>> filas_de_texto(VistaJson v) { return lista(v, textos); }
// The same checks as filas_de_texto, in the same order, without copying a cell.
FilasHoja filas_de_hoja(VistaJson v) {
    if (!v.es_lista()) tipo_invalido(v, "a sequence");
    for (auto f : v.elementos()) {
        if (!f.es_lista()) tipo_invalido(f, "a sequence");
        for (auto c : f.elementos())
            if (!c.es_cadena()) tipo_invalido(c, "a string");
    }
    // Only a view of `v` is kept, so the document it belongs to must stay alive as long as the
    // rows are used.
    return FilasHoja(v);
}

// A record member: its name, whether it must be given, and how its value is stored.
struct Campo {
    std::string_view nombre;
    bool requerido;
    // Writes into a struct captured by reference, so a Campo list must not be used after the
    // struct it fills is gone.
    std::function<void(VistaJson)> leer;
};

// Singular only for exactly 1: 0 gives "0 elements".
std::string elementos(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// Members by name: unknown names skipped; missing required members reported in declaration order.
void por_nombre(VistaJson obj, const std::vector<Campo>& campos, std::string_view omitido = {}) {
    std::vector<bool> visto(campos.size(), false);
    for (auto [clave, valor] : obj.miembros()) {
        // Lets a tagged variant skip its tag member instead of reading it as a field.
        if (!omitido.empty() && clave == omitido) continue;
        for (size_t i = 0; i < campos.size(); ++i) {
            if (campos[i].nombre == clave) {
                campos[i].leer(valor);
                visto[i] = true;
                break;
            }
        }
    }
    for (size_t i = 0; i < campos.size(); ++i)
        if (campos[i].requerido && !visto[i]) fallar("missing field `" + std::string(campos[i].nombre) + "`");
}

// Members by position from elements [desde, end) of `arr`.
void por_posicion(VistaJson arr, size_t desde, const std::vector<Campo>& campos, std::string_view largo,
                  bool variante) {
    // The subtraction relies on desde <= arr.size(): registro passes 0, and bloque rejects an
    // empty array before asking for position 1.
    size_t n = arr.size() - desde;
    for (size_t i = 0; i < campos.size(); ++i) {
        if (i < n) campos[i].leer(arr[desde + i]);
        else if (campos[i].requerido) largo_invalido(i, largo);
    }
    // Surplus elements are checked only after every field is read, so a bad field is reported
    // first. Variants count elements after the tag, plain records the whole array: ["vinetas", [],
    // 5] gives "invalid length 2, expected 1 element in sequence".
    if (n > campos.size()) {
        if (variante) largo_invalido(n, elementos(campos.size()) + " in sequence");
        largo_invalido(arr.size(), "fewer elements in array");
    }
}

// Objects are read by name, arrays by position in Campo order; any other JSON type is a type error
// naming the struct.
void registro(VistaJson v, std::string_view nombre, const std::vector<Campo>& campos) {
    std::string tipo = "struct " + std::string(nombre);
    if (v.es_objeto()) por_nombre(v, campos);
    else if (v.es_lista()) por_posicion(v, 0, campos, tipo + " with " + elementos(campos.size()), false);
    else tipo_invalido(v, tipo);
}

// The enum value is the name's index in `nombres`, so each list below must keep its enumerators'
// order. A string or a single-key map whose value is null is accepted: {"kit": null} reads as
// "kit".
template <class E> E enumeracion(VistaJson v, const std::vector<std::string_view>& nombres) {
    auto buscar = [&](std::string_view n) {
        for (size_t i = 0; i < nombres.size(); ++i)
            if (nombres[i] == n) return static_cast<E>(i);
        fallar("unknown variant `" + std::string(n) + "`, expected " + uno_de(nombres));
    };
    if (v.es_cadena()) return buscar(v.cadena());
    if (v.es_objeto()) {
        if (v.size() != 1) fallar("invalid value: map, expected map with a single key");
        auto m = *v.miembros().begin();
        E e = buscar(m.clave);
        if (!m.valor.es_nulo()) tipo_invalido(m.valor, "unit");
        return e;
    }
    tipo_invalido(v, "string or map");
}

// nombre_base_origen reads kBases back by the same index, so reordering breaks both directions.
const std::vector<std::string_view> kBases = {"kit", "equipo", "destino", "ninguna"};
const std::vector<std::string_view> kRoles = {"portada", "seccion", "contenido", "cierre"};
// The index found here selects the switch case in bloque, so this order and the case numbers must
// match.
const std::vector<std::string_view> kTiposBloque = {"titulo", "parrafo", "vinetas", "tabla", "salto_pagina"};

BaseOrigen base_origen(VistaJson v) { return enumeracion<BaseOrigen>(v, kBases); }
RolDiapositiva rol(VistaJson v) { return enumeracion<RolDiapositiva>(v, kRoles); }

Marca marca(VistaJson v) {
    Marca m;
    std::vector<Campo> c = {
        {"nombre", false, [&](VistaJson x) { m.nombre = opcional(x, texto); }},
        {"primario", false, [&](VistaJson x) { m.primario = opcional(x, texto); }},
        {"acento", false, [&](VistaJson x) { m.acento = opcional(x, texto); }},
        {"sobre_primario", false, [&](VistaJson x) { m.sobre_primario = opcional(x, texto); }},
        {"fuente_titulos", false, [&](VistaJson x) { m.fuente_titulos = opcional(x, texto); }},
        {"fuente_cuerpo", false, [&](VistaJson x) { m.fuente_cuerpo = opcional(x, texto); }},
        {"logo_png_b64", false, [&](VistaJson x) { m.logo_png_b64 = opcional(x, texto); }},
    };
    registro(v, "Marca", c);
    return m;
}

// The tag is member "tipo" of an object or element 0 of an array; the other members or elements
// are the variant's fields.
Bloque bloque(VistaJson v) {
    std::optional<VistaJson> etiqueta;
    if (v.es_objeto()) {
        etiqueta = v.buscar("tipo");
        if (!etiqueta) fallar("missing field `tipo`");
    } else if (v.es_lista()) {
        if (v.empty()) fallar("missing field `tipo`");
        etiqueta = v[0];
    } else {
        tipo_invalido(v, "internally tagged enum Bloque");
    }
    if (!etiqueta->es_cadena()) tipo_invalido(*etiqueta, "variant identifier");
    std::string tipo(etiqueta->cadena());
    // Stays at size() when no name matches, which is the unknown-variant case.
    size_t cual = kTiposBloque.size();
    for (size_t i = 0; i < kTiposBloque.size(); ++i)
        if (kTiposBloque[i] == tipo) cual = i;
    if (cual == kTiposBloque.size()) fallar("unknown variant `" + tipo + "`, expected " + uno_de(kTiposBloque));

    // Objects skip "tipo" by name; arrays start at position 1 with variante set, so surplus
    // elements get the variant wording.
    auto leer = [&](std::string_view variante, const std::vector<Campo>& campos) {
        if (v.es_objeto()) {
            por_nombre(v, campos, "tipo");
        } else {
            por_posicion(v, 1, campos,
                         "struct variant Bloque::" + std::string(variante) + " with " + elementos(campos.size()), true);
        }
    };
    switch (cual) {
        case 0: {
            Titulo t;
            leer("Titulo", {{"nivel", true, [&](VistaJson x) { t.nivel = u8(x); }},
                            {"texto", true, [&](VistaJson x) { t.texto = texto(x); }}});
            return t;
        }
        case 1: {
            Parrafo p;
            leer("Parrafo", {{"texto", true, [&](VistaJson x) { p.texto = texto(x); }},
                             {"negrita", false, [&](VistaJson x) { p.negrita = booleano(x); }},
                             {"cursiva", false, [&](VistaJson x) { p.cursiva = booleano(x); }},
                             {"notas", false, [&](VistaJson x) { p.notas = textos(x); }},
                             {"fuente", false, [&](VistaJson x) { p.fuente = opcional(x, texto); }},
                             {"tamano_pt", false, [&](VistaJson x) { p.tamano_pt = opcional(x, f32); }}});
            return p;
        }
        case 2: {
            Vinetas l;
            leer("Vinetas", {{"items", true, [&](VistaJson x) { l.items = textos(x); }}});
            return l;
        }
        case 3: {
            Tabla t;
            // Unlike a sheet, table rows are copied into strings, so a Tabla does not depend on
            // the JSON document afterwards.
            leer("Tabla", {{"encabezados", false, [&](VistaJson x) { t.encabezados = textos(x); }},
                           {"filas", true, [&](VistaJson x) { t.filas = filas_de_texto(x); }}});
            return t;
        }
        default:
            // In an object the other members are ignored; in an array nothing may follow the tag.
            if (v.es_lista() && v.size() > 1) largo_invalido(v.size() - 1, "0 elements in sequence");
            return SaltoPagina{};
    }
}

// Rows go through filas_de_hoja, which validates every cell but keeps only a view of them.
Hoja hoja(VistaJson v) {
    Hoja h;
    registro(v, "Hoja",
             {{"nombre", false, [&](VistaJson x) { h.nombre = texto(x); }},
              {"filas", true, [&](VistaJson x) { h.filas = filas_de_hoja(x); }},
              {"encabezado", false, [&](VistaJson x) { h.encabezado = booleano(x); }},
              {"anchos", false, [&](VistaJson x) { h.anchos = lista(x, f64); }}});
    return h;
}

Diapositiva diapositiva(VistaJson v) {
    Diapositiva d;
    registro(v, "Diapositiva",
             {{"titulo", false, [&](VistaJson x) { d.titulo = texto(x); }},
              {"vinetas", false, [&](VistaJson x) { d.vinetas = textos(x); }},
              {"notas", false, [&](VistaJson x) { d.notas = opcional(x, texto); }},
              {"rol", false, [&](VistaJson x) { d.rol = rol(x); }}});
    return d;
}

// Catches only ErrorSpec; any other exception passes through to the caller.
template <class F> auto atrapar(F f) -> Resultado<decltype(f())> {
    try {
        return f();
    } catch (const ErrorSpec& e) { return falla(e.texto); }
}

}  // namespace

// Only "bloques" is required; "portada" may be null, while "logo_garantizado" and "base_origen"
// must be a boolean and a variant when present.
Resultado<DocxSpec> leer_spec_docx(VistaJson v) {
    return atrapar([&] {
        DocxSpec s;
        registro(v, "DocxSpec",
                 {{"titulo", false, [&](VistaJson x) { s.titulo = opcional(x, texto); }},
                  {"bloques", true, [&](VistaJson x) { s.bloques = lista(x, bloque); }},
                  {"marca", false, [&](VistaJson x) { s.marca = opcional(x, marca); }},
                  {"plantilla_b64", false, [&](VistaJson x) { s.plantilla_b64 = opcional(x, texto); }},
                  {"portada", false, [&](VistaJson x) { s.portada = opcional(x, booleano); }},
                  {"subtitulo", false, [&](VistaJson x) { s.subtitulo = opcional(x, texto); }},
                  {"fecha", false, [&](VistaJson x) { s.fecha = opcional(x, texto); }},
                  {"logo_garantizado", false, [&](VistaJson x) { s.logo_garantizado = booleano(x); }},
                  {"base_origen", false, [&](VistaJson x) { s.base_origen = base_origen(x); }}});
        return s;
    });
}

Resultado<PptxSpec> leer_spec_pptx(VistaJson v) {
    return atrapar([&] {
        PptxSpec s;
        registro(v, "PptxSpec",
                 {{"existente_b64", false, [&](VistaJson x) { s.existente_b64 = opcional(x, texto); }},
                  {"titulo", false, [&](VistaJson x) { s.titulo = opcional(x, texto); }},
                  {"subtitulo", false, [&](VistaJson x) { s.subtitulo = opcional(x, texto); }},
                  {"diapositivas", true, [&](VistaJson x) { s.diapositivas = lista(x, diapositiva); }},
                  {"marca", false, [&](VistaJson x) { s.marca = opcional(x, marca); }},
                  {"plantilla_b64", false, [&](VistaJson x) { s.plantilla_b64 = opcional(x, texto); }},
                  {"logo_garantizado", false, [&](VistaJson x) { s.logo_garantizado = booleano(x); }},
                  {"base_origen", false, [&](VistaJson x) { s.base_origen = base_origen(x); }}});
        return s;
    });
}

Resultado<XlsxSpec> leer_spec_xlsx(VistaJson v) {
    return atrapar([&] {
        XlsxSpec s;
        registro(v, "XlsxSpec",
                 {{"hojas", true, [&](VistaJson x) { s.hojas = lista(x, hoja); }},
                  {"formulas", false, [&](VistaJson x) { s.formulas = textos(x); }},
                  {"marca", false, [&](VistaJson x) { s.marca = opcional(x, marca); }},
                  {"region", false, [&](VistaJson x) { s.region = opcional(x, texto); }},
                  {"plantilla_b64", false, [&](VistaJson x) { s.plantilla_b64 = opcional(x, texto); }},
                  {"base_origen", false, [&](VistaJson x) { s.base_origen = base_origen(x); }}});
        return s;
    });
}

// Each name's number is its position in leer_opciones's member list; any other name gives nullopt.
std::optional<int> campo_opciones(std::string_view nombre) {
    if (nombre == "portada") return 0;
    if (nombre == "logo_garantizado") return 1;
    if (nombre == "base_origen") return 2;
    return std::nullopt;
}

Resultado<Opciones> leer_opciones(VistaJson v) {
    return atrapar([&] {
        Opciones o;
        registro(v, "Opciones",
                 {{"portada", false, [&](VistaJson x) { o.portada = opcional(x, booleano); }},
                  {"logo_garantizado", false, [&](VistaJson x) { o.logo_garantizado = booleano(x); }},
                  {"base_origen", false, [&](VistaJson x) { o.base_origen = base_origen(x); }}});
        return o;
    });
}

// The DocJson here is temporary; the Docx and Pptx readers copy every string they keep, so it can
// end with the call.
Resultado<DocxSpec> leer_spec_docx(const Json& v) { return leer_spec_docx(json_doc(v).raiz()); }
Resultado<PptxSpec> leer_spec_pptx(const Json& v) { return leer_spec_pptx(json_doc(v).raiz()); }
// Sheet rows still view the parsed document, so it is made shared and handed to each sheet's
// FilasHoja through sostener.
Resultado<XlsxSpec> leer_spec_xlsx(const Json& v) {
    auto doc = std::make_shared<const DocJson>(json_doc(v));
    auto r = leer_spec_xlsx(doc->raiz());
    if (r)
        for (auto& h : r->hojas) h.filas.sostener(doc);
    return r;
}
Resultado<Opciones> leer_opciones(const Json& v) { return leer_opciones(json_doc(v).raiz()); }

// The reverse of base_origen for string input: it indexes kBases by the enum value.
std::string_view nombre_base_origen(BaseOrigen b) { return kBases[static_cast<size_t>(b)]; }

}  // namespace zova
