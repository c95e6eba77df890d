// The network kind and the tray host read from real message buses: a private dbus-daemon stands in for
// both the session and the system bus, with or without a fake NetworkManager or status-notifier watcher.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "comun/proceso.hpp"
#include "despachador.hpp"
#include "entorno.hpp"
#include "lib/cierre.hpp"
#include "plataforma/buses.hpp"

using namespace zova;

namespace {

using prueba::Entorno;

// Sets an environment variable for the life of the object and then puts back the earlier value, or
// unsets it if there was none. Only the name pointer is kept, so the name must outlive the object.
class Variable {
public:
    Variable(const char* nombre, const std::string& valor) : nombre_(nombre) {
        if (const char* v = std::getenv(nombre)) antes_ = v;
        setenv(nombre, valor.c_str(), 1);
    }
    ~Variable() {
        if (antes_) setenv(nombre_, antes_->c_str(), 1);
        else unsetenv(nombre_);
    }
    Variable(const Variable&) = delete;
    Variable& operator=(const Variable&) = delete;

private:
    const char* nombre_;
    std::optional<std::string> antes_;
};

GDBusConnection* conectar(const std::string& direccion) {
    auto banderas = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    // Connects as a bus client and registers with the daemon. The call is synchronous and gives
    // null on failure, which the callers check.
    return g_dbus_connection_new_for_address_sync(direccion.c_str(), banderas, nullptr, nullptr, nullptr);
}

bool pedir_nombre(GDBusConnection* c, const char* nombre) {
    // Flag 4 is the D-Bus do-not-queue flag. A reply of 1 means the caller became primary owner,
    // and that is the only answer counted as success.
    GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", nombre, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!r) return false;
    guint32 codigo = 0;
    g_variant_get(r, "(u)", &codigo);
    g_variant_unref(r);
    return codigo == 1;
}

// A NetworkManager that answers only its primary connection type, served on its own thread.
class NetworkManagerFalso {
public:
    NetworkManagerFalso(const std::string& direccion, std::string tipo) : tipo_(std::move(tipo)) {
        // The fake gets its own main context so that its property calls are dispatched on the
        // thread started at the end of the constructor, not on the test thread.
        ctx_ = g_main_context_new();
        bucle_ = g_main_loop_new(ctx_, FALSE);
        // The context is pushed as the thread default while connecting and registering, so the
        // connection and object attach to it. It is popped before the loop thread takes it over.
        g_main_context_push_thread_default(ctx_);
        con_ = conectar(direccion);
        static const char* kXml =
            "<node><interface name='org.freedesktop.NetworkManager'>"
            "<property name='PrimaryConnectionType' type='s' access='read'/></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
        // Only get_property is provided; there is no method or set handler.
        static const GDBusInterfaceVTable kTabla = {nullptr, &NetworkManagerFalso::propiedad, nullptr, {}};
        if (con_)
            g_dbus_connection_register_object(con_, "/org/freedesktop/NetworkManager", info->interfaces[0], &kTabla,
                                              this, nullptr, nullptr);
        g_dbus_node_info_unref(info);
        g_main_context_pop_thread_default(ctx_);
        // listo stays false if either the connection or the name request fails, and the tests
        // assert on it before relying on the fake.
        if (con_) listo_ = pedir_nombre(con_, "org.freedesktop.NetworkManager");
        hilo_ = std::thread([this] { g_main_loop_run(bucle_); });
    }
    ~NetworkManagerFalso() {
        // Quitting and waking the context lets the loop thread return, and it is joined before the
        // connection it serves is closed.
        g_main_loop_quit(bucle_);
        g_main_context_wakeup(ctx_);
        hilo_.join();
        if (con_) {
            g_dbus_connection_close_sync(con_, nullptr, nullptr);
            g_object_unref(con_);
        }
        g_main_loop_unref(bucle_);
        g_main_context_unref(ctx_);
    }
    NetworkManagerFalso(const NetworkManagerFalso&) = delete;
    NetworkManagerFalso& operator=(const NetworkManagerFalso&) = delete;
    bool listo() const { return listo_; }
    void poner(std::string tipo) {
        // The mutex guards tipo_, because poner runs on the test thread while propiedad runs on
        // the loop thread.
        std::lock_guard l(m_);
        tipo_ = std::move(tipo);
    }

private:
    static GVariant* propiedad(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                               gpointer yo) {
        auto* nm = static_cast<NetworkManagerFalso*>(yo);
        std::lock_guard l(nm->m_);
        return g_variant_new_string(nm->tipo_.c_str());
    }
    std::mutex m_;
    std::string tipo_;
    GMainContext* ctx_ = nullptr;
    GMainLoop* bucle_ = nullptr;
    GDBusConnection* con_ = nullptr;
    bool listo_ = false;
    std::thread hilo_;
};

class BusPrivado : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs a private session daemon that prints its address on stdout. When dbus-daemon cannot
        // be started, the test is skipped rather than failed.
        Orden o{"dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"}, {}, {}, {}, {}};
        auto h = lanzar(o, Conducto::nulo, Conducto::tuberia, Conducto::nulo);
        if (!h) GTEST_SKIP() << "sin dbus-daemon: " << h.error();
        daemon_ = std::move(*h);
        char c;
        while (::read(daemon_->salida().get(), &c, 1) == 1 && c != '\n') direccion_ += c;
        ASSERT_FALSE(direccion_.empty());
        // The same private daemon serves as both the session and the system bus, so the tray
        // lookup and the network lookup reach it.
        sesion_.emplace("DBUS_SESSION_BUS_ADDRESS", direccion_);
        sistema_.emplace("DBUS_SYSTEM_BUS_ADDRESS", direccion_);
    }
    void TearDown() override {
        // The environment variables are restored before the daemon is stopped.
        sesion_.reset();
        sistema_.reset();
        daemon_.reset();
    }
    std::string direccion_;
    std::unique_ptr<Hijo> daemon_;
    std::optional<Variable> sesion_, sistema_;
};

}  // namespace

