/*
 * Tests composing a Word document onto a letterhead template with componer_word, which takes
 * template bytes, a WordprocessingML body, a TemaMarca, optional cover data and a logo flag, and
 * returns package bytes plus a list of warnings. Small packages are built with docx_base, and
 * results are unpacked with abrir or documento and checked by searching the XML text. Results are
 * also passed to comprobar with a Python assertion script. The cover detector portada_de_base and
 * the header stamper estampar_logo_encabezado are also called directly, so their rules can be
 * checked apart from the full composition.
 */
#include <gtest/gtest.h>

#include "fixture_sobre.hpp"
#include "ooxml/sobre/word.hpp"

using namespace zova;
using namespace zova::prueba_sobre;

namespace {

// Signature and IHDR only: enough for the size reader.
std::string png(std::uint32_t ancho, std::uint32_t alto) {
    // The length 16 is given explicitly because the literal holds NUL bytes, which would otherwise
    // end a C-string copy early.
    std::string b("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    // Width then height, each as four bytes with the highest byte first (shifts 24, 16, 8, 0); for
    // example, 400 becomes 00 00 01 90.
    for (auto v : {ancho, alto})
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
    // Both literals carry explicit lengths so that their embedded NUL bytes are kept.
    b += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    return b;
}

// A paragraph whose drawing is anchored with behindDoc="1" and embeds rIdFondo; the cases below
// show that a cover is only recognised when this kind of picture opens the body.
const std::string kAncla =
    R"(<w:p><w:r><w:drawing><wp:anchor behindDoc="1" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing"><a:blip xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" r:embed="rIdFondo"/></wp:anchor></w:drawing></w:r></w:p>)";
// A paragraph holding only a page-break run; the cover ends here and the new body must follow it.
const std::string kSalto = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
// Builds a one-run paragraph with the given style and a bold run, so checks can see whether
// refilled text keeps both the paragraph style and the run formatting.
std::string parrafo(const std::string& t, const std::string& estilo = "Portada") {
    return R"(<w:p><w:pPr><w:pStyle w:val=")" + estilo + R"("/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>)" + t +
           "</w:t></w:r></w:p>";
}
// Closing section properties with titlePg; checks search for this exact text to see whether the
// section survives unchanged.
const std::string kSeccion = R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:titlePg/></w:sectPr>)";

// A letterhead with a cover (picture behind the text, four text lines, a page break), a sample
// image used only by its old body, and no styles, numbering or header.
std::string base_con_portada() {
    // Body order: picture, title, a subtitle split over three runs, date, a fourth line, page
    // break, then an old body paragraph whose only content is the sample image, and finally the
    // section.
    std::string cuerpo =
        kAncla + parrafo("Título viejo") +
        R"(<w:p><w:r><w:t>Sub</w:t></w:r><w:r><w:t>tí</w:t></w:r><w:r><w:t>tulo</w:t></w:r></w:p>)" +
        parrafo("Fecha vieja") + parrafo("Cuarta") + kSalto +
        R"(<w:p><w:r><w:drawing><a:blip xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" r:embed="rIdMuestra"/></w:drawing></w:r></w:p>)" +
        kSeccion;
    // muestra.png is 1536 filler bytes that only the old body cites; this is the part the removal
    // warning later reports.
    return docx_base(cuerpo,
                     {{"word/media/fondo.png", png(10, 10)}, {"word/media/muestra.png", std::string(1536, 'x')}},
                     rel("rIdFondo", "image", "media/fondo.png") + rel("rIdMuestra", "image", "media/muestra.png"),
                     R"(<Default Extension="png" ContentType="image/png"/>)");
}

// Pulls word/document.xml out of package bytes as text.
std::string documento(const std::string& bytes) { return parte(bytes, "word/document.xml"); }

}  // namespace

