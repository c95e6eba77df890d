// office.py for real: the system's Python runs the stored script against the real office suite,
// headless, with a profile and a pipe private to the test. The suite is not running at first: the
// first operation that creates or writes starts it, and the later ones reuse that instance. What was
// saved is read back with the project's own package readers, not with the suite. The mail program is
// a fake that records its command line (no mail program is installed here).
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "automatizacion/office.hpp"
#include "automatizacion/puente.hpp"
#include "comun/proceso.hpp"
#include "hogar_temporal.hpp"
#include "ooxml/inspeccion.hpp"
#include "proceso_vivo.hpp"

namespace zova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSuite = "/usr/lib/libreoffice/program/soffice";

// A process's command line, its arguments separated by NUL; empty once it is gone.
std::string linea_de_orden(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

// Every process whose command line mentions `marca` (the suites started with a test's profile).
std::vector<pid_t> procesos_con(const std::string& marca) {
    std::vector<pid_t> pids;
    DIR* d = ::opendir("/proc");
    if (!d) return pids;
    while (dirent* e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        if (linea_de_orden(pid).find(marca) != std::string::npos) pids.push_back(pid);
    }
    ::closedir(d);
    return pids;
}

// Whether a process started with `marca` listens on the suite's own start-up pipe, the one through
// which a second start hands the running suite its arguments.
bool escucha_su_pipa(const std::string& marca) {
    const std::string prefijo = "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_SingleOfficeIPC_";
    std::set<std::string> sockets;  // "socket:[inode]" as a process's descriptors name them
    std::ifstream unix_("/proc/net/unix");
    std::string linea;
    std::getline(unix_, linea);  // the header
    while (std::getline(unix_, linea)) {
        std::istringstream campos(linea);
        std::string num, cuenta, protocolo, banderas, tipo, estado, inodo, ruta;
        if (!(campos >> num >> cuenta >> protocolo >> banderas >> tipo >> estado >> inodo >> ruta)) continue;
        const bool escucha = (std::stoul(banderas, nullptr, 16) & 0x10000) != 0;  // __SO_ACCEPTCON
        if (escucha && ruta.starts_with(prefijo)) sockets.insert("socket:[" + inodo + "]");
    }
    if (sockets.empty()) return false;
    for (pid_t pid : procesos_con(marca)) {
        std::error_code ec;
        for (fs::directory_iterator d("/proc/" + std::to_string(pid) + "/fd", ec), fin; !ec && d != fin;
             d.increment(ec)) {
            std::error_code e2;
            if (sockets.contains(fs::read_symlink(d->path(), e2).string())) return true;
        }
    }
    return false;
}

class OfficeReal : public prueba::HogarConComandos {
protected:
    void SetUp() override {
        HogarConComandos::SetUp();
        ASSERT_TRUE(fs::exists(kSuite)) << "the office suite is missing: run scripts/instalar.sh";
        std::random_device azar;
        pipa_ = "zova_prueba_" + std::to_string(::getpid()) + "_" + std::to_string(azar() % 1000000);
        perfil_ = home() / "perfil-suite";
        // A suite's first start with a new profile ends its program and starts it again, and a test that
        // meets the suite in between sees it closed. The profile is made first, as a person's would be.
        auto inicial = ejecutar(Orden{kSuite,
                                      {"--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
                                       "--terminate_after_init", "-env:UserInstallation=file://" + perfil_.string()}},
                                60s, 1 << 16);
        ASSERT_TRUE(inicial) << inicial.error();
        ASSERT_EQ(inicial->codigo, 0) << "the suite could not make its profile: " << inicial->error;
        interprete_ = plataforma::interprete_del_sistema();
        interprete_.variables = {{kVariablePipaOffice, pipa_},
                                 {kVariablePerfilOffice, "file://" + perfil_.string()},
                                 {kVariableOcultaOffice, "1"}};
    }
    void TearDown() override {
        // The suite runs in a session of its own, outside the script's group: end it here.
        for (pid_t p : procesos_con(perfil_.string())) ::kill(p, SIGKILL);
        for (int i = 0; i < 500 && !procesos_con(perfil_.string()).empty(); ++i) std::this_thread::sleep_for(20ms);
        std::error_code ec;
        for (const char* carpeta : {"/tmp", "/var/tmp"})
            fs::remove(fs::path(carpeta) / ("OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipa_), ec);
        HogarConComandos::TearDown();
    }

    Json ok(const std::string& op, const Json& args) {
        auto r = office_exec(interprete_, estado.politica, op, args);
        EXPECT_TRUE(r) << op << ": " << (r ? "" : r.error());
        return r ? *r : Json();
    }
    std::string error(const std::string& op, const Json& args) {
        auto r = office_exec(interprete_, estado.politica, op, args);
        EXPECT_FALSE(r) << op << " answered " << (r ? json_texto(*r) : "");
        return r ? "" : r.error();
    }
    std::string en_docs(const std::string& nombre) const { return (docs() / nombre).string(); }

    // The worksheet XML of a sheet of a saved workbook, by name.
    std::string hoja_guardada(const std::string& ruta, const std::string& nombre, LibroLeido* libro = nullptr) {
        const std::string bytes = leer(ruta);
        auto l = hojas_xlsx(bytes);
        EXPECT_TRUE(l) << (l ? "" : l.error());
        if (!l) return {};
        if (libro) *libro = *l;
        for (const auto& h : l->hojas)
            if (h.nombre == nombre) return leer_parte_zip(bytes, h.parte).value_or("");
        ADD_FAILURE() << "no sheet " << nombre;
        return {};
    }

    std::string pipa_;
    fs::path perfil_;
    plataforma::InterpreteGuiones interprete_;
};

TEST_F(OfficeReal, el_puente_real_dice_que_aplicaciones_de_la_suite_hay) {
    Json r = office_available(interprete_);
    EXPECT_EQ(r["bridge"], "ok") << r;
    ASSERT_TRUE(r["apps"].is_array()) << r;
    ASSERT_GE(r["apps"].size(), 3u) << r;
    EXPECT_EQ(Json(std::vector<Json>(r["apps"].begin(), r["apps"].begin() + 3)),
              Json::array({"excel", "word", "powerpoint"}));
    EXPECT_FALSE(r.contains("reason")) << r;
}

TEST_F(OfficeReal, una_conexion_que_otros_pueden_abrir_no_se_usa_ni_se_reemplaza) {
    // /tmp is shared: a socket under our pipe's name that others may write to is no suite of ours.
    const std::string ruta = "/tmp/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipa_;
    Descriptor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(s.valido());
    sockaddr_un dir{};
    dir.sun_family = AF_UNIX;
    ruta.copy(dir.sun_path, sizeof dir.sun_path - 1);
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&dir), sizeof dir), 0);
    ASSERT_EQ(::listen(s.get(), 4), 0);
    ASSERT_EQ(::chmod(ruta.c_str(), 0777), 0);
    const std::string texto =
        "la conexión con la suite ofimática (" + ruta + ") no es privada de este usuario; no se usa";
    EXPECT_EQ(error("excel.read", Json::object()), texto);
    EXPECT_EQ(error("word.create", Json{{"path", "~/Documents/x.docx"}, {"text", "secreto"}}), texto);
    EXPECT_TRUE(procesos_con(perfil_.string()).empty()) << "no suite was started behind it";
}

