/*
 * Writes a workbook from a spec as a zip stream and, when a template is given, dresses it with
 * that template. escribir_xlsx_con names the sheets and streams each worksheet through Escritor,
 * which sizes columns, types every cell as formula, number, date or text, and has row blocks made
 * in parallel by en_orden. The workbook, styles and relationships follow. With a template the
 * composer is tried first; if it fails, injertar_paleta copies the template's styles and theme
 * onto the plain package and renumbers the writer's style indices, and if that cannot run the
 * plain package is kept. traducir_formula turns Spanish function names, booleans and ';'
 * separators into the stored English form, and only cells listed in the spec's formulas are
 * treated as formulas.
 */
#include "ooxml/xlsx.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstdio>
#include <exception>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "comun/texto_unicode.hpp"
#include "ooxml/brand.hpp"
#include "ooxml/navegacion.hpp"
#include "ooxml/medir.hpp"
#include "ooxml/template.hpp"
#include "ooxml/vocabulario.hpp"
#include "ooxml/espacios.hpp"

namespace zova {

namespace {

// Characters of "1.234.567,89", the width a formula column gets for its results.
constexpr std::size_t kLargoFormula = 12;

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx): "año" is 4 bytes and counts
// 3; used as a column-width measure.
std::size_t largo_utf8(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Cuts after `n` code points without splitting a character: it stops at the lead byte of character
// n+1, and a string of n characters or fewer comes back whole.
std::string primeros_caracteres(std::string_view s, std::size_t n) {
    std::size_t vistos = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (vistos == n) return std::string(s.substr(0, i));
            ++vistos;
        }
    }
    return std::string(s);
}

// Only the first "{}" is replaced, so a message with two markers is filled by nested calls, inner
// call for the first marker.
std::string reemplazar_marcador(std::string patron, std::string_view valor) {
    auto p = patron.find("{}");
    if (p != std::string::npos) patron.replace(p, 2, valor);
    return patron;
}

// Shortest decimal that reads back to the same double, never with an exponent.
void anadir_numero(std::string& out, double v) {
    // A double in fixed notation takes at most a few hundred characters (about 309 digits for the
    // largest, about 325 for the smallest subnormal), so 400 always holds to_chars' shortest form,
    // e.g. 0.1 -> "0.1".
    char buf[400];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, r.ptr);
}

std::string ancho_texto(double w) {
    char buf[64];
    // Two decimals, as the width attribute is written: 10.5 -> "10.50".
    std::snprintf(buf, sizeof buf, "%.2f", w);
    return buf;
}

// Declared formula cells, compared without ASCII case; a quoted sheet name ('Mi hoja'!B4) is
// accepted too.
std::unordered_set<std::string> referencias_declaradas(const std::vector<std::string>& formulas) {
    std::unordered_set<std::string> out;
    for (const auto& f : formulas) {
        // Every reference is stored lower-cased as given, "Hoja1!B4" -> "hoja1!b4", matching the
        // lower-cased keys that declarada builds.
        out.insert(minusculas_ascii(f));
        std::size_t bang = f.rfind("'!");
        // A quoted sheet also gets an unquoted key: the outer quotes are dropped and each doubled
        // quote is collapsed, so "'O''Brien'!A1" adds "o'brien!a1".
        if (f.size() > 2 && f.front() == '\'' && bang != std::string::npos && bang > 0) {
            std::string hoja;
            for (std::size_t i = 1; i < bang; ++i) {
                hoja += f[i];
                if (f[i] == '\'' && i + 1 < bang && f[i + 1] == '\'') ++i;
            }
            out.insert(minusculas_ascii(hoja + f.substr(bang + 1)));
        }
    }
    return out;
}

// Cells per block of rows handed from the makers to the zip entry.
constexpr std::size_t kCeldasPorBloque = 2048;

// One block's output: its XML, the CRC of that text computed by the maker so the zip writer need
// not compute it, the warnings its cells raised, and any exception the maker threw.
struct BloqueHoja {
    std::string texto;
    std::uint32_t crc = 0;
    std::vector<std::string> avisos;
    std::exception_ptr error;
};

