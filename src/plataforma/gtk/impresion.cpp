/*
 * Takes over the web view's print request. The system print dialog picks a printer, and the web
 * engine then renders the page to a PDF through GTK's print-to-file backend, inside a private
 * temporary folder. numerar_paginas turns that PDF into a PDF or PostScript copy, which is either
 * sent to the chosen printer as a job or written to the file the person picked. The waits on the
 * engine and on the printer each spin a nested main loop with a deadline. The accepted settings
 * and page setup persist in two globals for the rest of the session, and any failure is logged and
 * shown in a modal dialog.
 */
#include "plataforma/gtk/impresion.hpp"

#include <gtk/gtkunixprint.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "plataforma/gtk/hilo_principal.hpp"
#include "plataforma/paginas_pdf.hpp"

namespace zova::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTituloTrabajo = "ZOVA";
// The largest result guardar reads back into memory: 512 << 20 = 536,870,912 bytes (512 MiB);
// anything bigger is refused, not truncated.
constexpr std::uint64_t kTopeImpreso = 512u << 20;
// What the page prints is laid out in seconds; this only keeps a stuck engine from keeping the page
// waiting for ever.
constexpr guint kPlazoSegundos = 300;

// The printer and settings the person chose last, offered again next time in this session.
GtkPrintSettings* g_ajustes = nullptr;
// Each global holds its own reference, taken after an accepted dialog and dropped only when the
// next accepted dialog replaces it; a cancelled dialog leaves both as they were.
GtkPageSetup* g_pagina = nullptr;

// The engine's and GTK's "Print to File" printer is the file backend's; its name is translated.
bool es_de_archivo(GtkPrinter* p) {
    // The match is on the backend's type name rather than the printer's name, which differs by
    // language.
    return p && g_strcmp0(G_OBJECT_TYPE_NAME(gtk_printer_get_backend(p)), "GtkPrintBackendFile") == 0;
}

std::string impresora_de_archivo() {
    std::string nombre;
    // With the last argument TRUE the enumeration completes before returning; the callback returns
    // TRUE to stop at the first file-backend printer, so the name stays empty when there is none.
    gtk_enumerate_printers(
        [](GtkPrinter* p, gpointer datos) -> gboolean {
            if (!es_de_archivo(p)) return FALSE;
            *static_cast<std::string*>(datos) = gtk_printer_get_name(p);
            return TRUE;
        },
        &nombre, nullptr, TRUE);
    return nombre;
}

