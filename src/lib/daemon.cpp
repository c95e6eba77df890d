/*
 * Derives the local daemon's link status from files in the runtime folder and watches it for
 * changes. leer_estado_daemon parses status.json through interpretar. It then makes connected also
 * depend on how recently agent-ok was modified and sets instalado from whether state.json or
 * status.json exists; a revoked status skips both steps. The watcher polls that read and emits
 * events only when the connected/revoked pair changes.
 */
#include "lib/daemon.hpp"

#include <sys/stat.h>
#include <thread>

#include "comun/base.hpp"
#include "comun/fsops.hpp"

namespace zova {

namespace {

// Seconds since agent-ok was last modified within which the link still counts as up.
constexpr std::uint64_t kFrescuraAgente = 180;
// status.json is read only up to 1 MiB; a longer file is cut and then treated as unreadable.
constexpr std::uint64_t kMaxStatus = 1 << 20;

bool existe(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// status.json as the record: `connected` and `revoked` required booleans, the rest optional with
// their own types. Anything else gives nothing.
std::optional<DaemonStatus> interpretar(const Json& v) {
    if (!v.is_object()) return std::nullopt;
    DaemonStatus d;
    // A missing key passes only when it is optional, and the field keeps its default false; a
    // present non-boolean fails the whole record.
    auto booleano = [&](const char* clave, bool requerido, bool& destino) {
        auto it = v.find(clave);
        if (it == v.end()) return !requerido;
        if (!it->is_boolean()) return false;
        destino = it->get<bool>();
        return true;
    };
    // A missing key and a JSON null both leave the field empty; any other non-string type fails
    // the record.
    auto texto = [&](const char* clave, std::optional<std::string>& destino) {
        auto it = v.find(clave);
        if (it == v.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        destino = it->get<std::string>();
        return true;
    };
    // One wrong type anywhere discards the whole record, so the caller keeps every default.
    if (!booleano("connected", true, d.connected) || !booleano("instalado", false, d.instalado) ||
        !booleano("revoked", true, d.revoked) || !texto("device_id", d.device_id) ||
        !texto("updated_at", d.updated_at) || !booleano("dev", false, d.dev))
        return std::nullopt;
    return d;
}

}  // namespace

Json daemon_status_json(const DaemonStatus& d) {
    Json r = Json::object();
    r["connected"] = d.connected;
    r["instalado"] = d.instalado;
    r["revoked"] = d.revoked;
    r["device_id"] = d.device_id ? Json(*d.device_id) : Json(nullptr);
    r["updated_at"] = d.updated_at ? Json(*d.updated_at) : Json(nullptr);
    r["dev"] = d.dev;
    return r;
}

DaemonStatus leer_estado_daemon() {
    const auto dir = dir_runtime();
    DaemonStatus d;
    auto leido = leer_archivo_acotado(dir / "status.json", kMaxStatus);
    if (leido && !leido->cortada) {
        auto json = json_leer(leido->datos);
        if (json) {
            if (auto interpretado = interpretar(*json)) d = *interpretado;
        }
    }
    // A revoked status is answered at once with connected forced false, and instalado stays as
    // status.json gave it rather than coming from the file check below.
    if (d.revoked) {
        d.connected = false;
        return d;
    }
    struct stat st {};
    bool fresco = false;
    if (::stat((dir / "agent-ok").c_str(), &st) == 0) {
        std::uint64_t ahora = ahora_segundos();
        // A negative mtime counts as 0, and a clock behind the mtime gives age 0. Example: touched
        // at 1000 and now 1150 gives age 150 ≤ 180, so fresh; now 1200 gives 200, so not fresh.
        std::uint64_t tocado = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
        fresco = (ahora > tocado ? ahora - tocado : 0) <= kFrescuraAgente;
    }
    d.connected = d.connected && fresco;
    d.instalado = existe(dir / "state.json") || existe(dir / "status.json");
    return d;
}

Json daemon_status() { return daemon_status_json(leer_estado_daemon()); }

void vigilante_daemon(plataforma::Emisor& emisor, const EsperaVigilante& esperar) {
    std::optional<std::string> ultima;
    for (;;) {
        DaemonStatus d = leer_estado_daemon();
        // Only connected and revoked form the key, so a change in device_id or updated_at alone
        // emits nothing. `ultima` starts empty, so the first pass always emits.
        std::string clave = std::string(d.connected ? "true" : "false") + "|" + (d.revoked ? "true" : "false");
        if (clave != ultima) {
            if (d.revoked) (void)emisor.emitir("zova://revoked", nullptr);
            (void)emisor.emitir("zova://daemon", daemon_status_json(d));
            ultima = std::move(clave);
        }
        // A given wait decides whether to go on; without one the thread sleeps kPausaVigilante and
        // loops for ever.
        if (esperar) {
            if (!esperar(kPausaVigilante)) return;
        } else {
            std::this_thread::sleep_for(kPausaVigilante);
        }
    }
}

}  // namespace zova