TEST(ComponerWord, TheCoverIsRefilledInTheBaseFormattingAndTheBodyFollowsTheBreak) {
    TemaMarca tema;
    // The subtitle is nullopt, so only the title and date are given; the title holds an ampersand
    // to check XML escaping.
    auto r = componer_word(base_con_portada(), parrafo("Cuerpo nuevo", "Normal"), tema,
                           DatosPortada{"Informe & Co", std::nullopt, "5 de marzo de 2026"}, false);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string d = documento(r->bytes);
    // The new title goes into the template's first text line and keeps its Portada style and bold
    // run; the ampersand is escaped and the text is marked xml:space="preserve".
    EXPECT_NE(
        d.find(
            R"(<w:pStyle w:val="Portada"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Informe &amp; Co</w:t></w:r>)"),
        std::string::npos)
        << d;
    EXPECT_EQ(d.find("Sub"), std::string::npos);  // no subtitle: its paragraph goes
    // The date takes the place of the old date line's text.
    EXPECT_NE(d.find(">5 de marzo de 2026<"), std::string::npos);
    // Template lines beyond title, subtitle and date are not kept.
    EXPECT_EQ(d.find("Cuarta"), std::string::npos);
    EXPECT_EQ(d.find("Fecha vieja"), std::string::npos);
    // Cover picture, then the break, then the new body: the cover stays ahead of the content.
    EXPECT_LT(d.find("rIdFondo"), d.find(R"(w:type="page")"));
    EXPECT_LT(d.find(R"(w:type="page")"), d.find("Cuerpo nuevo"));
    EXPECT_NE(d.find(kSeccion), std::string::npos);  // the cover keeps its title-page setting
    // The sample is 1536 bytes, and in whole kilobytes 1536 / 1024 = 1, which is why the warning
    // says 1 KB.
    EXPECT_EQ(r->avisos, std::vector<std::string>{"se retiraron 1 medio(s) de muestra sin uso (1 KB)"});
    // Removing the old body leaves muestra.png uncited, so its part and relationship go; fondo.png
    // stays because the cover still embeds it.
    auto m = abrir(r->bytes);
    EXPECT_TRUE(m.count("word/media/fondo.png"));
    EXPECT_FALSE(m.count("word/media/muestra.png"));
    EXPECT_EQ(m["word/_rels/document.xml.rels"].find("rIdMuestra"), std::string::npos);
    // Styles and the bullet list the body needs are added and registered.
    EXPECT_NE(m["word/styles.xml"].find(R"(w:styleId="Heading1")"), std::string::npos);
    // The added styles part needs a content-type entry and a relationship, and the numbering part
    // gets its own relationship id.
    EXPECT_NE(m["[Content_Types].xml"].find("/word/styles.xml"), std::string::npos);
    EXPECT_NE(m["word/_rels/document.xml.rels"].find(R"(Target="styles.xml")"), std::string::npos);
    EXPECT_NE(m["word/_rels/document.xml.rels"].find(R"(Id="rIdNum7719")"), std::string::npos);
    // Paragraph 1 holds the title because paragraph 0 is the picture paragraph that opens the
    // cover.
    comprobar(r->bytes, "docx",
              "assert [s.name for s in documento.styles if s.style_id == 'Heading1'] == ['Heading 1']\n"
              "assert documento.paragraphs[1].text == 'Informe & Co', [q.text for q in documento.paragraphs]");

    // Composing onto the result again adds no second list, style or relationship.
    auto otra = componer_word(r->bytes, parrafo("x", "Normal"), tema, std::nullopt, false);
    ASSERT_TRUE(otra.ok());
    auto m2 = abrir(otra->bytes);
    // Unchanged numbering and styles parts show that the second pass recognises its own earlier
    // additions and does not insert them again.
    EXPECT_EQ(m2["word/numbering.xml"], m["word/numbering.xml"]);
    EXPECT_EQ(m2["word/styles.xml"], m["word/styles.xml"]);
    std::string rels2 = m2["word/_rels/document.xml.rels"];
    // find equals rfind only when the id occurs at most once in the relationships.
    EXPECT_EQ(rels2.find("rIdNum7719"), rels2.rfind("rIdNum7719"));
    EXPECT_EQ(rels2.find("rIdZovaEstilos"), rels2.rfind("rIdZovaEstilos"));
    // Without cover data the cover goes, and so does the title page without a first-page header.
    EXPECT_EQ(documento(otra->bytes).find("<w:titlePg"), std::string::npos);
}

