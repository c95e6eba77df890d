/*
 * Stores, reads and deletes secrets in the Secret Service keyring through libsecret's blocking
 * calls, keyed by a service and an account attribute under one shared schema. Each public method
 * first refuses an account holding a NUL byte, then builds a Vigia and passes its cancellable to
 * the call. A watcher thread cancels that call once plazo_ elapses, and the Vigia's destructor
 * joins the thread, so the Vigia must outlive the call. GError and SecretValue results are owned
 * by unique_ptr wrappers. A failure's text comes from texto_de, which reports a timeout in place
 * of the library's message when the watcher fired.
 */
#include "plataforma/linux/llavero_secret.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace zova::plataforma {

namespace {

// One static schema is shared by every call, so the items guardar writes are the ones leer and
// borrar match. The entry with a null name ends the attribute list.
const SecretSchema* esquema() {
    // Items are found by their attributes alone, whatever wrote them.
    static const SecretSchema s = {"org.zova.Boveda",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
    return &s;
}

struct LiberarError {
    void operator()(GError* e) const { g_error_free(e); }
};
using Error = std::unique_ptr<GError, LiberarError>;

struct LiberarObjeto {
    void operator()(gpointer o) const { g_object_unref(o); }
};

// Cancels the keyring call when it outlives its deadline.
class Vigia {
public:
    // The thread starts at construction and waits on cv_ for up to plazo. wait_for returns false
    // only if fin_ is still unset at the deadline, and only then is the cancellable cancelled.
    // Members are initialised in declaration order, so cancelable_, m_, cv_ and fin_ exist before
    // hilo_ starts using them.
    explicit Vigia(std::chrono::milliseconds plazo)
        : cancelable_(g_cancellable_new()), hilo_([this, plazo] {
              std::unique_lock l(m_);
              if (!cv_.wait_for(l, plazo, [this] { return fin_; })) g_cancellable_cancel(cancelable_.get());
          }) {}
    // fin_ is set under the lock before notifying, so a thread that has not yet begun waiting
    // still sees it through the predicate. The join keeps the thread from touching members after
    // they are destroyed.
    ~Vigia() {
        {
            std::lock_guard l(m_);
            fin_ = true;
        }
        cv_.notify_all();
        hilo_.join();
    }
    GCancellable* get() { return G_CANCELLABLE(cancelable_.get()); }
    // True once the watcher has cancelled, which lets texto_de tell a timeout from any other
    // error.
    bool vencido() { return g_cancellable_is_cancelled(get()); }

private:
    std::unique_ptr<GCancellable, LiberarObjeto> cancelable_;
    std::mutex m_;
    std::condition_variable cv_;
    bool fin_ = false;
    std::thread hilo_;
};

// Attributes travel as C strings: an account with a NUL byte would name another item (access
// followed by NUL and x is access), so it is refused rather than cut.
bool cuenta_con_nul(const std::string& cuenta) { return cuenta.find('\0') != std::string::npos; }
constexpr const char* kCuentaConNul = "el llavero del sistema no admite una clave con el carácter NUL";

struct LiberarValor {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Valor = std::unique_ptr<SecretValue, LiberarValor>;

// The timeout is checked first, so a cancelled call reports the deadline rather than the library's
// own message. A null error or message falls back to a fixed text.
std::string texto_de(GError* e, Vigia& v) {
    if (v.vencido()) return "el llavero del sistema no respondió a tiempo (¿está bloqueado?)";
    return e && e->message ? e->message : "error desconocido del llavero del sistema";
}

}  // namespace

Hecho LlaveroSecretService::abrir() {
    Vigia v(plazo_);
    GError* e = nullptr;
    // The session is opened only to check that the service answers; the returned reference is
    // released at once.
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, v.get(), &e);
    Error err(e);
    if (s) g_object_unref(s);
    if (!s || e) return falla(texto_de(e, v));
    return hecho();
}

Hecho LlaveroSecretService::guardar(const std::string& servicio, const std::string& cuenta, const std::string& valor) {
    if (cuenta_con_nul(cuenta)) return falla(kCuentaConNul);
    Vigia v(plazo_);
    GError* e = nullptr;
    // For example, servicio mail and cuenta ana give the label "mail (ana)". The label is only a
    // display name, since lookups go by attributes.
    std::string etiqueta = servicio + " (" + cuenta + ")";
    // Stored by length, so a value holding a NUL byte comes back whole.
    Valor secreto(secret_value_new(valor.data(), static_cast<gssize>(valor.size()), "text/plain"));
    gboolean ok =
        secret_password_store_binary_sync(esquema(), SECRET_COLLECTION_DEFAULT, etiqueta.c_str(), secreto.get(),
                                          v.get(), &e, "service", servicio.c_str(), "account", cuenta.c_str(), nullptr);
    Error err(e);
    if (!ok) return falla(texto_de(e, v));
    return hecho();
}

Resultado<std::optional<std::string>> LlaveroSecretService::leer(const std::string& servicio,
                                                                 const std::string& cuenta) {
    if (cuenta_con_nul(cuenta)) return falla(kCuentaConNul);
    Vigia v(plazo_);
    GError* e = nullptr;
    Valor p(secret_password_lookup_binary_sync(esquema(), v.get(), &e, "service", servicio.c_str(), "account",
                                               cuenta.c_str(), nullptr));
    Error err(e);
    // A lookup that finds no item returns null without an error. That case becomes an empty
    // optional, not a failure, so the error must be checked first.
    if (e) return falla(texto_de(e, v));
    if (!p) return std::optional<std::string>{};
    gsize largo = 0;
    const gchar* bytes = secret_value_get(p.get(), &largo);
    // The value's own copy lives in secure memory and is wiped when it is released.
    return std::optional<std::string>{std::string(bytes, largo)};
}

Hecho LlaveroSecretService::borrar(const std::string& servicio, const std::string& cuenta) {
    if (cuenta_con_nul(cuenta)) return falla(kCuentaConNul);
    Vigia v(plazo_);
    GError* e = nullptr;
    // The gboolean result is ignored, so deleting an item that does not exist counts as success;
    // only a set error fails.
    secret_password_clear_sync(esquema(), v.get(), &e, "service", servicio.c_str(), "account", cuenta.c_str(), nullptr);
    Error err(e);
    if (e) return falla(texto_de(e, v));
    return hecho();
}

}  // namespace zova::plataforma