// Blocks 0..n-1 made by `hilos` threads (none: on the caller's) and handed to `consumir` in order,
// with at most two per thread waiting, so memory stays a few blocks whatever the sheet's size. A
// failed hand-over stops the makers; a maker's exception is rethrown here.
template <class Producir, class Consumir>
Hecho en_orden(std::size_t n, std::size_t hilos, Producir& producir, Consumir& consumir) {
    // No threads: one block object is refilled and consumed in turn, and the first failed
    // hand-over ends the loop.
    if (hilos == 0) {
        BloqueHoja b;
        for (std::size_t i = 0; i < n; ++i) {
            producir(i, b);
            if (auto h = consumir(b); !h) return h;
        }
        return hecho();
    }
    // Blocks live in a ring of 2 × threads slots; block i uses slot i % ventana and may start only
    // while i < consumidos + ventana, so no slot is refilled before it is consumed. With 3 threads
    // ventana is 6, and block 7 waits until blocks 0 and 1 are consumed.
    const std::size_t ventana = 2 * hilos;
    std::vector<BloqueHoja> bloques(ventana);
    // Per-slot ready flags, set by a maker and cleared by the consumer, always under m.
    std::vector<char> listo(ventana, 0);
    std::mutex m;
    std::condition_variable cv;
    std::size_t siguiente = 0, consumidos = 0;
    bool parar = false;
    auto trabajo = [&] {
        while (true) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> l(m);
                // A maker sleeps until a block inside the window is free to take, every block is
                // taken, or parar is set.
                cv.wait(l, [&] { return parar || siguiente >= n || siguiente < consumidos + ventana; });
                if (parar || siguiente >= n) return;
                // Block numbers are handed out in increasing order under the lock, so each block
                // is made exactly once.
                i = siguiente++;
            }
            BloqueHoja& b = bloques[i % ventana];
            // The exception is kept in the block rather than left to escape the thread, which
            // would call std::terminate; the consumer rethrows it in block order.
            try {
                producir(i, b);
            } catch (...) { b.error = std::current_exception(); }
            {
                std::lock_guard<std::mutex> l(m);
                listo[i % ventana] = 1;
            }
            // Both the consumer and the makers wait on this one condition variable, hence
            // notify_all.
            cv.notify_all();
        }
    };
    std::vector<std::thread> otros;
    for (std::size_t k = 0; k < hilos; ++k) otros.emplace_back(trabajo);
    Hecho resultado = hecho();
    std::exception_ptr error;
    // The calling thread consumes in block order, waiting on each slot's flag, so the output never
    // depends on which maker finishes first.
    for (std::size_t i = 0; i < n; ++i) {
        BloqueHoja& b = bloques[i % ventana];
        {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return listo[i % ventana] != 0; });
        }
        // A maker's error takes precedence over consuming; after an error or a failed hand-over
        // the loop stops without freeing the slot.
        if (b.error) error = b.error;
        else resultado = consumir(b);
        if (error || !resultado) break;
        {
            std::lock_guard<std::mutex> l(m);
            listo[i % ventana] = 0;
            // Raising consumidos opens the window for the block ventana places ahead.
            consumidos = i + 1;
        }
        cv.notify_all();
    }
    {
        std::lock_guard<std::mutex> l(m);
        // Setting parar wakes makers still waiting for room after an early stop, so the joins
        // below cannot hang.
        parar = true;
    }
    cv.notify_all();
    for (auto& t : otros) t.join();
    // Rethrown only after every thread is joined, since destroying a joinable std::thread calls
    // std::terminate.
    if (error) std::rethrow_exception(error);
    return resultado;
}

// State shared by all sheets of one workbook: the region's separators (a reference, so the Region
// must outlive the writer), the declared formula references, and the warnings collected.
struct Escritor {
    const Region& region;
    std::unordered_set<std::string> declaradas;
    std::vector<std::string> avisos;

    // A cell is a formula cell when declared under either its final sheet name or the name in the
    // spec: sheet "Ventas/2024" becomes "Ventas2024", and both "Ventas/2024!C3" and
    // "ventas2024!c3" match.
    bool declarada(const std::string& final_, const std::string& original, const std::string& ref) const {
        // An empty set skips building two keys for every cell.
        if (declaradas.empty()) return false;
        return declaradas.count(minusculas_ascii(final_ + "!" + ref)) ||
               declaradas.count(minusculas_ascii(original + "!" + ref));
    }