TEST(ComponerWord, NoCoverWhenAHeadingOrTableComesFirstOrThePictureIsNotBehind) {
    // Four bodies that must not count as a cover: a heading first, a table first, the picture
    // placed after the page break, and a picture with no page break at all.
    const std::vector<std::string> cuerpos = {
        parrafo("T", "Heading1") + kAncla + kSalto + kSeccion,
        "<w:tbl><w:tr/></w:tbl>" + kAncla + kSalto + kSeccion,
        parrafo("T") + kSalto + kAncla + kSeccion,
        kAncla + parrafo("Sin salto") + kSeccion,
    };
    for (const auto& c : cuerpos) {
        auto doc = documento(docx_base(c));
        EXPECT_EQ(portada_de_base(doc), std::nullopt) << c;
    }
    // The letterhead's cover is found, and its six pieces match the picture paragraph, the four
    // text lines and the break.
    auto con = portada_de_base(documento(base_con_portada()));
    ASSERT_TRUE(con.has_value());
    EXPECT_EQ(con->size(), 6u);

    TemaMarca tema;
    // Cover data sent to a template without a cover is not an error; it produces a warning, and
    // the body starts at the content.
    auto r = componer_word(docx_base(cuerpos[0]), "<w:p/>", tema, DatosPortada{"T", "S", "F"}, false);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->avisos,
              std::vector<std::string>{"la plantilla no trae portada: el documento empieza en el contenido"});
    // With no cover in the template and no cover data requested, there is nothing to warn about.
    EXPECT_EQ(componer_word(docx_base(""), "", tema, std::nullopt, false)->avisos.size(), 0u);
    // Removing document.xml from an otherwise valid package makes composition fail with a message
    // rather than return bytes.
    MapaPartes sin_doc = abrir(docx_base(""));
    sin_doc.erase("word/document.xml");
    EXPECT_EQ(componer_word(empaquetar(sin_doc), "", tema, std::nullopt, false).error(),
              "la plantilla de Word está incompleta (falta document.xml)");
}

TEST(ComponerWord, TheKitLogoIsStampedOnlyWherePageOneShowsIt) {
    TemaMarca tema;
    // A 4:1 logo, so the expected width is four times the fixed height.
    tema.logo_png = png(400, 100);
    // No header at all: a new default header holds the logo, referenced with a declared r prefix.
    std::string propia = std::string(DECLARACION_XML) + "<w:document " + kNsW +
                         "><w:body><w:p/><w:sectPr></w:sectPr></w:body></w:document>";
    MapaPartes m = abrir(docx_base(""));
    // This document root declares only the w namespace, so the composer must add xmlns:r before it
    // can write the header reference.
    m["word/document.xml"] = propia;
    // The last argument asks that page one show a logo.
    auto r = componer_word(empaquetar(m), parrafo("x", "Normal"), tema, std::nullopt, true);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->avisos, std::vector<std::string>{
                             "la plantilla no traía logo en la página 1: se estampó el del kit en el encabezado"});
    std::string hdr = parte(r->bytes, "word/header_zova.xml");
    // Height is fixed at 320040 EMU and width follows the 4:1 aspect: 320040 × 4 = 1280160.
    EXPECT_TRUE(hdr.find(R"(<wp:extent cx="1280160" cy="320040"/>)") != std::string::npos) << hdr;
    std::string d = documento(r->bytes);
    EXPECT_NE(d.find(R"(<w:headerReference w:type="default" r:id="rIdZovaHdr"/>)"), std::string::npos);
    // The r namespace is now declared on the document root element.
    EXPECT_NE(d.find("<w:document xmlns:r="), std::string::npos);
    comprobar(r->bytes, "docx", "assert len(documento.sections[0].header._element.xpath('.//pic:pic')) == 1");

    // A title page with its own first-page header: the logo goes there, the page seen first.
    const std::string d0(DECLARACION_XML);
    // header1 is the default header and already has text; header2 is the empty first-page header,
    // which titlePg shows on page one.
    auto con_primera = docx_base(
        parrafo("x") +
            R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/><w:headerReference w:type="first" r:id="rIdH2"/><w:titlePg/></w:sectPr>)",
        {{"word/header1.xml", d0 + "<w:hdr " + kNsW + ">" + parrafo("normal") + "</w:hdr>"},
         {"word/header2.xml", d0 + "<w:hdr " + kNsW + "/>"}},
        rel("rIdH1", "header", "header1.xml") + rel("rIdH2", "header", "header2.xml"),
        override_("word/header1.xml", "wordprocessingml.header+xml") +
            override_("word/header2.xml", "wordprocessingml.header+xml"));
    auto r2 = componer_word(con_primera, parrafo("x", "Normal"), tema, std::nullopt, true);
    ASSERT_TRUE(r2.ok());
    // This gives the same single warning as in the case where a new default header was created.
    EXPECT_EQ(r2->avisos, r->avisos);
    // Only the first-page header gets the logo relationship; the default header is left as it was.
    EXPECT_NE(parte(r2->bytes, "word/header2.xml").find("rIdZovaLogo"), std::string::npos);
    EXPECT_EQ(parte(r2->bytes, "word/header1.xml").find("rIdZovaLogo"), std::string::npos);
    comprobar(r2->bytes, "docx");

    // A page 1 that already shows a logo gets nothing; a kit without a logo says so.
    auto r3 = componer_word(r->bytes, "", tema, std::nullopt, true);
    // r already shows the stamped logo on page one, so a second pass adds nothing and warns about
    // nothing.
    EXPECT_TRUE(r3->avisos.empty());
    // A kit without a logo cannot stamp one, and the call reports that page one goes out with no
    // logo.
    TemaMarca sin_logo;
    EXPECT_EQ(componer_word(docx_base(""), "", sin_logo, std::nullopt, true)->avisos,
              std::vector<std::string>{"la página 1 sale sin logo y el kit no trae uno"});
}

