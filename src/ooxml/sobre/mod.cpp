/*
 * Carries out the fabricar_sobre command. It checks the destination against the path policy and
 * reads the options. It then takes a base from base_path or, for conservar and rellenar without
 * one, from the file already at the destination, backs up the destination, and dispatches by mode.
 * rellenar fills the base's markers through the per-format fillers and measures the result.
 * injertar and conservar place the base and options inside the content JSON so the per-format spec
 * readers and writers build the file; for xlsx, conservar instead grafts the written sheets into
 * the base afterwards. The document and the backup then go to informe_ofimatica.
 */
#include "ooxml/sobre/mod.hpp"

#include "comun/base.hpp"
#include "comun/informe.hpp"
#include "comun/ofimatica.hpp"
#include "comun/politica.hpp"
#include "ooxml/docx.hpp"
#include "ooxml/especificacion.hpp"
#include "ooxml/pptx.hpp"
#include "ooxml/medir.hpp"
#include "ooxml/piezas.hpp"
#include "ooxml/sobre/rellenar.hpp"
#include "ooxml/sobre/xlsx.hpp"
#include "ooxml/template.hpp"
#include "ooxml/xlsx.hpp"

namespace zova {

namespace {

// Options as an object, or as the positional array [portada, logo_garantizado, base_origen].
Resultado<Opciones> leer_opciones_sobre(const std::optional<Json>& v) {
    // A missing value or a JSON null yields default Opciones without calling leer_opciones.
    if (!v || v->is_null()) return Opciones{};
    return leer_opciones(*v);
}

Resultado<DocumentoFabricado> rellenar(const std::string& formato, const std::string& base, const Json& campos,
                                       const Opciones& opciones) {
    // Starts as a failure so the variable holds a value before the branches; each known format
    // overwrites it, and an unknown one returns before it is read.
    Resultado<Rellenado> r = falla("");
    // The measuring function is chosen together with the filler so that it runs on the filled
    // bytes. The xlsx lambda captures nothing, so it converts to this plain function pointer while
    // fixing medir_xlsx's second argument.
    Conservado (*medir)(std::string_view) = nullptr;
    if (formato == "docx") {
        r = rellenar_docx(base, campos);
        medir = medir_docx;
    } else if (formato == "pptx") {
        r = rellenar_pptx(base, campos);
        medir = medir_pptx;
    } else if (formato == "xlsx") {
        r = rellenar_xlsx(base, campos);
        medir = [](std::string_view b) { return medir_xlsx(b, {}); };
    } else {
        return falla(con(ERROR_FORMATO, formato));
    }
    if (!r) return r.falla();
    DocumentoFabricado doc;
    // Measured before the bytes are moved into doc below, which would leave r->bytes in a
    // moved-from state.
    doc.conservado = medir(r->bytes);
    // Overrides whatever base label the measure set with the one named by the options.
    doc.conservado.base = std::string(nombre_base_origen(opciones.base_origen));
    doc.bytes = std::move(r->bytes);
    doc.aportado = std::move(r->aportado);
    doc.avisos = std::move(r->avisos);
    return doc;
}

Resultado<DocumentoFabricado> componer(const std::string& formato, const std::string& modo, Json contenido,
                                       const std::optional<std::string>& base, const Opciones& opciones) {
    // The assignments below need an object; operator[] on other JSON kinds would not add keys.
    if (!contenido.is_object()) return falla(ERROR_CONTENIDO_NO_OBJETO);
    // The options travel inside the content so that each spec reader sees them like any other
    // field.
    contenido["base_origen"] = std::string(nombre_base_origen(opciones.base_origen));
    contenido["logo_garantizado"] = opciones.logo_garantizado;
    if (opciones.portada) contenido["portada"] = *opciones.portada;

    if (formato == "docx") {
        // For Word, the base goes in as plantilla_b64 in both modes, and the mode only sets
        // conservar_base.
        if (base) contenido["plantilla_b64"] = base64_codificar(*base);
        auto spec = leer_spec_docx(contenido);
        if (!spec) return falla(con(ERROR_CONTENIDO_WORD, spec.error()));
        spec->conservar_base = modo == "conservar";
        return escribir_docx(*spec);
    }
    if (formato == "pptx") {
        // For PowerPoint, conservar hands the base over as the existing deck and injertar as the
        // template.
        if (base) contenido[modo == "conservar" ? "existente_b64" : "plantilla_b64"] = base64_codificar(*base);
        auto spec = leer_spec_pptx(contenido);
        if (!spec) return falla(con(ERROR_CONTENIDO_PPTX, spec.error()));
        return escribir_pptx(*spec);
    }
    if (formato == "xlsx") {
        // For Excel, only injertar puts the base into the spec; conservar writes the new book on
        // its own and grafts it into the base below.
        if (base && modo == "injertar") contenido["plantilla_b64"] = base64_codificar(*base);
        auto spec = leer_spec_xlsx(contenido);
        if (!spec) return falla(con(ERROR_CONTENIDO_XLSX, spec.error()));
        auto doc = escribir_xlsx(*spec);
        // Failures, injertar, and conservar without a base leave as written; only conservar with a
        // base goes on to grafting.
        if (!doc || modo != "conservar" || !base) return doc;
        auto injertado = injertar_hojas_xlsx(*base, doc->bytes);
        if (!injertado) return injertado.falla();
        doc->bytes = std::move(injertado->bytes);
        // Measured again on the grafted bytes, since the kept parts now come from the base, and
        // labelled "destino".
        doc->conservado = medir_xlsx(doc->bytes, {});
        doc->conservado.base = "destino";
        for (auto& a : injertado->avisos) doc->avisos.push_back(std::move(a));
        return doc;
    }
    return falla(con(ERROR_FORMATO, formato));
}

}  // namespace

Resultado<Json> sobre_fabricar(const PoliticaRutas& politica, const std::string& formato, const std::string& modo,
                               const Json& contenido, const std::string& destino_pedido,
                               const std::optional<std::string>& base_path, const std::optional<Json>& opciones_json) {
    // The destination is checked for writing before anything is read, so a refused path stops the
    // command with no file touched.
    auto destino = guardia_ubicar(politica, destino_pedido, UsoRuta::escribir);
    if (!destino) return destino.falla();
    auto opciones = leer_opciones_sobre(opciones_json);
    if (!opciones) return falla(con(ERROR_OPCIONES, opciones.error()));

    std::optional<std::string> base;
    // An empty base_path counts as absent.
    if (base_path && !base_path->empty()) {
        auto b = leer_base(politica, *base_path);
        if (!b) return b.falla();
        base = std::move(*b);
    } else if (modo == "conservar" || modo == "rellenar") {
        auto previo = leer_destino_existente(*destino);
        if (!previo) return previo.falla();
        base = std::move(*previo);
    }
    // Before the mode is looked at: even a refused mode leaves a copy of what was there.
    auto respaldo = respaldar_en(destino->carpeta.get(), destino->nombre, destino->ruta, false);

    Resultado<DocumentoFabricado> doc = falla("");
    if (modo == "rellenar") {
        // rellenar has nothing to fill unless a base was obtained above.
        if (!base) return falla(ERROR_RELLENAR_SIN_BASE);
        // find is only called on objects; non-objects get end(), so the single test below rejects
        // both a non-object content and a missing campos.
        auto campos = contenido.is_object() ? contenido.find("campos") : contenido.end();
        if (!contenido.is_object() || campos == contenido.end() || !campos->is_object())
            return falla(ERROR_RELLENAR_SIN_CAMPOS);
        doc = rellenar(formato, *base, *campos, *opciones);
    } else if (modo == "injertar" || modo == "conservar") {
        // Both modes pass the same content; componer decides per format where the base goes.
        doc = componer(formato, modo, contenido, base, *opciones);
    } else {
        return falla(con(ERROR_MODO, modo));
    }
    if (!doc) return doc.falla();
    // The report receives the backup taken before the mode was checked.
    return informe_ofimatica(std::move(*doc), *destino, respaldo);
}

}  // namespace zova