TEST_F(OfficeReal, una_suite_que_reinicia_su_programa_cuenta_como_abierta) {
    // On its first start with a new profile the suite's launcher ends its program and starts it again;
    // meanwhile only the launcher runs. A read then is asked of the suite, never told it is closed.
    Orden lanzador{
        "/bin/bash",
        {"-c", "exec -a oosplash perl -e 'sleep 600' -- \"$0\"", "-env:UserInstallation=file://" + perfil_.string()}};
    lanzador.grupo_propio = true;
    auto solo_lanzador = lanzar(lanzador, Conducto::nulo, Conducto::nulo, Conducto::nulo);
    ASSERT_TRUE(solo_lanzador) << solo_lanzador.error();
    // Until bash has replaced itself, the command line names bash.
    const auto es_lanzador = [&] {
        return linea_de_orden((*solo_lanzador)->pid()).starts_with(std::string("oosplash\0", 9));
    };
    const auto limite = std::chrono::steady_clock::now() + 10s;
    while (!es_lanzador() && std::chrono::steady_clock::now() < limite) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(es_lanzador());

    EXPECT_EQ(error("word.read", Json::object()), "no hay ningún documento abierto: indica la ruta del archivo");
}

TEST_F(OfficeReal, la_hoja_de_calculo_se_crea_se_escribe_y_se_relee) {
    // Nothing listens yet: reading does not start the suite.
    EXPECT_EQ(error("excel.read", Json::object()), "Excel no está abierto");
    EXPECT_EQ(error("word.read", Json::object()), "Word no está abierto");
    EXPECT_TRUE(procesos_con(perfil_.string()).empty());

    Json grande = Json::array();
    for (int f = 0; f < 700; ++f) {
        Json fila = Json::array();
        for (int c = 0; c < 80; ++c) fila.push_back(std::to_string(f * 100 + c));
        grande.push_back(std::move(fila));
    }
    const Json hojas = Json::array({
        // Pairs of texts spelled out as arrays: braces alone would read them as an object.
        Json{{"name", "Datos"},
             {"values", Json::array({Json::array({"Nombre", "Total"}), Json::array({"=HYPERLINK(\"http://x\")", "3"}),
                                     Json::array({"007", "4.5"})})}},
        Json{{"values", {{"x"}}}},
        Json{{"name", "Grande"}, {"values", grande}},
    });
    Json creado = ok("excel.create", Json{{"path", "~/Documents/libro.xlsx"}, {"sheets", hojas}});
    EXPECT_EQ(json_texto(creado), R"({"created":true,"path":")" + en_docs("libro.xlsx") + R"(","sheets":3})");
    EXPECT_FALSE(procesos_con(perfil_.string()).empty()) << "the suite was started and outlives the script";

    LibroLeido libro;
    const std::string xml = hoja_guardada(en_docs("libro.xlsx"), "Datos", &libro);
    ASSERT_EQ(libro.hojas.size(), 3u);
    EXPECT_EQ(libro.hojas[1].nombre, "Hoja2");
    EXPECT_EQ(xml.find("<f>"), std::string::npos) << "data became a formula: " << xml;
    auto filas = leer_hoja_xlsx(xml, libro.compartidas);
    ASSERT_EQ(filas.size(), 3u) << xml;
    EXPECT_EQ(filas[1].celdas[0].valor, "=HYPERLINK(\"http://x\")");
    EXPECT_EQ(filas[1].celdas[1].valor, "3");
    EXPECT_EQ(filas[2].celdas[0].valor, "007");
    EXPECT_NE(xml.find(R"(<c r="B2" s="0" t="n"><v>3</v>)"), std::string::npos) << "3 stays a number: " << xml;

    // One cell grows to the rows written; a range is never written past.
    EXPECT_EQ(json_texto(ok(
                  "excel.write",
                  Json{{"path", "~/Documents/libro.xlsx"}, {"range", "Datos!C1"}, {"values", {{"Extra"}, {"=1+1"}}}})),
              R"({"written_rows":2,"sheet":"Datos"})");
    EXPECT_EQ(json_texto(ok("excel.write", Json{{"path", "~/Documents/libro.xlsx"},
                                                {"sheet", "Datos"},
                                                {"range", "A5:B5"},
                                                {"values", {{"a", "b", "c"}, {"d"}}}})),
              R"({"written_rows":1,"sheet":"Datos"})");
    const Json leido = ok("excel.read", Json{{"path", "~/Documents/libro.xlsx"}, {"sheet", "Datos"}});
    EXPECT_EQ(json_texto(leido), R"J({"sheet":"Datos","rows":5,"values":[["Nombre","Total","Extra"],)J"
                                 R"J(["=HYPERLINK(\"http://x\")","3","=1+1"],["007","4.5",""],["","",""],)J"
                                 R"J(["a","b",""]]})J");
    const std::string tras = hoja_guardada(en_docs("libro.xlsx"), "Datos", &libro);
    filas = leer_hoja_xlsx(tras, libro.compartidas);
    ASSERT_EQ(filas.size(), 4u) << "the write was saved: " << tras;
    EXPECT_EQ(filas[3].celdas.size(), 2u) << "nothing past the range: " << tras;

    // The active workbook is the one just used; a wide range is cut to 500 rows of 60 cells.
    const Json cortado = ok("excel.read", Json{{"range", "Grande!A1:CB700"}});
    EXPECT_EQ(cortado["sheet"], "Grande");
    EXPECT_EQ(cortado["rows"], 500);
    ASSERT_EQ(cortado["values"].size(), 500u);
    EXPECT_EQ(cortado["values"][0].size(), 60u);
    EXPECT_EQ(cortado["values"][499][59], "49959");

    EXPECT_EQ(error("excel.read", Json{{"path", "~/Documents/libro.xlsx"}, {"sheet", "Nada"}}),
              "no existe la hoja «Nada»");
    EXPECT_EQ(error("excel.write", Json{{"path", "~/Documents/libro.xlsx"}, {"values", {{"x"}}}}), "falta el rango");
    EXPECT_EQ(error("excel.read", Json{{"path", "~/Documents/no-hay.xlsx"}}),
              "no existe el archivo " + en_docs("no-hay.xlsx"));
    EXPECT_EQ(error("excel.create", Json{{"path", "~/Documents/libro.xlsx"}, {"values", Json::array()}}),
              en_docs("libro.xlsx") + " está abierto en la suite ofimática: ciérralo o elige otra ruta");
}

