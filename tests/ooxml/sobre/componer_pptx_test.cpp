/*
 * Tests componer_pptx on a template built in memory. The template has one master, layouts of
 * chosen types with no art, and four sample slides, each holding a small and a large picture and
 * three sized, coloured text runs. The checks cover which layout each role gets and how art from
 * the samples' largest pictures is attached to layouts. They also cover which text colours each
 * role takes, the fallbacks and errors for unusual or broken templates, and whether a deck written
 * onto the template passes the structure check.
 */
#include <gtest/gtest.h>

#include "fixture_sobre.hpp"
#include "comun/base.hpp"
#include "ooxml/pptx.hpp"
#include "ooxml/sobre/pptx.hpp"

using namespace zova;
using namespace zova::prueba_sobre;

namespace {

// XML declaration placed in front of every part.
const std::string d(DECLARACION_XML);

// Wraps the shapes in a slide tree whose group shape has id 1 and an empty name, used for every
// layout, master and slide here.
std::string arbol(const std::string& formas) {
    return R"(<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)"
           "</p:grpSpPr>" +
           formas + "</p:spTree></p:cSld>";
}
// A rectangular picture at the origin whose blip refers to rid and whose extent is cx by cy. The
// extent is what makes one picture the largest.
std::string foto(const std::string& rid, int cx, int cy) {
    return R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="Foto"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed=")" +
           rid +
           R"("/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx=")" +
           std::to_string(cx) + R"(" cy=")" + std::to_string(cy) +
           R"("/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>)";
}
// One text shape with a single run "x" of size sz, in hundredths of a point, and colour color.
std::string texto(int sz, const std::string& color) {
    return R"(<p:sp><p:txBody><a:bodyPr/><a:p><a:r><a:rPr lang="es" sz=")" + std::to_string(sz) +
           R"("><a:solidFill><a:srgbClr val=")" + color +
           R"("/></a:solidFill></a:rPr><a:t>x</a:t></a:r></a:p></p:txBody></p:sp>)";
}

