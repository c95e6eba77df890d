// Office add-in manifests against applications and containers made in a temporary HOME.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "automatizacion/addins.hpp"
#include "hogar_temporal.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;

// The smallest content accepted as a manifest: XML with an OfficeApp root. It is also padded up to
// the size limit below.
const std::string kManifiesto = R"(<?xml version="1.0"?><OfficeApp xmlns="x"><Id>1</Id></OfficeApp>)";

class Addins : public prueba::HogarTemporal {
protected:
    void SetUp() override {
        HogarTemporal::SetUp();
        // Darwin-style roots inside the temporary home, with the applications folder under
        // home/Applications.
        raices = RaicesAddins{home() / "Applications", home(), "darwin", std::nullopt};
    }
    // Makes the application bundle folder; with abierta it also makes the container folder, which
    // marks the application as opened at least once.
    void con_office(const char* app, const char* bundle, bool abierta) {
        fs::create_directories(raices.aplicaciones / (std::string(app) + ".app"));
        if (abierta) fs::create_directories(home() / "Library/Containers" / bundle);
    }
    // The expected manifest path for a host, in the wef folder inside its bundle's container.
    fs::path manifiesto(const char* host, const char* bundle) {
        return home() / "Library/Containers" / bundle / "Data/Documents/wef" /
               ("zova-" + std::string(host) + ".manifest.xml");
    }
    RaicesAddins raices;
};

// Names are lowercased, repeats are dropped in first-seen order, an unknown name is reported in
// lower case, and an empty list is refused.
TEST(ParsearHosts, minusculas_sin_repetir_y_solo_los_conocidos) {
    auto r = parsear_hosts({"EXCEL", "excel", "Word"});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (std::vector<std::string>{"excel", "word"}));
    auto desconocido = parsear_hosts({"excel", "Access"});
    ASSERT_FALSE(desconocido);
    EXPECT_EQ(desconocido.error(), "host desconocido: access");
    auto vacio = parsear_hosts({});
    ASSERT_FALSE(vacio);
    EXPECT_EQ(vacio.error(), "sin hosts");
}

TEST_F(Addins, el_estado_dice_por_que_cada_aplicacion_esta_como_esta) {
    con_office("Microsoft Excel", "com.microsoft.Excel", true);
    con_office("Microsoft Word", "com.microsoft.Word", false);
    Json e = addins_status(raices);
    EXPECT_EQ(e["soportado"], true);
    EXPECT_TRUE(e["motivo"].is_null());
    // Comparing the JSON text also fixes the host order (excel, word, powerpoint) and every field
    // of each entry.
    EXPECT_EQ(
        json_texto(e["hosts"]),
        R"({"excel":{"office":true,"instalado":false,"detalle":null},)"
        R"("word":{"office":true,"instalado":false,"detalle":"Ábrelo una vez antes de instalar: Office crea su carpeta en el primer arranque."},)"
        R"("powerpoint":{"office":false,"instalado":false,"detalle":"No se encontró en este equipo."}})");
}

TEST_F(Addins, instalar_escribe_lo_enviado_y_cada_host_responde_por_si) {
    con_office("Microsoft Excel", "com.microsoft.Excel", true);
    con_office("Microsoft Word", "com.microsoft.Word", false);
    // Each host gets its own result; the failures for word and powerpoint do not make the call
    // fail.
    auto r = addins_install(raices, {"excel", "word", "powerpoint"},
                            Json{{"excel", kManifiesto}, {"word", kManifiesto}, {"powerpoint", kManifiesto}});
    ASSERT_TRUE(r) << r.error();
    const auto excel = manifiesto("excel", "com.microsoft.Excel");
    EXPECT_EQ((*r)["hosts"]["excel"], Json({{"ok", true}, {"ruta", excel.string()}}));
    EXPECT_EQ((*r)["hosts"]["word"]["error"],
              "abre Microsoft Word al menos una vez y vuelve a intentarlo (Office aún no creó su carpeta)");
    EXPECT_EQ((*r)["hosts"]["powerpoint"]["error"], "esta aplicación de Office no está en el equipo");
    EXPECT_EQ(leer(excel), kManifiesto);
    // No temporary of the write is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(excel.parent_path()), fs::directory_iterator()), 1);

    Json e = addins_status(raices);
    EXPECT_EQ(e["hosts"]["excel"]["instalado"], true);
    EXPECT_TRUE(e["hosts"]["excel"]["detalle"].is_null());
}

