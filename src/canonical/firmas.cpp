/*
 * Verifies Ed25519 signatures over canonical JSON against key lists taken either from
 * `LlavesConfiadas` or from the build settings. `firma_valida` can add one certificate key, but
 * only if a platform root signed the certificate and it has not expired; it then tries each key in
 * turn. The helpers decode base64 to an exact length and turn the start of an ISO date into epoch
 * seconds.
 */
#include "canonical/firmas.hpp"

#include <cstdio>

#include "ajustes_compilacion.hpp"
#include "canonical/canonico.hpp"
#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/texto_unicode.hpp"
#include "comun/cripto.hpp"
#include "comun/politica.hpp"

namespace zova {

namespace {

void diagnostico(const char* linea) { std::fprintf(stderr, "%s\n", linea); }

// A signed decimal with an optional leading sign; nothing else.
std::optional<__int128> entero_con_signo(std::string_view s) {
    // At most 19 digits, so `v * 10` cannot overflow `__int128`. Negatives may reach one past
    // `INT64_MAX`: "-9223372036854775808" passes, while "+9223372036854775808" and "1.5" fail.
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 19) return std::nullopt;
    __int128 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    if (v > static_cast<__int128>(INT64_MAX) + (neg ? 1 : 0)) return std::nullopt;
    return neg ? -v : v;
}

// C++ division truncates toward zero; this rounds down instead. For -1 / 400, q is 0, the
// remainder is nonzero and the signs differ, so the result is -1.
__int128 div_piso(__int128 a, __int128 b) {
    __int128 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Public keys must decode to exactly 32 bytes and signatures to 64; any other length yields
// nullopt.
std::optional<std::string> decodificar(std::string_view b64, size_t largo) {
    auto r = base64_decodificar(b64);
    if (!r || r->size() != largo) return std::nullopt;
    return std::move(*r);
}

}  // namespace

void agregar_llaves(std::vector<std::string>& lista, std::string_view texto) {
    for (std::string_view pieza : partir_texto(texto, ',')) {
        pieza = recortar_blancos(pieza);
        if (pieza.empty()) continue;
        bool repetida = false;
        // Each piece is compared with every entry already in the list, including those added by
        // earlier calls, so the first occurrence keeps its place: "a, b,,a" adds a, then b.
        for (const auto& k : lista) repetida = repetida || k == pieza;
        if (!repetida) lista.emplace_back(pieza);
    }
}

std::vector<std::string> raices_politica(const LlavesConfiadas& llaves) {
    std::vector<std::string> out;
    // A supplied text replaces the build lists completely; an empty text yields no keys.
    if (llaves.documentos) {
        agregar_llaves(out, *llaves.documentos);
    } else {
        agregar_llaves(out, ZOVA_LLAVES_POLITICA_EXTRA);
        agregar_llaves(out, ZOVA_LLAVE_POLITICA);
    }
    return out;
}

std::vector<std::string> raiz_plataforma(const LlavesConfiadas& llaves) {
    std::vector<std::string> out;
    if (llaves.raices) {
        agregar_llaves(out, *llaves.raices);
    } else {
        agregar_llaves(out, ZOVA_RAICES_EXTRA);
        agregar_llaves(out, ZOVA_RAIZ_PLATAFORMA);
    }
    return out;
}

bool alguna_llave_verifica(const std::vector<std::string>& llaves, std::string_view firma, std::string_view mensaje) {
    for (const auto& k : llaves) {
        // A key that does not decode to 32 bytes is skipped, not treated as an error.
        auto pub = decodificar(k, 32);
        if (pub && ed25519_verificar(*pub, firma, mensaje)) return true;
    }
    return false;
}

std::optional<std::uint64_t> epoch_iso(std::string_view texto) {
    // Only the first 19 characters, "YYYY-MM-DDTHH:MM:SS", are read; fractions or zones after them
    // are ignored.
    if (texto.size() < 19) return std::nullopt;
    // Cutting just before a UTF-8 continuation byte would split a character, so that input is
    // rejected.
    if (texto.size() > 19 && (static_cast<unsigned char>(texto[19]) & 0xC0) == 0x80) return std::nullopt;
    std::string_view s = texto.substr(0, 19);
    size_t t = s.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    auto fecha = partir_texto(s.substr(0, t), '-');
    auto hora = partir_texto(s.substr(t + 1), ':');
    if (fecha.size() < 3 || hora.size() < 3) return std::nullopt;
    __int128 f[3], h[3];
    for (int i = 0; i < 3; ++i) {
        auto a = entero_con_signo(fecha[i]);
        auto b = entero_con_signo(hora[i]);
        // Fields may carry a sign, and month, day and time are not range-checked.
        if (!a || !b) return std::nullopt;
        f[i] = *a;
        h[i] = *b;
    }
    __int128 anio = f[0], mes = f[1], dia = f[2];
    // The year is counted from March so that the leap day falls last. For 1970-01-01: y=1969,
    // era=4, yoe=369, mp=10, doy=306, doe=135080, so dias = 584388 + 135080 - 719468 = 0.
    __int128 y = mes < 3 ? anio - 1 : anio;
    __int128 era = div_piso(y, 400);
    __int128 yoe = y - era * 400;
    __int128 mp = (mes + 9) % 12;
    __int128 doy = (153 * mp + 2) / 5 + dia - 1;
    __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    __int128 dias = era * 146097 + doe - 719468;
    __int128 segundos = dias * 86400 + h[0] * 3600 + h[1] * 60 + h[2];
    // Dates before 1970 yield negative seconds and are rejected.
    if (segundos < 0 || segundos > static_cast<__int128>(UINT64_MAX)) return std::nullopt;
    return static_cast<std::uint64_t>(segundos);
}

bool cert_caducado(std::string_view expira) {
    // An expiry that `epoch_iso` rejects counts as not expired.
    auto limite = epoch_iso(expira);
    std::uint64_t ahora = ahora_segundos();
    // ahora_segundos reads 0 before the epoch: such a clock never expires anything.
    return limite && ahora > 0 && ahora > *limite;
}

void quitar_firma(Json& objeto) {
    // Non-objects are left unchanged.
    if (objeto.is_object()) objeto.erase("firma");
}

bool firma_valida(const LlavesConfiadas& confiadas, const Json& doc, std::string_view firma_b64,
                  const std::optional<std::string>& cert) {
    std::string canon = json_canonico(doc);
    std::vector<std::string> llaves = raices_politica(confiadas);

    if (cert) {
        auto raices = raiz_plataforma(confiadas);
        // With no trusted root the certificate is not parsed at all, so it contributes no key.
        auto leido = raices.empty() ? Resultado<Json>(falla("")) : json_leer(*cert);
        if (leido && leido->is_object()) {
            const Json& c = *leido;
            auto texto = [&](const char* k) { return c.contains(k) && c[k].is_string(); };
            // `dominio` must be a string, but it is not otherwise used here.
            if (texto("firma") && texto("pubkey") && texto("dominio")) {
                Json sin_firma = c;
                quitar_firma(sin_firma);
                // The certificate's signature covers its canonical text without its own `firma`
                // member.
                std::string mensaje = json_canonico(sin_firma);
                auto firma_cert = decodificar(c["firma"].get<std::string>(), 64);
                // A certificate signature that is not 64 bytes drops the certificate without any
                // diagnostic.
                if (firma_cert) {
                    if (!alguna_llave_verifica(raices, *firma_cert, mensaje)) {
                        diagnostico("ZOVA: certificado de políticas no respaldado por la raíz");
                    } else if (texto("expira") && cert_caducado(c["expira"].get<std::string>())) {
                        diagnostico("ZOVA: certificado de políticas caducado");
                    } else {
                        // The certificate key goes after the document keys; its 32-byte form is
                        // checked only during verification.
                        llaves.push_back(c["pubkey"].get<std::string>());
                    }
                }
            }
        }
    }

    if (llaves.empty()) {
        diagnostico("ZOVA: binario sin llave de políticas — no se acepta ninguna política");
        return false;
    }
    auto firma = decodificar(firma_b64, 64);
    if (!firma) return false;
    return alguna_llave_verifica(llaves, *firma, canon);
}

std::vector<std::string> rutas_de_alcance(const Json& elementos) {
    std::vector<std::string> out;
    if (!elementos.is_array()) return out;
    // Order and duplicates are kept.
    for (const auto& e : elementos) {
        if (!e.is_string()) continue;
        std::string r = normalizar_ruta(expandir_home(e.get<std::string>()));
        if (!r.empty()) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace zova
