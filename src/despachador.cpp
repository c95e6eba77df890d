#include "despachador.hpp"

#include <algorithm>
#include <array>

#include "canonical/politica_firmada.hpp"
#include "comun/almacen.hpp"
#include "comun/boveda.hpp"
#include "comun/equipo.hpp"
#include "comun/fsops.hpp"
#include "comun/llave_equipo.hpp"
#include "comun/narraciones.hpp"
#include "escritorio/actualizador.hpp"
#include "escritorio/ventana.hpp"
#include "lib/cierre.hpp"
#include "lib/daemon.hpp"
#include "mcp/mcp.hpp"
#include "ooxml/inspeccion.hpp"
#include "ooxml/locale.hpp"
#include "ooxml/produccion.hpp"
#include "ooxml/sobre/mod.hpp"
#include "ooxml/template.hpp"
#include "terminal/terminal.hpp"
#include "web/web.hpp"

namespace zova {

namespace {

// The command table: every command, how its arguments are taken (in this order, which decides the
// error reported when several are wrong) and the function that does the work in its own area.
// Keep it sorted by name: lookup is a binary search over the bytes of the name.
constexpr Comando kComandos[] = {
    {"active_app_context", false, [](const Args&, Servicios& s) { return active_app_context(s.escritorio); }},
    {"agent_contract", false, [](const Args&, Servicios&) -> Respuesta { return agent_contract(); }},
    {"audio_guardar", false,
     [](const Args& a, Servicios&) {
         auto clave = a.texto("clave");
         return audio_guardar(clave, a.texto("b64"));
     }},
    {"audio_leer", false, [](const Args& a, Servicios&) { return audio_leer(a.texto("clave")); }},
    {"audio_ruta", false, [](const Args& a, Servicios&) { return audio_ruta(a.texto("clave")); }},
    {"base_asegurar", false,
     [](const Args& a, Servicios&) {
         auto clave = a.texto("clave");
         auto url = a.texto("url");
         auto token = a.texto("token");
         return base_asegurar(clave, url, token, a.texto("ext"));
     }},
    {"cache_get", false, [](const Args& a, Servicios&) { return cache_get(a.texto("nombre")); }},
    {"cache_set", false,
     [](const Args& a, Servicios&) {
         auto nombre = a.texto("nombre");
         return cache_set(nombre, a.texto("contenido"));
     }},
    {"cierre_preferencia", false, [](const Args&, Servicios&) { return cierre_preferencia(); }},
    {"cierre_preferencia_set", false,
     [](const Args& a, Servicios&) { return cierre_preferencia_set(a.texto("valor")); }},
    {"clipboard_read", false, [](const Args&, Servicios& s) { return clipboard_read(s); }},
    {"clipboard_write", false, [](const Args& a, Servicios& s) { return clipboard_write(s, a.texto("text")); }},
    {"daemon_status", false, [](const Args&, Servicios&) -> Respuesta { return daemon_status(); }},
    {"device_key", false, [](const Args&, Servicios&) { return device_key(); }},
    {"elegir_archivo", true,
     [](const Args& a, Servicios& s) { return elegir_archivo(s.escritorio, a.texto_opc("titulo")); }},
    {"elegir_carpeta", true,
     [](const Args& a, Servicios& s) { return elegir_carpeta(s.escritorio, a.texto_opc("titulo")); }},
    {"fabricar_sobre", false,
     [](const Args& a, Servicios&) {
         auto formato = a.texto("formato");
         auto modo = a.texto("modo");
         auto contenido = a.valor("contenido");
         auto destino = a.texto("destino");
         auto base = a.texto_opc("basePath");
         return sobre_fabricar(formato, modo, contenido, destino, base, a.valor_opc("opciones"));
     }},
    {"fs_list", false, [](const Args& a, Servicios&) { return fs_list(a.texto("path")); }},
    {"fs_move", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_move(path, a.texto("to"));
     }},
    {"fs_read", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_read(path, a.entero_opc<std::uint64_t>("maxBytes"));
     }},
    {"fs_remove", false, [](const Args& a, Servicios&) { return fs_remove(a.texto("path")); }},
    {"fs_stat", false, [](const Args& a, Servicios&) { return fs_stat(a.texto("path")); }},
    {"fs_write", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_write(path, a.texto("content"));
     }},
    {"fs_write_b64", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         return fs_write_b64(path, a.texto("b64"));
     }},
    {"git_exec", true,
     [](const Args& a, Servicios&) {
         auto op = a.texto("op");
         return git_exec(op, a.valor("args"));
     }},
    {"hide_window", false, [](const Args&, Servicios& s) { return hide_window(s.escritorio); }},
    {"host_info", false, [](const Args&, Servicios&) -> Respuesta { return host_info(); }},
    {"locale_info", false, [](const Args&, Servicios&) -> Respuesta { return locale_info(); }},
    {"mcp_call", true,
     [](const Args& a, Servicios&) {
         auto key = a.texto("key");
         auto mensaje = a.texto("mensaje");
         return mcp_call(key, mensaje, a.entero_opc<std::uint64_t>("timeoutS"));
     }},
    {"mcp_install_begin", false, [](const Args& a, Servicios&) { return mcp_install_begin(a.texto("key")); }},
    {"mcp_install_chunk", false,
     [](const Args& a, Servicios&) {
         auto key = a.texto("key");
         return mcp_install_chunk(key, a.texto("b64"));
     }},
    {"mcp_install_finish", false,
     [](const Args& a, Servicios&) {
         auto key = a.texto("key");
         auto sha = a.texto("sha256Esperado");
         return mcp_install_finish(key, sha, a.texto_opc("version"));
     }},
    {"mcp_remove", false, [](const Args& a, Servicios&) { return mcp_remove(a.texto("key")); }},
    {"mcp_start", false, [](const Args& a, Servicios&) { return mcp_start(a.texto("key")); }},
    {"mcp_status", false, [](const Args&, Servicios&) { return mcp_status(); }},
    {"mcp_stop", false, [](const Args& a, Servicios&) { return mcp_stop(a.texto("key")); }},
    {"notify_done", false, [](const Args& a, Servicios& s) { return notify_done(s.escritorio, a.texto("resumen")); }},
    {"ooxml_docx", false,
     [](const Args& a, Servicios&) {
         auto spec = a.valor("spec");
         auto path = a.texto("path");
         return ooxml_docx(spec, path, a.texto_opc("plantillaPath"));
     }},
    {"ooxml_docx_leer", false, [](const Args& a, Servicios&) { return ooxml_docx_leer(a.texto("path")); }},
    {"ooxml_pptx", false,
     [](const Args& a, Servicios&) {
         auto spec = a.valor("spec");
         auto path = a.texto("path");
         return ooxml_pptx(spec, path, a.texto_opc("plantillaPath"));
     }},
    {"ooxml_xlsx", false,
     [](const Args& a, Servicios&) {
         auto spec = a.valor("spec");
         auto path = a.texto("path");
         return ooxml_xlsx(spec, path, a.texto_opc("plantillaPath"));
     }},
    {"ooxml_xlsx_buscar", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         auto texto = a.texto("texto");
         auto hoja = a.texto_opc("hoja");
         return buscar_xlsx(path, texto, hoja, a.booleano_opc("exacto"));
     }},
    {"ooxml_xlsx_hojas", false, [](const Args& a, Servicios&) { return ooxml_xlsx_hojas(a.texto("path")); }},
    {"ooxml_xlsx_leer", false,
     [](const Args& a, Servicios&) {
         auto path = a.texto("path");
         auto hoja = a.texto("hoja");
         auto desde = a.entero_opc<std::uint32_t>("desde");
         return leer_rango_xlsx(path, hoja, desde, a.entero_opc<std::uint32_t>("hasta"));
     }},
    {"open_external", false, [](const Args& a, Servicios& s) { return open_external(s.escritorio, a.texto("url")); }},
    {"policy_key_present", false, [](const Args&, Servicios&) -> Respuesta { return Json(policy_key_present()); }},
    {"secret_del", false, [](const Args& a, Servicios& s) { return secret_del(s.llavero, a.texto("key")); }},
    {"secret_get", false, [](const Args& a, Servicios& s) { return secret_get(s.llavero, a.texto("key")); }},
    {"secret_set", false,
     [](const Args& a, Servicios& s) {
         auto key = a.texto("key");
         return secret_set(s.llavero, key, a.texto("value"));
     }},
    {"set_busy", false, [](const Args& a, Servicios& s) { return set_busy(s.escritorio, a.booleano("busy")); }},
    {"shell_exec", true,
     [](const Args& a, Servicios&) {
         auto command = a.texto("command");
         auto cwd = a.texto_opc("cwd");
         return shell_exec(command, cwd, a.entero_opc<std::uint64_t>("timeoutS"));
     }},
    {"sign_event", false, [](const Args& a, Servicios&) { return sign_event(a.texto("eventHash")); }},
    {"stop_all", false, [](const Args&, Servicios& s) { return stop_all(s); }},
    {"update_check", true,
     [](const Args& a, Servicios&) { return update_check(config_actualizador(), a.texto_opc("deviceId")); }},
    {"update_install", true,
     [](const Args& a, Servicios& s) {
         return update_install(config_actualizador(), a.texto_opc("deviceId"), s.emisor, s.escritorio.reinicio);
     }},
    {"vault_check", false, [](const Args&, Servicios& s) { return vault_check(s.llavero); }},
    {"ventana_panel", false,
     [](const Args& a, Servicios& s) {
         auto abierto = a.booleano("abierto");
         auto ancho = a.numero("ancho");
         return ventana_panel(s.escritorio, abierto, ancho, a.numero_opc("aplicado"));
     }},
    {"verify_policy", false,
     [](const Args& a, Servicios&) -> Respuesta {
         auto doc = a.texto("doc");
         auto signature = a.texto("signature");
         return Json(verify_policy(doc, signature, a.texto_opc("cert")));
     }},
    {"web_fetch", false,
     [](const Args& a, Servicios&) {
         auto url = a.texto("url");
         return web_fetch(url, a.entero_opc<std::uint64_t>("maxBytes"));
     }},
};

constexpr bool ordenada() {
    for (size_t i = 1; i < std::size(kComandos); ++i)
        if (!(kComandos[i - 1].nombre < kComandos[i].nombre)) return false;
    return true;
}
static_assert(ordenada(), "the command table must stay sorted by name, without repeats");

}  // namespace

const Comando* buscar_comando(std::string_view nombre) {
    auto it = std::lower_bound(std::begin(kComandos), std::end(kComandos), nombre,
                               [](const Comando& c, std::string_view n) { return c.nombre < n; });
    if (it == std::end(kComandos) || it->nombre != nombre) return nullptr;
    return &*it;
}

Respuesta ejecutar(const Comando& c, const Json& args, Servicios& s) {
    try {
        Args a(c.nombre, args);
        return c.entrada(a, s);
    } catch (const ErrorArgumento& e) { return falla(e.texto); } catch (const std::exception& e) {
        // A body must never take the process down; report what broke instead.
        return falla(std::string("error interno: ") + e.what());
    }
}

Respuesta invocar(std::string_view nombre, const Json& args, Servicios& s) {
    const Comando* c = buscar_comando(nombre);
    if (!c) return falla("Command " + std::string(nombre) + " not found");
    return ejecutar(*c, args, s);
}

}  // namespace zova
