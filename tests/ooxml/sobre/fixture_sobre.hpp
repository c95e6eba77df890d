/*
 * Builds small Word and Excel packages in memory for the composition tests and runs the check that
 * composed files must pass. String helpers produce content-type, relationship and body XML, and
 * each package is a MapaPartes map from part name to text, packed by empaquetar_partes and read
 * back by abrir and parte. comprobar writes the bytes to a temporary file and runs the embedded
 * Python script on it. The script checks the package structure, opens the file with openpyxl or
 * python-docx, then runs the caller's snippet and returns what it printed. Pack, read and check
 * failures become non-fatal gtest failures, and the helper returns an empty value so the test
 * keeps running.
 */
#pragma once
// Small Office packages built by the composition tests themselves, and the real check every
// composed file must pass: a package structure check, and openpyxl / python-docx opening it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "../../orden.hpp"
#include "comun/paquete.hpp"

namespace zova::prueba_sobre {

// Namespace declarations, ready to paste into a root element: kNsS declares SpreadsheetML as the
// default namespace with no prefix, while the others bind the w, r, a and p prefixes.
inline const std::string kNsW = R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")";
inline const std::string kNsR = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
inline const std::string kNsS = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
inline const std::string kNsA = R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")";
inline const std::string kNsP = R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
// Prefix shared by all relationship types; rel() appends the short name, so "styles" yields the
// full styles relationship type.
inline const std::string kRelT = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// [Content_Types].xml text: DECLARACION_XML, Default entries for the rels and xml extensions, then
// the caller's Override elements as given.
inline std::string tipos(const std::string& overrides) {
    return std::string(DECLARACION_XML) +
           R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
           R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
           R"(<Default Extension="xml" ContentType="application/xml"/>)" +
           overrides + "</Types>";
}
// parte is written without a leading slash, because one is added here; tipo is only the suffix
// after "application/vnd.openxmlformats-officedocument.", e.g. "spreadsheetml.styles+xml".
inline std::string override_(const std::string& parte, const std::string& tipo) {
    return R"(<Override PartName="/)" + parte + R"(" ContentType="application/vnd.openxmlformats-officedocument.)" +
           tipo + R"("/>)";
}
inline std::string rels(const std::string& cuerpo) {
    return std::string(DECLARACION_XML) +
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" + cuerpo +
           "</Relationships>";
}
// Target is copied verbatim and is resolved against the folder that owns the .rels file, which is
// how the checker resolves it too.
inline std::string rel(const std::string& id, const std::string& tipo, const std::string& destino) {
    return R"(<Relationship Id=")" + id + R"(" Type=")" + kRelT + tipo + R"(" Target=")" + destino + R"("/>)";
}

// Takes the map by value so callers can move it. On failure it records the error as a non-fatal
// expectation and returns an empty string, which then fails any later read.
inline std::string empaquetar(MapaPartes m) {
    auto r = empaquetar_partes(std::move(m));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::string();
}

// Same pattern for reading: a bad package records the error and yields an empty map.
inline MapaPartes abrir(const std::string& bytes) {
    auto r = leer_paquete_ooxml(bytes);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : MapaPartes{};
}
// Reopens the whole package on each call; an absent part comes back as an empty string rather than
// a failure.
inline std::string parte(const std::string& bytes, const std::string& nombre) {
    auto m = abrir(bytes);
    auto t = parte_texto(m, nombre);
    return t ? *t : std::string();
}

// A Word package: the body given, optional extra parts (name -> text) and document relationships.
inline std::string docx_base(const std::string& cuerpo, MapaPartes extra = {}, const std::string& rels_doc = "",
                             const std::string& overrides = "") {
    // The extra parts go in first, so the four fixed parts below overwrite any extra entry with
    // the same name.
    MapaPartes m = std::move(extra);
    m["[Content_Types].xml"] = tipos(override_("word/document.xml", "wordprocessingml.document.main+xml") + overrides);
    m["_rels/.rels"] = rels_raiz("word/document.xml").second;
    m["word/document.xml"] = std::string(DECLARACION_XML) + "<w:document " + kNsW + " " + kNsR + "><w:body>" + cuerpo +
                             "</w:body></w:document>";
    // An empty rels_doc still produces a valid, empty Relationships element.
    m["word/_rels/document.xml.rels"] = rels(rels_doc);
    return empaquetar(std::move(m));
}

// antes lands before sheetData (e.g. a dimension element) and despues after it, matching where
// those elements may sit in a worksheet.
inline std::string hoja(const std::string& filas, const std::string& antes = "", const std::string& despues = "") {
    return std::string(DECLARACION_XML) + "<worksheet " + kNsS + " " + kNsR + ">" + antes + "<sheetData>" + filas +
           "</sheetData>" + despues + "</worksheet>";
}

inline std::string estilos_xlsx(const std::string& interior) {
    return std::string(DECLARACION_XML) + "<styleSheet " + kNsS + ">" + interior + "</styleSheet>";
}
inline const std::string kEstilosMinimos =
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)";

