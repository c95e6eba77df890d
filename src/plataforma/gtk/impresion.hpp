#pragma once
// Printing from the web view with page numbers ("Página n de total"), which the engine does not
// print itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zova::shell {

// The page's print requests (window.print()) in `vista` go through GTK's print dialog as before, but
// what is printed is first printed to a private temporary PDF through the engine's own print
// operation, numbered page by page, and only then saved where the person chose or sent to the
// chosen printer. The request returns to the page once all of that is over, so the page's
// "afterprint" comes after the document left.
void imprimir_con_numeros(WebKitWebView* vista, GtkWindow* ventana);

}  // namespace zova::shell
