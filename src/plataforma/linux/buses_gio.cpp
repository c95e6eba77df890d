/*
 * Asks the system bus for NetworkManager's primary connection type and the session bus for whether
 * the tray watcher's name has an owner, each over a fresh private connection with a two-second
 * limit per call. The unique_ptr aliases release GLib objects, variants and errors. Every failure
 * along the way (no bus address, no connection, an error reply, an unexpected type) turns into
 * nullopt, Otra or false, never an error message. tipo_de_conexion and nombre_de map
 * NetworkManager's type strings to TipoRed and TipoRed to short names; the two accessors hand out
 * function-local singletons.
 */
#include <gio/gio.h>

#include <memory>

#include "plataforma/buses.hpp"

namespace zova::plataforma {

namespace {

struct LiberarObjeto {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct LiberarVariante {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct LiberarError {
    void operator()(GError* e) const { g_error_free(e); }
};
using Conexion = std::unique_ptr<GDBusConnection, LiberarObjeto>;
using Variante = std::unique_ptr<GVariant, LiberarVariante>;
using Error = std::unique_ptr<GError, LiberarError>;

// The time-out, in milliseconds, of every method call made through llamar.
constexpr int kPlazoMs = 2000;

// A private connection each time: the shared one would keep an address from before a session change,
// and tests point the bus variables at their own daemon.
Conexion conectar(GBusType tipo) {
    GError* e = nullptr;
    gchar* dir = g_dbus_address_get_for_bus_sync(tipo, nullptr, &e);
    if (!dir) {
        // The temporary takes ownership of the error and frees it at once; its message is dropped.
        Error{e};
        return nullptr;
    }
    // These flags make the connection authenticate and register with the bus daemon, as the shared
    // connection does.
    auto banderas = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(dir, banderas, nullptr, nullptr, &e);
    // The address string is freed whether or not the connection succeeded.
    g_free(dir);
    if (!c) Error{e};
    return Conexion(c);
}

Variante llamar(GDBusConnection* c, const char* destino, const char* objeto, const char* interfaz, const char* metodo,
                GVariant* args, const GVariantType* respuesta) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(c, destino, objeto, interfaz, metodo, args, respuesta,
                                              G_DBUS_CALL_FLAGS_NO_AUTO_START, kPlazoMs, nullptr, &e);
    // A failed call yields an empty Variante, which callers test before reading.
    if (!r) Error{e};
    return Variante(r);
}

class RedNetworkManager final : public Red {
public:
    std::optional<TipoRed> primaria() override {
        Conexion c = conectar(G_BUS_TYPE_SYSTEM);
        if (!c) return std::nullopt;
        Variante r = llamar(c.get(), "org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                            "org.freedesktop.DBus.Properties", "Get",
                            g_variant_new("(ss)", "org.freedesktop.NetworkManager", "PrimaryConnectionType"),
                            G_VARIANT_TYPE("(v)"));
        if (!r) return std::nullopt;
        GVariant* dentro = nullptr;
        // "(v)" hands out a new reference to the inner variant, released when v goes out of scope.
        g_variant_get(r.get(), "(v)", &dentro);
        Variante v(dentro);
        // A missing or non-string value still means a network of another kind, not no answer.
        if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return TipoRed::Otra;
        return tipo_de_conexion(g_variant_get_string(v.get(), nullptr));
    }
};

class AnfitrionSesion final : public AnfitrionBandeja {
public:
    bool presente() override {
        Conexion c = conectar(G_BUS_TYPE_SESSION);
        if (!c) return false;
        // NameHasOwner answers whether some process currently holds the tray watcher's bus name.
        Variante r = llamar(c.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "NameHasOwner", g_variant_new("(s)", kVigilanteBandeja), G_VARIANT_TYPE("(b)"));
        if (!r) return false;
        gboolean hay = FALSE;
        g_variant_get(r.get(), "(b)", &hay);
        return hay != FALSE;
    }
};

}  // namespace

TipoRed tipo_de_conexion(std::string_view tipo_nm) {
    // NetworkManager's type strings: "802-11-wireless" gives Wifi, "802-3-ethernet" gives
    // Cableada, anything else Otra.
    if (tipo_nm == "802-11-wireless") return TipoRed::Wifi;
    if (tipo_nm == "802-3-ethernet") return TipoRed::Cableada;
    return TipoRed::Otra;
}

const char* nombre_de(TipoRed t) {
    switch (t) {
        case TipoRed::Wifi: return "wifi";
        case TipoRed::Cableada: return "cableada";
        case TipoRed::Otra: break;
    }
    return "otra";
}

Red& red_del_sistema() {
    // Created on first use; C++ makes that initialization thread-safe.
    static RedNetworkManager r;
    return r;
}

AnfitrionBandeja& anfitrion_del_sistema() {
    static AnfitrionSesion a;
    return a;
}

}  // namespace zova::plataforma