// A workbook: (tab name, sheet xml) in order, parts sheet1.xml, sheet2.xml...; extra parts merged in.
inline std::string xlsx_base(const std::vector<std::pair<std::string, std::string>>& hojas,
                             const std::string& estilos = estilos_xlsx(kEstilosMinimos), MapaPartes extra = {},
                             const std::string& extra_rels = "", const std::string& extra_overrides = "",
                             const std::string& extra_libro = "") {
    // Sheets are numbered from 1 in list order, and each number is used at once as the part name
    // sheetN.xml, the sheetId and the relationship id rIdN. The styles relationship uses rIdEst so
    // it cannot collide with these, and extra_rels must also avoid the rIdN form.
    MapaPartes m = std::move(extra);
    std::string ov = override_("xl/workbook.xml", "spreadsheetml.sheet.main+xml") +
                     override_("xl/styles.xml", "spreadsheetml.styles+xml") + extra_overrides;
    std::string rs = rel("rIdEst", "styles", "styles.xml") + extra_rels;
    std::string lista;
    for (std::size_t i = 0; i < hojas.size(); ++i) {
        std::string n = std::to_string(i + 1);
        ov += override_("xl/worksheets/sheet" + n + ".xml", "spreadsheetml.worksheet+xml");
        rs += rel("rId" + n, "worksheet", "worksheets/sheet" + n + ".xml");
        // The tab name is inserted raw, so callers must escape it themselves, as in "Nuevo &amp;
        // Cía".
        lista += R"(<sheet name=")" + hojas[i].first + R"(" sheetId=")" + n + R"(" r:id="rId)" + n + R"("/>)";
        m["xl/worksheets/sheet" + n + ".xml"] = hojas[i].second;
    }
    m["[Content_Types].xml"] = tipos(ov);
    m["_rels/.rels"] = rels_raiz("xl/workbook.xml").second;
    m["xl/_rels/workbook.xml.rels"] = rels(rs);
    m["xl/workbook.xml"] = std::string(DECLARACION_XML) + "<workbook " + kNsS + " " + kNsR + "><sheets>" + lista +
                           "</sheets>" + extra_libro + "</workbook>";
    m["xl/styles.xml"] = estilos;
    return empaquetar(std::move(m));
}

// Unpacks the runner's result into (exit code, captured output).
inline std::pair<int, std::string> correr(const std::string& orden) {
    auto s = prueba::correr_orden(orden);
    return {s.codigo, s.texto};
}

// Structure: every internal relationship target exists, every part has a content type, every
// override names a part, relationship ids are unique per part, a calcChain names only formula
// cells. Then the format's reader opens it; `codigo` runs after with `f` bound to the file path.
inline const char* kComprobador = R"PY(
import sys, zipfile, posixpath, re, warnings
warnings.simplefilter("ignore")
ruta, formato = sys.argv[1], sys.argv[2]
z = zipfile.ZipFile(ruta)
nombres = set(z.namelist())
tipos = z.read('[Content_Types].xml').decode()
defaults = set(e.lower() for e in re.findall(r'<Default Extension="([^"]+)"', tipos))
overrides = re.findall(r'<Override PartName="([^"]+)"', tipos)
malos = []
for o in overrides:
    if o.lstrip('/') not in nombres: malos.append('override sin parte ' + o)
if len(overrides) != len(set(overrides)): malos.append('override repetido')
for n in nombres:
    if n.endswith('/') or n == '[Content_Types].xml': continue
    ext = n.rsplit('.', 1)[-1].lower()
    if '/' + n not in overrides and ext not in defaults: malos.append('sin tipo ' + n)
for n in nombres:
    if not n.endswith('.rels'): continue
    t = z.read(n).decode()
    carpeta = posixpath.dirname(posixpath.dirname(n))
    ids = re.findall(r'<Relationship [^>]*?Id="([^"]+)"', t)
    if len(ids) != len(set(ids)): malos.append('ids repetidos en ' + n)
    for e in re.findall(r'<Relationship [^>]*?/>', t):
        if 'TargetMode="External"' in e: continue
        d = re.search(r'Target="([^"]+)"', e).group(1)
        p = d.lstrip('/') if d.startswith('/') else posixpath.normpath(posixpath.join(carpeta, d))
        if p not in nombres: malos.append('destino roto ' + n + ' -> ' + d)
if 'xl/calcChain.xml' in nombres:
    malos.append('calcChain presente')
if malos:
    print('\n'.join(malos)); sys.exit(1)
f = ruta
if formato == 'xlsx':
    import openpyxl
    libro = openpyxl.load_workbook(ruta)
elif formato == 'docx':
    import docx
    documento = docx.Document(ruta)
exec(sys.argv[3] if len(sys.argv) > 3 else '')
)PY";

// POSIX single-quote quoting: each embedded quote becomes '\'' (close, escaped quote, reopen), so
// it's turns into 'it'\''s' and the whole script reaches python3 as one argument.
inline std::string comillas(const std::string& s) {
    std::string o = "'";
    for (char c : s) o += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return o + "'";
}

// Passes the check or fails the test with the checker's output; answers what `codigo` printed.
inline std::string comprobar(const std::string& bytes, const std::string& formato, const std::string& codigo = "") {
    // mkstemp creates a unique empty file and fills in the XXXXXX; only the name is needed, so the
    // descriptor is closed at once.
    char plantilla[] = "/tmp/zova-sobre-XXXXXX";
    int fd = mkstemp(plantilla);
    close(fd);
    // The suffix is the same formato string that the script receives as its second argument.
    std::string ruta = std::string(plantilla) + "." + formato;
    std::filesystem::rename(plantilla, ruta);
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before Python reads it.
    std::ofstream(ruta, std::ios::binary) << bytes;
    // 2>&1 merges stderr into the captured text, so a Python traceback or structure-fault list
    // appears in the failure message; the script's own output is returned unchanged.
    auto [st, out] = correr("/usr/bin/python3 -c " + comillas(kComprobador) + " " + ruta + " " + formato + " " +
                            comillas(codigo) + " 2>&1");
    std::filesystem::remove(ruta);
    // A nonzero status means the structure check exited with 1 or the reader or snippet raised an
    // exception; the output is still returned to the caller.
    EXPECT_EQ(st, 0) << out;
    return out;
}

}  // namespace zova::prueba_sobre