// Layouts title, obj, secHead without art; sample slides whose largest pictures show A, B, A, C.
std::string plantilla(const std::vector<std::string>& tipos_layout) {
    const std::string ns = kNsA + " " + kNsP + " " + kNsR;
    MapaPartes m;
    std::string ov = override_("ppt/presentation.xml", "presentationml.presentation.main+xml") +
                     override_("ppt/slideMasters/slideMaster1.xml", "presentationml.slideMaster+xml") +
                     R"(<Default Extension="png" ContentType="image/png"/>)";
    // rels_pres starts with the master relationship; the loop below adds the slide relationships.
    std::string ids, rels_pres = rel("rIdM", "slideMaster", "slideMasters/slideMaster1.xml");
    std::string lista_layouts, rels_master;
    for (std::size_t i = 0; i < tipos_layout.size(); ++i) {
        std::string n = std::to_string(i + 1), parte = "ppt/slideLayouts/slideLayout" + n + ".xml";
        ov += override_(parte, "presentationml.slideLayout+xml");
        m[parte] = d + "<p:sldLayout " + ns + R"( type=")" + tipos_layout[i] + R"(">)" + arbol("") + "</p:sldLayout>";
        m["ppt/slideLayouts/_rels/slideLayout" + n + ".xml.rels"] =
            rels(rel("rId1", "slideMaster", "../slideMasters/slideMaster1.xml"));
        // Layout ids start at 2147483649, one above the master id 2147483648 used in
        // presentation.xml, so the two never coincide.
        lista_layouts += R"(<p:sldLayoutId id=")" + std::to_string(2147483649u + i) + R"(" r:id="rIdL)" + n + R"("/>)";
        rels_master += rel("rIdL" + n, "slideLayout", "../slideLayouts/slideLayout" + n + ".xml");
    }
    m["ppt/slideMasters/slideMaster1.xml"] =
        d + "<p:sldMaster " + ns + ">" + arbol("") +
        R"(<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/><p:sldLayoutIdLst>)" +
        lista_layouts + "</p:sldLayoutIdLst></p:sldMaster>";
    m["ppt/slideMasters/_rels/slideMaster1.xml.rels"] = rels(rels_master);
    // For each sample slide: the image name of its large picture and the size of its third, blue
    // run.
    const std::vector<std::pair<std::string, std::string>> muestras = {
        {"A", "4400"}, {"B", "1800"}, {"A", "2000"}, {"C", "3200"}};
    for (std::size_t i = 0; i < muestras.size(); ++i) {
        std::string n = std::to_string(i + 1);
        ov += override_("ppt/slides/slide" + n + ".xml", "presentationml.slide+xml");
        // A small picture first, the largest one second.
        m["ppt/slides/slide" + n + ".xml"] =
            d + "<p:sld " + ns + ">" +
            arbol(foto("rIdP", 10, 10) + foto("rIdG", 9000, 5000) + texto(4400, "AA0000") + texto(1800, "00BB00") +
                  texto(std::stoi(muestras[i].second), "0000CC")) +
            "</p:sld>";
        // All samples use slideLayout1; rIdG points to the image named in muestras.
        m["ppt/slides/_rels/slide" + n + ".xml.rels"] = rels(
            rel("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml") + rel("rIdP", "image", "../media/P.png") +
            rel("rIdG", "image", "../media/" + muestras[i].first + ".png"));
        ids += R"(<p:sldId id=")" + std::to_string(256 + i) + R"(" r:id="rIdS)" + n + R"("/>)";
        rels_pres += rel("rIdS" + n, "slide", "slides/slide" + n + ".xml");
    }
    for (const char* img : {"A", "B", "C", "P"}) m[std::string("ppt/media/") + img + ".png"] = "png";
    m["ppt/presentation.xml"] =
        d + "<p:presentation " + ns +
        R"(><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rIdM"/></p:sldMasterIdLst><p:sldIdLst>)" + ids +
        R"(</p:sldIdLst><p:sldSz cx="12192000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>)";
    m["ppt/_rels/presentation.xml.rels"] = rels(rels_pres);
    m["[Content_Types].xml"] = tipos(ov);
    // rels_raiz returns a pair, and its second member is the root rels content.
    m["_rels/.rels"] = rels_raiz("ppt/presentation.xml").second;
    return empaquetar(m);
}

std::string n_layout(int n) { return "ppt/slideLayouts/slideLayout" + std::to_string(n) + ".xml"; }

}  // namespace

