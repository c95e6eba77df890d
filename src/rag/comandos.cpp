/*
 * Carries out the commands on the local copy: making and unlocking the key, storing a signed
 * lease, applying and forgetting chunk records, storing and reading sealed documents, and listing
 * or deleting spaces on disk. Each command that changes one space takes that space's lock from
 * cerrojo_espacio before touching its files, so it runs one at a time with the others on the same
 * space. Index changes go through aplicar_en_indice and quitar_de_indice. Documents are sealed
 * with the installed key and an associated text that binds server, space, role and file name.
 */
#include "rag/comandos.hpp"
#include "rag/estado.hpp"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "canonical/canonico.hpp"
#include "canonical/firmas.hpp"
#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"
#include "rag/cache.hpp"
#include "rag/indice.hpp"
#include "rag/llave.hpp"
#include "rag/permiso.hpp"
#include "rag/sellado.hpp"

namespace zova {

namespace fs = std::filesystem;

namespace {

// Error texts returned to the caller: the first when a stored document fails to open with the
// installed key, the second when the permission's folders cover no chunk of the requested file.
constexpr std::string_view kArchivoNoAbre = "ese archivo local no abre con esta llave";
constexpr std::string_view kArchivoFueraDeAlcance = "ese archivo local queda fuera de las carpetas de su permiso";
// Larger than any sealed file the copy can hold; the bounded reader still refuses FIFOs and devices.
constexpr std::uint64_t kTopeLectura = 1ull << 40;

// Turns a filesystem error code into the same failure a raw errno would give.
Falla falla_ec(const std::error_code& ec) { return falla_os(ec.value()); }

// A stored document's path is the space's archivos folder, the name made safe by segmento_seguro,
// then .pdf or .bin, so the PDF and binary forms of one file are separate files.
fs::path ruta_documento(std::string_view servidor, std::string_view espacio, std::string_view archivo, bool pdf) {
    return dir_espacio(servidor, espacio) / "archivos" / (segmento_seguro(archivo) + (pdf ? ".pdf" : ".bin"));
}

// The whole contents, or nothing when the file cannot be read or is longer than `tope` (the
// bounded reader marks it cut), so a part-read file is never parsed.
std::optional<std::string> leer_entero(const fs::path& p, std::uint64_t tope) {
    auto l = leer_archivo_acotado(p, tope);
    if (!l || l->cortada) return std::nullopt;
    return std::move(l->datos);
}

// Removes what was copied under a lease: the index, the stored documents and the loaded index.
void borrar_copia(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    (void)borrar_archivos_indice(rag, servidor, espacio);
    if (auto dir = abrir_carpeta_runtime(subcarpeta_espacio(servidor, espacio), false))
        (void)borrar_arbol_en(dir->get(), "archivos");
}

// "1" and "1.0" are different scopes: the canonical text keeps numbers' kinds and the order of lists.
bool mismo_alcance(const Json& a, const Json& b) { return json_canonico(a) == json_canonico(b); }

// Sums sizes recursively with lstat: a link counts as the link itself and is not followed, entries
// lstat cannot see are skipped, an unreadable folder adds 0, and an iteration error stops the
// count at what was summed so far.
std::uint64_t tamano_dir(const fs::path& p) {
    std::error_code ec;
    fs::directory_iterator it(p, ec), fin;
    if (ec) return 0;
    std::uint64_t total = 0;
    for (; it != fin; it.increment(ec)) {
        if (ec) break;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += tamano_dir(it->path());
        else total += static_cast<std::uint64_t>(st.st_size);
    }
    return total;
}

// True only for a directory itself, not a link to one, since lstat does not follow links.
bool es_carpeta_real(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Naturals keep their low 32 bits; anything else, negatives included, gives 0.
std::uint32_t ord_de(VistaJson v) { return v.es_natural() ? static_cast<std::uint32_t>(v.natural()) : 0; }

// Anything that is not a number, or a natural above INT64_MAX, gives -1; other numbers keep their
// low 32 bits read as signed, so 7 stays 7 and -3 stays -3.
std::int32_t pagina_de(VistaJson v) {
    if (v.es_natural()) {
        auto n = v.natural();
        if (n > static_cast<std::uint64_t>(INT64_MAX)) return -1;
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(n));
    }
    if (v.es_entero()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.entero()));
    return -1;
}

// Empty when the member is missing or not a string.
std::string texto_de(VistaJson o, std::string_view clave) {
    auto v = o.buscar(clave);
    return (v && v->es_cadena()) ? std::string(v->cadena()) : std::string();
}

// The usable elements of the list as records of dimension `dim`, in order; the others are skipped.
Indice pagina_de_lista(VistaJson lista, std::uint32_t dim) {
    Indice pagina;
    pagina.dim = dim;
    // Each vector must decode to exactly 4 bytes per component: with dim 384 that is 1536 bytes,
    // and a vector of any other length drops its element.
    const std::size_t bytes_vector = 4 * static_cast<std::size_t>(dim);
    pagina.trozos.reserve(lista.size());
    pagina.vectores.reserve(lista.size() * dim);
    for (VistaJson e : lista.elementos()) {
        if (!e.es_objeto()) continue;
        auto id = e.buscar("id");
        auto vec = e.buscar("vector");
        // An element with no id, an empty id or a non-string vector is skipped.
        if (!id || !id->es_cadena() || id->cadena().empty()) continue;
        if (!vec || !vec->es_cadena()) continue;
        auto bytes = base64_decodificar(vec->cadena());
        if (!bytes || bytes->size() != bytes_vector) continue;
        Trozo t;
        t.id = std::string(id->cadena());
        t.archivo = texto_de(e, "archivo");
        t.carpeta = texto_de(e, "carpeta");
        t.texto = texto_de(e, "texto");
        // Missing ord and page members keep Trozo's own defaults.
        if (auto o = e.buscar("ord")) t.ord = ord_de(*o);
        if (auto p = e.buscar("pagina_ini")) t.pagina_ini = pagina_de(*p);
        if (auto p = e.buscar("pagina_fin")) t.pagina_fin = pagina_de(*p);
        pagina.trozos.push_back(std::move(t));
        // Vectors are laid end to end, one row of dim values per record, so record i's vector
        // starts at i*dim, matching its place in trozos.
        const std::size_t antes = pagina.vectores.size();
        pagina.vectores.resize(antes + dim);
        std::memcpy(pagina.vectores.data() + antes, bytes->data(), bytes_vector);
    }
    return pagina;
}

}  // namespace