    // The sheet's text written into the open zip entry as it is produced: the head, then blocks of
    // rows made side by side and handed over in order, never the whole text at once.
    Hecho hoja(const Hoja& h, const std::string& nombre_final, EscritorZip& zip) {
        std::string x(DECLARACION_XML);
        x += R"(<worksheet xmlns=")" + std::string(kNsS) + R"(">)";
        // With a header row, the first row is frozen so it stays visible while the rest scrolls.
        if (h.encabezado)
            x +=
                R"(<sheetViews><sheetView workbookViewId="0"><pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)";
        if (!h.anchos.empty()) {
            x += "<cols>";
            for (std::size_t i = 0; i < h.anchos.size(); ++i) {
                std::string n = std::to_string(i + 1);
                // Explicit widths are kept within 2..255.
                double w = std::clamp(h.anchos[i], 2.0, 255.0);
                // std::clamp returns NaN unchanged because both of its comparisons are false,
                // hence this separate check.
                if (std::isnan(h.anchos[i])) w = 2.0;
                x +=
                    R"(<col min=")" + n + R"(" max=")" + n + R"(" width=")" + ancho_texto(w) + R"(" customWidth="1"/>)";
            }
            x += "</cols>";
        } else if (!h.filas.empty()) {
            std::size_t columnas = 0;
            h.filas.cada_fila(0, h.filas.size(),
                              [&](std::size_t, const FilasHoja::Fila& f) { columnas = std::max(columnas, f.size()); });
            std::vector<std::size_t> largos(columnas, 0);
            h.filas.cada_fila(0, h.filas.size(), [&](std::size_t r, const FilasHoja::Fila& f) {
                std::size_t i = 0;
                f.cada([&](std::string_view t) {
                    // A formula shows its result, not its text: measured as a typical amount.
                    bool formula =
                        es_formula(t) && declarada(nombre_final, h.nombre, letras_columna(i) + std::to_string(r + 1));
                    largos[i] = std::max(largos[i], formula ? kLargoFormula : largo_utf8(t));
                    ++i;
                });
            });
            if (columnas > 0) {
                x += "<cols>";
                for (std::size_t i = 0; i < columnas; ++i) {
                    std::string n = std::to_string(i + 1);
                    // Width is the longest entry plus 2, kept within 8..60: a 3-character column
                    // gets 8, a 20-character one 22, a 100-character one 60.
                    double w = static_cast<double>(std::clamp<std::size_t>(largos[i] + 2, 8, 60));
                    x += R"(<col min=")" + n + R"(" max=")" + n + R"(" width=")" + ancho_texto(w) +
                         R"(" customWidth="1"/>)";
                }
                x += "</cols>";
            }
        }
        x += "<sheetData>";
        // The head goes out and its buffer is released before any rows are made, so only blocks
        // are held in memory.
        if (auto hecho_ = zip.escribir(x); !hecho_) return hecho_;
        // Swapping with an empty string frees the capacity, which clear() would keep.
        std::string().swap(x);
        // Columns and cells over all rows: the letter table has to cover the widest row, and the
        // cell count decides whether threads are used.
        std::size_t columnas = 0, celdas = 0;
        h.filas.cada_fila(0, h.filas.size(), [&](std::size_t, const FilasHoja::Fila& f) {
            columnas = std::max(columnas, f.size());
            celdas += f.size();
        });
        std::vector<std::string> letras;
        // Column letters are built once here instead of once per cell.
        for (std::size_t c = 0; c < columnas; ++c) letras.push_back(letras_columna(c));
        // Every cell depends only on its own text, so blocks made on other cores give the bytes
        // of a single pass.
        const std::size_t n = h.filas.size();
        // Rows per block give about kCeldasPorBloque cells: with 10 columns that is 204 rows, and
        // at least one row even when a row has over 2048 cells.
        const std::size_t por_bloque = std::max<std::size_t>(1, kCeldasPorBloque / std::max<std::size_t>(1, columnas));
        // Ceiling division: 1000 rows at 204 per block make 5 blocks.
        const std::size_t bloques = (n + por_bloque - 1) / por_bloque;
        std::size_t hilos = 0;
        // Threads only from 50,000 cells: hardware_concurrency is clamped to 2..4 and one is taken
        // off, giving 1 to 3 makers beside the consuming thread; a reported 0 becomes 2 through
        // the clamp.
        if (celdas >= 50000) hilos = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 4) - 1;
        // Slots are reused around the ring, so each block starts by clearing the text and warnings
        // a previous block left.
        auto producir = [&](std::size_t i, BloqueHoja& b) {
            b.texto.clear();
            b.avisos.clear();
            filas(b.texto, h, i * por_bloque, std::min(n, (i + 1) * por_bloque), letras, b.avisos, nombre_final);
            // The CRC is computed on the making thread and passed with the text to the zip writer.
            b.crc = zip_crc32(b.texto);
        };
        auto consumir = [&](BloqueHoja& b) {
            // Warnings reach the writer in block order, so their order is that of a single pass.
            for (auto& a : b.avisos) avisos.push_back(std::move(a));
            return zip.escribir(b.texto, b.crc);
        };
        if (auto hecho_ = en_orden(bloques, hilos, producir, consumir); !hecho_) return hecho_;
        return zip.escribir("</sheetData></worksheet>");
    }

    // Rows are numbered from 1 (r + 1); a 24-byte buffer holds any 64-bit row number, which has at
    // most 20 digits.
    void filas(std::string& x, const Hoja& h, std::size_t desde, std::size_t hasta,
               const std::vector<std::string>& letras, std::vector<std::string>& av,
               const std::string& nombre_final) const {
        char num[24];
        h.filas.cada_fila(desde, hasta, [&](std::size_t r, const FilasHoja::Fila& fila) {
            // Only row 0 is a header, and only when the sheet declares one.
            bool encabezado = h.encabezado && r == 0;
            const std::string_view fila_txt(
                num, static_cast<std::size_t>(std::to_chars(num, num + sizeof num, r + 1).ptr - num));
            x += R"(<row r=")";
            x += fila_txt;
            x += R"(">)";
            std::size_t c = 0;
            fila.cada([&](std::string_view texto) {
                // letras was sized from the widest row, so every cell index here has a letter.
                celda(x, av, texto, letras[c], fila_txt, encabezado, h.nombre, nombre_final);
                ++c;
            });
            x += "</row>";
        });
    }

    static void abrir_celda(std::string& x, std::string_view col, std::string_view fila) {
        x += R"(<c r=")";
        x += col;
        x += fila;
        x += '"';
    }

    void celda(std::string& x, std::vector<std::string>& avisos, std::string_view texto, const std::string& col,
               std::string_view fila, bool encabezado, const std::string& original,
               const std::string& nombre_final) const {
        // Header cells use format 1, the brand header; other cells get an s attribute only when
        // typed below.
        const char* estilo = encabezado ? R"( s="1")" : "";
        // Only declared cells become formulas: a text that merely starts with "=" stays text.
        if (es_formula(texto)) {
            const std::string ref = col + std::string(fila);
            // The key is the cell's own address as written, e.g. "C3", checked under both sheet
            // names.
            if (declarada(nombre_final, original, ref)) {
                auto t = traducir_formula(texto);
                // A single unknown function leaves the whole cell as text, with one warning for
                // each unknown name.
                if (t.desconocidas.empty()) {
                    // Only the formula is written, with no cached value, so the spreadsheet
                    // application computes the result.
                    x += R"(<c r=")" + ref + "\"" + estilo + "><f>" + escapar_xml(t.formula) + "</f></c>";
                    // Kept as written (the rule is the formula's own), but the suites read it as two
                    // arguments or an error: the agent hears which cell to correct.
                    if (t.coma_entre_cifras)
                        avisos.push_back(reemplazar_marcador(reemplazar_marcador(AVISO_COMA_ENTRE_CIFRAS, ref),
                                                             *t.coma_entre_cifras));
                    return;
                }
                for (const auto& d : t.desconocidas)
                    avisos.push_back(ref + ": no se reconoce la función «" + d + "», la celda quedó como texto");
                abrir_celda(x, col, fila);
                x += estilo;
                x += R"( t="inlineStr"><is><t xml:space="preserve">)";
                anadir_xml_escapado(x, texto);
                x += "</t></is></c>";
                return;
            }
        }
        // Header cells are never converted: a header "2024" stays text.
        if (!encabezado) {
            if (auto n = leer_numero_regional(texto, region.decimal)) {
                abrir_celda(x, col, fila);
                // Formats 2 and 3 of hoja_de_estilos hold amount and percentage; a plain number
                // has no s and uses format 0.
                if (n->clase == ClaseNumero::moneda) x += R"( s="2")";
                else if (n->clase == ClaseNumero::porcentaje) x += R"( s="3")";
                x += "><v>";
                anadir_numero(x, n->valor);
                x += "</v></c>";
                return;
            }
            // A date goes in as its serial number under format 4, which uses built-in format 14.
            if (auto d = leer_fecha_regional(texto, region.dia_primero)) {
                abrir_celda(x, col, fila);
                x += R"( s="4"><v>)";
                x += std::to_string(*d);
                x += "</v></c>";
                return;
            }
        }
        // Everything else, undeclared "=" text included, is an inline string; xml:space="preserve"
        // keeps leading and trailing spaces.
        abrir_celda(x, col, fila);
        x += estilo;
        x += R"( t="inlineStr"><is><t xml:space="preserve">)";
        anadir_xml_escapado(x, texto);
        x += "</t></is></c>";
    }
};

