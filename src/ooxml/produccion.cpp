/*
 * Implements the three commands that write a Word, Excel or PowerPoint file from a JSON spec. Each
 * follows the same sequence: parse the spec, resolve the destination for writing through the path
 * policy, load an optional template file as base64 into the spec, back up the destination, run the
 * format's writer, and wrap the result in a report with informe_ofimatica. The Word and PowerPoint
 * commands also read any file already at the destination when no template was given. Word uses
 * that file as its template, and PowerPoint appends to it as an existing deck. A failure at any
 * step is returned as it is.
 */
#include "ooxml/produccion.hpp"

#include "comun/base.hpp"
#include "comun/informe.hpp"
#include "comun/ofimatica.hpp"
#include "comun/politica.hpp"
#include "ooxml/docx.hpp"
#include "ooxml/especificacion.hpp"
#include "ooxml/pptx.hpp"
#include "ooxml/template.hpp"
#include "ooxml/xlsx.hpp"

namespace zova {

namespace {

// plantillaPath read through leer_base into the document spec's base64 field; empty counts as absent.
Hecho plantilla_de_ruta(const PoliticaRutas& politica, const std::optional<std::string>& ruta,
                        std::optional<std::string>& campo) {
    if (!ruta || ruta->empty()) return hecho();
    auto bytes = leer_base(politica, *ruta);
    // A template path that cannot be read fails the whole command rather than falling back to no
    // template.
    if (!bytes) return bytes.falla();
    // The field is overwritten only when a path was given, so a template already present in the
    // spec's JSON survives when the argument is absent.
    campo = base64_codificar(*bytes);
    return hecho();
}

}  // namespace

Resultado<Json> ooxml_docx(const PoliticaRutas& politica, VistaJson spec_json, const std::string& ruta,
                           const std::optional<std::string>& plantilla, const Compositores& comp) {
    auto spec = leer_spec_docx(spec_json);
    if (!spec) return falla("especificación de documento inválida: " + spec.error());
    auto destino = guardia_ubicar(politica, ruta, UsoRuta::escribir);
    if (!destino) return destino.falla();
    // A template path passed as an argument replaces any plantilla_b64 that the spec JSON carried.
    if (auto h = plantilla_de_ruta(politica, plantilla, spec->plantilla_b64); !h) return h.falla();
    // Editing an existing document composes onto its own letterhead, styles and margins.
    if (!spec->plantilla_b64) {
        auto previo = leer_destino_existente(*destino);
        // leer_destino_existente yields an optional of bytes: a read failure aborts, and an absent
        // file leaves the spec without a template.
        if (!previo) return previo.falla();
        if (*previo) spec->plantilla_b64 = base64_codificar(**previo);
    }
    // The backup is taken after the template and the existing file have been read, and it is
    // handed to the report.
    auto respaldo = respaldar_en(destino->carpeta.get(), destino->nombre, destino->ruta, false);
    auto doc = escribir_docx(*spec, comp);
    if (!doc) return doc.falla();
    return informe_ofimatica(std::move(*doc), *destino, respaldo);
}

Resultado<Json> ooxml_xlsx(const PoliticaRutas& politica, VistaJson spec_json, const std::string& ruta,
                           const std::optional<std::string>& plantilla, const Compositores& comp) {
    auto spec = leer_spec_xlsx(spec_json);
    if (!spec) return falla("especificación de libro inválida: " + spec.error());
    auto destino = guardia_ubicar(politica, ruta, UsoRuta::escribir);
    if (!destino) return destino.falla();
    if (auto h = plantilla_de_ruta(politica, plantilla, spec->plantilla_b64); !h) return h.falla();
    // Unlike the Word and PowerPoint commands, this one never reads the destination's current
    // contents, so the workbook is built only from the spec and the template.
    auto respaldo = respaldar_en(destino->carpeta.get(), destino->nombre, destino->ruta, false);
    auto doc = escribir_xlsx(*spec, comp);
    if (!doc) return doc.falla();
    return informe_ofimatica(std::move(*doc), *destino, respaldo);
}

Resultado<Json> ooxml_pptx(const PoliticaRutas& politica, VistaJson spec_json, const std::string& ruta,
                           const std::optional<std::string>& plantilla, const Compositores& comp) {
    auto spec = leer_spec_pptx(spec_json);
    if (!spec) return falla("especificación de presentación inválida: " + spec.error());
    auto destino = guardia_ubicar(politica, ruta, UsoRuta::escribir);
    if (!destino) return destino.falla();
    if (auto h = plantilla_de_ruta(politica, plantilla, spec->plantilla_b64); !h) return h.falla();
    auto respaldo = respaldar_en(destino->carpeta.get(), destino->nombre, destino->ruta, false);
    // New slides go after those of the deck already at the destination.
    if (!spec->plantilla_b64 && !spec->existente_b64) {
        auto previo = leer_destino_existente(*destino);
        if (!previo) return previo.falla();
        if (*previo) spec->existente_b64 = base64_codificar(**previo);
    }
    auto doc = escribir_pptx(*spec, comp);
    if (!doc) return doc.falla();
    return informe_ofimatica(std::move(*doc), *destino, respaldo);
}

}  // namespace zova
