/*
 * Tests for the secret_get, secret_set, secret_del and vault_check commands over a keyring.
 * Entorno wires an in-memory keyring into the services, so tests can also read and write items
 * directly under the current service name or the older one. LlaveroInfiel stands in for keyrings
 * that accept data but answer wrongly, and drives vault_check to each of its error sentences.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "canonical/boveda.hpp"
#include "despachador.hpp"
#include "entorno.hpp"

using namespace zova;

namespace {

// Every command here talks to an in-memory keyring.
struct Entorno : prueba::Entorno {
    Entorno() : prueba::Entorno({.llavero = true}) {}
};

TEST(Boveda, SetGetDelThroughTheCommands) {
    Entorno e;
    // An extra argument is ignored, and a key never stored reads as JSON null rather than an
    // error.
    auto nada = e.llamar("secret_get", {{"key", "access"}, {"otro", 1}});
    ASSERT_TRUE(nada);
    EXPECT_TRUE(nada->is_null());
    ASSERT_TRUE(e.llamar("secret_set", {{"key", "access"}, {"value", "tok-ñ\n1"}}));
    EXPECT_EQ(*e.llamar("secret_get", {{"key", "access"}}), "tok-ñ\n1");
    EXPECT_EQ(*e.llamar("secret_get", {{"key", "refresh"}}), nullptr);
    // An empty secret is stored and read back as "", which stays distinct from a missing key.
    ASSERT_TRUE(e.llamar("secret_set", {{"key", "access"}, {"value", ""}}));
    EXPECT_EQ(*e.llamar("secret_get", {{"key", "access"}}), "");
    EXPECT_EQ(*e.llamar("secret_del", {{"key", "access"}}), nullptr);
    EXPECT_EQ(*e.llamar("secret_get", {{"key", "access"}}), nullptr);
    // Deleting a key that was never stored still succeeds with null.
    EXPECT_EQ(*e.llamar("secret_del", {{"key", "nunca"}}), nullptr);
    // Items live under the build's service, one per key.
    ASSERT_TRUE(e.llamar("secret_set", {{"key", "rag.llave"}, {"value", "k"}}));
    EXPECT_EQ(**e.llavero.leer(servicio_boveda(), "rag.llave"), "k");
    // Pins the service name at 67 characters, so any change to that name shows up here.
    EXPECT_EQ(servicio_boveda().size(), 67u);
}

TEST(Boveda, ArgumentErrorsComeFirst) {
    Entorno e;
    // A wrongly typed key is reported before the missing value, and the failed call leaves nothing
    // in the keyring.
    auto r = e.llamar("secret_set", {{"key", 1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `key` for command `secret_set`: invalid type: integer `1`, expected a string");
    r = e.llamar("secret_set", {{"key", "a"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "invalid args `value` for command `secret_set`: command secret_set missing required key value");
    EXPECT_TRUE(e.llavero.leer(servicio_boveda(), "a")->value_or("ausente") == "ausente");
}

TEST(Boveda, OldItemIsMovedOnFirstRead) {
    Entorno e;
    // An item under the old service is moved on the first read: it is copied to the current
    // service and removed from the old one.
    ASSERT_TRUE(e.llavero.guardar(servicio_boveda_heredado(), "refresh", "viejo"));
    EXPECT_EQ(*e.llamar("secret_get", {{"key", "refresh"}}), "viejo");
    EXPECT_EQ(**e.llavero.leer(servicio_boveda(), "refresh"), "viejo");
    EXPECT_FALSE(*e.llavero.leer(servicio_boveda_heredado(), "refresh"));
    // secret_set and secret_del never touch the old service.
    ASSERT_TRUE(e.llavero.guardar(servicio_boveda_heredado(), "access", "v1"));
    ASSERT_TRUE(e.llamar("secret_set", {{"key", "access"}, {"value", "v2"}}));
    ASSERT_TRUE(e.llamar("secret_del", {{"key", "access"}}));
    EXPECT_EQ(**e.llavero.leer(servicio_boveda_heredado(), "access"), "v1");
}

TEST(Boveda, KeyringFailuresPassThroughButDelNeverFails) {
    Entorno e;
    // Every keyring call after this fails with the same message. Get and set pass it through
    // unchanged, del still reports success, and vault_check puts its own prefix in front.
    e.llavero.simular_fallo("Cannot autolaunch D-Bus without X11 $DISPLAY");
    auto g = e.llamar("secret_get", {{"key", "access"}});
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
    auto s = e.llamar("secret_set", {{"key", "access"}, {"value", "x"}});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Cannot autolaunch D-Bus without X11 $DISPLAY");
    EXPECT_TRUE(e.llamar("secret_del", {{"key", "access"}}));
    auto v = e.llamar("vault_check");
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "no se pudo abrir la bóveda del sistema: Cannot autolaunch D-Bus without X11 $DISPLAY");
}

TEST(Boveda, VaultCheckLeavesNothingBehindAndRepeats) {
    Entorno e;
    EXPECT_EQ(*e.llamar("vault_check"), nullptr);
    EXPECT_EQ(*e.llamar("vault_check"), nullptr);
    // The probe item vault_check writes is gone afterwards, so the check can run again without
    // leftovers.
    EXPECT_FALSE(*e.llavero.leer(servicio_boveda(), "__prueba_de_boveda__"));
}

// A keyring that stores but hands back something else, or nothing.
class LlaveroInfiel final : public plataforma::Llavero {
public:
    // distinto reads back a value other than the one stored, no_lee stores but cannot read, and
    // no_guarda refuses to store.
    enum Modo { distinto, no_lee, no_guarda } modo;
    explicit LlaveroInfiel(Modo m) : modo(m) {}
    std::optional<std::string> guardado;
    Hecho abrir() override { return hecho(); }
    Hecho guardar(const std::string&, const std::string&, const std::string& v) override {
        if (modo == no_guarda) return falla("User canceled the operation.");
        guardado = v;
        return hecho();
    }
    Resultado<std::optional<std::string>> leer(const std::string&, const std::string&) override {
        if (modo == no_lee) return falla("Item is locked");
        // The same fixed value is always returned, so it can match only when the value written
        // happens to be equal.
        return std::optional<std::string>{"ok-0"};
    }
    Hecho borrar(const std::string&, const std::string&) override {
        // Clearing here lets each case see whether vault_check removed its probe.
        guardado.reset();
        return hecho();
    }
};

TEST(Boveda, VaultCheckSentences) {
    struct Caso {
        LlaveroInfiel::Modo modo;
        std::string texto;
        // queda says whether the probe should still be held after the check. Only the unreadable
        // case leaves it behind.
        bool queda;
    } casos[] = {
        {LlaveroInfiel::distinto, "la bóveda del sistema devolvió un valor distinto al guardado", false},
        {LlaveroInfiel::no_lee, "la bóveda del sistema guardó pero no devuelve lo guardado: Item is locked", true},
        {LlaveroInfiel::no_guarda, "la bóveda del sistema no acepta guardar: User canceled the operation.", false},
    };
    for (const auto& c : casos) {
        LlaveroInfiel ll(c.modo);
        auto r = vault_check(ll);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.texto);
        EXPECT_EQ(ll.guardado.has_value(), c.queda) << c.texto;
        // The probe value is "ok-" followed by the process id, so against the fixed "ok-0" answer
        // the distinto case sees a different value.
        if (ll.guardado) { EXPECT_EQ(*ll.guardado, "ok-" + std::to_string(::getpid())); }
    }
}

// Services built without a keyring refuse both the secret commands and the vault check.
TEST(Boveda, UnwiredKeyringRefusesEverything) {
    plataforma::PortapapelesMemoria p;
    plataforma::EmisorMemoria em;
    AppState st;
    Servicios s{p, em, st};
    EXPECT_FALSE(invocar("secret_set", {{"key", "a"}, {"value", "b"}}, s));
    EXPECT_FALSE(invocar("vault_check", Json::object(), s));
}

}  // namespace