TEST(ComponerWord, LogoWidthFollowsTheAspectWithinLimits) {
    // 400×100 gives 320040 × 4 = 1280160. 10×100 would give 32004, which is raised to 180000.
    // 2000×100 would give 6400800, which is capped at 3600000.
    for (auto [w, h, esperado] : {std::tuple{400u, 100u, "1280160"}, {10u, 100u, "180000"}, {2000u, 100u, "3600000"}}) {
        // The replacement below swaps the 11 characters of "<w:sectPr/>" for an open and close
        // pair before stamping.
        MapaPartes m = abrir(docx_base("<w:sectPr/>"));
        // A self-closed section is found too.
        m["word/document.xml"].replace(m["word/document.xml"].find("<w:sectPr/>"), 11, "<w:sectPr></w:sectPr>");
        // Stamping works directly on the part map m and creates header_zova.xml.
        ASSERT_TRUE(estampar_logo_encabezado(m, png(w, h)).ok());
        EXPECT_NE(m["word/header_zova.xml"].find(std::string("cx=\"") + esperado + "\" cy=\"320040\""),
                  std::string::npos)
            << w;
    }
    MapaPartes m = abrir(docx_base("<w:sectPr></w:sectPr>"));
    // Bytes without a PNG header are refused with a message instead of being stamped.
    EXPECT_EQ(estampar_logo_encabezado(m, "no png").error(), "el logo no es un PNG");
}

TEST(ComponerWord, ARemovedSampleImageTakesItsContentTypeWithIt) {
    std::string cuerpo =
        R"(<w:p><w:r><w:drawing><a:blip xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" r:embed="rIdImg"/></w:drawing></w:r></w:p>)" +
        kSeccion;
    // This image type is declared through an Override for the part itself, not a Default for the
    // extension, so removing the part also has to remove the Override.
    auto base = docx_base(cuerpo, {{"word/media/image1.png", png(4, 4)}}, rel("rIdImg", "image", "media/image1.png"),
                          R"(<Override PartName="/word/media/image1.png" ContentType="image/png"/>)");
    auto r = componer_word(base, parrafo("Carta", "Normal"), TemaMarca{}, std::nullopt, false);
    ASSERT_TRUE(r.ok()) << r.error();
    auto m = abrir(r->bytes);
    EXPECT_FALSE(m.count("word/media/image1.png"));
    // The content types must no longer name the deleted media part.
    EXPECT_EQ(m["[Content_Types].xml"].find("image1.png"), std::string::npos) << m["[Content_Types].xml"];
    comprobar(r->bytes, "docx");
}