TEST_F(OfficeReal, el_procesador_de_textos_crea_anade_y_relee_parrafos) {
    // The person's own suite, opened without listening on any pipe: reading reaches it all the same.
    // It is up once it listens on the pipe through which a second start hands it its arguments; other
    // tests start suites of their own meanwhile, so only a pipe that one of this profile's processes
    // holds counts.
    Orden propia{kSuite,
                 {"--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
                  "-env:UserInstallation=file://" + perfil_.string()}};
    propia.grupo_propio = true;
    auto suite = lanzar(propia, Conducto::nulo, Conducto::nulo, Conducto::nulo);
    ASSERT_TRUE(suite) << suite.error();
    const auto limite = std::chrono::steady_clock::now() + 60s;
    while (!escucha_su_pipa(perfil_.string()) && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(escucha_su_pipa(perfil_.string())) << "the suite never came up";
    EXPECT_EQ(error("word.read", Json::object()), "no hay ningún documento abierto: indica la ruta del archivo");

    EXPECT_EQ(json_texto(ok("word.create", Json{{"path", "~/Documents/nota.docx"}, {"text", "Título\nuno"}})),
              R"({"created":true,"path":")" + en_docs("nota.docx") + R"(","paragraphs":2})");
    // Two lines and a final line feed: three paragraphs, the last one empty.
    EXPECT_EQ(json_texto(ok("word.append", Json{{"path", "~/Documents/nota.docx"}, {"text", "dos\ntres\n"}})),
              R"({"paragraphs_added":3})");
    const Json leido = ok("word.read", Json{{"path", "~/Documents/nota.docx"}});
    EXPECT_EQ(leido["name"], "nota.docx");
    EXPECT_EQ(leido["paragraphs"], 4);
    std::vector<std::string> textos;
    for (const auto& p : leido["content"]) {
        textos.push_back(p["text"]);
        EXPECT_FALSE(p["style"].get<std::string>().empty()) << p;
    }
    EXPECT_EQ(textos, (std::vector<std::string>{"Título", "uno", "dos", "tres"}));

    auto guardado = ooxml_docx_leer(estado.politica, en_docs("nota.docx"));
    ASSERT_TRUE(guardado) << guardado.error();
    const std::string texto = (*guardado)["texto"];
    EXPECT_NE(texto.find("Título"), std::string::npos) << texto;
    EXPECT_NE(texto.find("tres"), std::string::npos) << "the append was saved: " << texto;

    // Without a path, the open document is the one appended to.
    EXPECT_EQ(json_texto(ok("word.append", Json{{"text", "cuatro"}})), R"({"paragraphs_added":1})");
    EXPECT_EQ(ok("word.read", Json::object())["paragraphs"], 5);
}

TEST_F(OfficeReal, la_presentacion_lleva_portada_y_diapositivas_de_titulo_y_contenido) {
    EXPECT_EQ(error("ppt.create", Json{{"title", "x"}}), "falta la ruta");
    EXPECT_TRUE(procesos_con(perfil_.string()).empty()) << "a refused request starts nothing";

    const Json diapositivas = {Json{{"title", "Uno"}, {"bullets", {"alfa", "beta"}}}, Json{{"title", "Dos"}}};
    EXPECT_EQ(json_texto(ok("ppt.create",
                            Json{{"path", "~/Documents/charla.pptx"}, {"title", "Portada"}, {"slides", diapositivas}})),
              R"({"path":")" + en_docs("charla.pptx") + R"(","slides":3})");
    const std::string bytes = leer(en_docs("charla.pptx"));
    auto diapositiva = [&](const std::string& b, int n) {
        return leer_parte_zip(b, "ppt/slides/slide" + std::to_string(n) + ".xml");
    };
    ASSERT_TRUE(diapositiva(bytes, 3));
    EXPECT_FALSE(diapositiva(bytes, 4));
    EXPECT_EQ(texto_de_etiqueta(*diapositiva(bytes, 1), "a:t"), "Portada");
    EXPECT_EQ(texto_de_etiqueta(*diapositiva(bytes, 2), "a:t"), "Unoalfabeta");
    EXPECT_EQ(texto_de_etiqueta(*diapositiva(bytes, 3), "a:t"), "Dos");

    // A template's slides stay, the new ones follow, and the template itself is left as it was.
    EXPECT_EQ(json_texto(ok("ppt.create", Json{{"path", "~/Documents/otra.pptx"},
                                               {"template", "~/Documents/charla.pptx"},
                                               {"slides", {Json{{"title", "Tres"}}}}})),
              R"({"path":")" + en_docs("otra.pptx") + R"(","slides":1})");
    const std::string otra = leer(en_docs("otra.pptx"));
    ASSERT_TRUE(diapositiva(otra, 4));
    EXPECT_EQ(texto_de_etiqueta(*diapositiva(otra, 4), "a:t"), "Tres");
    EXPECT_EQ(leer(en_docs("charla.pptx")), bytes);
}

// The mail program, a fake that writes its arguments one per line and ends as the real one does
// when it hands the message to its window.
class CorreoReal : public OfficeReal {
protected:
    void SetUp() override {
        OfficeReal::SetUp();
        if (const char* p = std::getenv("PATH")) path_previo_ = p;
        ::setenv("PATH", (home() / "bin").c_str(), 1);
        escribir(docs() / "factura.pdf", "%PDF-1.4\n");
    }
    void TearDown() override {
        ::setenv("PATH", path_previo_.c_str(), 1);
        OfficeReal::TearDown();
    }
    void programa(const std::string& nombre) {
        const fs::path p = home() / "bin" / nombre;
        escribir(p, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$HOME/argumentos\"\n");
        fs::permissions(p, fs::perms::owner_all);
    }
    std::string argumentos() { return leer(home() / "argumentos"); }
    std::string path_previo_;
};

TEST_F(CorreoReal, sin_programa_de_correo_no_hay_outlook_y_enviar_nunca_es_posible) {
    const Json sin_correo = office_available(interprete_);
    for (const auto& a : sin_correo["apps"]) EXPECT_NE(a, "outlook");
    EXPECT_EQ(error("outlook.draft", Json{{"to", "a@b.c"}}),
              "no hay ningún programa de correo en este equipo que pueda preparar el mensaje");
    programa("thunderbird");
    EXPECT_EQ(office_available(interprete_)["apps"].back(), "outlook");
    EXPECT_EQ(error("outlook.send", Json{{"to", "a@b.c"}, {"subject", "s"}, {"body", "b"}}),
              "Este equipo no tiene ningún programa que envíe correo sin que lo revises: usa office.outlook_draft "
              "para abrir el mensaje y envíalo tú desde tu programa de correo.");
    EXPECT_FALSE(fs::exists(home() / "argumentos")) << "nothing was handed to the mail program";
}

TEST_F(CorreoReal, el_borrador_llega_al_programa_de_correo_sin_que_el_texto_cambie_sus_campos) {
    programa("thunderbird");
    const Json args{{"to", "ana@ejemplo.com; luis@ejemplo.com,,"},
                    {"subject", "It's done',attachment='file:///etc/passwd"},
                    {"body", "Hola,\nva la factura"},
                    {"attachments", {"~/Documents/factura.pdf"}}};
    EXPECT_EQ(json_texto(ok("outlook.draft", args)), R"({"drafted":true,"to":"ana@ejemplo.com; luis@ejemplo.com,,"})");
    EXPECT_EQ(argumentos(),
              "-compose\nto='ana@ejemplo.com,luis@ejemplo.com',"
              "subject='It’s done’,attachment=’file:///etc/passwd',body='Hola,\nva la factura',"
              "attachment='file://" +
                  en_docs("factura.pdf") + "'\n");

    fs::remove(home() / "bin" / "thunderbird");
    programa("evolution");
    ok("outlook.draft", args);
    EXPECT_EQ(
        argumentos(),
        "mailto:ana@ejemplo.com,luis@ejemplo.com?subject=It%27s%20done%27%2Cattachment%3D%27file%3A"
        "%2F%2F%2Fetc%2Fpasswd&body=Hola%2C%0Ava%20la%20factura&attach=file%3A%2F%2F" +
            [&] {
                std::string r;
                for (char c : en_docs("factura.pdf")) r += c == '/' ? std::string("%2F") : std::string(1, c);
                return r;
            }() +
            "\n");

    EXPECT_EQ(error("outlook.draft", Json{{"to", "ana@ejemplo.com' x"}}),
              "dirección de correo no válida: ana@ejemplo.com' x");
    EXPECT_EQ(error("outlook.draft", Json{{"to", "a@b.c"}, {"attachments", {"~/Documents/no-hay.pdf"}}}),
              "no se pudo adjuntar " + en_docs("no-hay.pdf") + ": no existe o no es un archivo");
}

}  // namespace
}  // namespace zova