TEST_F(Addins, un_manifiesto_que_no_vale_no_se_escribe) {
    con_office("Microsoft Excel", "com.microsoft.Excel", true);
    // justo is exactly kTopeManifiesto bytes, padded with spaces, so one more space goes past the
    // limit.
    std::string justo = kManifiesto + std::string(kTopeManifiesto - kManifiesto.size(), ' ');
    struct Caso {
        const char* nombre;
        Json manifiestos;
        std::string error;  // empty: accepted
    };
    const Caso casos[] = {
        {"sin manifiesto", Json{{"word", kManifiesto}}, "no llegó su manifiesto"},
        {"no es texto JSON", Json{{"excel", 3}}, "no llegó su manifiesto"},
        {"un byte de más", Json{{"excel", justo + " "}}, "manifiesto demasiado grande"},
        {"sin OfficeApp", Json{{"excel", "<html>error</html>"}}, "el contenido no es un manifiesto de Office"},
        {"binario", Json{{"excel", kManifiesto + std::string("\0\xff", 2)}},
         "el contenido no es un manifiesto de Office"},
        {"justo el límite", Json{{"excel", justo}}, ""},
    };
    for (const auto& c : casos) {
        // Removed before each case, so the existence check sees only what that case wrote.
        fs::remove(manifiesto("excel", "com.microsoft.Excel"));
        auto r = addins_install(raices, {"excel"}, c.manifiestos);
        // The call succeeds even when a host's manifest is refused; the refusal is reported under
        // hosts.
        ASSERT_TRUE(r) << c.nombre;
        const Json& h = (*r)["hosts"]["excel"];
        if (c.error.empty()) {
            EXPECT_EQ(h["ok"], true) << c.nombre << h;
            continue;
        }
        EXPECT_EQ(h, Json({{"ok", false}, {"error", c.error}})) << c.nombre;
        EXPECT_FALSE(fs::exists(manifiesto("excel", "com.microsoft.Excel"))) << c.nombre;
    }
}

TEST_F(Addins, quitar_lo_que_no_existe_es_ok_pero_un_fallo_real_se_cuenta) {
    con_office("Microsoft Excel", "com.microsoft.Excel", true);
    con_office("Microsoft Word", "com.microsoft.Word", true);
    ASSERT_TRUE(addins_install(raices, {"excel"}, Json{{"excel", kManifiesto}}));
    // A folder where the manifest should be cannot be removed as a file.
    fs::create_directories(manifiesto("word", "com.microsoft.Word") / "dentro");
    // A manifest that does not exist, as for powerpoint, counts as removed without error.
    auto r = addins_remove(raices, {"excel", "word", "powerpoint"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["hosts"]["excel"], Json({{"ok", true}}));
    EXPECT_EQ((*r)["hosts"]["powerpoint"], Json({{"ok", true}}));
    EXPECT_EQ((*r)["hosts"]["word"]["ok"], false);
    EXPECT_FALSE((*r)["hosts"]["word"]["error"].get<std::string>().empty());
    EXPECT_FALSE(fs::exists(manifiesto("excel", "com.microsoft.Excel")));
    auto desconocido = addins_remove(raices, {"access"});
    ASSERT_FALSE(desconocido);
    EXPECT_EQ(desconocido.error(), "host desconocido: access");
}

TEST_F(Addins, en_linux_el_estado_dice_que_no_aplica_y_por_que) {
    // The system roots on linux report no support and give a reason, and they still list all three
    // hosts.
    Json e = addins_status(raices_addins_del_sistema());
    EXPECT_EQ(e["soportado"], false);
    EXPECT_EQ(e["plataforma"], "linux");
    EXPECT_FALSE(e["motivo"].get<std::string>().empty());
    EXPECT_EQ(e["hosts"].size(), 3u);
}

}  // namespace
}  // namespace zova
