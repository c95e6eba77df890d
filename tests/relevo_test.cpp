// The handoff between the command thread and the window's thread: whatever the timing, exactly one
// side ends up with the answer, intact — a lost answer leaves a page waiting forever, a doubled one
// answers the same message twice.
#include "comun/relevo.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zova {
namespace {

using Reloj = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(Relevo, LaRespuestaYaEntregadaLaTomaQuienEspera) {
    Relevo<std::unique_ptr<std::string>> r;
    auto v = std::make_unique<std::string>("respuesta");
    ASSERT_TRUE(r.entregar(v));
    auto tomada = r.esperar(Reloj::now() + 60s, [] { return true; });
    ASSERT_TRUE(tomada && *tomada);
    EXPECT_EQ(**tomada, "respuesta");
}

// Each way the caller stops waiting before the worker finishes leaves the answer with the worker.
TEST(Relevo, QuienDejaDeEsperarLaDejaAlTrabajador) {
    struct Caso {
        const char* nombre;
        void (*dejar)(Relevo<std::string>&);
    };
    const Caso casos[] = {
        {"plazo vencido",
         [](Relevo<std::string>& r) { EXPECT_FALSE(r.esperar(Reloj::now() - 1s, [] { return true; })); }},
        {"hay algo antes",
         [](Relevo<std::string>& r) { EXPECT_FALSE(r.esperar(Reloj::now() + 60s, [] { return false; })); }},
        {"no espera", [](Relevo<std::string>& r) { r.renunciar(); }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        Relevo<std::string> r;
        c.dejar(r);
        std::string v = "respuesta";
        EXPECT_FALSE(r.entregar(v));
        EXPECT_EQ(v, "respuesta");
    }
}

TEST(Relevo, QuienEsperaRecibeLaDeOtroHilo) {
    Relevo<std::string> r;
    std::thread t([&] {
        std::string v = "respuesta";
        EXPECT_TRUE(r.entregar(v));
    });
    auto tomada = r.esperar(Reloj::now() + 60s, [] { return true; });
    t.join();
    EXPECT_EQ(tomada, "respuesta");
}

// Races the two sides with waits around the worker's time: the deadline decides who delivers, never
// whether exactly one does.
TEST(Relevo, EnCarreraEntregaExactamenteUnLado) {
    for (int i = 0; i < 2000; ++i) {
        Relevo<std::string> r;
        std::string llegada;
        bool entregada = false;
        std::thread t([&] {
            std::string v = "n" + std::to_string(i);
            entregada = r.entregar(v);
            if (!entregada) llegada = std::move(v);
        });
        auto tomada = r.esperar(Reloj::now() + std::chrono::microseconds(i % 7), [] { return true; });
        t.join();
        ASSERT_EQ(entregada, tomada.has_value()) << i;
        EXPECT_EQ(tomada ? *tomada : llegada, "n" + std::to_string(i));
    }
}

}  // namespace
}  // namespace zova
