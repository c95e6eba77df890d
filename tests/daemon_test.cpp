/*
 * Tests for reading the background daemon's status from the runtime folder and for the watcher
 * that emits changes. Files are written into a temporary home, and the agent-ok mark is aged by
 * setting its modification time. daemon_status gives the combined flags as JSON,
 * leer_estado_daemon gives the parsed record, and vigilante_daemon polls through a wait callback
 * that can stop it.
 */
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "despachador.hpp"
#include "hogar_temporal.hpp"
#include "lib/daemon.hpp"

using namespace zova;
namespace fs = std::filesystem;

namespace {

class Daemon : public prueba::HogarTemporal {
protected:
    fs::path rt() const { return home() / ".zova-runtime"; }
    void estado(std::string_view json) { escribir(rt() / "status.json", json); }
    // agent-ok last touched `hace` seconds ago.
    void agente(std::int64_t hace) {
        escribir(rt() / "agent-ok", "");
        struct timeval t[2]{};
        // Both access and modification times are set to now minus hace, so a negative hace puts
        // the mark in the future.
        t[0].tv_sec = t[1].tv_sec = static_cast<time_t>(ahora_segundos()) - hace;
        ASSERT_EQ(::utimes((rt() / "agent-ok").c_str(), t), 0);
    }
    static std::string leido() { return json_texto(daemon_status()); }
};

TEST_F(Daemon, NoFilesGiveTheEmptyStatusInRecordOrder) {
    EXPECT_EQ(
        leido(),
        R"({"connected":false,"instalado":false,"revoked":false,"device_id":null,"updated_at":null,"dev":false})");
    plataforma::PortapapelesMemoria p;
    plataforma::EmisorMemoria e;
    AppState a;
    Servicios s{p, e, a};
    // An unknown extra argument does not stop the command.
    auto r = invocar("daemon_status", {{"x", 1}}, s);
    ASSERT_TRUE(r);
    EXPECT_EQ(json_texto(*r), leido());
}

TEST_F(Daemon, ConnectedNeedsAFreshAgentMark) {
    // Unknown keys such as "otro" are dropped from the answer, and instalado becomes true because
    // a status file exists.
    estado(R"({"connected": true, "revoked": false, "device_id": "d1", "updated_at": "ayer", "dev": true, "otro": 1})");
    agente(170);
    EXPECT_EQ(leido(),
              R"({"connected":true,"instalado":true,"revoked":false,"device_id":"d1","updated_at":"ayer","dev":true})");
    // Marks 170 and 179 seconds old count as fresh and 182 seconds does not, so the cut-off lies
    // between 179 and 182.
    agente(179);
    EXPECT_TRUE(leer_estado_daemon().connected);
    agente(182);
    EXPECT_FALSE(leer_estado_daemon().connected);
    agente(-3600);  // a mark in the future counts as fresh
    EXPECT_TRUE(leer_estado_daemon().connected);
    fs::remove(rt() / "agent-ok");
    EXPECT_FALSE(leer_estado_daemon().connected);
}

TEST_F(Daemon, RevokedForcesDisconnectedAndKeepsTheFilesInstalado) {
    // A revoked status reports connected false and instalado false, even though state.json exists
    // and the agent mark is fresh.
    estado(R"({"connected": true, "revoked": true, "instalado": false})");
    escribir(rt() / "state.json", "{}");
    agente(0);
    EXPECT_EQ(leido(),
              R"({"connected":false,"instalado":false,"revoked":true,"device_id":null,"updated_at":null,"dev":false})");
}

TEST_F(Daemon, MalformedStatusCountsAsEmpty) {
    // A status missing revoked, with a wrongly typed field, a null instalado, a non-object or
    // non-JSON text is treated as empty. instalado still comes out true because the file exists.
    for (const char* malo : {R"({"connected": true})", R"({"connected": 1, "revoked": false})",
                             R"({"connected": true, "revoked": false, "device_id": 5})",
                             R"({"connected": true, "revoked": false, "instalado": null})", "[true]", "no es json"}) {
        estado(malo);
        agente(0);
        EXPECT_EQ(
            leido(),
            R"({"connected":false,"instalado":true,"revoked":false,"device_id":null,"updated_at":null,"dev":false})")
            << malo;
    }
    fs::remove(rt() / "status.json");
    // Even an empty state.json marks the daemon as installed.
    escribir(rt() / "state.json", "");
    EXPECT_TRUE(leer_estado_daemon().instalado);
}

TEST_F(Daemon, WatcherEmitsOnlyWhenTheFlagsChange) {
    plataforma::EmisorMemoria emisor;
    // One change of files per pass, made by the wait between passes.
    std::vector<std::function<void()>> pasos = {
        [&] {
            estado(R"({"connected": true, "revoked": false, "updated_at": "1"})");
            agente(0);
        },
        [&] { estado(R"({"connected": true, "revoked": false, "updated_at": "2", "dev": true})"); },
        [&] { estado(R"({"connected": false, "revoked": false})"); },
        [&] { estado(R"({"connected": true, "revoked": true})"); },
        [&] { estado(R"({"connected": false, "revoked": true, "device_id": "z"})"); },
    };
    size_t pasada = 0;
    std::vector<std::chrono::seconds> pausas;
    // The callback is handed each pause and returns false to stop. Five steps plus the final
    // refusing call give six pauses.
    vigilante_daemon(emisor, [&](std::chrono::seconds pausa) {
        pausas.push_back(pausa);
        if (pasada == pasos.size()) return false;
        pasos[pasada++]();
        return true;
    });
    EXPECT_EQ(pausas.size(), 6u);
    EXPECT_EQ(pausas.front(), std::chrono::seconds(10));
    std::vector<std::string> vistos;
    for (const auto& [nombre, carga] : emisor.emitidos()) vistos.push_back(nombre + " " + json_texto(carga));
    const std::string cola = R"(,"device_id":null,"updated_at":null,"dev":false})";
    EXPECT_EQ(
        vistos,
        (std::vector<std::string>{
            R"(zova://daemon {"connected":false,"instalado":false,"revoked":false)" + cola,
            R"(zova://daemon {"connected":true,"instalado":true,"revoked":false,"device_id":null,"updated_at":"1","dev":false})",
            R"(zova://daemon {"connected":false,"instalado":true,"revoked":false)" + cola,
            "zova://revoked null",
            R"(zova://daemon {"connected":false,"instalado":false,"revoked":true)" + cola,
        }));
}

TEST_F(Daemon, UnsetHomeReadsFromTheWorkingFolder) {
    ::unsetenv("HOME");
    EXPECT_EQ(dir_runtime(), fs::path("./.zova-runtime"));
    char antes[4096];
    ASSERT_NE(::getcwd(antes, sizeof antes), nullptr);
    ASSERT_EQ(::chdir(home().c_str()), 0);
    EXPECT_FALSE(leer_estado_daemon().instalado);
    escribir(rt() / "state.json", "");
    EXPECT_TRUE(leer_estado_daemon().instalado);
    ASSERT_EQ(::chdir(antes), 0);
}

}  // namespace