// The writer's own style sheet, with cell formats at fixed positions: 0 plain, 1 header (bold font
// in sobre_primario on a solid primario fill), 2 amount (custom id 164), 3 percentage (built-in
// 10), 4 date (built-in 14); celda and renumerar_estilos depend on these positions.
std::string hoja_de_estilos(const TemaMarca& t) {
    return std::string(DECLARACION_XML) + R"(<styleSheet xmlns=")" + std::string(kNsS) +
           R"("><numFmts count="1"><numFmt numFmtId="164" formatCode="#,##0.00"/></numFmts><fonts count="2"><font><sz val="11"/><name val=")" +
           escapar_xml(t.fuente_cuerpo) + R"("/></font><font><b/><sz val="11"/><color rgb="FF)" + t.sobre_primario +
           R"("/><name val=")" + escapar_xml(t.fuente_cuerpo) +
           R"("/></font></fonts><fills count="3"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill><fill><patternFill patternType="solid"><fgColor rgb="FF)" +
           t.primario +
           R"("/><bgColor indexed="64"/></patternFill></fill></fills><borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders><cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs><cellXfs count="5"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/><xf numFmtId="0" fontId="1" fillId="2" borderId="0" xfId="0" applyFont="1" applyFill="1"/><xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="10" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/><xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/></cellXfs><cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
}

// After `<tag count="` (count as the first attribute), the number becomes `n`.
std::string fijar_cuenta(std::string texto, std::string_view tag, std::size_t n) {
    // Only the first occurrence of the tag changes, and only if count is its first attribute;
    // otherwise the text comes back as it was.
    const std::string marca = "<" + std::string(tag) + " count=\"";
    std::size_t p = texto.find(marca);
    if (p == std::string::npos) return texto;
    p += marca.size();
    std::size_t q = texto.find('"', p);
    if (q == std::string::npos) return texto;
    texto.replace(p, q - p, std::to_string(n));
    return texto;
}

std::size_t contar_elementos_de(std::string_view contenido, std::string_view marca) {
    std::size_t n = 0;
    // Searching again from p + 1 finds every occurrence, even back-to-back ones.
    for (std::size_t p = contenido.find(marca); p != std::string_view::npos; p = contenido.find(marca, p + 1)) ++n;
    return n;
}

// A custom number-format id the style sheet does not use yet (164 upwards).
std::size_t numfmt_libre(std::string_view estilos) {
    // Starting at 163 makes a sheet without ids give 164, the first custom id. The scan also reads
    // numFmtId inside cellXfs, so an id used only by a cell format is skipped too: ids 0, 14, 164
    // and 165 give 166.
    std::size_t mayor = 163;
    constexpr std::string_view kId = "numFmtId=\"";
    for (std::size_t p = estilos.find(kId); p != std::string_view::npos; p = estilos.find(kId, p + 1)) {
        std::size_t v = 0, i = p + kId.size();
        while (i < estilos.size() && estilos[i] >= '0' && estilos[i] <= '9' && v < 100000)
            v = v * 10 + (estilos[i++] - '0');
        mayor = std::max(mayor, v);
    }
    return mayor + 1;
}

