/*
 * Holds the fixed table of every command the interface can call and the routines that find and run
 * one. Each row is built at compile time by comando or comando_asincrono, which pair a name with
 * its parameter list and an entry routine that pulls the arguments out in order and calls the
 * row's lambda with the services. A static_assert keeps the rows in strict byte order, which is
 * what lets buscar_comando use a binary search. ejecutar turns argument errors and escaped
 * std::exception throws into failures, invocar adds the lookup in front of it, and lista_comandos
 * publishes the same table as JSON.
 */
#include "despachador.hpp"

#include <algorithm>
#include <array>

#include "automatizacion/addins.hpp"
#include "automatizacion/lector.hpp"
#include "automatizacion/office.hpp"
#include "canonical/politica_firmada.hpp"
#include "lib/almacen.hpp"
#include "canonical/boveda.hpp"
#include "comun/equipo.hpp"
#include "comun/fsops.hpp"
#include "comun/llave_equipo.hpp"
#include "comun/narraciones.hpp"
#include "escritorio/actualizador.hpp"
#include "escritorio/portapapeles.hpp"
#include "escritorio/red.hpp"
#include "escritorio/terminal_ventana.hpp"
#include "escritorio/ventana.hpp"
#include "lib/cierre.hpp"
#include "lib/cors.hpp"
#include "lib/daemon.hpp"
#include "mcp/mcp.hpp"
#include "navegador/navegador.hpp"
#include "ooxml/inspeccion.hpp"
#include "ooxml/locale.hpp"
#include "ooxml/produccion.hpp"
#include "ooxml/sobre/mod.hpp"
#include "ooxml/template.hpp"
#include "rag/busca.hpp"
#include "rag/comandos.hpp"
#include "terminal/terminal.hpp"
#include "voz/dictado.hpp"
#include "voz/reproduccion.hpp"
#include "web/web.hpp"

