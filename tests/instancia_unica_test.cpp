/*
 * Exercises the single-instance lock and the panic hook. The lock test takes InstanciaUnica in a
 * temporary directory and checks two things: a second take returns a non-primary result while the
 * first one's callback fires, and after liberar a third take becomes primary again. Each panic
 * test runs its body in a gtest death-test child that sets HOME and installs the hook. The parent
 * then checks the exit code, the stderr line and the first line of ~/.zova-runtime/panicos.log.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "lib/instancia_unica.hpp"
#include "lib/panico.hpp"

using namespace zova;
namespace fs = std::filesystem;

TEST(InstanciaUnica, SecondLaunchHandsOverAndLockComesBackAfterRelease) {
    char plantilla[] = "/tmp/zova-inst-XXXXXX";
    ASSERT_NE(::mkdtemp(plantilla), nullptr);
    fs::path d = plantilla;
    // The notice is awaited by polling below, so the counter is atomic.
    std::atomic<int> avisos{0};
    auto primera = InstanciaUnica::tomar(d, [&] { ++avisos; });
    ASSERT_TRUE(primera) << primera.error();
    ASSERT_TRUE(*primera);

    auto segunda = InstanciaUnica::tomar(d, [] {});
    ASSERT_TRUE(segunda) << segunda.error();
    EXPECT_FALSE(*segunda) << "the second launch is not a primary";
    // Waits at most 100 × 10 ms = 1 s for the first instance to be told of the second launch.
    for (int i = 0; i < 100 && avisos == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(avisos, 1);

    (*primera)->liberar();
    auto tercera = InstanciaUnica::tomar(d, [] {});
    ASSERT_TRUE(tercera);
    EXPECT_TRUE(*tercera) << "a released lock lets a new primary in, even with the old socket path used";
    tercera->reset();
    fs::remove_all(d);
}

TEST(Panico, LineLayout) {
    EXPECT_EQ(linea_panico(1700000000, "sin nombre", "src/x.cpp:12", "se rompió"),
              "[1700000000] hilo «sin nombre» en src/x.cpp:12: se rompió\n");
}

TEST(PanicoDeathTest, TerminateWritesTheLogLineAndExitsWith101) {
    char plantilla[] = "/tmp/zova-panico-XXXXXX";
    ASSERT_NE(::mkdtemp(plantilla), nullptr);
    fs::path home = plantilla;
    // EXPECT_EXIT runs the block in a child process, so setenv and the hook never touch the test
    // process; the pattern is matched against the child's stderr.
    EXPECT_EXIT(
        {
            ::setenv("HOME", home.c_str(), 1);
            instalar_gancho_panico();
            std::thread([] { throw std::runtime_error("fallo de prueba"); }).join();
        },
        ::testing::ExitedWithCode(kSalidaPanico),
        "PÁNICO \\[[0-9]+\\] hilo «sin nombre» en sitio desconocido: fallo de prueba");
    std::ifstream f(home / ".zova-runtime" / "panicos.log");
    std::string linea;
    std::getline(f, linea);
    EXPECT_NE(linea.find("» en sitio desconocido: fallo de prueba"), std::string::npos) << linea;
    fs::remove_all(home);
}

// Two levels make __LINE__ expand to its number before # turns it into a string; a single level
// would yield the text __LINE__.
#define CADENA2(x) #x
#define CADENA(x) CADENA2(x)

TEST(PanicoDeathTest, PayloadKindsThreadNamesAndAMissingRuntimeFolder) {
    // contiene must appear somewhere in the log line, and termina must end it.
    struct Caso {
        const char* nombre;
        void (*lanzar)();
        const char* contiene;
        const char* termina;
    };
    const Caso casos[] = {
        {"no text payload, worker thread", [] { std::thread([] { throw 42; }).join(); },
         "] hilo «sin nombre» en sitio desconocido: ", ": sin mensaje"},
        {"empty text is still text", [] { std::thread([] { throw std::runtime_error(""); }).join(); },
         "] hilo «sin nombre» en sitio desconocido: ", "desconocido: "},
        // The place is this very line: the panic and the expected text sit on it together.
        // clang-format off
        {"main thread with a place", [] { ZOVA_PANICO("x"); }, "] hilo «main» en ", "_test.cpp:" CADENA(__LINE__) ": x"},
        // clang-format on
    };
    for (const auto& c : casos) {
        char plantilla[] = "/tmp/zova-panico-XXXXXX";
        ASSERT_NE(::mkdtemp(plantilla), nullptr);
        // HOME itself is missing: the whole path to the log is created.
        fs::path home = fs::path(plantilla) / "no" / "existe";
        EXPECT_EXIT(
            {
                ::setenv("HOME", home.c_str(), 1);
                instalar_gancho_panico();
                c.lanzar();
            },
            ::testing::ExitedWithCode(kSalidaPanico), "PÁNICO \\[[0-9]+\\] hilo")
            << c.nombre;
        std::ifstream f(home / ".zova-runtime" / "panicos.log");
        std::string linea;
        std::getline(f, linea);
        EXPECT_NE(linea.find(c.contiene), std::string::npos) << c.nombre << ": " << linea;
        EXPECT_TRUE(linea.ends_with(c.termina)) << c.nombre << ": " << linea;
        // Removes the mkdtemp root, since home is nested two levels below it.
        fs::remove_all(plantilla);
    }
}
