/*
 * Tests the ZIP layer in both directions: writing parts into a byte-for-byte deterministic
 * archive, and reading archives back under part, total and entry caps. Written archives are
 * inspected by directorio, a central-directory walker written here from the ZIP format, and
 * cross-checked with the unzip command. zip_con_descriptor hand-builds an archive whose entry uses
 * a data descriptor, and chosen central-directory bytes are then corrupted to reach the reader's
 * damage and cap errors. Further tests cover the XML and relationship text helpers, the PNG
 * helpers, and a writer fed in slices that must match whole-entry output.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <zlib.h>

#include "comun/paquete.hpp"
#include "comun/zip.hpp"

using namespace zova;

namespace {

// Little-endian reads, as ZIP stores every field; the caller must keep p+1 (or p+3 for l32) inside
// b.
std::uint16_t l16(const std::string& b, size_t p) {
    return std::uint16_t(std::uint8_t(b[p]) | (std::uint8_t(b[p + 1]) << 8));
}
std::uint32_t l32(const std::string& b, size_t p) { return l16(b, p) | (std::uint32_t(l16(b, p + 2)) << 16); }

// hecha is the version-made-by word, whose high byte names the host system; externos holds the
// external attributes; extra is the extra-field length.
struct Central {
    std::string nombre;
    std::uint16_t hecha, flags, metodo, hora, fecha, extra;
    std::uint32_t externos;
};

// Walks the central directory of `zip` independently of the reader under test.
std::vector<Central> directorio(const std::string& zip) {
    // The end-of-central-directory record is found from the back by its signature; its offset 16
    // gives where the directory starts and offset 10 the total entry count.
    size_t fin = zip.rfind(std::string("PK\x05\x06", 4));
    std::vector<Central> out;
    size_t p = l32(zip, fin + 16);
    for (int i = 0; i < l16(zip, fin + 10); ++i) {
        // Each record is 46 fixed bytes then the name; flags, method, time and date sit at 8, 10,
        // 12 and 14, and the name and extra lengths at 28 and 30.
        Central c{zip.substr(p + 46, l16(zip, p + 28)),
                  l16(zip, p + 4),
                  l16(zip, p + 8),
                  l16(zip, p + 10),
                  l16(zip, p + 12),
                  l16(zip, p + 14),
                  l16(zip, p + 30),
                  l32(zip, p + 38)};
        out.push_back(c);
        // Skips the fixed part plus the name, extra field and comment (length at 32) to reach the
        // next record.
        p += 46 + l16(zip, p + 28) + l16(zip, p + 30) + l16(zip, p + 32);
    }
    return out;
}

// The process id in the name keeps concurrent runs of the test binary off the same file; callers
// remove it.
std::string tmp_archivo(const std::string& nombre, const std::string& bytes) {
    auto p = std::filesystem::temp_directory_path() / ("zova-paquete-" + std::to_string(getpid()) + "-" + nombre);
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
}

// std::system returns the shell's wait status, which is 0 only when the command exits 0.
int sistema(const std::string& orden) { return std::system(orden.c_str()); }

MapaPartes mapa_docx() {
    MapaPartes m;
    m["word/document.xml"] = std::string(DECLARACION_XML) + "<w:document/>";
    m["docProps/app.xml"] = std::string(DECLARACION_XML) + "<Properties/>";
    m["_rels/.rels"] = rels_raiz("word/document.xml").second;
    m["[Content_Types].xml"] = std::string(DECLARACION_XML) + "<Types/>";
    return m;
}

}  // namespace

// The map is ordered by key, so this checks [Content_Types].xml first and the rest ascending.
TEST(OoxmlPaquete, MapEntriesAreWrittenContentTypesFirstThenAscending) {
    auto zip = empaquetar_partes(mapa_docx());
    ASSERT_TRUE(zip) << zip.error();
    std::vector<std::string> nombres;
    for (auto& c : directorio(*zip)) nombres.push_back(c.nombre);
    EXPECT_EQ(nombres, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "docProps/app.xml",
                                                 "word/document.xml"}));
}

// For a list only [Content_Types].xml moves to the front; the others keep the given order.
TEST(OoxmlPaquete, ListEntriesKeepTheWritersOrderAfterContentTypes) {
    ListaPartes l = {{"word/document.xml", "a"}, {"_rels/.rels", "b"}, {"[Content_Types].xml", "c"}};
    auto zip = empaquetar_nuevo(l);
    ASSERT_TRUE(zip);
    std::vector<std::string> nombres;
    for (auto& c : directorio(*zip)) nombres.push_back(c.nombre);
    EXPECT_EQ(nombres, (std::vector<std::string>{"[Content_Types].xml", "word/document.xml", "_rels/.rels"}));
    ListaPartes repetida = {{"a.xml", "1"}, {"a.xml", "2"}};
    EXPECT_FALSE(empaquetar_nuevo(repetida));
}

// The non-ASCII name lets the UTF-8 name flag be checked against plain names.
TEST(OoxmlPaquete, EveryEntryHasFixedDateAttributesAndNoExtraFields) {
    MapaPartes m = mapa_docx();
    m["word/media/año.png"] = "x";
    auto zip = empaquetar_partes(m);
    ASSERT_TRUE(zip);
    for (auto& c : directorio(*zip)) {
        // DOS date 0x0021 is day 1, month 1, year offset 0, which unzip prints as 80-Jan-01; time
        // 0 is 00:00, so the clock never reaches the bytes.
        EXPECT_EQ(c.fecha, 0x0021) << c.nombre;
        EXPECT_EQ(c.hora, 0) << c.nombre;
        // 0x81A4 in the top half is a regular file with mode 0644 (-rw-r--r--); made-by high byte
        // 3 marks Unix so readers honour those bits.
        EXPECT_EQ(c.externos, 0x81A40000u) << c.nombre;
        EXPECT_EQ(c.hecha >> 8, 3) << c.nombre;
        EXPECT_EQ(c.metodo, 8) << c.nombre;
        EXPECT_EQ(c.extra, 0) << c.nombre;
        // Bit 11 (0x800) declares a UTF-8 name; only 'año' has bytes outside ASCII, so only that
        // entry carries it.
        EXPECT_EQ((c.flags & 0x800) != 0, c.nombre == "word/media/año.png") << c.nombre;
    }
    // unzip's own listing agrees on the date and the permissions.
    std::string ruta = tmp_archivo("fecha.zip", *zip);
    std::string salida = ruta + ".txt";
    ASSERT_EQ(sistema("unzip -Z -l " + ruta + " > " + salida), 0);
    std::ifstream f(salida);
    std::string linea, todo;
    int entradas = 0;
    while (std::getline(f, linea)) {
        if (linea.rfind("-rw-r--r--", 0) == 0) {
            ++entradas;
            EXPECT_NE(linea.find("80-Jan-01 00:00"), std::string::npos) << linea;
        }
    }
    // The four parts of mapa_docx plus the PNG give 5 permission lines.
    EXPECT_EQ(entradas, 5);
    EXPECT_EQ(sistema("unzip -tq " + ruta + " >/dev/null"), 0);
    std::filesystem::remove(ruta);
    std::filesystem::remove(salida);
}

TEST(OoxmlPaquete, SamePartsGiveTheSameBytesWhateverTheClockZoneOrLanguage) {
    auto a = empaquetar_partes(mapa_docx());
    const char* tz = std::getenv("TZ");
    std::string tz_antes = tz ? tz : "";
    // A far time zone, a German LANG and a UTF-8 locale would shift the bytes if the writer read
    // local time or locale; tzset makes the C library reread TZ.
    setenv("TZ", "Pacific/Kiritimati", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    tzset();
    std::setlocale(LC_ALL, "C.UTF-8");
    auto b = empaquetar_partes(mapa_docx());
    // TZ and the locale are restored before the assertions, so a failure cannot leak them into
    // later tests.
    if (tz) setenv("TZ", tz_antes.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(OoxmlPaquete, WrittenPackagesReadBackPartForPart) {
    MapaPartes m = mapa_docx();
    std::string grande(300000, 'a');
    // Mostly 'a' with every seventh byte from the alphabet: large enough for several deflate
    // blocks, and an empty part is added to round-trip too.
    for (size_t i = 0; i < grande.size(); i += 7) grande[i] = char('a' + i % 26);
    m["word/grande.xml"] = grande;
    m["vacia"] = "";
    auto zip = empaquetar_partes(m);
    ASSERT_TRUE(zip);
    auto leido = leer_paquete_ooxml(*zip);
    ASSERT_TRUE(leido) << leido.error();
    EXPECT_EQ(*leido, m);
}

// A directory entry ending in '/' is dropped, so three entries give two parts.
TEST(OoxmlPaquete, ReadingSkipsFoldersAndRequiresContentTypes) {
    std::vector<EntradaZip> con_carpeta = {
        {"[Content_Types].xml", "<Types/>"}, {"word/", ""}, {"word/document.xml", "<w:document/>"}};
    auto m = leer_paquete_ooxml(*zip_escribir(con_carpeta));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->size(), 2u);
    EXPECT_FALSE(m->count("word/"));

    // A ZIP without [Content_Types].xml is refused as not an Office document; bytes that are no
    // ZIP fail earlier, with a fixed prefix before the reader's error.
    auto sin_tipos = leer_paquete_ooxml(*zip_escribir({{"word/document.xml", "x"}}));
    ASSERT_FALSE(sin_tipos);
    EXPECT_EQ(sin_tipos.error(), "la plantilla no parece un documento de Office");

    auto texto = leer_paquete_ooxml("esto es un texto, no un zip");
    ASSERT_FALSE(texto);
    EXPECT_EQ(texto.error().rfind("la plantilla no es un archivo válido: ", 0), 0u) << texto.error();
}

TEST(OoxmlPaquete, TextHelpersFollowTheirRules) {
    // The five XML specials become entities; form feed 0x0C, not allowed in XML 1.0, is dropped
    // while tab, newline and carriage return stay.
    EXPECT_EQ(escapar_xml("a&b<c>d\"e'f\x0Cg\th\ni\rj"), "a&amp;b&lt;c&gt;d&quot;e&apos;fg\th\ni\rj");
    // Entities decode once after tags are stripped: '&amp;lt;' becomes the text '&lt;', not '<'. A
    // stray '>' is removed and an unclosed '<' drops the rest.
    EXPECT_EQ(desescapar_xml("<w:t>&amp;lt;</w:t>"), "&lt;");
    EXPECT_EQ(desescapar_xml("a > b"), "a  b");
    EXPECT_EQ(desescapar_xml("x<y"), "x");
    // Numeric references decode as the readers decode them.
    EXPECT_EQ(desescapar_xml("&#65;&quot;&apos;&gt;&#xF1;"), "A\"'>ñ");

    // Only the first matching element is replaced, self-closing ones included.
    EXPECT_EQ(reemplazar_elemento("<a><b x=\"1\"/><b>2</b></a>", "b", "<c/>").value(), "<a><c/><b>2</b></a>");
    // The first <b> pairs with the first </b> after it, without counting nesting, so '3</b>'
    // remains.
    EXPECT_EQ(reemplazar_elemento("<a><b>1<b>2</b>3</b></a>", "b", "N").value(), "<a>N3</b></a>");
    EXPECT_FALSE(reemplazar_elemento("<a/>", "b", "N"));
    EXPECT_FALSE(reemplazar_elemento("<a><b>sin cierre</a>", "b", "N"));
    // Text goes before the last </b>; without any there is no result.
    EXPECT_EQ(insertar_antes_de_cierre("<a><b></b><b></b></a>", "b", "X").value(), "<a><b></b><b>X</b></a>");
    EXPECT_FALSE(insertar_antes_de_cierre("<a/>", "b", "X"));

    // The package-level _rels/.rels describes no part, so the answer is empty.
    EXPECT_EQ(ruta_rels("word/_rels/document.xml.rels"), "word/document.xml");
    EXPECT_EQ(ruta_rels("ppt/slides/_rels/slide3.xml.rels"), "ppt/slides/slide3.xml");
    EXPECT_EQ(ruta_rels("_rels/.rels"), "");

    // Matching is by plain string prefix over sorted keys: 'ppt/slidesX' lacks '/slide', and
    // slide1 precedes slide10 as text.
    MapaPartes m{{"ppt/slides/slide1.xml", ""}, {"ppt/slides/slide10.xml", ""}, {"ppt/slidesX", ""}, {"ppt/z", ""}};
    EXPECT_EQ(partes_con_prefijo(m, "ppt/slides/slide"),
              (std::vector<std::string>{"ppt/slides/slide1.xml", "ppt/slides/slide10.xml"}));
    EXPECT_TRUE(partes_con_prefijo(m, "word/").empty());
    // An invalid byte 0xFF becomes U+FFFD (EF BF BD).
    EXPECT_EQ(parte_texto(MapaPartes{{"a", "x\xFFy"}}, "a").value(), "x\xEF\xBF\xBDy");
    EXPECT_FALSE(parte_texto(m, "nada"));
}

// Targets resolve against the folder of the described part, ppt/slides, not the _rels folder.
TEST(OoxmlPaquete, RelationshipsResolveAgainstTheirPartsFolder) {
    MapaPartes m;
    m["ppt/slides/_rels/slide2.xml.rels"] =
        R"(<Relationships><Relationship Id="rId1" Type="t" Target="../slideLayouts/slideLayout7.xml"/>)"
        R"(<Relationship Id="rId2" Type="h" Target="https://x.example/" TargetMode="External"/>)"
        R"(<Relationship Type="t" Target="/ppt/media/image1.png"/>)"
        R"(<Relationship Id="rId4" Type="t"/>)"
        R"(<Relationship Id="rId5" Target="../../../x.xml"/>)"
        R"(<Relationship Id="rId6" Target="./media//./image2.png"/></Relationships>)";
    m["_rels/.rels"] = rels_raiz("word/document.xml").second;
    auto r = relaciones_de(m, "ppt/slides/_rels/slide2.xml.rels");
    // Of six relationships four return: the external one and the one without Target are dropped,
    // and one without Id is kept with an empty id.
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].id, "rId1");
    EXPECT_EQ(r[0].destino, "ppt/slideLayouts/slideLayout7.xml");
    EXPECT_EQ(r[1].id, "");
    EXPECT_EQ(r[1].destino, "ppt/media/image1.png");
    // '../../../x.xml' climbs past the root from ppt/slides and is clamped there.
    EXPECT_EQ(r[2].destino, "x.xml");
    EXPECT_EQ(r[3].destino, "ppt/slides/media/image2.png");  // empty and "." segments add nothing
    auto raiz = relaciones_de(m, "_rels/.rels");
    ASSERT_EQ(raiz.size(), 1u);
    EXPECT_EQ(raiz[0].destino, "word/document.xml");
    EXPECT_TRUE(relaciones_de(m, "no/existe.rels").empty());
    EXPECT_EQ(
        m["_rels/.rels"],
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>)");
    EXPECT_EQ(DECLARACION_XML.size(), 55u);
}

// A png Default is added only when absent, before the first Default element; with no Default at
// all the file stays unchanged.
TEST(OoxmlPaquete, PngDefaultLandsBeforeTheFirstDefaultOnce) {
    MapaPartes m;
    std::string con_png = R"(<Types><Default Extension="png" ContentType="image/png"/></Types>)";
    m["[Content_Types].xml"] = con_png;
    asegurar_png_en_tipos(m);
    EXPECT_EQ(m["[Content_Types].xml"], con_png);
    m["[Content_Types].xml"] =
        R"(<Types><Default Extension="xml" ContentType="a"/><Default Extension="rels" ContentType="b"/></Types>)";
    asegurar_png_en_tipos(m);
    EXPECT_EQ(
        m["[Content_Types].xml"],
        R"(<Types><Default Extension="png" ContentType="image/png"/><Default Extension="xml" ContentType="a"/><Default Extension="rels" ContentType="b"/></Types>)");
    m["[Content_Types].xml"] = "<Types/>";
    asegurar_png_en_tipos(m);
    EXPECT_EQ(m["[Content_Types].xml"], "<Types/>");
}

TEST(OoxmlPaquete, PngSizeNeedsSignatureIhdrAndNonZeroSides) {
    // Big-endian width 00 00 01 02 is 258 and height 00 00 00 03 is 3.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR\0\0\x01\x02\0\0\0\x03", 24);
    auto t = tamano_png(png);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->ancho, 258u);
    EXPECT_EQ(t->alto, 3u);
    // Fewer than 24 bytes, a JPEG signature, or width bytes all zero each give no size.
    EXPECT_FALSE(tamano_png(png.substr(0, 23)));
    EXPECT_FALSE(tamano_png(std::string("\xFF\xD8\xFF\xE0", 4) + std::string(30, '\0')));
    std::string ancho_cero = png;
    ancho_cero[18] = ancho_cero[19] = 0;
    EXPECT_FALSE(tamano_png(ancho_cero));
}

// --- the reader's caps and its tolerance of streamed entries ---

namespace {
// A zip whose single entry carries a data descriptor: zero sizes in the local header.
std::string zip_con_descriptor(const std::string& nombre, const std::string& datos) {
    z_stream z{};
    // A negative window size asks zlib for raw deflate without its header, the form ZIP stores;
    // deflateBound guarantees one Z_FINISH call fits.
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string comp(deflateBound(&z, datos.size()), '\0');
    z.next_in = (Bytef*)datos.data();
    z.avail_in = datos.size();
    z.next_out = (Bytef*)comp.data();
    z.avail_out = comp.size();
    deflate(&z, Z_FINISH);
    comp.resize(z.total_out);
    deflateEnd(&z);
    std::uint32_t crc = crc32(0, (const Bytef*)datos.data(), datos.size());
    auto p16 = [](std::string& o, unsigned v) {
        o += char(v & 0xFF);
        o += char((v >> 8) & 0xFF);
    };
    auto p32 = [&](std::string& o, std::uint32_t v) {
        p16(o, v & 0xFFFF);
        p16(o, v >> 16);
    };
    std::string o;
    // Flag bit 3 (value 8) says CRC and sizes follow the data, so the local header leaves all
    // three at 0.
    p32(o, 0x04034b50);
    p16(o, 20);
    p16(o, 8);
    p16(o, 8);
    p16(o, 0);
    p16(o, 0x21);
    p32(o, 0);
    p32(o, 0);
    p32(o, 0);
    p16(o, nombre.size());
    p16(o, 0);
    o += nombre + comp;
    // The data descriptor, with its signature, carries the real CRC and sizes after the compressed
    // bytes.
    p32(o, 0x08074b50);
    p32(o, crc);
    p32(o, comp.size());
    p32(o, datos.size());
    std::string c;
    // The central record repeats flag, method and date with the real CRC and sizes, no extra,
    // comment or attributes, and local offset 0.
    p32(c, 0x02014b50);
    p16(c, 20);
    p16(c, 20);
    p16(c, 8);
    p16(c, 8);
    p16(c, 0);
    p16(c, 0x21);
    p32(c, crc);
    p32(c, comp.size());
    p32(c, datos.size());
    p16(c, nombre.size());
    p16(c, 0);
    p16(c, 0);
    p16(c, 0);
    p16(c, 0);
    p32(c, 0);
    p32(c, 0);
    c += nombre;
    std::uint32_t inicio = o.size();
    o += c;
    // End record: one entry on this disk and in total, the directory size and its offset, no
    // comment.
    p32(o, 0x06054b50);
    p16(o, 0);
    p16(o, 0);
    p16(o, 1);
    p16(o, 1);
    p32(o, c.size());
    p32(o, inicio);
    p16(o, 0);
    return o;
}

// Offset of the central-directory field `campo` of the first entry.
size_t campo_central(const std::string& zip, size_t campo) { return zip.rfind(std::string("PK\x01\x02", 4)) + campo; }
}  // namespace

// The reader must take the sizes from the central directory, since the local header's are 0.
TEST(ZipLectura, EntriesWithDataDescriptorsReadCorrectly) {
    std::string zip = zip_con_descriptor("[Content_Types].xml", "<Types>contenido</Types>");
    auto m = leer_paquete_ooxml(zip);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->at("[Content_Types].xml"), "<Types>contenido</Types>");
}

TEST(ZipLectura, ATinyFileClaimingGigabytesIsRefusedWithoutAllocating) {
    std::string zip = zip_con_descriptor("[Content_Types].xml", "<Types/>");
    // Offset 24 is the uncompressed size; FF FF FF 7F make it 0x7FFFFFFF for 8 real bytes, which
    // the cap must refuse before any buffer of that size exists.
    size_t p = campo_central(zip, 24);
    zip[p] = zip[p + 1] = zip[p + 2] = '\xFF';
    zip[p + 3] = '\x7F';  // about 2 GiB declared
    auto m = leer_paquete_ooxml(zip);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().find("descomprimida; no se abre"), std::string::npos) << m.error();

    // Declared within the cap but larger than what is there: damaged, not a huge buffer.
    std::string zip2 = zip_con_descriptor("[Content_Types].xml", "<Types/>");
    p = campo_central(zip2, 24);
    // Byte 0x10 in the third position turns the declared 8 into 0x00100008 = 1,048,584; inflating
    // gives only 8, which counts as damage.
    zip2[p + 2] = '\x10';
    auto m2 = leer_paquete_ooxml(zip2);
    ASSERT_FALSE(m2);
    EXPECT_NE(m2.error().find("dañada"), std::string::npos) << m2.error();
}

// LimitesZip's fields are, in the order the messages show, the part cap, the total cap and the
// entry cap.
TEST(ZipLectura, CapsOnPartTotalAndEntriesFailWithASentence) {
    std::string bomba(2 << 20, '\0');  // 2 MiB of zeros deflate to a few KB
    auto zip = zip_escribir({{"[Content_Types].xml", "<Types/>"}, {"a.bin", bomba}, {"b.bin", bomba}});
    ASSERT_TRUE(zip);
    // Part cap 1 MiB: a.bin, 2 MiB, is the first part past it.
    LimitesZip parte{1 << 20, 64 << 20, 100};
    auto r1 = leer_paquete_ooxml(*zip, parte);
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error(), "la parte «a.bin» pasa de 1 MB descomprimida; no se abre");
    // Each 2 MiB part fits 8 MiB, but together they reach 4 MiB, above 3 MiB.
    LimitesZip total{8 << 20, 3 << 20, 100};
    auto r2 = leer_paquete_ooxml(*zip, total);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error(), "el paquete pasa de 3 MB descomprimido; no se abre");
    // Three entries against a cap of 2 fail while opening, so the message carries the
    // not-valid-file prefix.
    LimitesZip entradas{8 << 20, 64 << 20, 2};
    auto r3 = leer_paquete_ooxml(*zip, entradas);
    ASSERT_FALSE(r3);
    EXPECT_EQ(r3.error(), "la plantilla no es un archivo válido: el paquete tiene más de 2 entradas; no se abre");
    EXPECT_TRUE(leer_paquete_ooxml(*zip));
}

TEST(ZipLectura, ABadCrcOrCutDataIsDamage) {
    auto zip = zip_escribir({{"[Content_Types].xml", std::string(5000, 'x')}});
    ASSERT_TRUE(zip);
    std::string crc_mal = *zip;
    // Offset 16 is the CRC; one flipped bit fails the check after inflating.
    crc_mal[campo_central(crc_mal, 16)] ^= 1;
    auto r = leer_paquete_ooxml(crc_mal);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("CRC"), std::string::npos) << r.error();

    auto lector = ZipLector::abrir(*zip);
    ASSERT_TRUE(lector);
    EXPECT_TRUE(lector->buscar("[Content_Types].xml"));
    EXPECT_FALSE(lector->buscar("nada"));
    std::string cortado = *zip;
    // Shrink the compressed size the directory declares: the stream ends early.
    size_t p = campo_central(cortado, 20);
    std::uint32_t c = l32(cortado, p) / 2;
    for (int i = 0; i < 4; ++i) cortado[p + i] = char((c >> (8 * i)) & 0xFF);
    auto r2 = leer_paquete_ooxml(cortado);
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().find("dañada"), std::string::npos) << r2.error();
}

namespace {
// Text that compresses about as a sheet does: repeated markup around varying numbers.
std::string texto_de_hoja(std::size_t n) {
    // Cell numbers i*7919 mod 100003 (0, 7919, 15838, ...) vary while the tags repeat; the text is
    // cut to exactly n bytes, possibly mid-tag.
    std::string t;
    for (std::size_t i = 0; t.size() < n; ++i)
        t += "<c r=\"B" + std::to_string(i) + "\"><v>" + std::to_string(i * 7919 % 100003) + "</v></c>";
    t.resize(n);
    return t;
}
}  // namespace

// The archive from whole entries is the reference; the large entry is then fed in slices of 1 MiB,
// 64 KiB, an odd 4093 bytes and single bytes, between two entries added whole.
TEST(ZipEscritura, EntriesGivenInSlicesGiveTheBytesOfWholeEntriesAndReadBack) {
    // Around the piece size (128 KiB) a large entry is cut at: one byte short, exact, one over, two
    // pieces exactly, and well past; the small one stays a single plain stream.
    for (std::size_t tamano : {1000u, 131071u, 131072u, 131073u, 262144u, 700001u}) {
        const std::vector<EntradaZip> entradas = {
            {"[Content_Types].xml", "<Types/>"}, {"xl/hoja.xml", texto_de_hoja(tamano)}, {"b.xml", "<b/>"}};
        auto entera = zip_escribir(entradas);
        ASSERT_TRUE(entera) << entera.error();
        for (std::size_t corte : {std::size_t{1} << 20, std::size_t{65536}, std::size_t{4093}, std::size_t{1}}) {
            if (corte == 1 && tamano > 300000) continue;  // byte by byte only where it stays quick
            EscritorZip z;
            ASSERT_TRUE(z.anadir(entradas[0].first, entradas[0].second));
            ASSERT_TRUE(z.abrir(entradas[1].first));
            std::string_view resto = entradas[1].second;
            // par alternates from false, so slices go without and then with a precomputed CRC in
            // turn.
            for (bool par = false; !resto.empty(); par = !par) {
                auto trozo = resto.substr(0, corte);
                // Half the slices come with their checksum made aside, as the sheet writer sends them.
                ASSERT_TRUE(par ? z.escribir(trozo, zip_crc32(trozo)) : z.escribir(trozo));
                resto.remove_prefix(trozo.size());
            }
            ASSERT_TRUE(z.cerrar());
            ASSERT_TRUE(z.anadir(entradas[2].first, entradas[2].second));
            auto trozos = z.terminar();
            ASSERT_TRUE(trozos) << trozos.error();
            // Sliced output must equal the reference byte for byte at every slice size.
            EXPECT_EQ(*trozos, *entera) << tamano << " en trozos de " << corte;
        }
        auto m = leer_paquete_ooxml(*entera);
        ASSERT_TRUE(m) << m.error();
        EXPECT_EQ(m->at("xl/hoja.xml"), entradas[1].second) << tamano;
        // An inflater of its own agrees on the pieces joined into one stream.
        std::string ruta = tmp_archivo("trozos.zip", *entera);
        // unzip -tq checks every entry's data and CRC with an independent inflater.
        EXPECT_EQ(sistema("unzip -tq " + ruta + " >/dev/null"), 0) << tamano;
        std::filesystem::remove(ruta);
    }
}

// After one failed call the writer refuses to finish, so no incomplete archive comes back.
TEST(ZipEscritura, ARepeatedNameOrAnEntryOutOfTurnFailsAndSpendsTheWriter) {
    EscritorZip z;
    ASSERT_TRUE(z.anadir("a.xml", "1"));
    auto repetida = z.anadir("a.xml", "2");
    ASSERT_FALSE(repetida);
    EXPECT_EQ(repetida.error(), "entrada repetida en el paquete: a.xml");
    EXPECT_FALSE(z.terminar());

    // escribir with no entry open fails, and terminar afterwards fails too.
    EscritorZip sin_abrir;
    EXPECT_FALSE(sin_abrir.escribir("x"));
    EXPECT_FALSE(sin_abrir.terminar());
    EscritorZip abierta;
    ASSERT_TRUE(abierta.abrir("a.xml"));
    EXPECT_FALSE(abierta.terminar());  // an entry left open is not an archive
}

// Joined, the callback's pieces equal the part, and a 300,000-byte part needs more than one piece.
TEST(ZipLectura, SlicesHandOverTheBytesOfTheWholePartWithTheSameChecks) {
    const std::string grande = texto_de_hoja(300000);
    auto zip = zip_escribir({{"[Content_Types].xml", "<Types/>"}, {"hoja.xml", grande}});
    ASSERT_TRUE(zip);
    auto lector = ZipLector::abrir(*zip);
    ASSERT_TRUE(lector);
    std::string juntos;
    std::size_t trozos = 0;
    ASSERT_TRUE(lector->extraer_en_trozos(*lector->buscar("hoja.xml"), [&](std::string_view t) {
        juntos.append(t);
        ++trozos;
    }));
    EXPECT_EQ(juntos, grande);
    EXPECT_GT(trozos, 1u);

    std::string crc_mal = *zip;
    // hoja.xml's record is the last, so rfind lands on its CRC; the sliced read fails as the whole
    // one does.
    crc_mal[crc_mal.rfind(std::string("PK\x01\x02", 4)) + 16] ^= 1;
    auto otro = ZipLector::abrir(crc_mal);
    ASSERT_TRUE(otro);
    auto r = otro->extraer_en_trozos(*otro->buscar("hoja.xml"), [](std::string_view) {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("CRC"), std::string::npos) << r.error();

    bool por_tope = false;
    // A 100,000-byte part cap is below the part's 300,000; the out-flag tells that the cap, not
    // damage, stopped the read.
    auto tope = ZipLector::abrir(*zip, LimitesZip{100000, 1 << 20, 10});
    ASSERT_TRUE(tope);
    auto r2 = tope->extraer_en_trozos(
        *tope->buscar("hoja.xml"), [](std::string_view) {}, &por_tope);
    ASSERT_FALSE(r2);
    EXPECT_TRUE(por_tope);
}
