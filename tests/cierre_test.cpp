/*
 * Tests for the close-button choice: how the choice file is read and written, how the choice and
 * tray availability decide the close action, and how the alert's buttons map to a choice. Each
 * fixture test runs in a temporary home, so the choice file starts out absent.
 */
#include <gtest/gtest.h>

#include "hogar_temporal.hpp"
#include "lib/cierre.hpp"

using namespace zova;

namespace {
class Cierre : public prueba::HogarTemporal {};
}  // namespace

TEST_F(Cierre, ChoiceFileIsTrimmedAndDecidesTheCloseButton) {
    EXPECT_EQ(*cierre_preferencia(), Json("bandeja")) << "no file";
    // With no file, the close button hides the window and asks; a saved choice stops the asking.
    EXPECT_EQ(accion_cierre(leer_cierre()), AccionCierre::OcultarYPreguntar);
    escribir(ruta_cierre(), " salir\n");
    EXPECT_EQ(leer_cierre(), "salir");
    EXPECT_EQ(accion_cierre(leer_cierre()), AccionCierre::Cerrar);
    EXPECT_EQ(*cierre_preferencia(), Json("salir"));
    escribir(ruta_cierre(), "bandeja");
    EXPECT_EQ(accion_cierre(leer_cierre()), AccionCierre::Ocultar);
    escribir(ruta_cierre(),
             "\xC2\xA0"
             "bandeja\xE3\x80\x80\n");
    EXPECT_EQ(leer_cierre(), "bandeja") << "Unicode white space is trimmed too";
    escribir(ruta_cierre(), "otra cosa");
    // An unknown word falls back to hiding and asking, the same as no file.
    EXPECT_EQ(accion_cierre(leer_cierre()), AccionCierre::OcultarYPreguntar);
}

TEST_F(Cierre, SetAcceptsOnlyTheTwoExactWords) {
    // Only the exact lowercase words are accepted. A change of case, padding or an empty string is
    // refused with the same message.
    for (const char* malo : {"Salir", " salir", "", "BANDEJA"}) {
        auto r = cierre_preferencia_set(malo);
        ASSERT_FALSE(r) << malo;
        EXPECT_EQ(r.error(), "valor no válido");
    }
    EXPECT_FALSE(std::filesystem::exists(ruta_cierre())) << "a refused value never touches the file";
    ASSERT_TRUE(cierre_preferencia_set("salir"));
    EXPECT_EQ(leer(ruta_cierre()), "salir") << "the bare word, no line break";
}

TEST_F(Cierre, AChoiceThatCannotBeWrittenIsReportedNotSwallowed) {
    // A folder sits where the file should go, so the write fails. The error is returned, and the
    // preference still reads the default.
    std::filesystem::create_directories(ruta_cierre());  // a folder where the file should go
    auto r = cierre_preferencia_set("salir");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("no se pudo guardar la elección"), std::string::npos) << r.error();
    EXPECT_EQ(*cierre_preferencia(), Json("bandeja"));
}

TEST(CierrePregunta, OnlyTheCloseButtonMeansQuit) {
    EXPECT_EQ(eleccion_de_boton(kCierreBotonSalir), "salir");
    EXPECT_EQ(eleccion_de_boton(kCierreBotonBandeja), "bandeja");
    // Anything other than the quit button, including a dismissed alert with an empty answer,
    // counts as choosing the tray.
    EXPECT_EQ(eleccion_de_boton(""), "bandeja") << "a dismissed alert";
    // Pins the message at 234 bytes, so any edit to the alert text shows up here.
    EXPECT_EQ(std::string(kCierreMensaje).size(), 234u);
}

TEST_F(Cierre, WithoutATrayHostEveryChoiceCloses) {
    // Without a tray host, hiding would leave no way back, so every choice closes the window.
    for (const char* eleccion : {"bandeja", "salir", "", "otra"})
        EXPECT_EQ(accion_cierre(eleccion, false), AccionCierre::Cerrar) << eleccion;
    EXPECT_EQ(accion_cierre("bandeja", true), AccionCierre::Ocultar);
}

TEST_F(Cierre, TrayAvailabilityCarriesTheReasonWhenAbsent) {
    plataforma::AnfitrionFijo a;
    EXPECT_EQ(*bandeja_disponible(a), (Json{{"disponible", true}, {"motivo", nullptr}}));
    a.hay = false;
    EXPECT_EQ(*bandeja_disponible(a), (Json{{"disponible", false}, {"motivo", kSinBandeja}}));
}
