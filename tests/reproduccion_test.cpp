/*
 * Tests the narration player layer: how a volume becomes each player's arguments, how the first
 * working player is chosen, and how a Reproduccion numbers playbacks, announces each end as a
 * kEventoAudioFin event and silences replaced or stopped players. The fixture writes a shell
 * script to act as the player. It logs its arguments to $HOME/args. For any file whose path
 * contains "larga" it also starts a background sleep, records that child's pid and waits. Choosing
 * and playing happen off the calling thread, so every check polls with hasta rather than asserting
 * at once.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <future>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "comun/base.hpp"
#include "comun/narraciones.hpp"
#include "hogar_temporal.hpp"
#include "proceso_vivo.hpp"
#include "voz/reproduccion.hpp"

using namespace zova;
using plataforma::Reproductor;
using prueba::vivo;
namespace fs = std::filesystem;

namespace {

// Polls cond up to 500 times, 10 ms apart (about five seconds), and reports whether it ever held.
template <class F> bool hasta(F cond) {
    for (int i = 0; i < 500; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last check after the final sleep, so a condition that turns true during that sleep still
    // counts.
    return cond();
}

// A stand-in player: writes its arguments and pid to files, then either ends at once or waits (with a
// child of its own, to show the whole group is silenced) until killed.
class Reproduccion_ : public prueba::HogarTemporal {
protected:
    void SetUp() override {
        HogarTemporal::SetUp();
        guion_ = home() / "reproductor.sh";
        // With the decimal scale the player gets "-v <volume> <path>", so $3 is the narration's
        // path; "*larga*" matches both "larga" and "larga2", which therefore keep sounding until
        // killed.
        escribir(
            guion_,
            "#!/bin/sh\n"
            "echo \"$@\" >> \"$HOME/args\"\n"
            "case \"$3\" in *larga*) sleep 60 & echo $! > \"$HOME/nieto\"; echo $! >> \"$HOME/nietos\"; wait ;; esac\n"
            "exit 0\n");
        // owner_all includes the execute bit, without which the script could not be run as a
        // program.
        fs::permissions(guion_, fs::perms::owner_all);
        ASSERT_TRUE(audio_guardar("corta", base64_codificar("ID3")));
        ASSERT_TRUE(audio_guardar("larga", base64_codificar("ID3")));
        ASSERT_TRUE(audio_guardar("larga2", base64_codificar("ID3")));
    }
    // A playback with the stand-in player, once its choice has ended.
    std::unique_ptr<Reproduccion> nueva() {
        ++elecciones_;
        // preguntas_ counts how often the choice runs; it is atomic because the choice runs on a
        // thread of Reproduccion's own.
        auto r = std::make_unique<Reproduccion>(emisor_, [this] {
            ++preguntas_;
            return std::optional<Reproductor>(Reproductor{guion_.string(), Reproductor::Escala::decimal});
        });
        // Without this wait the first reproducir could be refused because the player is still
        // being checked.
        EXPECT_TRUE(hasta([&] { return r->reproductor_elegido(); }));
        return r;
    }
    // Payloads of the end events, in the order they were emitted; each is a playback identifier.
    std::vector<Json> fines() {
        std::vector<Json> v;
        for (auto& [n, c] : emisor_.emitidos())
            if (n == kEventoAudioFin) v.push_back(c);
        return v;
    }
    std::string args() { return leer(home() / "args"); }

    fs::path guion_;
    plataforma::EmisorMemoria emisor_;
    int elecciones_ = 0;
    std::atomic<int> preguntas_ = 0;
};

}  // namespace

TEST(VolumenReproductor, ClampedTwoDecimalsAndEachPlayersScale) {
    struct Caso {
        double v;
        const char* texto;
        const char* paplay;
        const char* mpg123;
    };
    // Scaled numbers come from the rounded volume, truncated: 0.456 → "0.46" → 0.46·65536 =
    // 30146.56 → 30146 for paplay and 0.46·32768 = 15073.28 → 15073 for mpg123; 1.7 clamps to 1.00
    // → 65536 and 32768.
    const Caso casos[] = {
        {1.7, "1.00", "--volume=65536", "32768"},   {-0.3, "0.00", "--volume=0", "0"},
        {0.456, "0.46", "--volume=30146", "15073"}, {0.85, "0.85", "--volume=55705", "27852"},
        {0.05, "0.05", "--volume=3276", "1638"},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(plataforma::volumen_dos_decimales(c.v), c.texto) << c.v;
        auto d = plataforma::argumentos_reproductor({"x", Reproductor::Escala::decimal}, c.v, "/n/a.mp3");
        EXPECT_EQ(d, (std::vector<std::string>{"-v", c.texto, "/n/a.mp3"}));
        auto p = plataforma::argumentos_reproductor({"paplay", Reproductor::Escala::paplay}, c.v, "/n/a.mp3");
        EXPECT_EQ(p, (std::vector<std::string>{c.paplay, "/n/a.mp3"}));
        auto m = plataforma::argumentos_reproductor({"mpg123", Reproductor::Escala::mpg123}, c.v, "/n/a.mp3");
        EXPECT_EQ(m, (std::vector<std::string>{"-q", "-f", c.mpg123, "/n/a.mp3"}));
    }
}

TEST_F(Reproduccion_, PlayerChoiceTakesTheFirstThatPlaysSilence) {
    const fs::path falla_ = home() / "falla.sh", bien = home() / "bien.sh";
    escribir(falla_, "#!/bin/sh\nexit 1\n");
    // Plays only a readable MP3: the probe's file must exist while it runs.
    escribir(bien, "#!/bin/sh\nhead -c 2 \"$3\" | od -An -tx1 | grep -q 'ff e3'\n");
    fs::permissions(falla_, fs::perms::owner_all);
    fs::permissions(bien, fs::perms::owner_all);
    // Tried in order: a missing program and one exiting 1 are both passed over, so the third is
    // taken only because its probe file starts with the bytes ff e3.
    auto e = plataforma::elegir_reproductor({{(home() / "no-existe").string(), Reproductor::Escala::decimal},
                                             {falla_.string(), Reproductor::Escala::decimal},
                                             {bien.string(), Reproductor::Escala::decimal}});
    ASSERT_TRUE(e);
    EXPECT_EQ(e->programa, bien.string());
    // With no candidate that plays, the result is an empty optional.
    EXPECT_FALSE(plataforma::elegir_reproductor({{falla_.string(), Reproductor::Escala::decimal}}));
}

// The probe runs at start-up; an application closed during it must not leave a player waiting for ever.
TEST_F(Reproduccion_, APlayerThatHangsInTheProbeEndsEvenWhenTheApplicationIsGone) {
    const fs::path colgado = home() / "colgado.sh", marca = home() / "pid";
    // The pid is written to a temporary file and renamed, so the marker never appears half
    // written; exec keeps that pid for the sleeping process.
    escribir(colgado, "#!/bin/sh\necho $$ > \"" + marca.string() + ".tmp\" && mv \"" + marca.string() + ".tmp\" \"" +
                          marca.string() + "\"\nexec sleep 1000\n");
    fs::permissions(colgado, fs::perms::owner_all);
    // The forked child plays the application: it blocks in the probe until the parent kills it
    // with SIGKILL once the player has started.
    pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        (void)plataforma::elegir_reproductor({{colgado.string(), Reproductor::Escala::decimal}});
        ::_exit(0);
    }
    ASSERT_TRUE(hasta([&] { return fs::exists(marca); }));
    ::kill(app, SIGKILL);
    ::waitpid(app, nullptr, 0);
    std::ifstream f(marca);
    pid_t jugador = 0;
    f >> jugador;
    ASSERT_GT(jugador, 0);
    // Nothing in the test signals the player itself, so it has to end only because the application
    // that started it is gone.
    EXPECT_TRUE(prueba::esperar_fin(jugador)) << "the probe's player outlived the application";
}

TEST_F(Reproduccion_, IdsGrowAndEachPlaybackEndsOnce) {
    auto r = nueva();
    auto a = r->reproducir("corta", 0.85);
    ASSERT_TRUE(a) << a.error();
    EXPECT_EQ(*a, Json(1));
    ASSERT_TRUE(hasta([&] { return fines().size() == 1; }));
    // No volume given means full volume: the second logged line carries "-v 1.00".
    auto b = r->reproducir("corta", std::nullopt);
    ASSERT_TRUE(b);
    EXPECT_EQ(*b, Json(2));
    ASSERT_TRUE(hasta([&] { return fines().size() == 2; }));
    EXPECT_EQ(fines(), (std::vector<Json>{Json(1), Json(2)}));
    const std::string ruta = (dir_narraciones() / "corta.mp3").string();
    EXPECT_EQ(args(), "-v 0.85 " + ruta + "\n-v 1.00 " + ruta + "\n");
    // Two playbacks ran, yet the chooser was asked only once.
    EXPECT_EQ(preguntas_, 1) << "the player is chosen once";
}

TEST_F(Reproduccion_, ReplacingAndStoppingKillTheWholePlayerAndAnnounceTheEnd) {
    auto r = nueva();
    ASSERT_TRUE(r->reproducir("larga", 0.5));
    // The file appears before its line is written: wait for the whole line.
    auto escrito = [&] {
        // The grandchild's pid is read only once its line ends in a newline.
        auto t = fs::exists(home() / "nieto") ? leer(home() / "nieto") : std::string();
        return !t.empty() && t.back() == '\n';
    };
    ASSERT_TRUE(hasta(escrito));
    const pid_t nieto = std::stoi(leer(home() / "nieto"));
    // Removed so the next wait on escrito sees only the replacing player's child.
    fs::remove(home() / "nieto");
    ASSERT_TRUE(r->reproducir("larga2", 0.5));
    ASSERT_TRUE(hasta([&] { return fines().size() == 1; }));
    EXPECT_EQ(fines()[0], Json(1)) << "the replaced playback ends while the new one sounds";
    EXPECT_TRUE(hasta([&] { return !vivo(nieto); })) << "the replaced player's own child is gone too";
    ASSERT_TRUE(hasta(escrito));
    const pid_t nieto2 = std::stoi(leer(home() / "nieto"));
    ASSERT_TRUE(r->parar());
    ASSERT_TRUE(hasta([&] { return fines().size() == 2; }));
    EXPECT_EQ(fines()[1], Json(2));
    EXPECT_TRUE(hasta([&] { return !vivo(nieto2); }));
    // Stopping when nothing plays still succeeds and, as the next check shows, announces no end.
    ASSERT_TRUE(r->parar()) << "stopping with nothing playing answers null";
    EXPECT_EQ(fines().size(), 2u);
}

TEST_F(Reproduccion_, RefusalsLeaveTheCurrentPlaybackSounding) {
    auto r = nueva();
    ASSERT_TRUE(r->reproducir("larga", 1.0));
    struct Caso {
        const char* clave;
        const char* error;
    };
    const Caso casos[] = {{"no-esta", "la narración no está en el equipo"},
                          {"../x", "nombre de audio no válido"},
                          {"", "nombre de audio no válido"},
                          {"a.b", "nombre de audio no válido"}};
    for (const auto& c : casos) {
        auto e = r->reproducir(c.clave, 1.0);
        ASSERT_FALSE(e);
        EXPECT_EQ(e.error(), c.error);
    }
    // None of the four refusals ended playback 1.
    EXPECT_TRUE(fines().empty());
    r.reset();  // destroying it silences the player and waits for its watcher
    // The only end comes from destruction: playback 1.
    EXPECT_EQ(fines(), (std::vector<Json>{Json(1)}));
}

TEST_F(Reproduccion_, WithoutAWorkingPlayerPlaybackFailsSoTheWindowPlaysItself) {
    // A chooser that finds nothing gives one fixed message; a chosen program that is missing gives
    // only the "no se pudo reproducir: " prefix checked below.
    Reproduccion r(emisor_, [] { return std::optional<Reproductor>(); });
    ASSERT_TRUE(hasta([&] { return r.reproductor_elegido(); }));
    auto e = r.reproducir("corta", 1.0);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "no se pudo reproducir: no hay ningún reproductor de audio que funcione en este equipo");
    Reproduccion r2(emisor_, [this] {
        return std::optional<Reproductor>(Reproductor{(home() / "falta.sh").string(), Reproductor::Escala::decimal});
    });
    ASSERT_TRUE(hasta([&] { return r2.reproductor_elegido(); }));
    auto e2 = r2.reproducir("corta", 1.0);
    ASSERT_FALSE(e2);
    // rfind at position 0 returns 0 only when the error starts with that prefix.
    EXPECT_EQ(e2.error().rfind("no se pudo reproducir: ", 0), 0u) << e2.error();
}

TEST_F(Reproduccion_, CallsAtTheSameTimeLeaveNoPlayerRunning) {
    auto r = nueva();
    std::vector<std::thread> hilos;
    // Three threads × four calls = 12 playbacks, all of "larga" files, so each one spawns a
    // sleeping child.
    for (int h = 0; h < 3; ++h)
        hilos.emplace_back([&r] {
            for (int i = 0; i < 4; ++i) (void)r->reproducir(i % 2 ? "larga" : "larga2", 0.5);
        });
    for (auto& h : hilos) h.join();
    // Every player but the last was replaced: each announces its end, and the last sounds on.
    ASSERT_TRUE(hasta([&] { return fines().size() == 11; }));
    ASSERT_TRUE(r->parar());
    ASSERT_TRUE(hasta([&] { return fines().size() == 12; }));
    // nietos holds the pid of every child the players started, one appended per playback.
    std::istringstream pids(leer(home() / "nietos"));
    for (pid_t p; pids >> p;) EXPECT_TRUE(hasta([p] { return !vivo(p); })) << "a player's child outlived it: " << p;
}

TEST_F(Reproduccion_, APlayerStillBeingChosenHoldsNoCommandAndIsUsedOnceChosen) {
    std::promise<void> soltar;
    auto suelto = soltar.get_future().share();
    // The chooser blocks on the shared future until the test releases it.
    Reproduccion r(emisor_, [this, suelto] {
        suelto.wait();
        return std::optional<Reproductor>(Reproductor{guion_.string(), Reproductor::Escala::decimal});
    });
    std::future<std::pair<Resultado<Json>, Resultado<Json>>> mientras;
    // Whatever fails below, the choice is let go first, so nothing is left waiting on it.
    struct Guardia {
        std::promise<void>& p;
        bool hecho = false;
        void soltar() {
            // exchange lets set_value run only once; a second set_value on the same promise would
            // throw std::future_error.
            if (!std::exchange(hecho, true)) p.set_value();
        }
        ~Guardia() { soltar(); }
    } guardia{soltar};
    // While the choice runs, a playback fails at once (the window then sounds the narration itself) and
    // stopping answers too.
    mientras = std::async(std::launch::async, [&r] { return std::pair{r.reproducir("corta", 1.0), r.parar()}; });
    // Both commands must answer within 20 seconds while the choice is still blocked.
    ASSERT_EQ(mientras.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "a command waited for the choice";
    auto [e, p] = mientras.get();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "no se pudo reproducir: todavía se está comprobando el reproductor de audio de este equipo");
    EXPECT_TRUE(p);
    EXPECT_FALSE(r.reproductor_elegido());
    guardia.soltar();
    ASSERT_TRUE(hasta([&] { return r.reproductor_elegido(); }));
    auto id = r.reproducir("corta", 1.0);
    ASSERT_TRUE(id) << id.error();
    // Identifier 1 shows the refused call during the choice used no number.
    EXPECT_EQ(*id, Json(1)) << "the refused call took no identifier";
    ASSERT_TRUE(hasta([&] { return fines().size() == 1; }));
}
