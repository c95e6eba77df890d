#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "comun/agente_http.hpp"
#include "entorno.hpp"
#include "web/web.hpp"

using namespace zova;

namespace {

// A small HTTP/1.1 server on 127.0.0.1: one canned reply per path, one request per connection.
class ServidorPrueba {
public:
    using Respuestas = std::map<std::string, std::function<std::string(const std::string& peticion)>>;
    explicit ServidorPrueba(Respuestas r) : respuestas_(std::move(r)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        puerto_ = ntohs(a.sin_port);
        hilo_ = std::thread([this] { servir(); });
    }
    ~ServidorPrueba() {
        fin_ = true;
        hilo_.join();
        ::close(fd_);
    }
    int puerto() const { return puerto_; }
    std::vector<std::string> peticiones() {
        std::lock_guard l(m_);
        return peticiones_;
    }

private:
    void servir() {
        while (!fin_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string pet;
            char buf[4096];
            while (pet.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                pet.append(buf, static_cast<size_t>(n));
            }
            {
                std::lock_guard l(m_);
                peticiones_.push_back(pet);
            }
            std::string ruta = pet.substr(pet.find(' ') + 1);
            ruta = ruta.substr(0, ruta.find(' '));
            auto it = respuestas_.find(ruta);
            std::string r = it == respuestas_.end() ? respuesta(404, "text/plain", "no") : it->second(pet);
            size_t enviado = 0;
            while (enviado < r.size()) {
                ssize_t n = ::send(c, r.data() + enviado, r.size() - enviado, MSG_NOSIGNAL);
                if (n <= 0) break;
                enviado += static_cast<size_t>(n);
            }
            ::shutdown(c, SHUT_WR);
            ::close(c);
        }
    }

public:
    static std::string respuesta(int estado, std::optional<std::string> tipo, const std::string& cuerpo,
                                 const std::string& extra = "") {
        std::string r = "HTTP/1.1 " + std::to_string(estado) + " X\r\n";
        if (tipo) r += "Content-Type: " + *tipo + "\r\n";
        r += extra + "Content-Length: " + std::to_string(cuerpo.size()) + "\r\nConnection: close\r\n\r\n" + cuerpo;
        return r;
    }
    static std::function<std::string(const std::string&)> fija(std::string r) {
        return [r](const std::string&) { return r; };
    }
    static std::function<std::string(const std::string&)> redirige(const std::string& a) {
        return fija(respuesta(302, "text/html", "", "Location: " + a + "\r\n"));
    }

private:
    Respuestas respuestas_;
    int fd_ = -1;
    int puerto_ = 0;
    std::atomic<bool> fin_{false};
    std::thread hilo_;
    std::mutex m_;
    std::vector<std::string> peticiones_;
};

DireccionIp ip(const char* t) { return *DireccionIp::leer(t); }

// Names the tests use, answered without DNS; the loopback server counts as a public site.
class Web : public ::testing::Test {
protected:
    void SetUp() override {
        red.resolver = [](const std::string& h) -> std::optional<std::vector<DireccionIp>> {
            if (h == "sitio.prueba") return std::vector{ip("127.0.0.1")};
            if (h == "mixto.prueba") return std::vector{ip("93.184.216.34"), ip("10.1.2.3")};
            if (h == "interno.prueba") return std::vector{ip("192.168.1.5")};
            if (h == "nat64.prueba") return std::vector{ip("64:ff9b::a00:1")};
            if (h == "teredo.prueba") return std::vector{ip("93.184.216.34"), ip("2001:0:4136:e378::1")};
            return std::nullopt;
        };
        red.publicas = {ip("127.0.0.1")};
    }
    // Every read in these tests goes through the test names above.
    Resultado<Json> web_fetch(const std::string& url, std::optional<std::uint64_t> max) {
        return zova::web_fetch(url, max, &red);
    }
    RedDePruebas red;
    static std::string error_de(const Resultado<Json>& r) { return r ? "sin error: " + json_texto(*r) : r.error(); }
    static std::string interna(const std::string& host, const std::string& dir) {
        return "«" + host + "» apunta a una dirección interna de tu red (" + dir +
               "). Esta capacidad solo consulta sitios públicos de internet.";
    }
};

TEST(ValidarUrl, Table) {
    struct Caso {
        const char* url;
        const char* esperado;  // "scheme host port" or the refusal
    } casos[] = {
        {"HTTPS://Ejemplo.COM/a", "https ejemplo.com 443"},
        {"  http://a.b:8080?x  ", "http a.b 8080"},
        {"http://a.b:99999/", "http a.b 80"},
        {"https://a.b:99999/", "https a.b 80"},
        {"https://a.b:/", "https a.b: 443"},
        {"https://a.b:x1/", "https a.b:x1 443"},
        {"http://[::1]:8443/x", "http ::1 8443"},
        {"http://[::1]/x", "http ::1 80"},
        {"http://[::1]::+81/x", "http ::1 81"},
        {"http://[::1]:zz/x", "http ::1 80"},
        {"http://[::1/x", "dirección IPv6 mal formada"},
        {"ftp://a.b/", "solo se pueden consultar direcciones http o https (esta es ftp)"},
        {"FILE:///etc/passwd", "solo se pueden consultar direcciones http o https (esta es file)"},
        {"javascript:alert(1)", "la dirección debe empezar por http:// o https://"},
        {"a.b/x", "la dirección debe empezar por http:// o https://"},
        {"http:///x", "la dirección no tiene servidor"},
        {"http://:80/x", "la dirección no tiene servidor"},
        {"http://user:pw@a.b/", "no se aceptan direcciones con usuario y contraseña dentro"},
        {"http://a.b\\@c.d/", "no se aceptan direcciones con usuario y contraseña dentro"},
        {"http://a.b/x@y", "http a.b 80"},
    };
    for (const auto& c : casos) {
        auto r = validar_url(c.url);
        std::string got = r ? r->esquema + " " + r->host + " " + std::to_string(r->puerto) : r.error();
        EXPECT_EQ(got, c.esperado) << c.url;
    }
}

// The last rows of the first list: protocol assignments, the reserved block, and IPv6 forms that only
// lead through a translator or tunnel.
TEST(EsInterna, Table) {
    const char* internas[] = {"127.0.0.1",
                              "127.255.0.9",
                              "10.0.0.1",
                              "172.16.0.1",
                              "172.31.255.255",
                              "192.168.0.1",
                              "169.254.169.254",
                              "100.64.0.1",
                              "100.127.255.255",
                              "192.0.2.1",
                              "198.51.100.7",
                              "203.0.113.9",
                              "198.18.0.1",
                              "198.19.255.255",
                              "224.0.0.1",
                              "239.255.255.250",
                              "0.0.0.0",
                              "0.1.2.3",
                              "255.255.255.255",
                              "::",
                              "::1",
                              "ff02::1",
                              "fc00::1",
                              "fd12:3456::1",
                              "fe80::1",
                              "febf::1",
                              "::ffff:127.0.0.1",
                              "::ffff:10.0.0.1",
                              "::10.0.0.1",
                              "::127.0.0.1",
                              "64:ff9b::192.168.0.1",
                              "2002:c0a8:0101::1",
                              "2002:7f00:1::",
                              "fec0::1",
                              "feff:ffff::1",
                              "192.0.0.1",
                              "192.0.0.170",
                              "240.0.0.1",
                              "255.255.255.254",
                              "64:ff9b:1::808:808",
                              "64:ff9b:1:ffff::1",
                              "::ffff:0:808:808",
                              "2001:0:4136:e378:8000:63bf:3fff:fdd2",
                              "2001::1",
                              "100::1",
                              "100::ffff:ffff:ffff:ffff"};
    const char* publicas[] = {
        "8.8.8.8",         "172.32.0.1",   "172.15.255.255",   "100.128.0.1",          "192.0.1.1",
        "223.255.255.255", "198.20.0.1",   "1.1.1.1",          "2001:4860:4860::8888", "2001:1::1",
        "::ffff:8.8.8.8",  "fbff::1",      "64:ff9b::8.8.8.8", "64:ff9b:2::1",         "2002:0808:0808::1",
        "::8.8.8.8",       "100:0:0:1::1", "::ffff:1:808:808"};
    for (const char* t : internas) EXPECT_TRUE(es_interna(ip(t))) << t;
    for (const char* t : publicas) EXPECT_FALSE(es_interna(ip(t))) << t;
}

TEST(EsTexto, Table) {
    for (const char* t :
         {"text/html", "TEXT/plain; charset=x", "application/json", "application/ld+json; charset=utf-8",
          "application/xhtml+xml", "application/javascript", "image/svg+xml"})
        EXPECT_TRUE(es_texto(t)) << t;
    for (const char* t : {"application/pdf", "image/png", "application/octet-stream", "", "application/zip"})
        EXPECT_FALSE(es_texto(t)) << t;
}

TEST(ResolverEnlace, Table) {
    struct Caso {
        const char* actual;
        const char* location;
        const char* esperado;
    } casos[] = {
        {"https://a.b/dir/pagina?q=1", "otro.html", "https://a.b/dir/otro.html"},
        {"https://a.b/dir/", "otro.html", "https://a.b/dir/otro.html"},
        {"https://a.b", "otro.html", "https://a.b/otro.html"},
        {"https://a.b/x", "/raiz", "https://a.b/raiz"},
        {"https://a.b/x", "//c.d/y", "https://a.b//c.d/y"},
        {"http://A.b:8080/x/y", "/z", "http://a.b:8080/z"},
        {"https://a.b:443/x", "/z", "https://a.b/z"},
        {"http://[::1]:8080/x", "/z", "http://[::1]:8080/z"},
        {"https://a.b/x", "  HTTP://c.d/e ", "HTTP://c.d/e"},
    };
    for (const auto& c : casos) {
        int n = 0;
        auto r = resolver_enlace(c.actual, std::string(c.location), n);
        EXPECT_EQ(r ? *r : r.error(), c.esperado) << c.actual << " " << c.location;
        EXPECT_EQ(n, 1);
    }
    int n = 0;
    EXPECT_EQ(resolver_enlace("http://a.b/", std::nullopt, n).error(), "el sitio redirigió sin decir a dónde");
    EXPECT_EQ(n, 0);
    n = 3;
    EXPECT_EQ(resolver_enlace("http://a.b/", std::string("/x"), n).error(), "el sitio redirige en bucle");
}

TEST(HtmlATexto, Table) {
    struct Caso {
        const char* html;
        const char* texto;
    } casos[] = {
        {"<p>uno</p><p>dos</p>", "uno\ndos"},
        {"<table><tr><td>a</td><td>b</td></tr></table>", "a\tb"},
        {"<script>var x = '<p>';</script>palabra", "palabra"},
        {"<header>cabecera</header><p>texto</p>", "cabecera\ntexto"},
        {"<head><title>t</title></head><body>cuerpo</body>", "cuerpo"},
        {"<STYLE type=x>p{}</STYLE><!-- nota -->hola<svg><text>no</text></svg>", "hola"},
        {"<scripts>queda</scripts>", "queda"},
        {"a<script>sin fin", "a"},
        {"a &gt; b > c", "a > b c"},
        {"  uno   \t dos  ", "uno dos"},
        {"x\t  y", "x\ty"},
        {"a<br><br><br><br>b", "a\n\nb"},
        {"<li>uno</li>\n   <li>dos</li>", "uno\n\ndos"},
        {"&lt;b&gt; &amp;euro; &#8364; &#x1F600; &#xD800; &#+65;",
         "<b> \xE2\x82\xAC \xE2\x82\xAC \xF0\x9F\x98\x80 &#xD800; A"},
        {"&amp;#8364; &#12345678; &#;", "\xE2\x82\xAC &#12345678; &#;"},
        {"&nbsp;&quot;&#39;&apos;&mdash;&ndash;&hellip;", "\"''\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA6"},
    };
    for (const auto& c : casos) EXPECT_EQ(html_a_texto(c.html), c.texto) << c.html;
}

TEST(TituloHtml, TrimDecodeAndCut) {
    EXPECT_EQ(titulo_html("<TITLE lang=es>  A &amp; B  </title>"), "A & B");
    EXPECT_EQ(titulo_html("<title></title>"), std::nullopt);
    EXPECT_EQ(titulo_html("<title>sin fin"), std::nullopt);
    EXPECT_EQ(titulo_html("nada"), std::nullopt);
    std::string largo;
    for (int i = 0; i < 300; ++i) largo += "\xC3\xA9";
    EXPECT_EQ(*titulo_html("<title>" + largo + "</title>"), largo.substr(0, 400));
}

TEST_F(Web, PlainTextPageWithTheFixedHeaders) {
    ServidorPrueba srv({{"/t.txt", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain; charset=utf-8",
                                                                                  "  hola <b>mundo</b> é\n"))}});
    std::string url = "http://sitio.prueba:" + std::to_string(srv.puerto()) + "/t.txt";
    auto r = web_fetch("  " + url + " ", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(
        json_texto(*r),
        R"({"ok":true,"url":")" + url +
            R"(","redirigido":false,"titulo":null,"tipo":"text/plain; charset=utf-8","texto":"  hola <b>mundo</b> é\n","caracteres":22,"truncado":false})");
    auto pet = srv.peticiones();
    ASSERT_EQ(pet.size(), 1u);
    EXPECT_NE(pet[0].find("GET /t.txt HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(pet[0].find("\r\nUser-Agent: ZOVA-Desktop/1.0 (+"), std::string::npos);
    EXPECT_NE(
        pet[0].find("\r\nAccept: text/html,application/xhtml+xml,text/plain,application/json;q=0.9,*/*;q=0.1\r\n"),
        std::string::npos);
    EXPECT_NE(pet[0].find("\r\nAccept-Language: es,en;q=0.8\r\n"), std::string::npos);
    EXPECT_EQ(pet[0].find("Accept-Encoding"), std::string::npos);
    EXPECT_NE(pet[0].find("\r\nHost: sitio.prueba:" + std::to_string(srv.puerto())), std::string::npos);
}

TEST_F(Web, HtmlBecomesTextWithTitleAndRedirectsAreFollowed) {
    const std::string html =
        "<html><head><title> Caf&eacute; &amp; t&eacute; </title><style>x{}</style></head>"
        "<body><h1>Hola</h1><p>Precio: 5&euro; &mdash; &#x1F600;</p><script>alert(1)</script></body></html>";
    ServidorPrueba srv({
        {"/a", ServidorPrueba::redirige("b/c?x=/1")},
        {"/b/c?x=/1", ServidorPrueba::redirige("/final")},
        {"/final", ServidorPrueba::fija(ServidorPrueba::respuesta(200, std::nullopt, html))},
    });
    std::string base = "http://sitio.prueba:" + std::to_string(srv.puerto());
    auto r = web_fetch(base + "/a", std::nullopt);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["url"], base + "/final");
    EXPECT_EQ((*r)["redirigido"], true);
    EXPECT_EQ((*r)["tipo"], "text/html");
    EXPECT_EQ((*r)["titulo"], "Caf&eacute; & t&eacute;");
    EXPECT_EQ((*r)["texto"], "Hola\nPrecio: 5\xE2\x82\xAC \xE2\x80\x94 \xF0\x9F\x98\x80");
    EXPECT_EQ((*r)["caracteres"], 19);
}

TEST_F(Web, RedirectLimitsAndFailures) {
    ServidorPrueba srv({
        {"/1", ServidorPrueba::redirige("/2")},
        {"/2", ServidorPrueba::redirige("/3")},
        {"/3", ServidorPrueba::redirige("/4")},
        {"/4", ServidorPrueba::redirige("/5")},
        {"/5", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", "fin"))},
        {"/sin", ServidorPrueba::fija(ServidorPrueba::respuesta(302, "text/html", ""))},
        {"/ftp", ServidorPrueba::redirige("ftp://sitio.prueba/x")},
        {"/403", ServidorPrueba::fija(ServidorPrueba::respuesta(403, "text/html", "prohibido"))},
    });
    std::string base = "http://sitio.prueba:" + std::to_string(srv.puerto());
    EXPECT_EQ(error_de(web_fetch(base + "/1", std::nullopt)), "el sitio redirige en bucle");
    auto tres = web_fetch(base + "/2", std::nullopt);
    ASSERT_TRUE(tres) << tres.error();
    EXPECT_EQ((*tres)["texto"], "fin");
    EXPECT_EQ(error_de(web_fetch(base + "/sin", std::nullopt)), "el sitio redirigió sin decir a dónde");
    EXPECT_EQ(error_de(web_fetch(base + "/ftp", std::nullopt)),
              "solo se pueden consultar direcciones http o https (esta es ftp)");
    EXPECT_EQ(error_de(web_fetch(base + "/403", std::nullopt)), "el sitio respondió 403");
    EXPECT_EQ(error_de(web_fetch(base + "/nada", std::nullopt)), "el sitio respondió 404");
}

TEST_F(Web, OnlyTextIsReadAndTheCapCuts) {
    std::string grande(3u << 20, 'x');
    ServidorPrueba srv({
        {"/pdf", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "Application/PDF; name=a.pdf", "%PDF-1.4"))},
        {"/json",
         ServidorPrueba::fija(ServidorPrueba::respuesta(200, "application/ld+json; charset=utf-8", "{\"a\":1}"))},
        {"/once", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", "0123456789A"))},
        {"/diez", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", "0123456789"))},
        {"/corte", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", "abc\xE2\x82\xAC"))},
        {"/grande", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", grande))},
    });
    std::string base = "http://sitio.prueba:" + std::to_string(srv.puerto());
    EXPECT_EQ(
        error_de(web_fetch(base + "/pdf", std::nullopt)),
        "esa dirección devuelve «Application/PDF», que no es texto. Esta capacidad lee páginas, no descarga archivos.");
    auto j = web_fetch(base + "/json", std::nullopt);
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ((*j)["texto"], "{\"a\":1}");
    EXPECT_EQ((*j)["titulo"], nullptr);
    auto once = web_fetch(base + "/once", 10);
    ASSERT_TRUE(once) << once.error();
    EXPECT_EQ((*once)["texto"], "0123456789");
    EXPECT_EQ((*once)["truncado"], true);
    auto diez = web_fetch(base + "/diez", 10);
    EXPECT_EQ((*diez)["truncado"], false);
    auto corte = web_fetch(base + "/corte", 5);
    EXPECT_EQ((*corte)["texto"], "abc\xEF\xBF\xBD");
    EXPECT_EQ((*corte)["caracteres"], 4);
    auto g = web_fetch(base + "/grande", 5000000);
    ASSERT_TRUE(g) << g.error();
    EXPECT_EQ((*g)["caracteres"], 2u << 20);
    EXPECT_EQ((*g)["truncado"], true);
}

TEST_F(Web, InternalAddressesAreRefusedBeforeAnyConnection) {
    ServidorPrueba srv({
        {"/a-interno", ServidorPrueba::redirige("http://interno.prueba/x")},
        {"/a-literal", ServidorPrueba::redirige("http://127.0.0.2:1/x")},
        {"/a-mapeada", ServidorPrueba::redirige("http://[::ffff:10.9.8.7]/")},
        {"/a-sitio", ServidorPrueba::redirige("http://[fec0::1]/")},
        {"/a-reservada", ServidorPrueba::redirige("http://240.1.2.3/")},
        {"/a-traducida", ServidorPrueba::redirige("http://[::ffff:0:a00:1]/")},
    });
    std::string base = "http://sitio.prueba:" + std::to_string(srv.puerto());
    struct Caso {
        std::string url, esperado;
    } casos[] = {
        {"http://10.0.0.1/", interna("10.0.0.1", "10.0.0.1")},
        {"http://[::1]:8443/", interna("::1", "::1")},
        {"http://[::ffff:127.0.0.1]/", interna("::ffff:127.0.0.1", "::ffff:127.0.0.1")},
        {"http://0.0.0.0:" + std::to_string(srv.puerto()) + "/", interna("0.0.0.0", "0.0.0.0")},
        {"http://mixto.prueba/", interna("mixto.prueba", "10.1.2.3")},
        {"http://nat64.prueba/", interna("nat64.prueba", "64:ff9b::a00:1")},
        {base + "/a-interno", interna("interno.prueba", "192.168.1.5")},
        {base + "/a-literal", interna("127.0.0.2", "127.0.0.2")},
        {base + "/a-mapeada", interna("::ffff:10.9.8.7", "::ffff:10.9.8.7")},
        {"http://[fec0::1]/", interna("fec0::1", "fec0::1")},
        {base + "/a-sitio", interna("fec0::1", "fec0::1")},
        {"http://192.0.0.170/", interna("192.0.0.170", "192.0.0.170")},
        {"http://[64:ff9b:1::a00:1]/", interna("64:ff9b:1::a00:1", "64:ff9b:1::a00:1")},
        {"http://[100::1]/", interna("100::1", "100::1")},
        {"http://teredo.prueba/", interna("teredo.prueba", "2001:0:4136:e378::1")},
        {base + "/a-reservada", interna("240.1.2.3", "240.1.2.3")},
        {base + "/a-traducida", interna("::ffff:0:a00:1", "::ffff:0:a00:1")},
    };
    for (const auto& c : casos) {
        std::string got = error_de(web_fetch(c.url, std::nullopt));
        EXPECT_EQ(got, c.esperado) << c.url;
    }
}

TEST_F(Web, TransportFailuresAndUnknownNames) {
    // A port nobody listens on: connection refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    auto r = web_fetch("http://sitio.prueba:" + std::to_string(ntohs(a.sin_port)) + "/", std::nullopt);
    EXPECT_EQ(error_de(r).rfind("no se pudo consultar: ", 0), 0u) << error_de(r);
    EXPECT_EQ(error_de(web_fetch("http://no-existe.invalid/", std::nullopt)),
              "no se pudo resolver «no-existe.invalid»");
    EXPECT_EQ(error_de(web_fetch("https://a.b:/", std::nullopt)), "no se pudo resolver «a.b:»");
}

TEST(AgenteHttp, ConnectsOnlyToThePinnedAddresses) {
    ServidorPrueba srv({{"/", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", "ok"))}});
    auto ag = agente_http();
    ASSERT_TRUE(ag);
    PeticionHttp p;
    p.url = "http://pin.prueba:" + std::to_string(srv.puerto()) + "/";
    p.fijar = PeticionHttp::Fijacion{"pin.prueba", static_cast<std::uint16_t>(srv.puerto()), {"127.0.0.1"}};
    auto r = ag->get(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->estado, 200);
    EXPECT_EQ(r->cuerpo, "ok");
    EXPECT_EQ(r->cabecera("content-TYPE"), "text/plain");
    // A connection the caller's check refuses never opens.
    p.permitir_conexion = [](const sockaddr*) { return false; };
    auto negada = ag->get(p);
    ASSERT_FALSE(negada);
    // The URL must name the host and port that were checked.
    p.permitir_conexion = nullptr;
    p.fijar->puerto = 1;
    EXPECT_FALSE(ag->get(p));
    EXPECT_EQ(srv.peticiones().size(), 1u);
}

}  // namespace

namespace {

TEST(AgenteHttp, AddressLiteralsNeedNoResolverEntry) {
    ServidorPrueba srv({{"/", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", "ok"))}});
    auto ag = agente_http();
    ASSERT_TRUE(ag);
    PeticionHttp p;
    p.url = "http://127.0.0.1:" + std::to_string(srv.puerto()) + "/";
    p.fijar = PeticionHttp::Fijacion{"127.0.0.1", static_cast<std::uint16_t>(srv.puerto()), {"127.0.0.1"}};
    auto r = ag->get(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->cuerpo, "ok");
    // The public form of an IPv6 literal goes through the same road (no listener: a transport failure).
    p.url = "http://[::1]:" + std::to_string(srv.puerto()) + "/";
    p.fijar = PeticionHttp::Fijacion{"::1", static_cast<std::uint16_t>(srv.puerto()), {"::1"}};
    auto v6 = ag->get(p);
    ASSERT_FALSE(v6);
    EXPECT_EQ(v6.error().find("RESOLVE"), std::string::npos) << v6.error();
}

}  // namespace

TEST_F(Web, TheCommandReadsThroughTheNetworkItsServicesHold) {
    ServidorPrueba srv({{"/t", ServidorPrueba::fija(ServidorPrueba::respuesta(200, "text/plain", "hola"))}});
    const Json args{{"url", "http://127.0.0.1:" + std::to_string(srv.puerto()) + "/t"}};
    prueba::Entorno e;
    EXPECT_EQ(error_de(e.llamar("web_fetch", args)), interna("127.0.0.1", "127.0.0.1"));
    e.s.red_web = &red;
    auto r = e.llamar("web_fetch", args);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["texto"], "hola");
}
