// The scripted-automation bridge and the live-Office commands against a fake interpreter: a small
// shell script that stands where the system's Python would, checks its arguments, reads the request
// and answers by the `falso` member of the arguments (or echoes the request back). What it answers
// for an unknown op and for a request that is not JSON is checked against the real script in
// office_real_test.cpp.
#include <fstream>
#include <thread>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "automatizacion/office.hpp"
#include "automatizacion/puente.hpp"
#include "comun/base.hpp"
#include "hogar_temporal.hpp"
#include "proceso_vivo.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake first demands exactly four arguments, "-I", "-X", "utf8" and an existing file named
// office.py, and otherwise answers with an error and exit 1. ZOVA_FALSO_MODO can make it exit or
// hang before reading stdin. Otherwise it reads the whole request and takes `falso` with sed,
// which accepts lowercase letters and underscores only. Without a known value it answers
// office.available with ZOVA_FALSO_APPS (default []), eco-entorno with ZOVA_OFFICE_PIPA, and
// echoes anything else.
constexpr std::string_view kFalso = R"SH(#!/bin/sh
if [ "$1" != "-I" ] || [ "$2" != "-X" ] || [ "$3" != "utf8" ] || [ ! -f "$4" ] || [ $# -ne 4 ]; then
  echo '{"error":"argumentos inesperados"}'; exit 1
fi
case "$(basename "$4")" in office.py) ;; *) echo '{"error":"script inesperado"}'; exit 1;; esac
modo_sin_leer=$(printf '%s' "$ZOVA_FALSO_MODO")
if [ "$modo_sin_leer" = "no-lee-y-sale" ]; then exit 0; fi
if [ "$modo_sin_leer" = "no-lee-y-espera" ]; then exec sleep 1000; fi
entrada=$(cat)
falso=$(printf '%s' "$entrada" | sed -n 's/.*"falso":"\([a-z_]*\)".*/\1/p')
case "$falso" in
  error) echo '{"error":"Excel no está abierto"}'; exit 1;;
  error_numero) echo '{"error":3}';;
  vacio) printf '  \n'; echo '  se cayó el intérprete  ' >&2;;
  ilegible) echo ok;;
  blancos) printf '\n\n  {"a":1}  \n\n';;
  silencio) exec sleep 1000;;
  nieto) sleep 1000 & echo $! > "$ZOVA_FALSO_NIETO"; wait;;
  enorme) printf '{"texto":"'; head -c 600000 /dev/zero | tr '\0' a; printf '"}\n';;
  permiso) echo 'execution error: NOT AUTHORIZED to send Apple events to Microsoft Word. (-1743)' >&2;;
  *)
    case "$entrada" in
      '{"op":"office.available"'*) printf '{"apps":%s}\n' "${ZOVA_FALSO_APPS:-[]}";;
      '{"op":"eco-entorno"'*) printf '{"pipa":"%s"}\n' "$ZOVA_OFFICE_PIPA";;
      *) printf '%s\n' "$entrada";;
    esac;;
esac
)SH";

class Puente : public prueba::HogarConComandos {
protected:
    void SetUp() override {
        HogarConComandos::SetUp();
        const fs::path bin = home() / "falso-bin";
        escribir(bin / "python3", kFalso);
        // owner_all gives the owner read, write and execute, so the fake can run as the
        // interpreter.
        fs::permissions(bin / "python3", fs::perms::owner_all);
        // The system interpreter's settings are kept and only the program is swapped, so its
        // arguments and variables still reach the fake.
        interprete_ = plataforma::interprete_del_sistema();
        interprete_.programa = (bin / "python3").string();
        ::unsetenv("ZOVA_FALSO_MODO");
        ::unsetenv("ZOVA_FALSO_APPS");
    }
    void TearDown() override {
        ::unsetenv("ZOVA_FALSO_MODO");
        ::unsetenv("ZOVA_FALSO_APPS");
        HogarConComandos::TearDown();
    }
    // Runs the request through office.py as the fake sees it.
    Resultado<Json> correr(const Json& args, std::chrono::milliseconds plazo = 20s, std::string_view op = "word.read") {
        // Writes office.py on each call, which is cheap because an identical script is not
        // rewritten. The name "Office" is the one that appears in the bridge's error texts.
        auto ruta = escribir_script_puente("office", script_office());
        EXPECT_TRUE(ruta) << (ruta ? "" : ruta.error());
        return correr_puente(interprete_, *ruta, "Office", op, args, plazo);
    }
    // An interpreter that is not there: any start of the script would show.
    void sin_interprete() { interprete_.programa = (home() / "vacio" / "python3").string(); }
    plataforma::InterpreteGuiones interprete_;
};

