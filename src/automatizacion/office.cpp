/*
 * Runs operations on the person's office applications through the office bridge. Each operation
 * name must be in kOpsOffice. File-path arguments are first replaced by the answer of the
 * path-scope guard, and only then is the bridge run. A process-wide lock allows one bridge call at
 * a time. A bridge failure whose lowercased text contains a known authorization marker becomes an
 * explanation of how to grant the system permission.
 */
#include "automatizacion/office.hpp"

#include <algorithm>
#include <mutex>

#include "automatizacion/puente.hpp"
#include "comun/json.hpp"
#include "comun/politica.hpp"
#include "comun/texto_unicode.hpp"

namespace zova {

namespace {

// The markers are lowercase because they are searched in the lowercased error text.
constexpr std::array<std::string_view, 5> kMarcasPermiso = {"-1743", "not authorized", "no autorizado",
                                                            "not allowed to send apple events", "0x80070005"};
constexpr std::string_view kAjustesPermiso =
    "Ajustes del Sistema → Privacidad y seguridad → Automatización, y activa Microsoft Office bajo ZOVA.";

// One call to the suite at a time, whichever services ask: the user has one suite, listening on one
// pipe, so this lock belongs to the process rather than to a set of services.
std::mutex& cerrojo_office() {
    static std::mutex m;
    return m;
}

// The application is the operation's prefix before the first dot; for example, "outlook.send"
// gives "outlook".
std::string explicacion_permiso(std::string_view op, const std::string& detalle) {
    const std::string app(op.substr(0, op.find('.')));
    return "Este equipo no ha autorizado a ZOVA a controlar " + app +
           ". NO es una restricción de tu organización: es un permiso del sistema operativo que concedes tú. " +
           std::string(kAjustesPermiso) +
           " Mientras tanto, ZOVA puede CREAR documentos nuevos sin ese permiso. Detalle: " + detalle;
}

std::string texto_tipo(std::string_view clave, std::string_view esperado) {
    return "argumento de Office no válido: `" + std::string(clave) + "` debe ser " + std::string(esperado);
}

// A present, non-empty path is replaced by the guard's answer; anything but a text is refused, so a
// number or an object can never slip past the guard into the script.
Hecho guardar_ruta(const PoliticaRutas& politica, Json& args, std::string_view clave) {
    // A missing or null key is accepted unchanged, and so is an empty string. Only a non-empty
    // text goes to the guard, and it is overwritten in place with the guard's answer.
    auto it = args.find(std::string(clave));
    if (it == args.end() || it->is_null()) return hecho();
    if (!it->is_string()) return falla(texto_tipo(clave, "un texto"));
    const std::string ruta = it->get<std::string>();
    if (ruta.empty()) return hecho();
    auto g = guardia_ruta(politica, ruta);
    if (!g) return g.falla();
    *it = *g;
    return hecho();
}

// Each list element goes through the guard separately, and empty strings are skipped. The first
// element the guard refuses fails the whole call, leaving earlier elements already rewritten.
Hecho guardar_adjuntos(const PoliticaRutas& politica, Json& args) {
    auto it = args.find("attachments");
    if (it == args.end() || it->is_null()) return hecho();
    if (!it->is_array()) return falla(texto_tipo("attachments", "una lista de rutas"));
    for (auto& e : *it) {
        if (!e.is_string()) return falla(texto_tipo("attachments", "una lista de rutas"));
        const std::string ruta = e.get<std::string>();
        if (ruta.empty()) continue;
        auto g = guardia_ruta(politica, ruta);
        if (!g) return g.falla();
        e = *g;
    }
    return hecho();
}

// Spreadsheet and word-processor operations guard "path". "ppt.create" guards both "path" and
// "template". Mail operations guard only their attachments.
Hecho guardar_rutas(const PoliticaRutas& politica, std::string_view op, Json& args) {
    if (op.starts_with("excel.") || op.starts_with("word.") || op == "ppt.create")
        if (auto r = guardar_ruta(politica, args, "path"); !r) return r;
    if (op == "ppt.create")
        if (auto r = guardar_ruta(politica, args, "template"); !r) return r;
    if (op.starts_with("outlook.")) return guardar_adjuntos(politica, args);
    return hecho();
}

}  // namespace

// Bridge failures are never returned as errors. They become
// {"apps":[],"bridge":"error","reason":...}.
Json office_available(const plataforma::InterpreteGuiones& interprete) {
    auto r = puente_office(interprete, "office.available", Json::object(), kPlazoOfficeDisponible);
    if (!r) {
        Json out = Json::object();
        out["apps"] = Json::array();
        out["bridge"] = "error";
        out["reason"] = "no se pudo consultar Office en este equipo: " + r.error();
        return out;
    }
    // A non-object answer is replaced by an empty object, which then gets the no-applications
    // reason.
    Json out = r->is_object() ? std::move(*r) : Json::object();
    auto apps = out.find("apps");
    const bool sin_apps = apps == out.end() || !apps->is_array() || apps->empty();
    if (sin_apps && !out.contains("reason"))
        out["reason"] = "el puente respondió pero no encontró ninguna aplicación de Office instalada";
    out["bridge"] = "ok";
    return out;
}

Resultado<Json> office_exec(const plataforma::InterpreteGuiones& interprete, const PoliticaRutas& politica,
                            const std::string& op, const Json& args) {
    // The allow-list is checked before anything else, so an unknown operation never reaches the
    // guard or the script.
    if (std::find(kOpsOffice.begin(), kOpsOffice.end(), op) == kOpsOffice.end())
        return falla("operación de Office no permitida: " + op);
    // The guard works on a copy, so the caller's `args` keep their original paths. Arguments that
    // are not an object go to the script unchanged.
    Json guardados = args;
    if (guardados.is_object())
        if (auto g = guardar_rutas(politica, op, guardados); !g) return g.falla();

    // The lock is taken only after the paths are checked, and it is held for the whole bridge run,
    // up to kPlazoOfficeOperacion.
    std::lock_guard cerrojo(cerrojo_office());
    auto r = puente_office(interprete, op, guardados, kPlazoOfficeOperacion);
    if (r) return r;
    const std::string bajo = minusculas_unicode(r.error());
    for (auto marca : kMarcasPermiso)
        if (bajo.find(marca) != std::string::npos) return falla(explicacion_permiso(op, r.error()));
    return r;
}

}  // namespace zova
