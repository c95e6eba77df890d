/*
 * Reads a space's lease file and pulls out the lease, its signature and its optional certificate.
 * It then checks the lease in a fixed order: kind, space, signature, expiry. Only after all four
 * pass does it turn the lease's folder list into the scope that en_carpetas tests.
 */
#include "rag/permiso.hpp"

#include "canonical/firmas.hpp"
#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"
#include "rag/sellado.hpp"

namespace zova {

namespace {

struct LeaseLeido {
    Json lease;
    std::string firma;
    std::optional<std::string> cert;
};

std::optional<std::string> leer_texto_lease(std::string_view servidor, std::string_view espacio) {
    auto l = leer_archivo_acotado(dir_espacio(servidor, espacio) / kArchivoLease, kTopeLease);
    // A file cut short at kTopeLease is treated as absent, so the caller reports no permission
    // instead of parsing partial JSON.
    if (!l || l->cortada) return std::nullopt;
    return std::move(l->datos);
}

Resultado<LeaseLeido> leer_lease(std::string_view servidor, std::string_view espacio) {
    auto texto = leer_texto_lease(servidor, espacio);
    if (!texto) return falla("sin permiso local para este Espacio");
    auto j = json_leer(*texto);
    if (!j) return falla("el permiso local está ilegible");
    if (!j->is_object() || !j->contains("lease")) return falla("el permiso local no tiene lease");
    LeaseLeido l;
    l.lease = (*j)["lease"];
    const Json& f = (*j)["firma"];
    // A missing or non-string signature stays empty and is passed to firma_valida as it is.
    if (j->contains("firma") && f.is_string()) l.firma = f.get<std::string>();
    if (j->contains("cert") && (*j)["cert"].is_string()) l.cert = (*j)["cert"].get<std::string>();
    return l;
}

}  // namespace

bool en_carpetas(const Alcance& alcance, std::string_view carpeta) {
    if (!alcance) return true;
    for (const auto& c : *alcance)
        if (c == carpeta) return true;
    return false;
}

bool caducado(const std::optional<std::string>& expira, std::uint64_t ahora) {
    if (!expira) return true;
    auto t = epoch_iso(*expira);
    // An unreadable date counts as expired. At exactly the expiry second the lease still holds,
    // because only an ahora later than it fails.
    return !t || ahora > *t;
}

Resultado<Alcance> validar_permiso(const LlavesConfiadas& llaves, std::string_view servidor, std::string_view espacio) {
    auto l = leer_lease(servidor, espacio);
    if (!l) return l.falla();
    const Json& lease = l->lease;
    if (!lease.is_object() || !lease.contains("tipo") || lease["tipo"] != "rag-espejo")
        return falla("el permiso local no es un lease de Espacio");
    if (!lease.contains("espacio") || !lease["espacio"].is_string() || lease["espacio"].get<std::string>() != espacio)
        return falla("el permiso local es de otro Espacio");
    if (!firma_valida(llaves, lease, l->firma, l->cert))
        return falla("el permiso local no lo firmó un servidor de ZOVA");
    std::optional<std::string> expira;
    if (lease.contains("expira") && lease["expira"].is_string()) expira = lease["expira"].get<std::string>();
    if (caducado(expira, ahora_segundos())) return falla("el permiso local caducó: conéctate para renovarlo");
    Alcance alcance;
    // Without a carpetas array the scope has no value, which means every folder. An array, even an
    // empty one, limits the scope to its strings, and non-string entries are dropped.
    if (lease.contains("carpetas") && lease["carpetas"].is_array()) {
        alcance.emplace();
        for (const auto& e : lease["carpetas"])
            if (e.is_string()) alcance->push_back(e.get<std::string>());
    }
    return alcance;
}

}  // namespace zova