TEST(Buses, NetworkManagerTypesMapToThreeKinds) {
    using plataforma::TipoRed;
    // Only wireless and wired Ethernet types get their own kind; every other string, the empty one
    // included, maps to Otra.
    EXPECT_EQ(plataforma::tipo_de_conexion("802-11-wireless"), TipoRed::Wifi);
    EXPECT_EQ(plataforma::tipo_de_conexion("802-3-ethernet"), TipoRed::Cableada);
    for (const char* t : {"gsm", "vpn", "bluetooth", "", "802-11-olpc-mesh"})
        EXPECT_EQ(plataforma::tipo_de_conexion(t), TipoRed::Otra) << t;
}

TEST_F(BusPrivado, WithoutNetworkManagerTheKindIsUnknownAndWithoutAWatcherThereIsNoTray) {
    Entorno e;
    // With no NetworkManager on the bus, the kind is JSON null, and the tray reports unavailable
    // with the kSinBandeja reason.
    EXPECT_EQ(*invocar("red_tipo", Json::object(), e.s), (Json{{"tipo", nullptr}}));
    auto b = invocar("bandeja_disponible", Json::object(), e.s);
    ASSERT_TRUE(b);
    EXPECT_EQ((*b)["disponible"], false);
    EXPECT_EQ((*b)["motivo"], kSinBandeja);
}

TEST_F(BusPrivado, AWatcherNameOnTheSessionBusMakesTheTrayAvailable) {
    GDBusConnection* c = conectar(direccion_);
    ASSERT_NE(c, nullptr);
    // Owning just the watcher name on the session bus is enough to make the tray available.
    ASSERT_TRUE(pedir_nombre(c, plataforma::kVigilanteBandeja));
    Entorno e;
    EXPECT_EQ(*invocar("bandeja_disponible", Json::object(), e.s), (Json{{"disponible", true}, {"motivo", nullptr}}));
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
}

TEST_F(BusPrivado, ThePrimaryConnectionTypeIsReadFromNetworkManager) {
    const std::pair<const char*, const char*> casos[] = {
        {"802-11-wireless", "wifi"}, {"802-3-ethernet", "cableada"}, {"gsm", "otra"}, {"", "otra"}};
    NetworkManagerFalso nm(direccion_, "");
    ASSERT_TRUE(nm.listo());
    // Each case changes the fake's answer and then builds a new Entorno before calling red_tipo.
    for (const auto& caso : casos) {
        nm.poner(caso.first);
        Entorno e;
        EXPECT_EQ(*invocar("red_tipo", Json::object(), e.s), (Json{{"tipo", caso.second}})) << caso.first;
    }
}