TEST_F(Puente, el_script_se_escribe_en_una_carpeta_privada_y_no_se_reescribe_si_es_igual) {
    auto ruta = escribir_script_puente("office", script_office());
    ASSERT_TRUE(ruta);
    EXPECT_EQ(*ruta, dir_runtime() / "bin" / "office.py");
    EXPECT_EQ(leer(*ruta), script_office());
    struct stat st {};
    ASSERT_EQ(::stat((dir_runtime() / "bin").c_str(), &st), 0);
    // The bin folder must be private to the owner, mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto antes = fs::last_write_time(*ruta);
    // Backdates the file by an hour, so a rewrite would show up as a changed write time.
    fs::last_write_time(*ruta, antes - 1h);
    ASSERT_TRUE(escribir_script_puente("office", script_office()));
    EXPECT_EQ(fs::last_write_time(*ruta), antes - 1h) << "an identical script must not be rewritten";

    std::string cambiado(script_office());
    // Flipping the low bit of the last byte keeps the length but changes the content, so the check
    // must compare contents, not sizes.
    cambiado.back() ^= 1;
    escribir(*ruta, cambiado);
    ASSERT_TRUE(escribir_script_puente("office", script_office()));
    EXPECT_EQ(leer(*ruta), script_office());
    // A removed script is written again.
    fs::remove(*ruta);
    ASSERT_TRUE(escribir_script_puente("office", script_office()));
    EXPECT_EQ(leer(*ruta), script_office());
}

TEST_F(Puente, las_respuestas_del_script_se_leen_como_dice_el_contrato) {
    struct Caso {
        const char* falso;
        bool ok;
        std::string esperado;  // the failure text, or the answer's JSON
    };
    // An "error" string with exit 1 becomes a failure carrying that text. A non-string "error" is
    // just an answer. Blank stdout is a failure with the trimmed stderr appended. Blank lines
    // around JSON are trimmed away.
    const Caso casos[] = {
        {"error", false, "Excel no está abierto"},
        {"error_numero", true, R"({"error":3})"},
        {"vacio", false, "el puente de Office no devolvió nada: se cayó el intérprete"},
        {"blancos", true, R"({"a":1})"},
    };
    for (const auto& c : casos) {
        auto r = correr(Json{{"falso", c.falso}});
        ASSERT_EQ(bool(r), c.ok) << c.falso << ": " << (r ? json_texto(*r) : r.error());
        EXPECT_EQ(r ? json_texto(*r) : r.error(), c.esperado) << c.falso;
    }
    auto ilegible = correr(Json{{"falso", "ilegible"}});
    ASSERT_FALSE(ilegible);
    // Output that isn't JSON fails with this prefix followed by what was read.
    EXPECT_TRUE(ilegible.error().starts_with("respuesta ilegible: ")) << ilegible.error();
}

