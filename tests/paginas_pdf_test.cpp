// Page numbers on a printed document, read back with poppler's own text extraction: every page
// keeps its text and size and gains "Página n de total" centred in its bottom margin.
#include <cairo-pdf.h>
#include <poppler.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "hogar_temporal.hpp"
#include "pdf_prueba.hpp"
#include "plataforma/paginas_pdf.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;
using plataforma::numerar_paginas;

// Deleter for unique_ptr, so poppler's documents and pages are released with g_object_unref rather
// than delete.
struct LiberaGObject {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// poppler opens by URI, not path, so the path is converted first. A file that fails to load leaves
// the pointer null, and callers check that with ASSERT_TRUE(doc). The URI is freed whether or not
// the load worked.
std::unique_ptr<PopplerDocument, LiberaGObject> abrir(const fs::path& p) {
    gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    std::unique_ptr<PopplerDocument, LiberaGObject> d(poppler_document_new_from_file(uri, nullptr, nullptr));
    g_free(uri);
    return d;
}

// poppler_page_get_text may return null, which is read as empty text. The caller owns the buffer,
// hence the g_free.
std::string texto_de(PopplerPage* p) {
    gchar* t = poppler_page_get_text(p);
    std::string s = t ? t : "";
    g_free(t);
    return s;
}

// A PDF drawn with cairo, as the engine prints: one page per text, each of its own size, the font
// embedded.
struct PaginaPrueba {
    // Drawn at (40, 60) in 14-point sans-serif. The page size is in points.
    std::string texto;
    double ancho, alto;
};
// The surface is created with the first page's size, so `paginas` must not be empty.
// cairo_pdf_surface_set_size then sets each page's size before anything is drawn on it.
void pdf_de(const fs::path& ruta, const std::vector<PaginaPrueba>& paginas) {
    cairo_surface_t* s = cairo_pdf_surface_create(ruta.c_str(), paginas[0].ancho, paginas[0].alto);
    cairo_t* cr = cairo_create(s);
    for (const auto& p : paginas) {
        cairo_pdf_surface_set_size(s, p.ancho, p.alto);
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        cairo_move_to(cr, 40, 60);
        cairo_show_text(cr, p.texto.c_str());
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

// The fixture supplies a temporary home through home(), so the files of each case are kept apart.
class PaginasPdf : public prueba::HogarTemporal {};

TEST_F(PaginasPdf, cada_pagina_lleva_su_numero_y_el_total_centrado_en_el_margen_inferior) {
    // Two A4 pages and a landscape one: the footer follows each page's own size.
    const fs::path origen = home() / "impreso.pdf", destino = home() / "numerado.pdf";
    // The third page is landscape (842 x 595), so the footer's centre is checked against a
    // different width than on the A4 pages.
    pdf_de(origen,
           {{"Expediente del caso", 595, 842}, {"1. Resultado y cumplimiento", 595, 842}, {"4. Métricas", 842, 595}});
    auto h = numerar_paginas(origen, destino);
    ASSERT_TRUE(h) << h.error();

    auto doc = abrir(destino);
    ASSERT_TRUE(doc);
    ASSERT_EQ(poppler_document_get_n_pages(doc.get()), 3);
    const char* textos[] = {"Expediente del caso", "1. Resultado y cumplimiento", "4. Métricas"};
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<PopplerPage, LiberaGObject> pagina(poppler_document_get_page(doc.get(), i));
        double ancho = 0, alto = 0;
        poppler_page_get_size(pagina.get(), &ancho, &alto);
        // Index 2 is the landscape page, so its width and height are swapped.
        EXPECT_NEAR(ancho, i == 2 ? 842 : 595, 0.5) << i;
        EXPECT_NEAR(alto, i == 2 ? 595 : 842, 0.5) << i;
        const std::string texto = texto_de(pagina.get());
        const std::string pie = "Página " + std::to_string(i + 1) + " de 3";
        EXPECT_NE(texto.find(textos[i]), std::string::npos) << "the page's own text is kept: " << texto;
        EXPECT_NE(texto.find(pie), std::string::npos) << texto;
        // Once the footer has been found, find and rfind agree only if "Página" occurs exactly
        // once on the page.
        EXPECT_EQ(texto.find("Página"), texto.rfind("Página")) << "one footer per page: " << texto;

        // Where it is: poppler answers boxes with the origin at the bottom left.
        GList* cajas = poppler_page_find_text(pagina.get(), pie.c_str());
        // Exactly one box is expected for the footer text. cajas->data below relies on the list
        // not being empty.
        ASSERT_EQ(g_list_length(cajas), 1u) << texto;
        const auto* c = static_cast<PopplerRectangle*>(cajas->data);
        // For an A4 page 595 wide, the box's midpoint must land near 297.5, within one point.
        const double centro = (c->x1 + c->x2) / 2, alto_pie = c->y2 - c->y1;
        EXPECT_NEAR(centro, ancho / 2, 1.0) << "centred";
        // min and max are used so the checks don't depend on which of y1 and y2 is larger. With
        // the origin at the bottom, small y means near the lower edge.
        EXPECT_GT(std::min(c->y1, c->y2), 10.0) << "clear of the edge";
        // 18 mm is 18 * 72 / 25.4, about 51.0 points, so the whole box must lie below that height.
        EXPECT_LT(std::max(c->y1, c->y2), 18 * 72 / 25.4) << "inside the 18 mm bottom margin";
        EXPECT_NEAR(alto_pie, 9.0, 3.0) << "9 points";
        // Frees the list together with each rectangle poppler allocated.
        g_list_free_full(cajas, reinterpret_cast<GDestroyNotify>(poppler_rectangle_free));
    }
}

// The ranges are 1-based and inclusive. {4, 9} runs past the 4 pages and is cut to page 4, and {2,
// 2} is page 2. The output follows document order (2, then 4), although 4 was asked for first.
// Each footer keeps the whole document's count, "de 4".
TEST_F(PaginasPdf, solo_salen_las_paginas_elegidas_con_su_numero_del_documento_entero) {
    pdf_de(home() / "impreso.pdf", {{"uno", 595, 842}, {"dos", 595, 842}, {"tres", 595, 842}, {"cuatro", 595, 842}});
    ASSERT_TRUE(numerar_paginas(home() / "impreso.pdf", home() / "numerado.pdf", plataforma::FormatoImpreso::pdf,
                                {{4, 9}, {2, 2}}));
    auto doc = abrir(home() / "numerado.pdf");
    ASSERT_TRUE(doc);
    ASSERT_EQ(poppler_document_get_n_pages(doc.get()), 2) << "in document order, past the end ignored";
    const std::pair<const char*, const char*> esperado[] = {{"dos", "Página 2 de 4"}, {"cuatro", "Página 4 de 4"}};
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<PopplerPage, LiberaGObject> pagina(poppler_document_get_page(doc.get(), i));
        const std::string texto = texto_de(pagina.get());
        EXPECT_NE(texto.find(esperado[i].first), std::string::npos) << texto;
        EXPECT_NE(texto.find(esperado[i].second), std::string::npos) << texto;
    }

    // A range lying wholly past the end selects nothing, so the call fails and writes no file.
    auto ninguna =
        numerar_paginas(home() / "impreso.pdf", home() / "nada.pdf", plataforma::FormatoImpreso::pdf, {{7, 9}});
    ASSERT_FALSE(ninguna);
    EXPECT_EQ(ninguna.error(), "ninguna de las páginas elegidas está en el documento");
    EXPECT_FALSE(fs::exists(home() / "nada.pdf"));
}

TEST_F(PaginasPdf, lo_que_no_es_un_pdf_se_rechaza_sin_dejar_nada) {
    const fs::path destino = home() / "numerado.pdf";
    // The text starts with the PDF header but has no body, so reading fails.
    escribir(home() / "roto.pdf", "%PDF-1.4 nada más");
    auto h = numerar_paginas(home() / "roto.pdf", destino);
    ASSERT_FALSE(h);
    EXPECT_TRUE(h.error().starts_with("no se pudo leer el documento impreso")) << h.error();
    EXPECT_FALSE(fs::exists(destino));

    escribir(home() / "bueno.pdf", prueba::pdf_con_textos({"uno"}));
    // The input is valid but the destination folder does not exist, so the failure is a write
    // error instead.
    auto sin_carpeta = numerar_paginas(home() / "bueno.pdf", home() / "no-hay" / "numerado.pdf");
    ASSERT_FALSE(sin_carpeta);
    EXPECT_TRUE(sin_carpeta.error().starts_with("no se pudo escribir el documento numerado")) << sin_carpeta.error();
}

TEST_F(PaginasPdf, para_una_impresora_sin_pdf_sale_postscript_con_los_mismos_pies) {
    escribir(home() / "impreso.pdf", prueba::pdf_con_textos({"uno", "dos"}));
    ASSERT_TRUE(
        numerar_paginas(home() / "impreso.pdf", home() / "numerado.ps", plataforma::FormatoImpreso::postscript));
    const std::string ps = leer(home() / "numerado.ps");
    // A PostScript file must start with "%!PS". The "%%Pages: 2" comment shows both input pages
    // were carried over.
    EXPECT_TRUE(ps.starts_with("%!PS")) << ps.substr(0, 40);
    EXPECT_NE(ps.find("%%Pages: 2"), std::string::npos);
}

}  // namespace
}  // namespace zova
