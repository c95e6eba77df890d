#pragma once
// The local daemon's status as its files in the runtime folder tell it, and the watcher that tells
// the windows when the link comes up, drops or is revoked.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "comun/json.hpp"
#include "plataforma/eventos.hpp"

namespace zova {

struct DaemonStatus {
    bool connected = false;
    bool instalado = false;
    bool revoked = false;
    std::optional<std::string> device_id;
    std::optional<std::string> updated_at;
    bool dev = false;
};

// The members in the record's order: connected, instalado, revoked, device_id, updated_at, dev.
Json daemon_status_json(const DaemonStatus& d);

// Never fails: anything unreadable counts as the empty status.
DaemonStatus leer_estado_daemon();

// The command: what leer_estado_daemon gives.
Json daemon_status();

// How long the watcher rests between passes.
inline constexpr std::chrono::seconds kPausaVigilante{10};

// Waits between two passes; answers false to end the watcher (the application's never does).
using EsperaVigilante = std::function<bool(std::chrono::seconds)>;

// The watcher thread's body: on every pass reads the status and, when connected or revoked changed
// since the previous pass (the first pass always counts as a change), emits "zova://revoked" (when
// revoked) and then "zova://daemon" with the status. With the default wait it never returns.
void vigilante_daemon(plataforma::Emisor& emisor, const EsperaVigilante& esperar = {});

}  // namespace zova