// Fills a fresh key with system random bytes and answers it as base64; it is not installed here,
// rag_desbloquear does that.
Resultado<Json> rag_llave_nueva() {
    LlaveRag llave;
    auto azar = bytes_aleatorios(llave.data(), llave.size());
    if (!azar) return falla("sin azar del sistema: " + azar.error());
    return Json(base64_codificar(std::string_view(reinterpret_cast<const char*>(llave.data()), llave.size())));
}

// The text must decode to exactly LlaveRag::size() bytes; the decoded buffer is wiped with
// borrar_memoria on both the refusing and the accepting path before the key is installed.
Resultado<Json> rag_desbloquear(EstadoRag& rag, std::string_view llave_b64) {
    auto bytes = base64_decodificar(llave_b64);
    if (!bytes || bytes->size() != LlaveRag::size()) {
        if (bytes) borrar_memoria(bytes->data(), bytes->size());
        return falla("la llave no mide 256 bits");
    }
    LlaveRag llave;
    std::memcpy(llave.data(), bytes->data(), llave.size());
    borrar_memoria(bytes->data(), bytes->size());
    if (auto r = instalar_llave(rag, llave); !r) return r.falla();
    return Json(nullptr);
}

Resultado<Json> rag_guardar_lease(EstadoRag& rag, const LlavesConfiadas& llaves, std::string_view servidor,
                                  std::string_view espacio, std::string_view lease_texto, std::string_view firma,
                                  const std::optional<std::string>& cert) {
    // The signature is checked over the parsed lease before anything in it is used, then the lease
    // must name this very space.
    auto lease = json_leer(lease_texto);
    if (!lease) return falla("el lease no es JSON");
    if (!firma_valida(llaves, *lease, firma, cert)) return falla("ese lease no lo firmó un servidor de ZOVA");
    if (!lease->is_object() || !lease->contains("espacio") || !(*lease)["espacio"].is_string() ||
        (*lease)["espacio"].get<std::string>() != espacio)
        return falla("ese lease es de otro Espacio");

    // The lock covers the comparison with the previous lease, any wipe and the new write, so two
    // leases for one space never interleave.
    auto cerrojo = cerrojo_espacio(rag, servidor, espacio);
    std::lock_guard g(*cerrojo);
    const fs::path dir = dir_espacio(servidor, espacio);
    const Json nuevo = lease->contains("carpetas") ? (*lease)["carpetas"] : Json(nullptr);
    // Without a readable previous lease nothing says under which scope the copy was made: wipe it.
    bool borrar = true;
    if (auto previo = leer_entero(dir / "lease.json", kTopeLease)) {
        auto j = json_leer(*previo);
        if (j && j->is_object() && j->contains("lease") && (*j)["lease"].is_object()) {
            const Json& viejo_lease = (*j)["lease"];
            // A lease with no carpetas counts as scope null, so two such leases have the same
            // scope.
            const Json viejo = viejo_lease.contains("carpetas") ? viejo_lease["carpetas"] : Json(nullptr);
            borrar = !mismo_alcance(viejo, nuevo);
        }
    }
    // A scope change removes the index, the stored documents and the loaded index before the new
    // lease is written; the same scope keeps the copy.
    if (borrar) borrar_copia(rag, servidor, espacio);

    auto carpeta = abrir_carpeta_privada(dir);
    if (!carpeta) return carpeta.falla();
    Json archivo = Json::object();
    // Stored beside the lease: the certificate, null when none came, and the signature; the
    // lease's members are put in order by json_ordenar_miembros before the write.
    archivo["cert"] = cert ? Json(*cert) : Json(nullptr);
    archivo["firma"] = std::string(firma);
    archivo["lease"] = *lease;
    json_ordenar_miembros(archivo["lease"], true);
    if (auto w = escribir_privado_en(carpeta->get(), kArchivoLease, json_texto(archivo)); !w) return w.falla();
    return Json(nullptr);
}