// The amount format "#,##0.00" under `id`, in the template's numFmts or in a new one (its first child).
std::optional<std::string> anadir_numfmt(const std::string& estilos, std::size_t id) {
    const std::string fmt = R"(<numFmt numFmtId=")" + std::to_string(id) + R"(" formatCode="#,##0.00"/>)";
    // With an existing numFmts the format is appended and the count set to the previous children
    // plus one.
    if (auto c = contenido_seccion(estilos, "numFmts")) {
        auto con = insertar_antes_de_cierre(estilos, "numFmts", fmt);
        if (!con) return std::nullopt;
        return fijar_cuenta(std::move(*con), "numFmts", contar_elementos_de(*c, "<numFmt") + 1);
    }
    std::size_t raiz = estilos.find("<styleSheet");
    std::size_t fin = raiz == std::string::npos ? raiz : estilos.find('>', raiz);
    // No styleSheet root, or a self-closed one, gives nullopt; otherwise a new numFmts goes right
    // after the opening tag.
    if (fin == std::string::npos || estilos[fin - 1] == '/') return std::nullopt;
    std::string out = estilos;
    out.insert(fin + 1, R"(<numFmts count="1">)" + fmt + "</numFmts>");
    return out;
}

// In one pass: the writer's formats 1 to 4 become the ones appended to the template from `x` on.
std::string renumerar_estilos(std::string_view hoja, std::size_t x) {
    std::string out;
    out.reserve(hoja.size());
    constexpr std::string_view kS = " s=\"";
    std::size_t desde = 0;
    for (std::size_t p = hoja.find(kS); p != std::string_view::npos; p = hoja.find(kS, desde)) {
        std::size_t v = p + kS.size();
        out.append(hoja.substr(desde, v - desde));
        desde = v;
        // The bounds check covers the digit and the closing quote before either is read.
        if (v + 1 < hoja.size() && hoja[v] >= '1' && hoja[v] <= '4' && hoja[v + 1] == '"') {
            out += std::to_string(x + static_cast<std::size_t>(hoja[v] - '1'));
            desde = v + 1;
        }
    }
    out.append(hoja.substr(desde));
    return out;
}

struct Injerto {
    // Injertado carries the styled bytes; SinCambio keeps the plain package but still counts as
    // templated; SinPlantilla drops the template, when a package cannot be read or the repack
    // fails.
    enum class Resultado_ { Injertado, SinCambio, SinPlantilla } estado;
    std::string bytes;
};

// The template's palette and theme given to the plain workbook, with the brand header format
// appended to the template's own formats.
Injerto injertar_paleta(const std::string& plantilla, const std::string& plano) {
    auto mp = leer_paquete_ooxml(plantilla);
    auto ml = leer_paquete_ooxml(plano);
    if (!mp || !ml) return {Injerto::Resultado_::SinPlantilla, {}};
    auto estilos_p = parte_texto(*mp, "xl/styles.xml");
    auto estilos_l = parte_texto(*ml, "xl/styles.xml");
    if (!estilos_p || !estilos_l) return {Injerto::Resultado_::SinCambio, {}};
    estilos_p = abrir_colecciones_de_estilos(*estilos_p);
    auto fuentes = contenido_seccion(*estilos_l, "fonts");
    auto rellenos = contenido_seccion(*estilos_l, "fills");
    auto formatos = contenido_seccion(*estilos_l, "cellXfs");
    if (!fuentes || !rellenos || !formatos) return {Injerto::Resultado_::SinCambio, {}};
    // The counts are taken before anything is appended, so they are the indices the new font, fill
    // and first new xf get: with 3 fonts, 2 fills and 5 xfs, the header xf lands at 5 with fontId
    // 3 and fillId 2, and formats 6 to 8 follow.
    std::size_t f = contar_elementos(*estilos_p, "fonts");
    std::size_t g = contar_elementos(*estilos_p, "fills");
    std::size_t x = contar_elementos(*estilos_p, "cellXfs");
    // Only the last font and fill of the writer's sheet are taken, which in hoja_de_estilos are
    // the header's bold font and solid fill.
    auto con_fuente = insertar_antes_de_cierre(*estilos_p, "fonts", ultimo_elemento(*fuentes, "font"));
    if (!con_fuente) return {Injerto::Resultado_::SinCambio, {}};
    std::string s = fijar_cuenta(std::move(*con_fuente), "fonts", f + 1);
    auto con_relleno = insertar_antes_de_cierre(s, "fills", ultimo_elemento(*rellenos, "fill"));
    if (!con_relleno) return {Injerto::Resultado_::SinCambio, {}};
    s = fijar_cuenta(std::move(*con_relleno), "fills", g + 1);
    // The amount, percentage and date formats follow the header's: the cells that use them would
    // otherwise name the template's own formats at 2 to 4, or formats it does not have.
    std::size_t id_moneda = numfmt_libre(s);
    auto con_fmt = anadir_numfmt(s, id_moneda);
    if (!con_fmt) return {Injerto::Resultado_::SinCambio, {}};
    s = std::move(*con_fmt);
    auto con_xf = insertar_antes_de_cierre(
        s, "cellXfs",
        R"(<xf numFmtId="0" fontId=")" + std::to_string(f) + R"(" fillId=")" + std::to_string(g) +
            R"(" borderId="0" xfId="0" applyFont="1" applyFill="1"/>)" + R"(<xf numFmtId=")" +
            std::to_string(id_moneda) + R"(" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)" +
            R"(<xf numFmtId="10" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)" +
            R"(<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>)");
    if (!con_xf) return {Injerto::Resultado_::SinCambio, {}};
    // Four xfs are appended, hence x + 4; renumerar_estilos maps the writer's s="1" to s="4" onto
    // x to x + 3.
    s = fijar_cuenta(std::move(*con_xf), "cellXfs", x + 4);

    // The plain package is the base; only its styles, the theme parts and their relationship and
    // content-type entries change.
    MapaPartes m = std::move(*ml);
    m["xl/styles.xml"] = std::move(s);
    std::optional<std::string> tema;
    // Every part under xl/theme/ is copied; the first .xml part outside a _rels folder is the one
    // related below.
    for (const auto& nombre : partes_con_prefijo(*mp, "xl/theme/")) {
        m[nombre] = mp->at(nombre);
        if (!tema && nombre.find("/_rels/") == std::string::npos && nombre.size() > 4 &&
            nombre.substr(nombre.size() - 4) == ".xml")
            tema = nombre;
    }
    // A theme part only takes effect when the workbook relates it and its type is declared.
    if (tema) {
        std::string rels = parte_texto(m, "xl/_rels/workbook.xml.rels").value_or("");
        std::string tipos = parte_texto(m, "[Content_Types].xml").value_or("");
        // The target is relative to xl/: substr(3) turns "xl/theme/theme1.xml" into
        // "theme/theme1.xml".
        auto r = insertar_antes_de_cierre(rels, "Relationships",
                                          R"(<Relationship Id="rIdZovaTema" Type=")" + std::string(kNsR) +
                                              R"(/theme" Target=")" + tema->substr(3) + R"("/>)");
        auto t = insertar_antes_de_cierre(
            tipos, "Types",
            R"(<Override PartName="/)" + *tema +
                R"(" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/>)");
        // Both entries or neither: a relationship without its content type, or the reverse, is
        // never written.
        if (r && t) {
            m["xl/_rels/workbook.xml.rels"] = std::move(*r);
            m["[Content_Types].xml"] = std::move(*t);
        }
    }
    // All worksheet parts are renumbered; the plain package holds only the writer's sheets.
    for (const auto& nombre : partes_con_prefijo(m, "xl/worksheets/")) m[nombre] = renumerar_estilos(m[nombre], x);
    auto bytes = empaquetar_partes(std::move(m));
    if (!bytes) return {Injerto::Resultado_::SinPlantilla, {}};
    return {Injerto::Resultado_::Injertado, std::move(*bytes)};
}

}  // namespace

