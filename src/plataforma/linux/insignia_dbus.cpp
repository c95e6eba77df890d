/*
 * Sends one LauncherEntry "Update" signal on the shared session bus per call, then flushes it.
 */
#include "plataforma/linux/insignia_dbus.hpp"

#include <gio/gio.h>

#include <memory>

namespace zova::plataforma {

namespace {
constexpr const char* kRuta = "/com/zova/runtime/launcher";
constexpr const char* kInterfaz = "com.canonical.Unity.LauncherEntry";

struct LiberaError {
    void operator()(GError* e) const { g_error_free(e); }
};
struct LiberaObjeto {
    void operator()(GDBusConnection* c) const { g_object_unref(c); }
};
}  // namespace

Hecho InsigniaLauncherEntry::fijar(std::uint32_t n) {
    GError* crudo = nullptr;
    // g_bus_get_sync returns the shared connection with a new reference, which the unique_ptr
    // releases.
    std::unique_ptr<GDBusConnection, LiberaObjeto> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &crudo));
    std::unique_ptr<GError, LiberaError> error(crudo);
    if (!bus) return falla(std::string("no hay bus de sesión: ") + (error ? error->message : "sin detalle"));
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    // The count goes as a 64-bit integer; count-visible is false for 0, so zero hides the count
    // instead of showing it.
    g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(n));
    g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(n > 0));
    // The builder's contents are consumed into the floating body, which emit_signal then takes.
    GVariant* cuerpo = g_variant_new("(sa{sv})", entrada_.c_str(), &props);
    crudo = nullptr;
    // A null destination broadcasts the signal to every listener on the bus.
    bool ok = g_dbus_connection_emit_signal(bus.get(), nullptr, kRuta, kInterfaz, "Update", cuerpo, &crudo);
    error.reset(crudo);
    if (!ok) return falla(std::string("no se pudo avisar al lanzador: ") + (error ? error->message : "sin detalle"));
    // The shared connection may outlive a short-lived caller: the signal must leave before it does.
    (void)g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
    return hecho();
}

}  // namespace zova::plataforma