Resultado<Json> rag_aplicar_trozos(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                   std::string_view trozos, std::optional<std::uint64_t> dim) {
    // Parsed before the lock is taken; `lista` is a view into `doc`, which lives until the lambda
    // has been called.
    auto doc = json_leer_doc(std::string(trozos));
    if (!doc || !doc->raiz().es_lista()) return falla("los fragmentos no son JSON");
    const VistaJson lista = doc->raiz();
    auto cerrojo = cerrojo_espacio(rag, servidor, espacio);
    std::lock_guard g(*cerrojo);
    // aplicar_en_indice hands the lambda the index's dimension, or `dim` for an index without one,
    // and the lambda builds the page at it; the answer is the index's record count after the
    // change.
    auto total =
        aplicar_en_indice(rag, servidor, espacio, dim, [&](std::uint32_t d) { return pagina_de_lista(lista, d); });
    if (!total) return total.falla();
    return Json(*total);
}

Resultado<Json> rag_olvidar_archivo(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                    std::string_view archivo) {
    auto cerrojo = cerrojo_espacio(rag, servidor, espacio);
    std::lock_guard g(*cerrojo);
    // Records leave the index first; then both stored forms are removed, and a failure removing
    // either is ignored, so a file never stored is not an error. The answer is how many records
    // went.
    auto quitados = quitar_de_indice(rag, servidor, espacio, archivo);
    if (!quitados) return quitados.falla();
    std::error_code ec;
    fs::remove(ruta_documento(servidor, espacio, archivo, false), ec);
    fs::remove(ruta_documento(servidor, espacio, archivo, true), ec);
    return Json(*quitados);
}

Resultado<Json> rag_guardar_archivo(EstadoRag& rag, std::string_view servidor, std::string_view espacio,
                                    std::string_view archivo, std::string_view contenido_b64, bool pdf) {
    LlaveRag llave;
    // An installed key is needed; without one the command fails before decoding or locking.
    if (auto k = llave_actual(rag, llave); !k) return k.falla();
    auto contenido = base64_decodificar(contenido_b64);
    if (!contenido) return falla("el contenido no es base64");
    auto cerrojo = cerrojo_espacio(rag, servidor, espacio);
    std::lock_guard g(*cerrojo);
    const fs::path destino = ruta_documento(servidor, espacio, archivo, pdf);
    auto carpeta = abrir_carpeta_privada(destino.parent_path());
    if (!carpeta) return carpeta.falla();
    // The associated text binds server, space, document role and file name; rag_leer_archivo opens
    // the bytes with the same four values.
    auto sellado = cifrar(llave, *contenido, aad_de(servidor, espacio, RolSellado::documento, archivo));
    if (!sellado) return sellado.falla();
    if (auto w = escribir_privado_en(carpeta->get(), destino.filename().string(), *sellado); !w) return w.falla();
    // Answers the size of the sealed bytes written, not of the content.
    return Json(static_cast<std::uint64_t>(sellado->size()));
}