TEST(ComponerPptx, LayoutsByRoleAndArtAdoptedFromTheSamples) {
    auto r = componer_pptx(plantilla({"title", "obj", "secHead"}), "112233", "262626");
    ASSERT_TRUE(r.ok()) << r.error();
    // title serves both cover and closing, secHead the section role and obj the content role.
    EXPECT_EQ(r->layout_por_rol[RolDiapositiva::Portada], n_layout(1));
    EXPECT_EQ(r->layout_por_rol[RolDiapositiva::Seccion], n_layout(3));
    EXPECT_EQ(r->layout_por_rol[RolDiapositiva::Contenido], n_layout(2));
    EXPECT_EQ(r->layout_por_rol[RolDiapositiva::Cierre], n_layout(1));
    EXPECT_EQ(r->avisos,
              std::vector<std::string>{
                  "los diseños de la plantilla no llevaban arte: se adoptó el de sus diapositivas de muestra"});
    for (auto& [rol, arte] : r->arte_por_rol) EXPECT_TRUE(arte);
    auto m = abrir(r->bytes);
    // portada A, seccion B, contenido A (most frequent); cierre C shares portada's layout, which keeps A once.
    EXPECT_NE(
        m["ppt/slideLayouts/_rels/slideLayout1.xml.rels"].find(
            R"(Id="rIdZovaArte" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/A.png")"),
        std::string::npos);
    EXPECT_NE(m["ppt/slideLayouts/_rels/slideLayout3.xml.rels"].find("../media/B.png"), std::string::npos);
    EXPECT_NE(m["ppt/slideLayouts/_rels/slideLayout2.xml.rels"].find("../media/A.png"), std::string::npos);
    std::string l1 = m[n_layout(1)];
    // The art shape occurs once in layout1, although two roles map to that layout.
    EXPECT_EQ(l1.find("Arte de marca"), l1.rfind("Arte de marca"));
    // The art is inserted as the first shape after the group properties, so it is drawn behind
    // every other shape on the layout.
    EXPECT_NE(l1.find(R"(</p:grpSpPr><p:pic><p:nvPicPr><p:cNvPr id="7719" name="Arte de marca"/>)"), std::string::npos)
        << l1;
    EXPECT_NE(l1.find(R"(r:embed="rIdZovaArte")"), std::string::npos);
    // Colours: the largest text size for titles, the smallest between 14 and 24 points for bodies.
    EXPECT_EQ(r->colores_por_rol[RolDiapositiva::Portada], (std::pair<std::string, std::string>{"0000CC", "00BB00"}));
    // The closing sample's blue run is 3200, below 4400, so red AA0000 is the largest. The 1800
    // run again supplies the body colour.
    EXPECT_EQ(r->colores_por_rol[RolDiapositiva::Cierre], (std::pair<std::string, std::string>{"AA0000", "00BB00"}));
    comprobar(r->bytes, "pptx");
}

TEST(ComponerPptx, FallbacksAndRefusals) {
    // With no title, obj or secHead layouts, both content and section fall back to the blank
    // layout.
    auto r = componer_pptx(plantilla({"vertTx", "blank"}), "112233", "262626");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->layout_por_rol[RolDiapositiva::Contenido], n_layout(2));
    EXPECT_EQ(r->layout_por_rol[RolDiapositiva::Seccion], n_layout(2));
    MapaPartes m = abrir(plantilla({"vertTx"}));
    auto r2 = componer_pptx(empaquetar(m), "112233", "262626");
    EXPECT_EQ(r2->layout_por_rol[RolDiapositiva::Portada], n_layout(1));  // nothing preferred: the first
    // One unparseable layout rels part makes the whole composition fail.
    m["ppt/slideLayouts/_rels/slideLayout1.xml.rels"] = "<Relationships>";
    EXPECT_EQ(componer_pptx(empaquetar(m), "1", "2").error(), "rels del layout corruptas");
    // With every layout part and its rels removed, the template is refused outright.
    for (const auto& nombre : partes_con_prefijo(m, "ppt/slideLayouts/")) m.erase(nombre);
    EXPECT_EQ(componer_pptx(empaquetar(m), "1", "2").error(),
              "la plantilla de PowerPoint no tiene ningún diseño de diapositiva");
}

TEST(ComponerPptx, AWrittenDeckOnTheTemplatePassesTheStructureCheck) {
    PptxSpec spec;
    spec.plantilla_b64 = base64_codificar(plantilla({"title", "obj", "secHead"}));
    spec.titulo = "Plan";
    spec.diapositivas = {Diapositiva{"Uno", {"a", "b"}, std::string("nota"), RolDiapositiva::Contenido},
                         Diapositiva{"Fin", {}, std::nullopt, RolDiapositiva::Cierre}};
    // Called without composers, escribir_pptx still composes this template, since the asserts
    // below require it to be used.
    auto doc = escribir_pptx(spec);
    ASSERT_TRUE(doc.ok()) << doc.error();
    // No warning may report the template as unusable.
    for (const auto& a : doc->avisos) EXPECT_EQ(a.find("no se pudo usar"), std::string::npos) << a;
    auto m = abrir(doc->bytes);
    // The content layout carries the art adopted from the samples.
    EXPECT_EQ(m[n_layout(2)].find("Arte de marca") != std::string::npos, true);
    comprobar(doc->bytes, "pptx");
}