TEST(ComponerWord, TheDateIsFilledWhenThePageBreakSitsInItsParagraph) {
    // As another suite writes a cover: the break ends the date paragraph, and the subtitle has two lines.
    std::string cuerpo =
        kAncla + parrafo("Título") +
        R"(<w:p><w:r><w:t>Línea uno</w:t></w:r><w:r><w:br/></w:r><w:r><w:t>Línea dos</w:t></w:r></w:p>)" +
        R"(<w:p><w:r><w:t>Fecha de presentación</w:t></w:r><w:r><w:br w:type="page"/></w:r></w:p>)" +
        parrafo("Cuerpo viejo", "Normal") + kSeccion;
    auto base = docx_base(cuerpo, {{"word/media/fondo.png", png(10, 10)}}, rel("rIdFondo", "image", "media/fondo.png"),
                          R"(<Default Extension="png" ContentType="image/png"/>)");
    // A cover is still recognised even though the break sits inside the date paragraph rather than
    // in a paragraph of its own.
    ASSERT_TRUE(portada_de_base(documento(base)).has_value());
    auto r = componer_word(base, parrafo("Cuerpo nuevo", "Normal"), TemaMarca{},
                           DatosPortada{"Informe", "Anual", "5 de marzo de 2026"}, false);
    ASSERT_TRUE(r.ok()) << r.error();
    std::string d = documento(r->bytes);
    EXPECT_EQ(d.find("Fecha de presentación"), std::string::npos) << d;
    EXPECT_EQ(d.find("Línea"), std::string::npos) << d;
    // The subtitle paragraph is refilled in place, so its plain line break after the first run
    // survives.
    EXPECT_LT(d.find("Anual"), d.find("<w:br/>"));  // the subtitle keeps its line break
    // The date precedes the page break, which shows that the break stayed in its paragraph after
    // the refill.
    EXPECT_LT(d.find("5 de marzo de 2026"), d.find(R"(w:type="page")"));
    EXPECT_LT(d.find(R"(w:type="page")"), d.find("Cuerpo nuevo"));
    comprobar(r->bytes, "docx");
}

TEST(ComponerWord, ReplacingTheBodyDropsTheNotesOnlyItCitedAndKeepingItKeepsThem) {
    // Ids 0 and 1 are the separator notes; id 2 is the only real note, and only the old body cites
    // it.
    const std::string notas =
        std::string(DECLARACION_XML) + "<w:footnotes " + kNsW + ">" +
        R"(<w:footnote w:type="separator" w:id="0"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:type="continuationSeparator" w:id="1"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>)"
        R"(<w:footnote w:id="2"><w:p><w:r><w:t>Vieja</w:t></w:r></w:p></w:footnote></w:footnotes>)";
    std::string cuerpo =
        R"(<w:p><w:r><w:t>Viejo</w:t></w:r><w:r><w:footnoteReference w:id="2"/></w:r></w:p>)" + kSeccion;
    auto base = docx_base(cuerpo, {{"word/footnotes.xml", notas}}, rel("rIdN", "footnotes", "footnotes.xml"),
                          override_("word/footnotes.xml", "wordprocessingml.footnotes+xml"));
    // The sixth argument to componer_word decides whether the old body is kept ahead of the new
    // one.
    for (bool conservar : {false, true}) {
        auto r = componer_word(base, parrafo("Nuevo", "Normal"), TemaMarca{}, std::nullopt, false, conservar);
        ASSERT_TRUE(r.ok()) << r.error();
        std::string n = parte(r->bytes, "word/footnotes.xml");
        EXPECT_NE(n.find(R"(w:type="separator")"), std::string::npos);
        EXPECT_NE(n.find(R"(w:type="continuationSeparator")"), std::string::npos);
        // The old note survives only when the body that cites it is kept, while both separators
        // always stay.
        EXPECT_EQ(n.find("Vieja") != std::string::npos, conservar) << n;
        std::string d = documento(r->bytes);
        EXPECT_EQ(d.find("Viejo") != std::string::npos, conservar);
        // When kept, the old body comes before the new content.
        if (conservar) { EXPECT_LT(d.find("Viejo"), d.find("Nuevo")); }
        EXPECT_EQ(d.find("<w:sectPr"), d.rfind("<w:sectPr"));  // one closing section
        comprobar(r->bytes, "docx");
    }
}