TEST_F(Puente, la_peticion_llega_compacta_con_op_y_args) {
    // The request goes to stdin as compact JSON, {"op":...,"args":...}. Quotes, newlines and
    // "$(...)" are data only, and the fake echoes them back unchanged.
    auto r = correr(Json{{"texto", "línea \"uno\"\n$(rm -rf ~)"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(json_texto(*r), R"J({"op":"word.read","args":{"texto":"línea \"uno\"\n$(rm -rf ~)"}})J");
}

TEST_F(Puente, una_respuesta_de_cientos_de_kilobytes_llega_entera) {
    auto r = correr(Json{{"falso", "enorme"}});
    ASSERT_TRUE(r) << r.error();
    // The 600 000-byte answer must arrive whole, with no cap cutting it.
    EXPECT_EQ((*r)["texto"].get<std::string>(), std::string(600000, 'a'));
}

TEST_F(Puente, un_script_que_no_responde_muere_al_plazo) {
    auto r = correr(Json{{"falso", "silencio"}}, 300ms);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Office no respondió a tiempo (¿hay un diálogo abierto?)");
    // A zero deadline still starts the script and reports the same timeout rather than some other
    // error.
    auto cero = correr(Json{{"falso", "silencio"}}, 0ms);
    ASSERT_FALSE(cero);
    EXPECT_EQ(cero.error(), "Office no respondió a tiempo (¿hay un diálogo abierto?)");
}

TEST_F(Puente, al_plazo_muere_tambien_lo_que_el_interprete_arranco) {
    const fs::path archivo = home() / "nieto.pid";
    ::setenv("ZOVA_FALSO_NIETO", archivo.c_str(), 1);
    pid_t nieto = 0;
    // A loaded machine can reach the deadline before the fake has started its child: try a longer one.
    for (auto plazo : {500ms, 2000ms, 8000ms}) {
        auto r = correr(Json{{"falso", "nieto"}}, plazo);
        ASSERT_FALSE(r);
        std::ifstream f(archivo);
        if (f >> nieto) break;
    }
    ::unsetenv("ZOVA_FALSO_NIETO");
    ASSERT_GT(nieto, 0) << "the fake never started its own child";
    // The signal lands a moment later.
    auto muerto = [&] { return !prueba::vivo(nieto); };
    // Waits up to 250 x 20 ms, that is 5 s, for the signal to land.
    for (int i = 0; i < 250 && !muerto(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(muerto()) << "pid " << nieto;
    // Kills the child by hand if it survived, so the failure leaves nothing running.
    if (!muerto()) ::kill(nieto, SIGKILL);
}

TEST_F(Puente, un_hijo_que_no_lee_su_entrada_no_bloquea_la_llamada) {
    // The 1 MiB request is far larger than a pipe holds. With "no-lee-y-espera" the write can
    // never finish, yet the call must still end at the 300 ms deadline.
    const Json grande{{"relleno", std::string(1 << 20, 'x')}};
    ::setenv("ZOVA_FALSO_MODO", "no-lee-y-espera", 1);
    auto espera = correr(grande, 300ms);
    ASSERT_FALSE(espera);
    EXPECT_EQ(espera.error(), "Office no respondió a tiempo (¿hay un diálogo abierto?)");

    ::setenv("ZOVA_FALSO_MODO", "no-lee-y-sale", 1);
    auto sale = correr(grande);
    ASSERT_FALSE(sale);
    // With "no-lee-y-sale" the reader is gone, so writing the request fails with EPIPE, and that
    // system text is the whole error.
    EXPECT_EQ(sale.error(), texto_error_os(EPIPE));
}

TEST_F(Puente, las_variables_del_interprete_llegan_al_script) {
    // The fake prints ZOVA_OFFICE_PIPA, so this passes only when kVariablePipaOffice names that
    // variable and the interpreter's variables reach the script.
    interprete_.variables = {{kVariablePipaOffice, "pipa_de_prueba"}};
    auto r = correr(Json::object(), 20s, "eco-entorno");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["pipa"], "pipa_de_prueba");
}

TEST_F(Puente, sin_interprete_no_hay_office_y_el_fallo_lo_explica) {
    sin_interprete();
    // office_available never fails. It reports empty apps, "bridge":"error" and the reason, which
    // keeps the start failure.
    Json r = office_available(interprete_);
    EXPECT_EQ(r["apps"], Json::array());
    EXPECT_EQ(r["bridge"], "error");
    EXPECT_TRUE(r["reason"].get<std::string>().starts_with(
        "no se pudo consultar Office en este equipo: no se pudo iniciar el puente de Office: "))
        << r["reason"];
}

TEST_F(Puente, office_available_completa_la_respuesta_del_script) {
    Json vacio = office_available(interprete_);
    // An empty apps list gains a reason, and bridge is "ok". The expected text fixes the key order
    // as apps, reason, bridge.
    EXPECT_EQ(
        json_texto(vacio),
        R"({"apps":[],"reason":"el puente respondió pero no encontró ninguna aplicación de Office instalada","bridge":"ok"})");
    ::setenv("ZOVA_FALSO_APPS", R"(["excel","word"])", 1);
    // With apps found, no reason is added.
    EXPECT_EQ(json_texto(office_available(interprete_)), R"({"apps":["excel","word"],"bridge":"ok"})");
}

TEST_F(Puente, office_exec_rechaza_operaciones_fuera_de_la_lista_sin_arrancar_nada) {
    sin_interprete();
    // The check is case-sensitive against a list of allowed ops. "office.available", an unknown
    // op, an uppercase op and "" are all refused before office.py is even written.
    for (const char* op : {"office.available", "excel.delete", "EXCEL.READ", ""}) {
        auto r = office_exec(interprete_, estado.politica, op, Json::object());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), std::string("operación de Office no permitida: ") + op);
    }
    EXPECT_FALSE(fs::exists(dir_runtime() / "bin" / "office.py"));
}

