#include "ooxml/especificacion.hpp"

#include <functional>

namespace zova {

namespace {

// Inside this file a fault travels as an exception; every public reader turns it into a value.
struct ErrorSpec {
    std::string texto;
};

[[noreturn]] void fallar(std::string texto) { throw ErrorSpec{std::move(texto)}; }
[[noreturn]] void tipo_invalido(const Json& v, std::string_view esperado) {
    fallar("invalid type: " + json_descripcion(v) + ", expected " + std::string(esperado));
}
[[noreturn]] void largo_invalido(size_t n, std::string_view esperado) {
    fallar("invalid length " + std::to_string(n) + ", expected " + std::string(esperado));
}

std::string uno_de(const std::vector<std::string_view>& nombres) {
    std::string s = "one of ";
    for (size_t i = 0; i < nombres.size(); ++i) {
        if (i) s += ", ";
        s += "`" + std::string(nombres[i]) + "`";
    }
    return s;
}

std::string texto(const Json& v) {
    if (!v.is_string()) tipo_invalido(v, "a string");
    return v.get<std::string>();
}
bool booleano(const Json& v) {
    if (!v.is_boolean()) tipo_invalido(v, "a boolean");
    return v.get<bool>();
}
double f64(const Json& v) {
    if (!v.is_number()) tipo_invalido(v, "f64");
    return v.get<double>();
}
float f32(const Json& v) {
    if (!v.is_number()) tipo_invalido(v, "f32");
    return static_cast<float>(v.get<double>());
}
std::uint8_t u8(const Json& v) {
    if (v.is_number_unsigned()) {
        if (v.get<std::uint64_t>() > 255) fallar("invalid value: " + json_descripcion(v) + ", expected u8");
        return static_cast<std::uint8_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) fallar("invalid value: " + json_descripcion(v) + ", expected u8");
    tipo_invalido(v, "u8");
}
template <class F> auto lista(const Json& v, F leer_elemento) {
    if (!v.is_array()) tipo_invalido(v, "a sequence");
    std::vector<decltype(leer_elemento(v))> out;
    out.reserve(v.size());
    for (const auto& e : v) out.push_back(leer_elemento(e));
    return out;
}
template <class F> auto opcional(const Json& v, F leer) -> std::optional<decltype(leer(v))> {
    if (v.is_null()) return std::nullopt;
    return leer(v);
}
std::vector<std::string> textos(const Json& v) { return lista(v, texto); }
std::vector<std::vector<std::string>> filas_de_texto(const Json& v) { return lista(v, textos); }

// A record member: its name, whether it must be given, and how its value is stored.
struct Campo {
    std::string_view nombre;
    bool requerido;
    std::function<void(const Json&)> leer;
};

std::string elementos(size_t n) { return std::to_string(n) + (n == 1 ? " element" : " elements"); }

// Members by name: unknown names skipped; missing required members reported in declaration order.
void por_nombre(const Json& obj, const std::vector<Campo>& campos, std::string_view omitido = {}) {
    std::vector<bool> visto(campos.size(), false);
    for (const auto& [clave, valor] : obj.items()) {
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
void por_posicion(const Json& arr, size_t desde, const std::vector<Campo>& campos, std::string_view largo,
                  bool variante) {
    size_t n = arr.size() - desde;
    for (size_t i = 0; i < campos.size(); ++i) {
        if (i < n) campos[i].leer(arr[desde + i]);
        else if (campos[i].requerido) largo_invalido(i, largo);
    }
    if (n > campos.size()) {
        if (variante) largo_invalido(n, elementos(campos.size()) + " in sequence");
        largo_invalido(arr.size(), "fewer elements in array");
    }
}

void registro(const Json& v, std::string_view nombre, const std::vector<Campo>& campos) {
    std::string tipo = "struct " + std::string(nombre);
    if (v.is_object()) por_nombre(v, campos);
    else if (v.is_array()) por_posicion(v, 0, campos, tipo + " with " + elementos(campos.size()), false);
    else tipo_invalido(v, tipo);
}

template <class E> E enumeracion(const Json& v, const std::vector<std::string_view>& nombres) {
    auto buscar = [&](const std::string& n) {
        for (size_t i = 0; i < nombres.size(); ++i)
            if (nombres[i] == n) return static_cast<E>(i);
        fallar("unknown variant `" + n + "`, expected " + uno_de(nombres));
    };
    if (v.is_string()) return buscar(v.get<std::string>());
    if (v.is_object()) {
        if (v.size() != 1) fallar("invalid value: map, expected map with a single key");
        auto it = v.begin();
        E e = buscar(it.key());
        if (!it.value().is_null()) tipo_invalido(it.value(), "unit");
        return e;
    }
    tipo_invalido(v, "string or map");
}

const std::vector<std::string_view> kBases = {"kit", "equipo", "destino", "ninguna"};
const std::vector<std::string_view> kRoles = {"portada", "seccion", "contenido", "cierre"};
const std::vector<std::string_view> kTiposBloque = {"titulo", "parrafo", "vinetas", "tabla", "salto_pagina"};

BaseOrigen base_origen(const Json& v) { return enumeracion<BaseOrigen>(v, kBases); }
RolDiapositiva rol(const Json& v) { return enumeracion<RolDiapositiva>(v, kRoles); }

Marca marca(const Json& v) {
    Marca m;
    std::vector<Campo> c = {
        {"nombre", false, [&](const Json& x) { m.nombre = opcional(x, texto); }},
        {"primario", false, [&](const Json& x) { m.primario = opcional(x, texto); }},
        {"acento", false, [&](const Json& x) { m.acento = opcional(x, texto); }},
        {"sobre_primario", false, [&](const Json& x) { m.sobre_primario = opcional(x, texto); }},
        {"fuente_titulos", false, [&](const Json& x) { m.fuente_titulos = opcional(x, texto); }},
        {"fuente_cuerpo", false, [&](const Json& x) { m.fuente_cuerpo = opcional(x, texto); }},
        {"logo_png_b64", false, [&](const Json& x) { m.logo_png_b64 = opcional(x, texto); }},
    };
    registro(v, "Marca", c);
    return m;
}

Bloque bloque(const Json& v) {
    const Json* etiqueta = nullptr;
    if (v.is_object()) {
        auto it = v.find("tipo");
        if (it == v.end()) fallar("missing field `tipo`");
        etiqueta = &*it;
    } else if (v.is_array()) {
        if (v.empty()) fallar("missing field `tipo`");
        etiqueta = &v[0];
    } else {
        tipo_invalido(v, "internally tagged enum Bloque");
    }
    if (!etiqueta->is_string()) tipo_invalido(*etiqueta, "variant identifier");
    std::string tipo = etiqueta->get<std::string>();
    size_t cual = kTiposBloque.size();
    for (size_t i = 0; i < kTiposBloque.size(); ++i)
        if (kTiposBloque[i] == tipo) cual = i;
    if (cual == kTiposBloque.size()) fallar("unknown variant `" + tipo + "`, expected " + uno_de(kTiposBloque));

    auto leer = [&](std::string_view variante, const std::vector<Campo>& campos) {
        if (v.is_object()) {
            por_nombre(v, campos, "tipo");
        } else {
            por_posicion(v, 1, campos,
                         "struct variant Bloque::" + std::string(variante) + " with " + elementos(campos.size()),
                         true);
        }
    };
    switch (cual) {
        case 0: {
            Titulo t;
            leer("Titulo", {{"nivel", true, [&](const Json& x) { t.nivel = u8(x); }},
                            {"texto", true, [&](const Json& x) { t.texto = texto(x); }}});
            return t;
        }
        case 1: {
            Parrafo p;
            leer("Parrafo", {{"texto", true, [&](const Json& x) { p.texto = texto(x); }},
                             {"negrita", false, [&](const Json& x) { p.negrita = booleano(x); }},
                             {"cursiva", false, [&](const Json& x) { p.cursiva = booleano(x); }},
                             {"notas", false, [&](const Json& x) { p.notas = textos(x); }},
                             {"fuente", false, [&](const Json& x) { p.fuente = opcional(x, texto); }},
                             {"tamano_pt", false, [&](const Json& x) { p.tamano_pt = opcional(x, f32); }}});
            return p;
        }
        case 2: {
            Vinetas l;
            leer("Vinetas", {{"items", true, [&](const Json& x) { l.items = textos(x); }}});
            return l;
        }
        case 3: {
            Tabla t;
            leer("Tabla", {{"encabezados", false, [&](const Json& x) { t.encabezados = textos(x); }},
                           {"filas", true, [&](const Json& x) { t.filas = filas_de_texto(x); }}});
            return t;
        }
        default:
            // In an object the other members are ignored; in an array nothing may follow the tag.
            if (v.is_array() && v.size() > 1) largo_invalido(v.size() - 1, "0 elements in sequence");
            return SaltoPagina{};
    }
}

Hoja hoja(const Json& v) {
    Hoja h;
    registro(v, "Hoja",
             {{"nombre", false, [&](const Json& x) { h.nombre = texto(x); }},
              {"filas", true, [&](const Json& x) { h.filas = filas_de_texto(x); }},
              {"encabezado", false, [&](const Json& x) { h.encabezado = booleano(x); }},
              {"anchos", false, [&](const Json& x) { h.anchos = lista(x, f64); }}});
    return h;
}

Diapositiva diapositiva(const Json& v) {
    Diapositiva d;
    registro(v, "Diapositiva",
             {{"titulo", false, [&](const Json& x) { d.titulo = texto(x); }},
              {"vinetas", false, [&](const Json& x) { d.vinetas = textos(x); }},
              {"notas", false, [&](const Json& x) { d.notas = opcional(x, texto); }},
              {"rol", false, [&](const Json& x) { d.rol = rol(x); }}});
    return d;
}

template <class F> auto atrapar(F f) -> Resultado<decltype(f())> {
    try {
        return f();
    } catch (const ErrorSpec& e) {
        return falla(e.texto);
    }
}

}  // namespace

Resultado<DocxSpec> leer_spec_docx(const Json& v) {
    return atrapar([&] {
        DocxSpec s;
        registro(v, "DocxSpec",
                 {{"titulo", false, [&](const Json& x) { s.titulo = opcional(x, texto); }},
                  {"bloques", true, [&](const Json& x) { s.bloques = lista(x, bloque); }},
                  {"marca", false, [&](const Json& x) { s.marca = opcional(x, marca); }},
                  {"plantilla_b64", false, [&](const Json& x) { s.plantilla_b64 = opcional(x, texto); }},
                  {"portada", false, [&](const Json& x) { s.portada = opcional(x, booleano); }},
                  {"subtitulo", false, [&](const Json& x) { s.subtitulo = opcional(x, texto); }},
                  {"fecha", false, [&](const Json& x) { s.fecha = opcional(x, texto); }},
                  {"logo_garantizado", false, [&](const Json& x) { s.logo_garantizado = booleano(x); }},
                  {"base_origen", false, [&](const Json& x) { s.base_origen = base_origen(x); }}});
        return s;
    });
}

Resultado<PptxSpec> leer_spec_pptx(const Json& v) {
    return atrapar([&] {
        PptxSpec s;
        registro(v, "PptxSpec",
                 {{"existente_b64", false, [&](const Json& x) { s.existente_b64 = opcional(x, texto); }},
                  {"titulo", false, [&](const Json& x) { s.titulo = opcional(x, texto); }},
                  {"subtitulo", false, [&](const Json& x) { s.subtitulo = opcional(x, texto); }},
                  {"diapositivas", true, [&](const Json& x) { s.diapositivas = lista(x, diapositiva); }},
                  {"marca", false, [&](const Json& x) { s.marca = opcional(x, marca); }},
                  {"plantilla_b64", false, [&](const Json& x) { s.plantilla_b64 = opcional(x, texto); }},
                  {"logo_garantizado", false, [&](const Json& x) { s.logo_garantizado = booleano(x); }},
                  {"base_origen", false, [&](const Json& x) { s.base_origen = base_origen(x); }}});
        return s;
    });
}

Resultado<XlsxSpec> leer_spec_xlsx(const Json& v) {
    return atrapar([&] {
        XlsxSpec s;
        registro(v, "XlsxSpec",
                 {{"hojas", true, [&](const Json& x) { s.hojas = lista(x, hoja); }},
                  {"formulas", false, [&](const Json& x) { s.formulas = textos(x); }},
                  {"marca", false, [&](const Json& x) { s.marca = opcional(x, marca); }},
                  {"region", false, [&](const Json& x) { s.region = opcional(x, texto); }},
                  {"plantilla_b64", false, [&](const Json& x) { s.plantilla_b64 = opcional(x, texto); }},
                  {"base_origen", false, [&](const Json& x) { s.base_origen = base_origen(x); }}});
        return s;
    });
}

std::optional<int> campo_opciones(std::string_view nombre) {
    if (nombre == "portada") return 0;
    if (nombre == "logo_garantizado") return 1;
    if (nombre == "base_origen") return 2;
    return std::nullopt;
}

Resultado<Opciones> leer_opciones(const Json& v) {
    return atrapar([&] {
        Opciones o;
        registro(v, "Opciones",
                 {{"portada", false, [&](const Json& x) { o.portada = opcional(x, booleano); }},
                  {"logo_garantizado", false, [&](const Json& x) { o.logo_garantizado = booleano(x); }},
                  {"base_origen", false, [&](const Json& x) { o.base_origen = base_origen(x); }}});
        return o;
    });
}

std::string_view nombre_base_origen(BaseOrigen b) { return kBases[static_cast<size_t>(b)]; }
std::string_view nombre_rol_diapositiva(RolDiapositiva r) { return kRoles[static_cast<size_t>(r)]; }

}  // namespace zova
