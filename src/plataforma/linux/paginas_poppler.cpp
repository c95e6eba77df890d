// Page numbers with poppler-glib and cairo: each page of the printed PDF is drawn again, as
// vectors and text, onto a new document of the same page sizes, and the footer is drawn over it.
#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>
#include <poppler.h>

#include <memory>

#include "plataforma/paginas_pdf.hpp"

namespace zova::plataforma {

namespace fs = std::filesystem;

namespace {

// The footer's baseline sits this far above the page's bottom edge, inside the 18 mm bottom margin
// the case file prints with and clear of the edge printers cannot reach.
constexpr double kMilimetro = 72.0 / 25.4;
// 7 mm is about 19.8 points (7 × 72 / 25.4), measured up from the bottom edge because cairo's y
// axis grows downward.
constexpr double kBaseDelPie = 7.0 * kMilimetro;
constexpr double kCuerpoDelPie = 9.0;

struct LiberaGObject {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct LiberaError {
    void operator()(GError* e) const { g_error_free(e); }
};
struct LiberaSuperficie {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct LiberaCairo {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
template <typename T> using GRef = std::unique_ptr<T, LiberaGObject>;

// The text is centred by its advance width: on a 595-point page, a 60-point footer starts at x =
// 267.5. Save and restore keep the font and the grey source from carrying into the next page's
// drawing.
void dibujar_pie(cairo_t* cr, double ancho, double alto, const std::string& texto) {
    cairo_save(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, kCuerpoDelPie);
    cairo_text_extents_t medida{};
    cairo_text_extents(cr, texto.c_str(), &medida);
    cairo_set_source_rgb(cr, 0.33, 0.33, 0.33);
    cairo_move_to(cr, (ancho - medida.x_advance) / 2.0, alto - kBaseDelPie);
    cairo_show_text(cr, texto.c_str());
    cairo_restore(cr);
}

}  // namespace

// Numbers count from 1 over the whole document, so a footer reads, for example, "Página 3 de 10"
// even when only some pages are kept.
std::string texto_pie_de_pagina(int n, int total) {
    return "Página " + std::to_string(n) + " de " + std::to_string(total);
}

Hecho numerar_paginas(const fs::path& origen, const fs::path& destino, FormatoImpreso formato,
                      const std::vector<RangoPaginas>& rangos) {
    GError* crudo = nullptr;
    std::error_code ec;
    // g_filename_to_uri needs an absolute path. The error_code overload keeps fs::absolute from
    // throwing.
    gchar* uri = g_filename_to_uri(fs::absolute(origen, ec).c_str(), nullptr, &crudo);
    std::unique_ptr<GError, LiberaError> error(crudo);
    if (!uri) return falla("no se pudo leer el documento impreso: " + std::string(error ? error->message : ""));
    // The GError out-parameter must start null before it is reused.
    crudo = nullptr;
    GRef<PopplerDocument> doc(poppler_document_new_from_file(uri, nullptr, &crudo));
    g_free(uri);
    error.reset(crudo);
    if (!doc) return falla("no se pudo leer el documento impreso: " + std::string(error ? error->message : ""));
    const int total = poppler_document_get_n_pages(doc.get());
    if (total <= 0) return falla("el documento impreso no tiene páginas");
    // Ranges are 1-based and inclusive, and an empty list keeps every page. With the range {2, 4}
    // and 10 pages, pages 2, 3 and 4 are kept.
    auto elegida = [&](int n) {
        if (rangos.empty()) return true;
        for (const auto& [desde, hasta] : rangos)
            if (n >= desde && n <= hasta) return true;
        return false;
    };
    int elegidas = 0;
    for (int n = 1; n <= total; ++n) elegidas += elegida(n) ? 1 : 0;
    // Checking before the output is created means a range lying entirely past the end leaves no
    // file behind.
    if (elegidas == 0) return falla("ninguna de las páginas elegidas está en el documento");

    // The A4 size in points is only the initial size; each page sets its own size before drawing.
    std::unique_ptr<cairo_surface_t, LiberaSuperficie> sup(
        formato == FormatoImpreso::pdf ? cairo_pdf_surface_create(destino.c_str(), 595.0, 842.0)
                                       : cairo_ps_surface_create(destino.c_str(), 595.0, 842.0));
    // The surface is destroyed first, so the file is closed before it is removed and no partial
    // output remains.
    auto fallo = [&](const std::string& texto) -> Hecho {
        sup.reset();
        std::error_code ec;
        fs::remove(destino, ec);
        return falla(texto);
    };
    if (cairo_surface_status(sup.get()) != CAIRO_STATUS_SUCCESS)
        return fallo("no se pudo escribir el documento numerado: " +
                     std::string(cairo_status_to_string(cairo_surface_status(sup.get()))));
    std::unique_ptr<cairo_t, LiberaCairo> cr(cairo_create(sup.get()));
    for (int i = 0; i < total; ++i) {
        if (!elegida(i + 1)) continue;
        GRef<PopplerPage> pagina(poppler_document_get_page(doc.get(), i));
        if (!pagina) return fallo("no se pudo leer la página " + std::to_string(i + 1) + " del documento impreso");
        double ancho = 0, alto = 0;
        poppler_page_get_size(pagina.get(), &ancho, &alto);
        // The size must be set before drawing on the page; it gives each output page the size of
        // its source page.
        if (formato == FormatoImpreso::pdf) cairo_pdf_surface_set_size(sup.get(), ancho, alto);
        else cairo_ps_surface_set_size(sup.get(), ancho, alto);
        // Save and restore around the render keep any state poppler leaves on the context from
        // affecting the footer.
        cairo_save(cr.get());
        poppler_page_render_for_printing(pagina.get(), cr.get());
        cairo_restore(cr.get());
        dibujar_pie(cr.get(), ancho, alto, texto_pie_de_pagina(i + 1, total));
        cairo_show_page(cr.get());
    }
    // The context is released and the surface finished before the last status check, because write
    // errors may surface only when the file is flushed.
    cr.reset();
    cairo_surface_finish(sup.get());
    if (cairo_surface_status(sup.get()) != CAIRO_STATUS_SUCCESS)
        return fallo("no se pudo escribir el documento numerado: " +
                     std::string(cairo_status_to_string(cairo_surface_status(sup.get()))));
    return hecho();
}

}  // namespace zova::plataforma