TEST_F(Puente, office_exec_guarda_cada_ruta_y_la_entrega_expandida) {
    // The path is guarded and expanded before the script sees it. The fake echoes the request, so
    // args.path is what the script received.
    auto r = office_exec(interprete_, estado.politica, "word.create",
                         Json{{"path", "~/Documents/informe.docx"}, {"text", "hola"}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["args"]["path"], (docs() / "informe.docx").string());

    // The template path is guarded and expanded the same way.
    auto ppt = office_exec(interprete_, estado.politica, "ppt.create",
                           Json{{"path", "~/Documents/a.pptx"}, {"template", "~/Documents/p.potx"}});
    ASSERT_TRUE(ppt) << ppt.error();
    EXPECT_EQ((*ppt)["args"]["template"], (docs() / "p.potx").string());

    auto mail = office_exec(interprete_, estado.politica, "outlook.send",
                            Json{{"to", "a@b.c"}, {"attachments", {"~/Documents/x.pdf", ""}}});
    ASSERT_TRUE(mail) << mail.error();
    EXPECT_EQ((*mail)["args"]["attachments"], Json::array({(docs() / "x.pdf").string(), ""}));

    // An empty path means "the active document" and is not a place to guard.
    auto activo = office_exec(interprete_, estado.politica, "excel.write", Json{{"path", ""}, {"range", "A1"}});
    ASSERT_TRUE(activo) << activo.error();
    EXPECT_EQ((*activo)["args"]["path"], "");
}

TEST_F(Puente, office_exec_rechaza_rutas_fuera_o_de_otro_tipo_antes_del_script) {
    const std::string fuera = (home() / "fuera" / "x.docx").string();
    struct Caso {
        const char* op;
        Json args;
        std::string prefijo;
    };
    const Caso casos[] = {
        {"word.create", Json{{"path", fuera}}, ""},
        {"ppt.create", Json{{"path", "~/Documents/a.pptx"}, {"template", fuera}}, ""},
        {"outlook.draft", Json{{"attachments", {"~/Documents/a.pdf", fuera}}}, ""},
        {"excel.read", Json{{"path", 7}}, "argumento de Office no válido: `path` debe ser un texto"},
        {"ppt.create", Json{{"path", "~/Documents/a.pptx"}, {"template", {{"a", 1}}}},
         "argumento de Office no válido: `template` debe ser un texto"},
        {"outlook.send", Json{{"attachments", fuera}},
         "argumento de Office no válido: `attachments` debe ser una lista de rutas"},
        {"outlook.send", Json{{"attachments", {1}}},
         "argumento de Office no válido: `attachments` debe ser una lista de rutas"},
    };
    // With no interpreter, any start of the script would give an error mentioning "puente". Its
    // absence shows that every refusal came first. An empty prefijo checks only that the call
    // fails, not its text.
    sin_interprete();
    for (const auto& c : casos) {
        auto r = office_exec(interprete_, estado.politica, c.op, c.args);
        ASSERT_FALSE(r) << c.op << " " << c.args;
        EXPECT_EQ(r.error().find("puente"), std::string::npos) << r.error();
        if (!c.prefijo.empty()) { EXPECT_EQ(r.error(), c.prefijo); }
    }
}

TEST_F(Puente, un_permiso_de_automatizacion_negado_se_explica) {
    // The fake writes only the permission-denied text to stderr. The runner recognises it, takes
    // the app name "word" from the op "word.read", and appends the original message after
    // "Detalle:".
    auto r = office_exec(interprete_, estado.politica, "word.read", Json{{"falso", "permiso"}});
    ASSERT_FALSE(r);
    const std::string detalle =
        "el puente de Office no devolvió nada: execution error: NOT AUTHORIZED to send Apple events to Microsoft "
        "Word. (-1743)";
    EXPECT_EQ(r.error(),
              "Este equipo no ha autorizado a ZOVA a controlar word. NO es una restricción de tu organización: es un "
              "permiso del sistema operativo que concedes tú. Ajustes del Sistema → Privacidad y seguridad → "
              "Automatización, y activa Microsoft Office bajo ZOVA. Mientras tanto, ZOVA puede CREAR documentos "
              "nuevos sin ese permiso. Detalle: " +
                  detalle);
    // Any other failure from the script is passed through unchanged.
    auto otro = office_exec(interprete_, estado.politica, "excel.read", Json{{"falso", "error"}});
    ASSERT_FALSE(otro);
    EXPECT_EQ(otro.error(), "Excel no está abierto");
}

}  // namespace
}  // namespace zova