// The case file's page: A4 unless the person chose another paper, always with its own margins.
GtkPageSetup* pagina_con_margenes(GtkPageSetup* elegida) {
    // The caller owns the result, a fresh setup or a copy, so the dialog's own setup is never
    // changed in place.
    GtkPageSetup* p = elegida ? gtk_page_setup_copy(elegida) : gtk_page_setup_new();
    if (!elegida) {
        GtkPaperSize* a4 = gtk_paper_size_new(GTK_PAPER_NAME_A4);
        gtk_page_setup_set_paper_size(p, a4);
        gtk_paper_size_free(a4);
    }
    // These margins replace whatever the chosen setup had, so every print uses the same
    // 16/14/14/18 mm frame.
    gtk_page_setup_set_top_margin(p, 16, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(p, 14, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(p, 14, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(p, 18, GTK_UNIT_MM);
    return p;
}

class CarpetaImpresion {
public:
    CarpetaImpresion() {
        std::error_code ec;
        std::string plantilla = (fs::temp_directory_path(ec) / "zova-impresion-XXXXXX").string();
        // mkdtemp replaces the six X in place and creates the folder; on failure ruta_ stays empty
        // and errno keeps the reason that imprimir reports.
        if (::mkdtemp(plantilla.data())) ruta_ = plantilla;  // 0700
    }
    ~CarpetaImpresion() {
        std::error_code ec;
        if (!ruta_.empty()) fs::remove_all(ruta_, ec);
    }
    CarpetaImpresion(const CarpetaImpresion&) = delete;
    CarpetaImpresion& operator=(const CarpetaImpresion&) = delete;
    bool valida() const { return !ruta_.empty(); }
    const fs::path& ruta() const { return ruta_; }

private:
    fs::path ruta_;
};

// Runs a nested main loop until `fin` is set or the deadline passes; the page keeps waiting on its
// print request meanwhile, as it does while GTK's dialog is open.
struct Espera {
    GMainLoop* bucle = g_main_loop_new(nullptr, FALSE);
    bool fin = false;
    bool vencida = false;
    std::string error;
    ~Espera() { g_main_loop_unref(bucle); }
    void terminar() {
        fin = true;
        if (g_main_loop_is_running(bucle)) g_main_loop_quit(bucle);
    }
    void esperar() {
        guint reloj = g_timeout_add_seconds(
            kPlazoSegundos,
            [](gpointer d) -> gboolean {
                auto* e = static_cast<Espera*>(d);
                e->vencida = true;
                e->terminar();
                return G_SOURCE_REMOVE;
            },
            this);
        // When fin is already set before the wait starts, the nested loop is skipped altogether.
        if (!fin) g_main_loop_run(bucle);
        // A timer that fired has already removed itself by returning G_SOURCE_REMOVE, so it is
        // only removed here when it did not fire.
        if (!vencida) g_source_remove(reloj);
    }
};

// The engine prints the page to `pdf`, with the page setup the person chose.
Hecho imprimir_a_pdf(WebKitPrintOperation* op, const std::string& impresora, const fs::path& pdf,
                     GtkPageSetup* pagina) {
    // The operation is pointed at the file printer with this URI and PDF format, so the page
    // always lands in the temporary file whatever printer was chosen; paper and orientation come
    // from the chosen setup.
    gchar* uri = g_filename_to_uri(pdf.c_str(), nullptr, nullptr);
    if (!uri) return falla("no se pudo preparar el archivo temporal");
    Ref<GtkPrintSettings> ajustes(gtk_print_settings_new());
    gtk_print_settings_set_printer(ajustes.get(), impresora.c_str());
    gtk_print_settings_set(ajustes.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    gtk_print_settings_set(ajustes.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set_paper_size(ajustes.get(), gtk_page_setup_get_paper_size(pagina));
    gtk_print_settings_set_orientation(ajustes.get(), gtk_page_setup_get_orientation(pagina));
    g_free(uri);
    webkit_print_operation_set_print_settings(op, ajustes.get());
    webkit_print_operation_set_page_setup(op, pagina);

    Espera espera;
    // failed only stores the message; only finished or the deadline ends the wait.
    gulong fallo = g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* e, gpointer d) {
                                        static_cast<Espera*>(d)->error = e ? e->message : "sin detalle";
                                    }),
                                    &espera);
    gulong fin = g_signal_connect(
        op, "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer d) { static_cast<Espera*>(d)->terminar(); }),
        &espera);
    webkit_print_operation_print(op);
    espera.esperar();
    g_signal_handler_disconnect(op, fallo);
    g_signal_handler_disconnect(op, fin);
    if (espera.vencida) return falla("el motor no terminó de imprimir a tiempo");
    if (!espera.error.empty()) return falla(espera.error);
    std::error_code ec;
    // Even with no error reported, a missing output file counts as a failure.
    if (!fs::is_regular_file(pdf, ec)) return falla("el motor no escribió el documento");
    return hecho();
}

// Where the person chose to save, from the file printer's settings.
Resultado<fs::path> destino_de_archivo(GtkPrintSettings* ajustes) {
    const char* uri = gtk_print_settings_get(ajustes, GTK_PRINT_SETTINGS_OUTPUT_URI);
    // Only a file URI converts to a path; an unset or non-file URI yields the failure.
    gchar* ruta = uri ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
    if (!ruta) return falla("no se eligió dónde guardar el documento");
    fs::path p(ruta);
    g_free(ruta);
    return p;
}

// The pages the person asked for, when they asked for some: the file printer leaves that to us,
// a real printer's system does it itself.
std::vector<plataforma::RangoPaginas> rangos_elegidos(GtkPrintSettings* ajustes) {
    std::vector<plataforma::RangoPaginas> out;
    if (gtk_print_settings_get_print_pages(ajustes) != GTK_PRINT_PAGES_RANGES) return out;
    gint n = 0;
    GtkPageRange* r = gtk_print_settings_get_page_ranges(ajustes, &n);
    // GTK's ranges are zero-based and inclusive, so pages 2–4 arrive as start 1, end 3 and leave
    // here as 2 and 4.
    for (gint i = 0; i < n; ++i) out.emplace_back(r[i].start + 1, r[i].end + 1);
    g_free(r);
    return out;
}

Hecho guardar(const fs::path& numerado, const fs::path& destino) {
    auto leido = leer_archivo_acotado(numerado, kTopeImpreso);
    if (!leido) return leido.falla();
    // cortada means the file was longer than the bound, so nothing is written.
    if (leido->cortada) return falla("el documento impreso es demasiado grande");
    // As any document the person saves: a new file takes the usual mode, an existing one keeps its own.
    return escribir_atomico(destino, leido->datos);
}

Hecho enviar(GtkPrinter* impresora, GtkPrintSettings* ajustes, GtkPageSetup* pagina, const fs::path& numerado) {
    // The job carries the dialog's settings and page setup, so the printing system applies the
    // person's remaining choices, page ranges included.
    Ref<GtkPrintJob> trabajo(gtk_print_job_new(kTituloTrabajo, impresora, ajustes, pagina));
    GError* e = nullptr;
    if (!gtk_print_job_set_source_file(trabajo.get(), numerado.c_str(), &e)) {
        std::string texto = e ? e->message : "sin detalle";
        g_clear_error(&e);
        return falla(texto);
    }
    Espera espera;
    // The completion callback records any error and ends the nested wait.
    gtk_print_job_send(
        trabajo.get(),
        [](GtkPrintJob*, gpointer d, const GError* err) {
            auto* es = static_cast<Espera*>(d);
            if (err) es->error = err->message;
            es->terminar();
        },
        &espera, nullptr);
    espera.esperar();
    if (espera.vencida) return falla("la impresora no recibió el documento a tiempo");
    if (!espera.error.empty()) return falla(espera.error);
    return hecho();
}

void avisar_fallo(GtkWindow* padre, const std::string& texto) {
    consola("ZOVA: no se pudo imprimir: " + texto + "\n");
    GtkWidget* d = gtk_message_dialog_new(padre, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                          "No se pudo imprimir");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(d), "%s", texto.c_str());
    // gtk_dialog_run blocks in its own loop until the person closes the dialog.
    gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
}

Hecho imprimir(WebKitPrintOperation* op, GtkWindow* padre) {
    GtkWidget* dialogo = gtk_print_unix_dialog_new(nullptr, padre);
    auto* ud = GTK_PRINT_UNIX_DIALOG(dialogo);
    // Only what the printing system itself does is offered; to a file, only PDF.
    gtk_print_unix_dialog_set_manual_capabilities(ud, GTK_PRINT_CAPABILITY_GENERATE_PDF);
    gtk_print_unix_dialog_set_embed_page_setup(ud, TRUE);
    // Settings from the last accepted print preselect the printer and its options.
    if (g_ajustes) gtk_print_unix_dialog_set_settings(ud, g_ajustes);
    // A4 the first time, the last chosen paper afterwards, with the fixed margins applied either
    // way.
    Ref<GtkPageSetup> inicial(pagina_con_margenes(g_pagina));
    gtk_print_unix_dialog_set_page_setup(ud, inicial.get());
    const gint respuesta = gtk_dialog_run(GTK_DIALOG(dialogo));
    Ref<GtkPrinter> impresora(respuesta == GTK_RESPONSE_OK ? gtk_print_unix_dialog_get_selected_printer(ud) : nullptr);
    // The dialog keeps ownership of the selected printer, so a reference is added before Ref takes
    // it; the settings come back as a new object and the setup is copied, so all three outlive the
    // destroyed dialog.
    if (impresora) g_object_ref(impresora.get());
    Ref<GtkPrintSettings> ajustes(impresora ? gtk_print_unix_dialog_get_settings(ud) : nullptr);
    Ref<GtkPageSetup> pagina(impresora ? pagina_con_margenes(gtk_print_unix_dialog_get_page_setup(ud)) : nullptr);
    gtk_widget_destroy(dialogo);
    // Any response but OK is not a failure: nothing prints, the globals stay untouched and no
    // error dialog shows.
    if (!impresora) return hecho();  // cancelled

    if (g_ajustes) g_object_unref(g_ajustes);
    g_ajustes = GTK_PRINT_SETTINGS(g_object_ref(ajustes.get()));
    if (g_pagina) g_object_unref(g_pagina);
    g_pagina = GTK_PAGE_SETUP(g_object_ref(pagina.get()));

    const bool a_archivo = es_de_archivo(impresora.get());
    // A real printer still needs the file backend, because the page is first rendered to PDF
    // through it; with no file backend nothing can print.
    const std::string de_archivo = a_archivo ? gtk_printer_get_name(impresora.get()) : impresora_de_archivo();
    if (de_archivo.empty()) return falla("este equipo no tiene la impresión a archivo de GTK");

    CarpetaImpresion tmp;
    // errno still holds the reason mkdtemp failed.
    if (!tmp.valida()) return falla_os(errno);
    const fs::path impreso = tmp.ruta() / "impreso.pdf";
    if (auto h = imprimir_a_pdf(op, de_archivo, impreso, pagina.get()); !h) return h;

    // Printers that cannot take PDF get PostScript; the file printer always gets PDF, the only
    // file format the dialog offers.
    const bool postscript = !a_archivo && !gtk_printer_accepts_pdf(impresora.get());
    const fs::path numerado = tmp.ruta() / (postscript ? "numerado.ps" : "numerado.pdf");
    // For a real printer the list stays empty, and the chosen ranges travel in the job's settings
    // instead.
    const auto rangos = a_archivo ? rangos_elegidos(ajustes.get()) : std::vector<plataforma::RangoPaginas>{};
    if (auto h = plataforma::numerar_paginas(
            impreso, numerado, postscript ? plataforma::FormatoImpreso::postscript : plataforma::FormatoImpreso::pdf,
            rangos);
        !h)
        return h;
    if (!a_archivo) return enviar(impresora.get(), ajustes.get(), pagina.get(), numerado);
    auto destino = destino_de_archivo(ajustes.get());
    if (!destino) return destino.falla();
    return guardar(numerado, *destino);
}

gboolean al_imprimir(WebKitWebView*, WebKitPrintOperation* op, gpointer ventana) {
    auto* padre = GTK_WINDOW(ventana);
    // TRUE marks the signal handled even after a failure, so no other handler runs for it; the
    // failure is shown here instead.
    if (auto h = imprimir(op, padre); !h) avisar_fallo(padre, h.error());
    return TRUE;
}

}  // namespace

void imprimir_con_numeros(WebKitWebView* vista, GtkWindow* ventana) {
    // The window is passed as plain user data with no reference taken, so it must outlive the
    // view's print requests.
    g_signal_connect(vista, "print", G_CALLBACK(al_imprimir), ventana);
}

}  // namespace zova::shell