namespace zova {

namespace {

// The command table: every command, its arguments (taken in this order, which decides the error
// reported when several are wrong) and the function that does the work in its own area.
// Keep it sorted by name: lookup is a binary search over the bytes of the name.
using std::optional;
using std::string;
using std::uint32_t;
using std::uint64_t;

// Every body must be a lambda without captures, because entrada_de default-constructs the lambda
// type with F{} to call it; a capture makes the row fail to compile. The parameters after
// Servicios& must match the template list in order and type: Texto gives string, TextoOpc gives
// optional<string>, EnteroOpc<T> gives optional<T>, Valor gives Json, Vista gives VistaJson. A new
// row must also go where its name sorts, or the static_assert below stops the build.
constexpr Comando kComandos[] = {
    comando<Texto<"envId">, Texto<"titulo">>(
        "abrir_terminal",
        [](Servicios& s, string env_id, string titulo) { return abrir_terminal(s.escritorio, env_id, titulo); }),
    comando<>("active_app_context", [](Servicios& s) { return active_app_context(s.escritorio); }),
    comando<Textos<"hosts">, Valor<"manifiestos">>("addins_install",
                                                   [](Servicios&, std::vector<string> hosts, Json manifiestos) {
                                                       // The add-in roots are asked for on every call
                                                       // rather than held in Servicios, so the services
                                                       // argument goes unused for the three addins
                                                       // commands.
                                                       return addins_install(raices_addins_del_sistema(), hosts,
                                                                             manifiestos);
                                                   }),
    comando<Textos<"hosts">>(
        "addins_remove",
        [](Servicios&, std::vector<string> hosts) { return addins_remove(raices_addins_del_sistema(), hosts); }),
    comando<>("addins_status", [](Servicios&) -> Respuesta { return addins_status(raices_addins_del_sistema()); }),
    comando<>("agent_contract", [](Servicios& s) -> Respuesta { return agent_contract(s.llaves); }),
    comando<Entero<uint32_t, "n">, Texto<"texto">>(
        "atencion_casos",
        [](Servicios& s, uint32_t n, string texto) { return atencion_casos(s.escritorio, n, texto); }),
    comando<Texto<"clave">, Texto<"b64">>(
        "audio_guardar", [](Servicios&, string clave, string b64) { return audio_guardar(clave, b64); }),
    comando<Texto<"clave">>("audio_leer", [](Servicios&, string clave) { return audio_leer(clave); }),
    comando<>("audio_parar", [](Servicios& s) { return reproduccion_del_proceso(s.emisor).parar(); }),
    comando<Texto<"clave">, NumeroOpc<"volumen">>("audio_reproducir",
                                                  [](Servicios& s, string clave, optional<double> volumen) {
                                                      // The volume is forwarded as an optional; what an
                                                      // absent volume means is left to reproducir.
                                                      return reproduccion_del_proceso(s.emisor).reproducir(clave,
                                                                                                           volumen);
                                                  }),
    comando<Texto<"clave">>("audio_ruta", [](Servicios&, string clave) { return audio_ruta(clave); }),
    comando<>("bandeja_disponible", [](Servicios&) { return bandeja_disponible(plataforma::anfitrion_del_sistema()); }),
    comando<Texto<"clave">, Texto<"url">, Texto<"token">, Texto<"ext">>(
        "base_asegurar", [](Servicios&, string clave, string url, string token,
                            string ext) { return base_asegurar(clave, url, token, ext); }),
    comando<Texto<"nombre">>("cache_get", [](Servicios&, string nombre) { return cache_get(nombre); }),
    comando<Texto<"nombre">, Texto<"contenido">>(
        "cache_set",
        [](Servicios& s, string nombre, string contenido) {
            // The cache write happens first; the views are told about it only if it succeeds.
            auto r = cache_set(nombre, contenido);
            // Views are told only when they exist (vistas may be null) and the name is one of
            // kClavesGateway; any other cache key is written without notifying anyone.
            if (r && s.escritorio.vistas && std::ranges::find(kClavesGateway, nombre) != std::end(kClavesGateway))
                s.escritorio.vistas->gateways_cambiados();
            // The answer is cache_set's own, whether or not the views were notified.
            return r;
        }),
    comando<>("cierre_preferencia", [](Servicios&) { return cierre_preferencia(); }),
    comando<Texto<"valor">>("cierre_preferencia_set",
                            [](Servicios&, string valor) { return cierre_preferencia_set(valor); }),
    comando<>("clipboard_read", [](Servicios& s) { return clipboard_read(s.portapapeles); }),
    comando<Texto<"text">>("clipboard_write",
                           [](Servicios& s, string text) { return clipboard_write(s.portapapeles, text); }),
    comando<>("daemon_status", [](Servicios&) -> Respuesta { return daemon_status(); }),
    comando<>("device_key", [](Servicios&) { return device_key(); }),
    comando_asincrono<Texto<"path">, Texto<"op">, BooleanoOpc<"forzarOcr">, NumeroOpc<"paginas">>(
        "doc_ocr",
        [](Servicios& s, string path, string op, optional<bool> forzar,
           optional<double> paginas) { return doc_ocr(s.lector, s.estado.politica, path, op, forzar, paginas); }),
    comando_asincrono<>("doc_ocr_estado", [](Servicios& s) -> Respuesta { return doc_ocr_estado(s.lector); }),
    comando_asincrono<TextoOpc<"titulo">>(
        "elegir_archivo", [](Servicios& s, optional<string> titulo) { return elegir_archivo(s.escritorio, titulo); }),
    comando_asincrono<TextoOpc<"titulo">>(
        "elegir_carpeta", [](Servicios& s, optional<string> titulo) { return elegir_carpeta(s.escritorio, titulo); }),
    comando<Texto<"formato">, Texto<"modo">, Valor<"contenido">, Texto<"destino">, TextoOpc<"basePath">,
            ValorOpc<"opciones">>("fabricar_sobre",
                                  [](Servicios& s, string formato, string modo, Json contenido, string destino,
                                     optional<string> base, optional<Json> opciones) {
                                      // The policy from the shared state goes first, so the
                                      // envelope is built under the same rules as the fs_
                                      // commands; the base path and options reach sobre_fabricar
                                      // still optional.
                                      return sobre_fabricar(s.estado.politica, formato, modo, contenido, destino, base,
                                                            opciones);
                                  }),
    comando<Texto<"path">>("fs_list", [](Servicios& s, string path) { return fs_list(s.estado.politica, path); }),
    comando<Texto<"path">, Texto<"to">>(
        "fs_move", [](Servicios& s, string path, string to) { return fs_move(s.estado.politica, path, to); }),
    comando<Texto<"path">, EnteroOpc<uint64_t, "maxBytes">>(
        "fs_read",
        [](Servicios& s, string path, optional<uint64_t> max) { return fs_read(s.estado.politica, path, max); }),
    comando<Texto<"path">>("fs_remove", [](Servicios& s, string path) { return fs_remove(s.estado.politica, path); }),
    comando<Texto<"path">>("fs_stat", [](Servicios& s, string path) { return fs_stat(s.estado.politica, path); }),
    comando<Texto<"path">, Texto<"content">>(
        "fs_write",
        [](Servicios& s, string path, string content) { return fs_write(s.estado.politica, path, content); }),
    comando<Texto<"path">, Texto<"b64">>(
        "fs_write_b64",
        [](Servicios& s, string path, string b64) { return fs_write_b64(s.estado.politica, path, b64); }),
    comando_asincrono<Texto<"op">, Valor<"args">>(
        "git_exec", [](Servicios& s, string op, Json args) { return git_exec(s.estado.politica, op, args); }),
    comando<>("hide_window", [](Servicios& s) { return hide_window(s.escritorio); }),
    comando<>("host_info", [](Servicios& s) -> Respuesta { return host_info(s.estado); }),
    comando<>("locale_info", [](Servicios&) -> Respuesta { return locale_info(); }),
    comando_asincrono<Texto<"key">, Texto<"mensaje">, EnteroOpc<uint64_t, "timeoutS">>(
        "mcp_call", [](Servicios& s, string key, string mensaje,
                       optional<uint64_t> timeout) { return mcp_call(s.mcp, key, mensaje, timeout); }),
    comando<Texto<"key">>("mcp_install_begin", [](Servicios& s, string key) { return mcp_install_begin(s.mcp, key); }),
    comando<Texto<"key">, Texto<"b64">>(
        "mcp_install_chunk", [](Servicios& s, string key, string b64) { return mcp_install_chunk(s.mcp, key, b64); }),
    comando<Texto<"key">, Texto<"sha256Esperado">, TextoOpc<"version">>(
        "mcp_install_finish", [](Servicios& s, string key, string sha,
                                 optional<string> version) { return mcp_install_finish(s.mcp, key, sha, version); }),
    comando<Texto<"key">>("mcp_remove", [](Servicios& s, string key) { return mcp_remove(s.mcp, key); }),
    comando<Texto<"key">>("mcp_start", [](Servicios& s, string key) { return mcp_start(s.mcp, key); }),
    comando<>("mcp_status", [](Servicios& s) { return mcp_status(s.mcp); }),
    comando<Texto<"key">>("mcp_stop", [](Servicios& s, string key) { return mcp_stop(s.mcp, key); }),
    comando_asincrono<Lista<"recetas">>(
        "navegador_cerrar_sesiones",
        [](Servicios& s, Json recetas) -> Respuesta { return cerrar_sesiones_recetas(s.recetas, recetas); }),
    comando_asincrono<ValorOpc<"receta">, ValorOpc<"credencial">>("navegador_consultar",
                                                                  [](Servicios& s, optional<Json> receta,
                                                                     optional<Json> credencial) {
                                                                      // An omitted receta or credencial becomes JSON null
                                                                      // through value_or, so consultar_receta always
                                                                      // receives a Json and never an optional.
                                                                      return consultar_receta(
                                                                          s.recetas, receta.value_or(nullptr),
                                                                          credencial.value_or(nullptr));
                                                                  }),
    comando<Texto<"resumen">>("notify_done",
                              [](Servicios& s, string resumen) { return notify_done(s.escritorio, resumen); }),
    comando_asincrono<>("office_available", [](Servicios& s) -> Respuesta { return office_available(s.guiones); }),
    comando_asincrono<Texto<"op">, Valor<"args">>(
        "office_exec",
        [](Servicios& s, string op, Json args) { return office_exec(s.guiones, s.estado.politica, op, args); }),
    comando<Vista<"spec">, Texto<"path">, TextoOpc<"plantillaPath">>(
        "ooxml_docx", [](Servicios& s, VistaJson spec, string path,
                         optional<string> plantilla) { return ooxml_docx(s.estado.politica, spec, path, plantilla); }),
    comando<Texto<"path">>("ooxml_docx_leer",
                           [](Servicios& s, string path) { return ooxml_docx_leer(s.estado.politica, path); }),
    comando<Vista<"spec">, Texto<"path">, TextoOpc<"plantillaPath">>(
        "ooxml_pptx", [](Servicios& s, VistaJson spec, string path,
                         optional<string> plantilla) { return ooxml_pptx(s.estado.politica, spec, path, plantilla); }),
    comando<Vista<"spec">, Texto<"path">, TextoOpc<"plantillaPath">>(
        "ooxml_xlsx", [](Servicios& s, VistaJson spec, string path,
                         optional<string> plantilla) { return ooxml_xlsx(s.estado.politica, spec, path, plantilla); }),
    comando<Texto<"path">, Texto<"texto">, TextoOpc<"hoja">, BooleanoOpc<"exacto">>(
        "ooxml_xlsx_buscar",
        [](Servicios& s, string path, string texto, optional<string> hoja,
           optional<bool> exacto) { return buscar_xlsx(s.estado.politica, path, texto, hoja, exacto); }),
    comando<Texto<"path">>("ooxml_xlsx_hojas",
                           [](Servicios& s, string path) { return ooxml_xlsx_hojas(s.estado.politica, path); }),
    comando<Texto<"path">, Texto<"hoja">, EnteroOpc<uint32_t, "desde">, EnteroOpc<uint32_t, "hasta">>(
        "ooxml_xlsx_leer",
        [](Servicios& s, string path, string hoja, optional<uint32_t> desde, optional<uint32_t> hasta) {
            // desde and hasta go through as optionals; leer_rango_xlsx decides what an open end of
            // the range means.
            return leer_rango_xlsx(s.estado.politica, path, hoja, desde, hasta);
        }),
    comando<Texto<"url">>("open_external", [](Servicios& s, string url) { return open_external(s.escritorio, url); }),
    comando<>("policy_key_present", [](Servicios& s) -> Respuesta { return Json(policy_key_present(s.llaves)); }),
    comando<Texto<"servidor">, Texto<"espacio">, Texto<"trozos">, EnteroOpc<uint64_t, "dim">>(
        "rag_aplicar_trozos",
        [](Servicios& s, string servidor, string espacio, string trozos,
           optional<uint64_t> dim) { return rag_aplicar_trozos(s.rag, servidor, espacio, trozos, dim); }),
    comando<Texto<"servidor">, Texto<"espacio">>(
        "rag_borrar_espacio",
        [](Servicios& s, string servidor, string espacio) { return rag_borrar_espacio(s.rag, servidor, espacio); }),
    comando<>("rag_borrar_todo", [](Servicios& s) { return rag_borrar_todo(s.rag); }),
    comando<Texto<"servidor">, Texto<"espacio">, Texto<"consulta">, EnteroOpc<uint64_t, "k">, NumeroOpc<"minScore">>(
        "rag_buscar",
        [](Servicios& s, string servidor, string espacio, string consulta, optional<uint64_t> k,
           optional<double>
               min_score) { return rag_buscar(s.rag, s.llaves, servidor, espacio, consulta, k, min_score); }),
    comando<Texto<"llaveB64">>("rag_desbloquear",
                               [](Servicios& s, string llave) { return rag_desbloquear(s.rag, llave); }),
    comando<Texto<"texto">, EnteroOpc<uint64_t, "dim">>(
        "rag_embed", [](Servicios&, string texto, optional<uint64_t> dim) { return rag_embed(texto, dim); }),
    comando<>("rag_estado", [](Servicios&) { return rag_estado(); }),
    comando<Texto<"servidor">, Texto<"espacio">, Texto<"archivo">, Texto<"contenidoB64">, Booleano<"pdf">>(
        "rag_guardar_archivo",
        [](Servicios& s, string servidor, string espacio, string archivo, string contenido, bool pdf) {
            // pdf is a required Booleano, not an optional, so a call that omits it fails in
            // argument extraction before the body runs.
            return rag_guardar_archivo(s.rag, servidor, espacio, archivo, contenido, pdf);
        }),
    comando<Texto<"servidor">, Texto<"espacio">, Texto<"lease">, Texto<"firma">, TextoOpc<"cert">>(
        "rag_guardar_lease",
        [](Servicios& s, string servidor, string espacio, string lease, string firma, optional<string> cert) {
            // Unlike rag_guardar_archivo, this body also receives the keys (s.llaves), next to the
            // optional certificate.
            return rag_guardar_lease(s.rag, s.llaves, servidor, espacio, lease, firma, cert);
        }),
    comando<Texto<"servidor">, Texto<"espacio">, Texto<"archivo">, Booleano<"pdf">>(
        "rag_leer_archivo",
        [](Servicios& s, string servidor, string espacio, string archivo,
           bool pdf) { return rag_leer_archivo(s.rag, s.llaves, servidor, espacio, archivo, pdf); }),
    comando<>("rag_llave_nueva", [](Servicios&) { return rag_llave_nueva(); }),
    comando<Texto<"servidor">, Texto<"espacio">, Texto<"archivo">>(
        "rag_olvidar_archivo", [](Servicios& s, string servidor, string espacio,
                                  string archivo) { return rag_olvidar_archivo(s.rag, servidor, espacio, archivo); }),
    comando<>("red_tipo", [](Servicios&) { return red_tipo(plataforma::red_del_sistema()); }),
    comando<Texto<"key">>("secret_del", [](Servicios& s, string key) { return secret_del(s.llavero, key); }),
    comando<Texto<"key">>("secret_get", [](Servicios& s, string key) { return secret_get(s.llavero, key); }),
    comando<Texto<"key">, Texto<"value">>(
        "secret_set", [](Servicios& s, string key, string value) { return secret_set(s.llavero, key, value); }),
    comando<Booleano<"busy">>("set_busy", [](Servicios& s, bool busy) { return set_busy(s.escritorio, busy); }),
    comando_asincrono<Texto<"command">, TextoOpc<"cwd">, EnteroOpc<uint64_t, "timeoutS">>(
        "shell_exec", [](Servicios& s, string command, optional<string> cwd,
                         optional<uint64_t> timeout) { return shell_exec(s.estado.politica, command, cwd, timeout); }),
    comando<Texto<"eventHash">>("sign_event", [](Servicios&, string hash) { return sign_event(hash); }),
    comando<>("stop_all", [](Servicios& s) { return stop_all(s.estado, s.emisor); }),
    comando_asincrono<TextoOpc<"deviceId">>(
        "update_check", [](Servicios&, optional<string> id) { return update_check(config_actualizador(), id); }),
    comando_asincrono<TextoOpc<"deviceId">>("update_install",
                                            [](Servicios& s, optional<string> id) {
                                                // The updater configuration is rebuilt on each call.
                                                // Only the install is handed the emitter and the
                                                // restart hook; update_check gets neither.
                                                return update_install(config_actualizador(), id, s.emisor,
                                                                      s.escritorio.reinicio);
                                            }),
    comando<>("vault_check", [](Servicios& s) { return vault_check(s.llavero); }),
    comando<Booleano<"abierto">, Numero<"ancho">, NumeroOpc<"aplicado">>(
        "ventana_panel",
        [](Servicios& s, bool abierto, double ancho,
           optional<double> aplicado) { return ventana_panel(s.escritorio, abierto, ancho, aplicado); }),
    comando<Texto<"doc">, Texto<"signature">, TextoOpc<"cert">>(
        "verify_policy",
        [](Servicios& s, string doc, string signature, optional<string> cert)
            -> Respuesta { return Json(verify_policy(s.estado.politica, s.llaves, doc, signature, cert)); }),
    // The dictation commands wait (up to 5 s for the microphone, 120 ms for its last blocks): each
    // finishes on its own task so the command thread never waits on the microphone.
    comando_asincrono<>("voz_cancelar", [](Servicios& s) { return voz_cancelar(s.dictado); }),
    comando_asincrono<>("voz_detener", [](Servicios& s) { return voz_detener(s.dictado); }),
    comando_asincrono<>("voz_estado", [](Servicios& s) { return voz_estado(s.dictado); }),
    comando_asincrono<>("voz_iniciar", [](Servicios& s) { return voz_iniciar(s.dictado); }),
    comando<Texto<"url">, EnteroOpc<uint64_t, "maxBytes">>(
        "web_fetch", [](Servicios& s, string url, optional<uint64_t> max) { return web_fetch(url, max, s.red_web); }),
};

// Runs at compile time over the whole table. It compares each name with the one before it using
// string_view's operator<, the same ordering the binary search uses.
constexpr bool ordenada() {
    // Starting at 1 compares each adjacent pair once. A name that is a prefix of another sorts
    // first, so "fs_write" before "fs_write_b64" passes.
    for (size_t i = 1; i < std::size(kComandos); ++i)
        if (!(kComandos[i - 1].nombre < kComandos[i].nombre)) return false;
    // Because the test is strict, two rows with the same name also return false here, so a
    // duplicate fails the build just as a misplaced row does.
    return true;
}
// This check is the only thing guaranteeing the order that buscar_comando's lower_bound relies on.
static_assert(ordenada(), "the command table must stay sorted by name, without repeats");

}  // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const Comando> comandos() { return kComandos; }

// Builds an object keyed by command name, for example "fs_read" → {"asincrono": false,
// "argumentos": [{"nombre": "path", "tipo": …}, {"nombre": "maxBytes", "tipo": …, "opcional":
// true}]}.
Json lista_comandos() {
    Json lista = Json::object();
    for (const Comando& c : kComandos) {
        // A command with no parameters, such as "stop_all", still gets an empty array rather than
        // a missing key.
        Json argumentos = Json::array();
        // The arguments are listed in the order they are extracted, which is also the order that
        // decides the reported error.
        for (const Parametro& p : c.parametros) {
            Json a = {{"nombre", p.nombre}, {"tipo", p.tipo}};
            // The "opcional" key is written only when it is true; a required argument has no such
            // key at all, rather than false.
            if (p.opcional) a["opcional"] = true;
            argumentos.push_back(std::move(a));
        }
        // The key needs an owning std::string because the table's names are string_views.
        lista[std::string(c.nombre)] = {{"asincrono", c.asincrono}, {"argumentos", std::move(argumentos)}};
    }
    return lista;
}

// The name is embedded as given, so "foo" yields "Command foo not found".
std::string comando_no_encontrado(std::string_view nombre) { return "Command " + std::string(nombre) + " not found"; }

// A case-sensitive prefix test only: "plugin:x" matches, while "Plugin:x" and the empty name do
// not.
bool de_otro_anfitrion(std::string_view nombre) { return nombre.starts_with("plugin:"); }

// Binary search over the sorted table, with no copies or allocation.
const Comando* buscar_comando(std::string_view nombre) {
    // lower_bound returns the first row whose name is not less than the one asked for, which is
    // where that name would sit even when it is absent.
    auto it = std::lower_bound(std::begin(kComandos), std::end(kComandos), nombre,
                               [](const Comando& c, std::string_view n) { return c.nombre < n; });
    // So an exact comparison is still needed. For example, "fs_writ" lands on "fs_write" and is
    // refused, and a name past the last row, such as "zzz", lands on the end.
    if (it == std::end(kComandos) || it->nombre != nombre) return nullptr;
    return &*it;
}

// Runs the command right here on the calling thread, whatever its asincrono flag; moving it to its
// own task is up to the caller.
Respuesta ejecutar(const Comando& c, VistaJson args, Servicios& s) {
    try {
        // Built inside the try so that anything the construction throws is reported like an
        // argument error.
        Args a(c.nombre, args);
        // The entry routine extracts the arguments in their declared order, so the first bad one
        // throws ErrorArgumento and the body never runs. When the body fails, its Resultado comes
        // back unchanged.
        return c.entrada(a, s);
    } catch (const ErrorArgumento& e) { return falla(e.texto); } catch (const std::exception& e) {
        // A body must never take the process down; report what broke instead.
        return falla(std::string("error interno: ") + e.what());
    }
}

// The document json_doc builds is a temporary that lives until the end of this statement, so the
// view it hands out is valid only for the duration of this call.
Respuesta ejecutar(const Comando& c, const Json& args, Servicios& s) { return ejecutar(c, json_doc(args).raiz(), s); }

// Looks the name up and runs the command. The "plugin:" test is not applied here, so such a name
// simply comes back as not found.
Respuesta invocar(std::string_view nombre, VistaJson args, Servicios& s) {
    const Comando* c = buscar_comando(nombre);
    // An unknown name returns the standard refusal without building Args or touching the services.
    if (!c) return falla(comando_no_encontrado(nombre));
    return ejecutar(*c, args, s);
}

// Converts the Json into a document and forwards a view of it to the overload above.
Respuesta invocar(std::string_view nombre, const Json& args, Servicios& s) {
    // As in the Json overload of ejecutar, the temporary document must outlive the call, and it
    // does because it lives to the end of the statement.
    return invocar(nombre, json_doc(args).raiz(), s);
}

}  // namespace zova
