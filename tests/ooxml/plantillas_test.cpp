/*
 * Tests the fetching of Office templates into a cache folder, the guarded reading of base
 * documents and the decoding of base64 templates. Most tests call traer_plantilla_en with a
 * temporary folder and a fake client factory from Servidor, which counts the clients it builds and
 * records every request. That lets each test check what reached the network as well as what was
 * left on disk. The command-line tests instead run base_asegurar against a home from HogarOoxml,
 * with loopback sockets standing in for the network.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "comun/base.hpp"
#include "comun/paquete.hpp"
#include "entorno_ooxml.hpp"
#include "ooxml/template.hpp"

using namespace zova;
using namespace zova::prueba_ooxml;
namespace fs = std::filesystem;

namespace {

// Builds a small package with content types, a document part and a noise part. The noise comes
// from a fixed-seed generator, so every call yields the same bytes, and tests compare reported
// sizes against paquete_valido().size().
std::string paquete_valido(size_t relleno = 2000) {
    std::string ruido;
    std::uint32_t x = 12345;
    for (size_t i = 0; i < relleno; ++i) {
        // The unsigned 32-bit arithmetic wraps modulo 2^32, so the sequence is well defined; only
        // the top byte of each step is kept.
        x = x * 1103515245 + 12345;
        ruido += char(x >> 24);
    }
    return *zip_escribir(
        {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<w:document/>"}, {"ruido.bin", ruido}});
}

// Records each request in the shared vector before answering with the canned responder.
struct ClienteFalso : ClienteDescarga {
    std::function<Resultado<RespuestaHttp>(const PeticionHttp&)> responder;
    // Points into the owning Servidor, which must outlive every client it builds.
    std::vector<PeticionHttp>* vistas;
    Resultado<RespuestaHttp> get(const PeticionHttp& p) override {
        vistas->push_back(p);
        return responder(p);
    }
};

struct Servidor {
    std::vector<PeticionHttp> vistas;
    std::function<Resultado<RespuestaHttp>(const PeticionHttp&)> responder;
    int fabricados = 0;
    // The lambda captures this, so the Servidor must not be moved after fabrica() is called. The
    // responder is copied when a client is built, so responde must run before traer_plantilla_en
    // asks the factory for one.
    FabricaDescarga fabrica() {
        return [this]() -> Resultado<std::unique_ptr<ClienteDescarga>> {
            ++fabricados;
            auto c = std::make_unique<ClienteFalso>();
            c->responder = responder;
            c->vistas = &vistas;
            return std::unique_ptr<ClienteDescarga>(std::move(c));
        };
    }
    // Captures everything by value, so the answer stays the same for every request.
    void responde(long estado, std::string cuerpo, bool truncado = false) {
        responder = [=](const PeticionHttp&) -> Resultado<RespuestaHttp> {
            RespuestaHttp r;
            r.estado = estado;
            r.cuerpo = cuerpo;
            r.truncado = truncado;
            return r;
        };
    }
};

class Carpeta {
public:
    // mkdtemp replaces the X's with a unique suffix and creates the folder.
    Carpeta() {
        char p[] = "/tmp/zova-plantillas-XXXXXX";
        raiz_ = mkdtemp(p);
    }
    ~Carpeta() { fs::remove_all(raiz_); }
    // The plantillas subfolder is only created by poner, so tests can check that a rejected call
    // created nothing.
    fs::path dir() const { return raiz_ / "plantillas"; }
    void poner(const std::string& nombre, size_t tam) {
        fs::create_directories(dir());
        // Writes tam bytes of 'x', which is used to sit just above or below the 512-byte cache
        // threshold.
        std::ofstream(dir() / nombre, std::ios::binary) << std::string(tam, 'x');
    }
    bool hay(const std::string& nombre) const { return fs::exists(dir() / nombre); }

private:
    fs::path raiz_;
};

const std::string kUrl = "https://gateway.example/kits/k1/docx";

}  // namespace

// The rejected keys are: empty, 121 characters, containing a dot, a space or a non-ASCII letter.
// The rejected extensions are uppercase "DOCX" and "doc".
TEST(OoxmlPlantillas, BadKeysAndExtensionsTouchNothing) {
    Carpeta c;
    Servidor s;
    for (auto [clave, ext] : std::vector<std::pair<std::string, std::string>>{{"", "docx"},
                                                                              {std::string(121, 'a'), "docx"},
                                                                              {"kit.1", "docx"},
                                                                              {"kit 1", "docx"},
                                                                              {"kit-ñ", "docx"},
                                                                              {"Kit-1_docx_2024", "DOCX"},
                                                                              {"Kit-1_docx_2024", "doc"}}) {
        auto r = traer_plantilla_en(c.dir(), clave, kUrl, "tok", ext, s.fabrica());
        ASSERT_FALSE(r) << clave;
        EXPECT_EQ(r.error(), "clave o extensión de plantilla inválida") << clave;
    }
    // Validation runs before any folder is created or any client is built.
    EXPECT_FALSE(fs::exists(c.dir()));
    EXPECT_EQ(s.fabricados, 0);
    s.responde(200, paquete_valido());
    EXPECT_TRUE(traer_plantilla_en(c.dir(), "Kit-1_docx_2024", kUrl, "t", "docx", s.fabrica()));
    // 120 characters is the longest accepted key, next to the rejected 121.
    EXPECT_TRUE(traer_plantilla_en(c.dir(), std::string(120, 'a'), kUrl, "t", "xlsx", s.fabrica()));
}

// A cached file of 513 bytes is served with no client built. A file of exactly 512 bytes is
// ignored and downloaded again.
TEST(OoxmlPlantillas, CacheCountsOnlyAbove512Bytes) {
    Carpeta c;
    Servidor s;
    s.responde(200, paquete_valido());
    c.poner("k1_docx_a.docx", 513);
    auto r = traer_plantilla_en(c.dir(), "k1_docx_a", kUrl, "tok", "docx", s.fabrica());
    ASSERT_TRUE(r) << r.error();
    // Compares the exact serialized text: bytes, origen and the full path of the cached file.
    EXPECT_EQ(json_texto(*r),
              R"({"bytes":513,"origen":"cache","ruta":")" + (c.dir() / "k1_docx_a.docx").string() + "\"}");
    EXPECT_EQ(s.fabricados, 0);

    c.poner("k1_docx_b.docx", 512);
    auto d = traer_plantilla_en(c.dir(), "k1_docx_b", kUrl, "tok", "docx", s.fabrica());
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ((*d)["origen"], "descarga");
    EXPECT_EQ((*d)["bytes"], paquete_valido().size());
}

// Checks the request sent for key k1_docx_b. Pruning removes files that start with the key up to
// its last '_', here "k1_docx_", whatever their extension. k1_docx2_a, otro_x and the directory
// k1_docx_carpeta stay.
TEST(OoxmlPlantillas, DownloadSendsTheTokenValidatesPrunesAndWrites) {
    Carpeta c;
    Servidor s;
    c.poner("k1_docx_a.docx", 600);
    c.poner("k1_docx_a.pptx", 600);
    c.poner("k1_docx2_a.docx", 600);
    c.poner("otro_x.docx", 600);
    fs::create_directories(c.dir() / "k1_docx_carpeta");
    std::string cuerpo = paquete_valido();
    s.responde(200, cuerpo);
    auto r = traer_plantilla_en(c.dir(), "k1_docx_b", kUrl, "secreto", "docx", s.fabrica());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["origen"], "descarga");
    EXPECT_EQ((*r)["bytes"], cuerpo.size());
    ASSERT_EQ(s.vistas.size(), 1u);
    EXPECT_EQ(s.vistas[0].url, kUrl);
    EXPECT_EQ(s.vistas[0].cabeceras, (CabecerasHttp{{"Authorization", "Bearer secreto"}}));
    // 64u << 20 is 67108864 bytes, a 64 MiB cap on the body.
    EXPECT_EQ(s.vistas[0].max_cuerpo, 64u << 20);
    EXPECT_FALSE(c.hay("k1_docx_a.docx"));
    EXPECT_FALSE(c.hay("k1_docx_a.pptx"));
    EXPECT_TRUE(c.hay("k1_docx2_a.docx"));
    EXPECT_TRUE(c.hay("otro_x.docx"));
    EXPECT_TRUE(c.hay("k1_docx_carpeta"));
    std::ifstream f(c.dir() / "k1_docx_b.docx", std::ios::binary);
    std::string escrito((std::istreambuf_iterator<char>(f)), {});
    EXPECT_EQ(escrito, cuerpo);
    // Only the file itself remains besides the others: no temporary left behind.
    size_t n = 0;
    // Counts the entries starting with "k1_docx_b"; exactly one means no temporary file was left.
    for (auto& e : fs::directory_iterator(c.dir())) n += e.path().filename().string().rfind("k1_docx_b", 0) == 0;
    EXPECT_EQ(n, 1u);

    // A key without "_" prunes files that start with it and "_".
    c.poner("plantilla_vieja.xlsx", 600);
    ASSERT_TRUE(traer_plantilla_en(c.dir(), "plantilla", kUrl, "t", "xlsx", s.fabrica()));
    EXPECT_FALSE(c.hay("plantilla_vieja.xlsx"));
    EXPECT_TRUE(c.hay("plantilla.xlsx"));
}

// Each case gets a fresh folder that already holds k1_docx_a.docx. On any failure that file must
// survive and k1_docx_b.docx must not appear, so pruning and writing happen only after a valid
// download.
TEST(OoxmlPlantillas, FailedDownloadsLeaveTheCacheAsItWas) {
    struct Caso {
        const char* nombre;
        std::function<void(Servidor&)> preparar;
        std::string error;
    };
    std::vector<Caso> casos = {
        {"404", [](Servidor& s) { s.responde(404, "no"); }, "el kit no tiene esa plantilla (404)"},
        {"403", [](Servidor& s) { s.responde(403, "no"); }, "el servidor no entregó la plantilla (HTTP 403)"},
        {"302", [](Servidor& s) { s.responde(302, "Moved"); }, "lo que llegó no es una plantilla de Office válida"},
        {"sin tipos",
         [](Servidor& s) {
             // At 900 bytes the body passes any size check but lacks [Content_Types].xml.
             s.responde(200, *zip_escribir({{"word/document.xml", std::string(900, 'a')}}));
         },
         "lo que llegó no es una plantilla de Office válida"},
        {"cortado en el tope", [](Servidor& s) { s.responde(200, paquete_valido(), true); },
         "lo que llegó no es una plantilla de Office válida"},
        {"cortado a medias",
         [](Servidor& s) {
             // A partial body with a read error reports the read error verbatim, not a validation
             // message.
             s.responder = [](const PeticionHttp&) -> Resultado<RespuestaHttp> {
                 RespuestaHttp r;
                 r.estado = 200;
                 r.cuerpo = paquete_valido().substr(0, 700);
                 r.error_lectura = "Connection reset by peer (os error 104)";
                 return r;
             };
         },
         "Connection reset by peer (os error 104)"},
        {"sin conexión",
         [](Servidor& s) {
             s.responder = [](const PeticionHttp&) -> Resultado<RespuestaHttp> { return falla("Could not connect"); };
         },
         "sin conexión para traer la plantilla: Could not connect"},
    };
    // A 302 is not followed; its body simply fails package validation.
    for (auto& caso : casos) {
        Carpeta c;
        Servidor s;
        caso.preparar(s);
        c.poner("k1_docx_a.docx", 600);
        auto r = traer_plantilla_en(c.dir(), "k1_docx_b", kUrl, "tok", "docx", s.fabrica());
        ASSERT_FALSE(r) << caso.nombre;
        EXPECT_EQ(r.error(), caso.error) << caso.nombre;
        EXPECT_TRUE(c.hay("k1_docx_a.docx")) << caso.nombre;
        EXPECT_FALSE(c.hay("k1_docx_b.docx")) << caso.nombre;
    }
    // A factory failure is returned unchanged, with no prefix.
    Carpeta c;
    auto sin_agente =
        traer_plantilla_en(c.dir(), "k1_docx_b", kUrl, "tok", "docx",
                           []() -> Resultado<std::unique_ptr<ClienteDescarga>> { return falla("TLS roto"); });
    ASSERT_FALSE(sin_agente);
    EXPECT_EQ(sin_agente.error(), "TLS roto");
}

TEST(OoxmlPlantillas, TheTokenIsNeverSentOverPlainHttp) {
    Carpeta c;
    Servidor s;
    s.responde(200, paquete_valido());
    for (const char* url : {"http://gateway.example/k", "ftp://x/y", "HTTP://x/y", "https:/x", ""}) {
        auto r = traer_plantilla_en(c.dir(), "k1_docx_b", url, "tok", "docx", s.fabrica());
        ASSERT_FALSE(r) << url;
        EXPECT_EQ(r.error(), std::string("la plantilla solo se descarga por https; «") + url +
                                 "» no lo es y la credencial no se envía");
    }
    EXPECT_EQ(s.fabricados, 0);
    EXPECT_TRUE(traer_plantilla_en(c.dir(), "k1_docx_b", "HTTPS://gateway.example/k", "tok", "docx", s.fabrica()));
}

TEST(OoxmlPlantillas, BaseAsegurarThroughTheCommandLineOnLoopback) {
    HogarOoxml h;
    // A listener on loopback: the http address must never reach it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the kernel for a free port, which getsockname then reads back.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(fd, 4), 0);
    socklen_t largo = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &largo);
    std::string puerto = std::to_string(ntohs(a.sin_port));
    std::string http = "http://127.0.0.1:" + puerto + "/kit.docx";
    auto [st, v] = invocar_cli(h.home(), "base_asegurar",
                               Json{{"clave", "k1_docx_a"}, {"url", http}, {"token", "tok"}, {"ext", "docx"}});
    EXPECT_EQ(st, 1);
    EXPECT_EQ(v, "la plantilla solo se descarga por https; «" + http + "» no lo es y la credencial no se envía");
    // accept failing shows the command never connected to the listener.
    EXPECT_LT(accept(fd, nullptr, nullptr), 0);
    close(fd);

    // https to a closed loopback port goes through the real client and fails to connect.
    auto [st2, v2] = invocar_cli(
        h.home(), "base_asegurar",
        Json{{"clave", "k1_docx_a"}, {"url", "https://127.0.0.1:" + puerto + "/k"}, {"token", "tok"}, {"ext", "docx"}});
    EXPECT_EQ(st2, 1);
    EXPECT_EQ(v2.get<std::string>().rfind("sin conexión para traer la plantilla: ", 0), 0u) << v2;

    // A cached template answers without the network.
    fs::create_directories(h.home() / ".zova-runtime" / "plantillas");
    std::ofstream(h.home() / ".zova-runtime" / "plantillas" / "k1_docx_a.docx") << std::string(600, 'x');
    auto [st3, v3] = invocar_cli(h.home(), "base_asegurar",
                                 Json{{"clave", "k1_docx_a"}, {"url", http}, {"token", "tok"}, {"ext", "docx"}});
    EXPECT_EQ(st3, 0) << v3;
    EXPECT_EQ(v3["origen"], "cache");
    // A token given as an integer fails argument parsing; only the message is checked.
    auto [st4, v4] = invocar_cli(h.home(), "base_asegurar", Json{{"clave", "k"}, {"url", http}, {"token", 1}});
    EXPECT_EQ(v4, "invalid args `token` for command `base_asegurar`: invalid type: integer `1`, expected a string");
}

// Files under dir_plantillas are readable even though they lie outside the policy's folders.
TEST(OoxmlPlantillas, BaseFilesInsideTheCacheSkipTheGuard) {
    HogarOoxml h;
    fs::create_directories(dir_plantillas());
    std::string zip = paquete_valido();
    std::ofstream(dir_plantillas() / "k_docx_1.docx", std::ios::binary) << zip;
    auto dentro = leer_base(h.politica, (dir_plantillas() / "k_docx_1.docx").string());
    ASSERT_TRUE(dentro) << dentro.error();
    EXPECT_EQ(*dentro, zip);

    // The path resolves back inside the cache, yet it is rejected because it contains "..".
    std::string con_padre = (dir_plantillas() / ".." / "plantillas" / "k_docx_1.docx").string();
    auto padre = leer_base(h.politica, con_padre);
    ASSERT_FALSE(padre);
    EXPECT_EQ(padre.error(), "«" + con_padre + "» sale de la carpeta autorizada (contiene «..»)");

    // A non-zip file with an Office extension is refused by content.
    std::string texto = h.escribir("nota.docx", "hola");
    auto no_office = leer_base(h.politica, texto);
    ASSERT_FALSE(no_office);
    EXPECT_EQ(no_office.error(), "«" + texto + "» no es un documento de Office");
    EXPECT_EQ(leer_base(h.politica, h.escribir("base.docx", zip)).valor(), zip);

    // A missing file reports the OS error text and number.
    std::string falta = (h.docs() / "no.docx").string();
    EXPECT_EQ(leer_base(h.politica, falta).error(),
              "no se pudo leer la base «" + falta + "»: No such file or directory (os error 2)");
    EXPECT_EQ(leer_base(h.politica, "/etc/hostname").error().rfind("«/etc/hostname» está fuera de las carpetas", 0),
              0u);
}

// The input is a 600-byte buffer starting with "PK". A data-URL prefix and surrounding whitespace
// are stripped.
TEST(OoxmlPlantillas, Base64TemplatesNeedMoreThan512BytesStartingWithPk) {
    std::string zip = "PK" + std::string(598, '\x01');
    auto b64 = base64_codificar(zip);
    EXPECT_EQ(plantilla_de_b64("data:application/vnd.openxmlformats;base64," + b64), zip);
    EXPECT_EQ(plantilla_de_b64("  " + b64 + "\n"), zip);
    // A decoded length of 512 or less fails, while 513 passes.
    EXPECT_FALSE(plantilla_de_b64(base64_codificar(zip.substr(0, 500))));
    EXPECT_FALSE(plantilla_de_b64(base64_codificar(zip.substr(0, 512))));
    EXPECT_TRUE(plantilla_de_b64(base64_codificar(zip.substr(0, 513))));
    // A newline inside the base64 text is rejected rather than skipped.
    EXPECT_FALSE(plantilla_de_b64(b64.substr(0, 40) + "\n" + b64.substr(40)));
    // A payload without the "PK" signature fails, as does no input at all.
    EXPECT_FALSE(plantilla_de_b64(base64_codificar("XK" + std::string(598, 'a'))));
    EXPECT_FALSE(plantilla_de_b64(std::nullopt));
}