Resultado<Json> rag_leer_archivo(EstadoRag& rag, const LlavesConfiadas& llaves, std::string_view servidor,
                                 std::string_view espacio, std::string_view archivo, bool pdf) {
    // An empty scope skips the index check below; a present one limits reading to files with a
    // chunk in its folders.
    auto alcance = validar_permiso(llaves, servidor, espacio);
    if (!alcance) return alcance.falla();
    LlaveRag llave;
    if (auto k = llave_actual(rag, llave); !k) return k.falla();
    if (alcance->has_value()) {
        // A document belongs to the folders its chunks name; one the lease no longer covers stays shut.
        auto ix = cargar_indice(rag, servidor, espacio);
        if (!ix) return ix.falla();
        // For example, with the scope limited to one folder, a file whose chunks all name other
        // folders is refused even though its sealed file exists.
        bool cubierto = false;
        for (const Trozo& t : (*ix)->trozos)
            if (t.archivo == archivo && en_carpetas(*alcance, t.carpeta)) {
                cubierto = true;
                break;
            }
        if (!cubierto) return falla(std::string(kArchivoFueraDeAlcance));
    }
    // A missing, unreadable or over-long sealed file answers null rather than a failure; one that
    // fails to open answers kArchivoNoAbre.
    auto sellado = leer_entero(ruta_documento(servidor, espacio, archivo, pdf), kTopeLectura);
    if (!sellado) return Json(nullptr);
    auto plano = descifrar(llave, *sellado, aad_de(servidor, espacio, RolSellado::documento, archivo));
    if (!plano) return falla(std::string(kArchivoNoAbre));
    return Json(base64_codificar(*plano));
}

Resultado<Json> rag_estado() {
    Json lista = Json::array();
    // Without a rag folder the list is empty, not a failure.
    if (!abrir_carpeta_runtime("rag", false)) return lista;
    std::error_code ec;
    fs::directory_iterator servidores(dir_runtime() / "rag", ec), fin;
    if (ec) return lista;
    for (; servidores != fin; servidores.increment(ec)) {
        if (ec) break;
        const fs::path srv = servidores->path();
        // Links in place of server folders are skipped; items inside a server folder are listed
        // whatever they are.
        if (!es_carpeta_real(srv)) continue;
        std::error_code ec2;
        fs::directory_iterator espacios(srv, ec2);
        if (ec2) continue;
        for (; espacios != fin; espacios.increment(ec2)) {
            if (ec2) break;
            const fs::path esp = espacios->path();
            Json e = Json::object();
            e["bytes"] = tamano_dir(esp);
            // carpeta and servidor are the names of the folders on disk.
            e["carpeta"] = esp.filename().string();
            e["espacio"] = nullptr;
            e["expira"] = nullptr;
            if (auto texto = leer_entero(esp / "lease.json", kTopeLease)) {
                auto j = json_leer(*texto);
                if (j && j->is_object() && j->contains("lease") && (*j)["lease"].is_object()) {
                    const Json& l = (*j)["lease"];
                    if (l.contains("espacio") && l["espacio"].is_string()) e["espacio"] = l["espacio"];
                    if (l.contains("expira") && l["expira"].is_string()) e["expira"] = l["expira"];
                }
            }
            e["servidor"] = srv.filename().string();
            lista.push_back(std::move(e));
        }
    }
    return lista;
}

Resultado<Json> rag_borrar_espacio(EstadoRag& rag, std::string_view servidor, std::string_view espacio) {
    auto cerrojo = cerrojo_espacio(rag, servidor, espacio);
    std::lock_guard g(*cerrojo);
    // Only a space inside our own rag folder goes, and a link there goes as a link.
    if (auto srv = abrir_carpeta_runtime("rag/" + segmento_seguro(servidor), false))
        if (auto b = borrar_arbol_en(srv->get(), segmento_seguro(espacio)); !b) return b.falla();
    // The loaded index is evicted even when the server folder cannot be opened and nothing was
    // deleted.
    desalojar_indice(rag, servidor, espacio);
    return Json(nullptr);
}

// Takes no space lock: removes the whole rag tree, then empties the index cache.
Resultado<Json> rag_borrar_todo(EstadoRag& rag) {
    const fs::path dir = dir_runtime() / "rag";
    std::error_code ec;
    // symlink_status makes a link named rag count as present even when it points nowhere.
    if (fs::exists(fs::symlink_status(dir, ec))) {
        fs::remove_all(dir, ec);
        if (ec) return falla_ec(ec);
    }
    vaciar_cache_indices(rag);
    return Json(nullptr);
}

}  // namespace zova
