#include "comun/llave_equipo.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "comun/base.hpp"
#include "comun/fsops.hpp"
#include "comun/json.hpp"

namespace zova {

namespace {

constexpr unsigned char kPrefijoPkcs8[16] = {0x30, 0x2E, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                                             0x03, 0x2B, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr const char* kInicioPem = "-----BEGIN PRIVATE KEY-----";
constexpr const char* kFinPem = "-----END PRIVATE KEY-----";

std::filesystem::path ruta_llave() { return dir_runtime() / "key.pem"; }

// A string whose bytes are wiped when it goes away (decoded key material).
struct TextoSecreto {
    std::string s;
    ~TextoSecreto() { borrar_memoria(s.data(), s.size()); }
};

constexpr const char* kNombreLlave = "key.pem";
// A key file is three short lines; anything far longer was not written here.
constexpr std::uint64_t kMaxLlave = 64 * 1024;

// key.pem's text, read without following a link and without waiting on a special file; the
// failure is the system's (or the refusal of what is not a regular file).
Resultado<std::string> leer_texto(int carpeta) {
    auto leido = leer_acotado_en(carpeta, kNombreLlave, ruta_llave().string(), kMaxLlave);
    if (!leido) return leido.falla();
    TextoSecreto t{std::move(leido->datos)};
    if (leido->cortada) return falla("la llave del equipo está corrupta");
    if (!es_utf8_valido(t.s)) return falla("stream did not contain valid UTF-8");
    return std::move(t.s);
}

}  // namespace

LecturaLlave leer_llave_pem(std::string_view texto, Semilla& semilla, std::string& error) {
    TextoSecreto cuerpo;
    size_t i = 0;
    while (i <= texto.size()) {
        size_t j = texto.find('\n', i);
        std::string_view linea = texto.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        if (!(linea.size() >= 5 && linea.substr(0, 5) == "-----")) cuerpo.s.append(linea);
        if (j == std::string_view::npos) break;
        i = j + 1;
    }
    auto dec = base64_decodificar(cuerpo.s);
    if (!dec) {
        error = dec.error();
        return LecturaLlave::base64_invalido;
    }
    TextoSecreto bytes{std::move(*dec)};
    // Only the two forms this key can take; a longer structure (one that also carries the public
    // key, say) must never have its tail taken for the seed.
    const bool semilla_sola = bytes.s.size() == 32;
    const bool pkcs8 = bytes.s.size() == 48 && std::memcmp(bytes.s.data(), kPrefijoPkcs8, 16) == 0;
    if (!semilla_sola && !pkcs8) return LecturaLlave::corrupta;
    std::memcpy(semilla.data(), bytes.s.data() + bytes.s.size() - 32, 32);
    return LecturaLlave::ok;
}

std::string llave_pem(const Semilla& semilla) {
    TextoSecreto der;
    der.s.assign(reinterpret_cast<const char*>(kPrefijoPkcs8), 16);
    der.s.append(reinterpret_cast<const char*>(semilla.data()), 32);
    TextoSecreto b64{base64_codificar(der.s)};
    std::string pem = std::string(kInicioPem) + "\n";
    for (size_t i = 0; i < b64.s.size(); i += 64) pem += b64.s.substr(i, 64) + "\n";
    pem += std::string(kFinPem) + "\n";
    return pem;
}

Resultado<Json> device_key() {
    auto carpeta = abrir_carpeta_runtime();
    if (!carpeta) return carpeta.falla();
    Semilla semilla;
    struct stat st {};
    // Whatever sits at key.pem (a dangling link included) is read, never written through.
    if (::fstatat(carpeta->get(), kNombreLlave, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        auto texto = leer_texto(carpeta->get());
        if (!texto) return texto.falla();
        TextoSecreto t{std::move(*texto)};
        std::string error;
        switch (leer_llave_pem(t.s, semilla, error)) {
            case LecturaLlave::ok: break;
            case LecturaLlave::base64_invalido: return falla(error);
            case LecturaLlave::corrupta: return falla("la llave del equipo está corrupta");
        }
    } else {
        if (auto r = bytes_aleatorios(semilla.data(), semilla.size()); !r) return r.falla();
        TextoSecreto pem{llave_pem(semilla)};
        // Written whole and private from the first byte: no moment exists when another user can
        // read it, and a crash leaves either no file or the complete one.
        if (auto w = escribir_privado_en(carpeta->get(), kNombreLlave, pem.s); !w) return w.falla();
    }
    auto pub = ed25519_publica(semilla);
    if (!pub) return pub.falla();
    return Json(base64_codificar(*pub));
}

Resultado<Json> sign_event(std::string_view event_hash) {
    auto carpeta = abrir_carpeta_runtime({}, false);
    if (!carpeta) return falla("sin llave de dispositivo");
    auto texto = leer_texto(carpeta->get());
    if (!texto) return falla("sin llave de dispositivo");
    TextoSecreto t{std::move(*texto)};
    Semilla semilla;
    std::string error;
    switch (leer_llave_pem(t.s, semilla, error)) {
        case LecturaLlave::ok: break;
        case LecturaLlave::base64_invalido: return falla(error);
        case LecturaLlave::corrupta: return falla("llave inválida");
    }
    auto firma = ed25519_firmar(semilla, event_hash);
    if (!firma) return firma.falla();
    return Json(base64_codificar(*firma));
}

}  // namespace zova
