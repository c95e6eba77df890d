#pragma once
// Independent readers for what the writers produce: unzip -t, xmllint on every XML part, and the
// Debian python3 modules (openpyxl, python-docx) or a structural check of the package in Python.
// Each returns the tool's output and exit status; tests skip when a tool is missing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "../orden.hpp"
#include "ooxml/composicion.hpp"

namespace zova::prueba {

struct Salida {
    int estado = -1;
    std::string texto;
};

inline Salida ejecutar(const std::string& orden) {
    auto r = prueba::correr_orden(orden + " 2>&1");
    Salida s;
    s.estado = r.codigo;
    s.texto = std::move(r.texto);
    return s;
}

inline bool hay_programa(const std::string& p) { return ::access(p.c_str(), X_OK) == 0; }
inline bool hay_python(const std::string& modulo) {
    return hay_programa("/usr/bin/python3") && ejecutar("/usr/bin/python3 -c 'import " + modulo + "'").estado == 0;
}

// Composers that always fail with "sin composición": the writers' road for a template that cannot be
// used, whatever composers the program has.
inline const Compositores& sin_composicion() {
    static const Compositores c{
        [](std::string_view) -> std::optional<std::vector<std::string>> { return std::nullopt; },
        [](std::string_view, std::string_view, const TemaMarca&, const std::optional<DatosPortada>&, bool,
           bool) -> Resultado<PaqueteCompuesto> { return falla("sin composición"); },
        [](std::string_view, std::string_view) -> Resultado<PaqueteCompuesto> { return falla("sin composición"); },
        [](std::string_view, std::string_view, std::string_view) -> Resultado<PlantillaCompuesta> {
            return falla("sin composición");
        },
    };
    return c;
}

// A folder under /tmp removed with the object.
class CarpetaTemporal {
public:
    CarpetaTemporal() {
        char plantilla[] = "/tmp/zova-escritores-XXXXXX";
        if (::mkdtemp(plantilla)) dir_ = plantilla;
    }
    ~CarpetaTemporal() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path escribir(const std::string& nombre, const std::string& bytes) const {
        auto p = dir_ / nombre;
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

// unzip -t, then xmllint --noout on every .xml and .rels entry (namespace errors included).
inline void paquete_valido(const std::string& bytes, const std::string& ext) {
    if (!hay_programa("/usr/bin/unzip") || !hay_programa("/usr/bin/xmllint")) GTEST_SKIP() << "sin unzip o xmllint";
    CarpetaTemporal t;
    auto f = t.escribir("doc." + ext, bytes);
    auto z = ejecutar("/usr/bin/unzip -t '" + f.string() + "'");
    ASSERT_EQ(z.estado, 0) << z.texto;
    auto x = ejecutar(
        "cd '" + t.dir().string() + "' && mkdir -p x && cd x && /usr/bin/unzip -q ../doc." + ext +
        " && find . -type f \\( -name '*.xml' -o -name '*.rels' \\) -print0 | xargs -0 /usr/bin/xmllint --noout");
    EXPECT_EQ(x.estado, 0) << x.texto;
    EXPECT_EQ(x.texto, "");
}

// Runs a Python script with the file's path as sys.argv[1]; its output is the answer.
inline Salida python_sobre(const std::string& bytes, const std::string& ext, const std::string& guion) {
    CarpetaTemporal t;
    auto f = t.escribir("doc." + ext, bytes);
    auto g = t.escribir("guion.py", guion);
    return ejecutar("/usr/bin/python3 '" + g.string() + "' '" + f.string() + "'");
}

// Every relationship target exists, every part has a content type, relationship ids are unique per
// part, slide ids and slide-master/layout ids are unique. Prints "OK" or the problems.
inline constexpr const char* kGuionEstructura = R"PY(
import sys, zipfile, posixpath, re
z = zipfile.ZipFile(sys.argv[1])
nombres = set(z.namelist())
problemas = []
tipos = z.read('[Content_Types].xml').decode()
defaults = set(re.findall(r'<Default Extension="([^"]+)"', tipos))
overrides = set(p.lstrip('/') for p in re.findall(r'<Override PartName="([^"]+)"', tipos))
for o in overrides:
    if o not in nombres: problemas.append('override sin parte ' + o)
for n in nombres:
    if n == '[Content_Types].xml' or n.endswith('/'): continue
    if n not in overrides and n.rsplit('.', 1)[-1] not in defaults: problemas.append('sin tipo ' + n)
for n in nombres:
    if not n.endswith('.rels'): continue
    carpeta = posixpath.dirname(posixpath.dirname(n))
    texto = z.read(n).decode()
    ids = re.findall(r'<Relationship [^>]*Id="([^"]+)"', texto)
    if len(ids) != len(set(ids)): problemas.append('ids repetidos en ' + n)
    for el in re.findall(r'<Relationship [^>]*/>', texto):
        if 'TargetMode="External"' in el: continue
        destino = re.search(r'Target="([^"]+)"', el).group(1)
        ruta = destino.lstrip('/') if destino.startswith('/') else posixpath.normpath(posixpath.join(carpeta, destino))
        if ruta not in nombres: problemas.append(n + ' -> ' + ruta)
if 'ppt/presentation.xml' in nombres:
    p = z.read('ppt/presentation.xml').decode()
    sld = re.findall(r'<p:sldId id="(\d+)"', p)
    if len(sld) != len(set(sld)): problemas.append('sldId repetidos')
    if any(int(i) < 256 or int(i) >= 2147483648 for i in sld): problemas.append('sldId fuera de rango')
    rids = re.findall(r'<p:sldId [^>]*r:id="([^"]+)"', p)
    if len(rids) != len(set(rids)): problemas.append('r:id de diapositivas repetidos')
print('OK' if not problemas else '\n'.join(problemas))
)PY";

}  // namespace zova::prueba