// Bijective base 26 from 0: 0 -> "A", 25 -> "Z", 26 -> "AA" (26 / 26 − 1 = 0), 701 -> "ZZ", 702 ->
// "AAA".
std::string letras_columna(std::size_t n) {
    std::string s;
    while (true) {
        s.insert(s.begin(), static_cast<char>('A' + n % 26));
        if (n < 26) break;
        n = n / 26 - 1;
    }
    return s;
}

bool es_formula(std::string_view texto) {
    // Most cells start with a plain ASCII character other than "=": no trimming needed to tell.
    if (texto.empty()) return false;
    const auto primero = static_cast<unsigned char>(texto.front());
    // An ASCII first byte that is neither '=' nor blank settles it at once; any other start falls
    // through to the full trim, as blanks may come before the "=".
    if (primero < 0x80 && primero != '=' && !es_blanco_unicode(primero)) return false;
    std::string_view t = recortar_blancos(texto);
    // At least two characters, so a lone "=" stays text.
    return t.size() >= 2 && t.front() == '=';
}

namespace {

// Only the Spanish names are mapped, ASCII case ignored; TRUE and FALSE stay ordinary tokens and
// pass through as written.
std::optional<std::string_view> booleano_en_ingles(std::string_view token) {
    if (iguales_sin_mayusculas_ascii(token, "FALSO")) return "FALSE";
    if (iguales_sin_mayusculas_ascii(token, "VERDADERO")) return "TRUE";
    return std::nullopt;
}

}  // namespace

