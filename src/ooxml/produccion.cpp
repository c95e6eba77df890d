#include "ooxml/produccion.hpp"

#include <fstream>
#include <iterator>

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

// The whole file, or nothing when it cannot be read or is empty.
std::optional<std::string> leer_si_existe(const std::string& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad() || bytes.empty()) return std::nullopt;
    return bytes;
}

// plantillaPath read through leer_base into the document spec's base64 field; empty counts as absent.
Hecho plantilla_de_ruta(const std::optional<std::string>& ruta, std::optional<std::string>& campo) {
    if (!ruta || ruta->empty()) return hecho();
    auto bytes = leer_base(*ruta);
    if (!bytes) return bytes.falla();
    campo = base64_codificar(*bytes);
    return hecho();
}

}  // namespace

Resultado<Json> ooxml_docx(VistaJson spec_json, const std::string& ruta, const std::optional<std::string>& plantilla,
                           const Compositores& comp) {
    auto spec = leer_spec_docx(spec_json);
    if (!spec) return falla("especificación de documento inválida: " + spec.error());
    auto destino = guardia_ruta(ruta);
    if (!destino) return destino.falla();
    if (auto h = plantilla_de_ruta(plantilla, spec->plantilla_b64); !h) return h.falla();
    // Editing an existing document composes onto its own letterhead, styles and margins.
    if (!spec->plantilla_b64)
        if (auto previo = leer_si_existe(*destino)) spec->plantilla_b64 = base64_codificar(*previo);
    auto respaldo = respaldar(*destino);
    auto doc = escribir_docx(*spec, comp);
    if (!doc) return doc.falla();
    return informe_ofimatica(std::move(*doc), *destino, respaldo);
}

Resultado<Json> ooxml_xlsx(VistaJson spec_json, const std::string& ruta, const std::optional<std::string>& plantilla,
                           const Compositores& comp) {
    auto spec = leer_spec_xlsx(spec_json);
    if (!spec) return falla("especificación de libro inválida: " + spec.error());
    auto destino = guardia_ruta(ruta);
    if (!destino) return destino.falla();
    if (auto h = plantilla_de_ruta(plantilla, spec->plantilla_b64); !h) return h.falla();
    auto respaldo = respaldar(*destino);
    auto doc = escribir_xlsx(*spec, comp);
    if (!doc) return doc.falla();
    return informe_ofimatica(std::move(*doc), *destino, respaldo);
}

Resultado<Json> ooxml_pptx(VistaJson spec_json, const std::string& ruta, const std::optional<std::string>& plantilla,
                           const Compositores& comp) {
    auto spec = leer_spec_pptx(spec_json);
    if (!spec) return falla("especificación de presentación inválida: " + spec.error());
    auto destino = guardia_ruta(ruta);
    if (!destino) return destino.falla();
    if (auto h = plantilla_de_ruta(plantilla, spec->plantilla_b64); !h) return h.falla();
    auto respaldo = respaldar(*destino);
    // New slides go after those of the deck already at the destination.
    if (!spec->plantilla_b64 && !spec->existente_b64)
        if (auto previo = leer_si_existe(*destino)) spec->existente_b64 = base64_codificar(*previo);
    auto doc = escribir_pptx(*spec, comp);
    if (!doc) return doc.falla();
    return informe_ofimatica(std::move(*doc), *destino, respaldo);
}

}  // namespace zova
