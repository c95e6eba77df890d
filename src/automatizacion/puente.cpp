/*
 * Runs a stored Python script as a one-shot request and answer. escribir_script_puente makes sure
 * the script file under the runtime's bin folder matches the program's embedded text.
 * correr_puente then starts the interpreter on it and sends {"op","args"} as JSON on standard
 * input. It reads standard output under a deadline and a size limit, and turns the answer into a
 * Json or a failure text. puente_office does both steps, in that order, on every call.
 */
#include "automatizacion/puente.hpp"

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"

namespace zova {

namespace fs = std::filesystem;

Resultado<fs::path> escribir_script_puente(std::string_view nombre, std::string_view bytes) {
    auto bin = abrir_carpeta_runtime("bin", true);
    if (!bin) return bin.falla();
    const std::string archivo = std::string(nombre) + std::string(kExtensionScript);
    const fs::path ruta = dir_runtime() / "bin" / archivo;
    // The read limit is one byte more than the expected script, so a longer file shows as cut off
    // and is rewritten.
    if (auto leido = leer_acotado_en(bin->get(), archivo, ruta.string(), bytes.size() + 1);
        leido && !leido->cortada && leido->datos == bytes)
        return ruta;
    if (auto w = escribir_privado_en(bin->get(), archivo, bytes); !w) return w.falla();
    return ruta;
}

Resultado<Json> correr_puente(const plataforma::InterpreteGuiones& interprete, const fs::path& script,
                              std::string_view nombre_puente, std::string_view op, const Json& args,
                              std::chrono::milliseconds plazo) {
    // The script expects exactly this shape and reads no other field.
    Json peticion = Json::object();
    peticion["op"] = std::string(op);
    peticion["args"] = args;
    const std::string cuerpo = json_texto(peticion);

    Orden orden{interprete.programa, interprete.opciones};
    orden.argumentos.push_back(script.string());
    orden.variables = interprete.variables;
    // What the interpreter starts in turn dies with it at the deadline.
    orden.grupo_propio = true;
    auto hijo = lanzar(orden, Conducto::tuberia, Conducto::tuberia, Conducto::tuberia);
    if (!hijo) return falla("no se pudo iniciar el puente de " + std::string(nombre_puente) + ": " + hijo.error());
    if (!(*hijo)->entrada().valido()) return falla("sin stdin");
    // `cuerpo` is written to the child's standard input, and at most kTopeRespuestaPuente bytes of
    // output are kept.
    auto r = recoger(**hijo, cuerpo, plazo, kTopeRespuestaPuente);
    if (!r) return r.falla();
    // A missed deadline is reported before a failed input write or an oversized answer.
    if (r->vencida) return falla(texto_sin_respuesta(nombre_puente));
    if (r->fallo_entrada) return falla_os(r->fallo_entrada);
    if (r->salida_cortada)
        return falla("la respuesta de " + std::string(nombre_puente) + " superó " +
                     std::to_string(kTopeRespuestaPuente >> 20) + " MB y se descartó");

    const std::string salida = utf8_con_reemplazo(r->salida);
    const std::string_view texto = recortar_blancos(salida);
    // Empty output means the script gave no JSON, so its standard error is returned as the reason.
    if (texto.empty()) {
        const std::string error = utf8_con_reemplazo(r->error);
        return falla("el puente de " + std::string(nombre_puente) +
                     " no devolvió nada: " + std::string(recortar_blancos(error)));
    }
    auto valor = json_leer(texto);
    if (!valor) return falla("respuesta ilegible: " + valor.error());
    // An object holding an "error" string is the script's own failure: its text becomes the
    // failure, and the rest of the object is dropped.
    if (valor->is_object()) {
        auto e = valor->find("error");
        if (e != valor->end() && e->is_string()) return falla(e->get<std::string>());
    }
    return std::move(*valor);
}

Resultado<Json> puente_office(const plataforma::InterpreteGuiones& interprete, std::string_view op, const Json& args,
                              std::chrono::milliseconds plazo) {
    // The script is checked, and rewritten if it differs, before every run.
    auto ruta = escribir_script_puente("office", script_office());
    if (!ruta) return ruta.falla();
    return correr_puente(interprete, *ruta, kNombrePuenteOffice, op, args, plazo);
}

}  // namespace zova