FormulaTraducida traducir_formula(std::string_view texto) {
    // Every leading "=" is removed: "==SUMA(A1)" gives "SUM(A1)".
    std::string_view t = recortar_blancos(texto);
    while (!t.empty() && t.front() == '=') t.remove_prefix(1);
    // First pass: a ';' outside double-quoted strings means ';' separates arguments, and then a
    // ',' is taken as the decimal mark.
    bool punto_y_coma = false;
    {
        bool dentro = false;
        for (char c : t) {
            if (c == '"') dentro = !dentro;
            else if (c == ';' && !dentro) punto_y_coma = true;
        }
    }
    FormulaTraducida out;
    std::string token;
    bool dentro = false;
    char comilla = '"';
    std::size_t i = 0;
    // A whole token naming a boolean is the constant, unless a sheet name ("FALSO!A1") follows.
    auto vaciar = [&] {
        // `i` is at the character that ended the token, so a following '!' shows the token names a
        // sheet.
        bool hoja = i < t.size() && t[i] == '!';
        auto b = hoja ? std::nullopt : booleano_en_ingles(token);
        out.formula += b ? std::string(*b) : token;
        token.clear();
    };
    while (i < t.size()) {
        unsigned char c = static_cast<unsigned char>(t[i]);
        if (dentro) {
            out.formula += t[i];
            // Inside a quoted run characters are copied until the same quote returns; a doubled
            // quote closes the run and opens it again, so the text comes out unchanged.
            if (c == static_cast<unsigned char>(comilla)) dentro = false;
            ++i;
            continue;
        }
        if (c >= 0x80) {
            // Sequence length from the lead byte: 110xxxxx gives 2, 1110xxxx 3, 11110xxx 4; any
            // other byte of 0x80 or more counts as 1.
            std::size_t largo = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
            std::string_view ch = t.substr(i, largo);
            // A non-ASCII blank ends the token and is copied; any other character stays in the
            // token, as "Ñ" does in "AÑO".
            if (recortar_blancos(ch).empty()) {
                vaciar();
                out.formula += ch;
            } else {
                token += ch;
            }
            i += largo;
            continue;
        }
        // Letters, digits, '_' and '.' build a token, so "SUMAR.SI" and "A1" are each a single
        // token.
        if (std::isalnum(c) || c == '_' || c == '.') {
            token += static_cast<char>(c);
        } else if (c == '"' || c == '\'') {
            // Strings and quoted sheet names are copied as written.
            vaciar();
            out.formula += static_cast<char>(c);
            comilla = static_cast<char>(c);
            dentro = true;
        } else if (c == '(') {
            // A token before '(' names a function: a table name, then a boolean name, else it is
            // kept and recorded as unknown. "suma(" -> "SUM(", "VERDADERO(" -> "TRUE(", "FOO(" ->
            // "FOO(" plus an unknown "FOO".
            if (!token.empty()) {
                if (auto en = funcion_en_ingles(token)) out.formula += *en;
                else if (auto b = booleano_en_ingles(token)) out.formula += *b;
                else {
                    out.formula += token;
                    out.desconocidas.push_back(token);
                }
                token.clear();
            }
            out.formula += '(';
        } else if (c == ';') {
            vaciar();
            out.formula += ',';
        } else if (c == ',') {
            // In a ';' formula the comma is a decimal mark and stays inside the number: "1,5" ->
            // "1.5".
            if (punto_y_coma) token += '.';
            else {
                auto cifra = [&](std::size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
                // Only the first comma with a digit on each side is recorded, together with its
                // whole digit run: "=SUMA(1,5)" records "1,5" but still writes two arguments.
                if (!out.coma_entre_cifras && i > 0 && cifra(i - 1) && cifra(i + 1)) {
                    std::size_t a = i, b = i + 1;
                    while (a > 0 && cifra(a - 1)) --a;
                    while (cifra(b)) ++b;
                    out.coma_entre_cifras = std::string(t.substr(a, b - a));
                }
                vaciar();
                out.formula += ',';
            }
        } else {
            vaciar();
            out.formula += static_cast<char>(c);
        }
        ++i;
    }
    // Flushes the token left at the end of the text.
    vaciar();
    return out;
}

std::vector<std::string> nombres_de_hojas(const std::vector<Hoja>& hojas) {
    std::vector<std::string> nombres;
    for (const auto& h : hojas) {
        std::string limpio;
        for (char c : h.nombre)
            if (std::string_view("*/:?[\\]").find(c) == std::string_view::npos) limpio += c;
        std::string nombre = primeros_caracteres(recortar_blancos(limpio), 31);
        if (nombre.empty()) nombre = "Hoja1";
        int k = 2;
        bool repetido = true;
        while (repetido) {
            repetido = false;
            for (const auto& previo : nombres)
                if (iguales_sin_mayusculas_ascii(previo, nombre)) {
                    // k keeps rising and the suffix goes onto the name as it now stands: "Datos"
                    // then "datos" gives "datos 2"; a name cut to 28 characters plus " 10" is 31.
                    nombre = primeros_caracteres(nombre, 28) + " " + std::to_string(k++);
                    repetido = true;
                    break;
                }
        }
        nombres.push_back(std::move(nombre));
    }
    return nombres;
}

// The text between the first `<tag`'s '>' and the next `</tag>`; the match is by prefix, so
// callers pass the collection's full name, and a missing closing tag gives nullopt.
std::optional<std::string> contenido_seccion(std::string_view xml, std::string_view tag) {
    std::size_t p = xml.find("<" + std::string(tag));
    if (p == std::string_view::npos) return std::nullopt;
    std::size_t gt = xml.find('>', p);
    if (gt == std::string_view::npos) return std::nullopt;
    std::size_t cierre = xml.find("</" + std::string(tag) + ">", gt);
    if (cierre == std::string_view::npos) return std::nullopt;
    return std::string(xml.substr(gt + 1, cierre - gt - 1));
}

std::size_t contar_elementos(std::string_view xml, std::string_view coleccion) {
    auto contenido = contenido_seccion(xml, coleccion);
    if (!contenido) return 0;
    // Child tag by collection: "<xf" for anything other than fonts and fills, counted by prefix.
    std::string hijo = coleccion == "fonts" ? "<font" : coleccion == "fills" ? "<fill" : "<xf";
    std::size_t n = 0;
    for (std::size_t p = contenido->find(hijo); p != std::string::npos; p = contenido->find(hijo, p + 1)) ++n;
    return n;
}

// From the last `<hijo` to the end of the content, so the last child and whatever follows it;
// empty when there is no such child.
std::string ultimo_elemento(std::string_view contenido, std::string_view hijo) {
    std::size_t p = contenido.rfind("<" + std::string(hijo));
    if (p == std::string_view::npos) return "";
    return std::string(contenido.substr(p));
}

Resultado<DocumentoFabricado> escribir_xlsx_con(const XlsxSpec& spec, const Region& region,
                                                const std::optional<std::string>& plantilla, const Compositores& comp) {
    TemaMarca tema = resolver_marca(spec.marca);
    if (spec.hojas.empty()) return falla(ERROR_LIBRO_SIN_HOJAS);
    Escritor e{region, referencias_declaradas(spec.formulas), {}};
    std::vector<std::string> nombres = nombres_de_hojas(spec.hojas);

    std::string hojas_libro, rels_libro, overrides;
    const std::string tipo_rel = std::string(kNsR) + "/";
    // Sheet i gets sheetId i+1, rId i+1 and sheet{i+1}.xml, and the styles relationship takes the
    // next id.
    for (std::size_t i = 0; i < spec.hojas.size(); ++i) {
        std::string n = std::to_string(i + 1);
        hojas_libro +=
            R"(<sheet name=")" + escapar_xml(nombres[i]) + R"(" sheetId=")" + n + R"(" r:id="rId)" + n + R"("/>)";
        rels_libro += R"(<Relationship Id="rId)" + n + R"(" Type=")" + tipo_rel +
                      R"(worksheet" Target="worksheets/sheet)" + n + R"(.xml"/>)";
        overrides +=
            R"(<Override PartName="/xl/worksheets/sheet)" + n +
            R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
    }
    rels_libro += R"(<Relationship Id="rId)" + std::to_string(spec.hojas.size() + 1) + R"(" Type=")" + tipo_rel +
                  R"(styles" Target="styles.xml"/>)";
    // The entries in the order empaquetar_nuevo gives a writer's list: the content types first, then
    // the sheets, each streamed into its entry as it is made, then the workbook's own parts.
    // A generous guess at the compressed size (cells take a few bytes each once compressed): what
    // stays unwritten costs address space only.
    std::size_t celdas = 0;
    for (const auto& h : spec.hojas)
        h.filas.cada_fila(0, h.filas.size(), [&](std::size_t, const FilasHoja::Fila& f) { celdas += f.size(); });
    auto empaquetar = [&]() -> Resultado<std::string> {
        // 16 bytes per cell plus 64 KiB are reserved: 10,000 cells reserve 225,536 bytes.
        EscritorZip zip(16 * celdas + 65536);
        Hecho h = zip.anadir(
            "[Content_Types].xml",
            std::string(DECLARACION_XML) +
                R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)" +
                overrides + "</Types>");
        // Each sheet entry is opened, streamed by Escritor::hoja and closed before the next one;
        // after the first failure the rest are skipped.
        for (std::size_t i = 0; h && i < spec.hojas.size(); ++i) {
            h = zip.abrir("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml");
            if (h) h = e.hoja(spec.hojas[i], nombres[i], zip);
            if (h) h = zip.cerrar();
        }
        auto raiz = rels_raiz("xl/workbook.xml");
        if (h) h = zip.anadir(raiz.first, raiz.second);
        if (h)
            h = zip.anadir("xl/workbook.xml", std::string(DECLARACION_XML) + R"(<workbook xmlns=")" +
                                                  std::string(kNsS) + R"(" xmlns:r=")" + std::string(kNsR) +
                                                  R"("><sheets>)" + hojas_libro + "</sheets></workbook>");
        if (h) h = zip.anadir("xl/styles.xml", hoja_de_estilos(tema));
        if (h)
            h = zip.anadir("xl/_rels/workbook.xml.rels", std::string(DECLARACION_XML) + R"(<Relationships xmlns=")" +
                                                             std::string(NS_RELACIONES_PAQUETE) + R"(">)" + rels_libro +
                                                             "</Relationships>");
        if (!h) return h.falla();
        return zip.terminar();
    };
    auto plano = empaquetar();
    if (!plano) return plano.falla();
    std::vector<std::string> avisos = std::move(e.avisos);

    // No template: the plain package is verified with the templated flag false and no samples.
    if (!plantilla) return verificar_xlsx(spec.base_origen, nombres, std::move(*plano), std::move(avisos), false, {});

    HojasMuestra muestras;
    // The template's sheet texts are gathered by tab name before composing, for verificar_xlsx; an
    // unreadable template gives none.
    if (auto mp = leer_paquete_ooxml(*plantilla))
        for (const auto& h : hojas_de_libro(*mp))
            muestras.emplace_back(h.nombre, parte_texto(*mp, h.parte).value_or(""));
    auto compuesto = comp.componer_xlsx(*plantilla, *plano);
    if (compuesto) {
        for (auto& a : compuesto->avisos) avisos.push_back(std::move(a));
        return verificar_xlsx(spec.base_origen, nombres, std::move(compuesto->bytes), std::move(avisos), true,
                              muestras);
    }
    // The composer's failure becomes a warning, and the palette graft is tried next.
    avisos.push_back(reemplazar_marcador(AVISO_PLANTILLA_XLSX, compuesto.error()));
    auto injerto = injertar_paleta(*plantilla, *plano);
    switch (injerto.estado) {
        case Injerto::Resultado_::Injertado:
            return verificar_xlsx(spec.base_origen, nombres, std::move(injerto.bytes), std::move(avisos), true,
                                  muestras);
        case Injerto::Resultado_::SinCambio:
            return verificar_xlsx(spec.base_origen, nombres, std::move(*plano), std::move(avisos), true, muestras);
        case Injerto::Resultado_::SinPlantilla: break;
    }
    return verificar_xlsx(spec.base_origen, nombres, std::move(*plano), std::move(avisos), false, {});
}

Resultado<DocumentoFabricado> escribir_xlsx(const XlsxSpec& spec, const Compositores& comp) {
    // A region in the spec sets the separators, otherwise they are detected; an unusable base64
    // template means writing without one.
    Region region = spec.region ? separadores_de_locale(*spec.region) : detectar_region();
    return escribir_xlsx_con(spec, region, plantilla_de_b64(spec.plantilla_b64), comp);
}

}  // namespace zova
