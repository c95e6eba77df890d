#include <algorithm>
#include <array>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/politica.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"
#include "terminal/terminal.hpp"

namespace zova {

namespace {

constexpr std::array<std::string_view, 7> kSubcadenas = {"mkfs",        "shutdown ",      "reboot",   "poweroff",
                                                         ":(){:|:&};:", "diskutil erase", "cipher /w"};

// The copy the rules read: lower case, every run of blanks and tabs one blank, and no quote marks,
// so that "rm<TAB>-rf /", "r''m" and "'/'" read as the shell will read them.
std::string copia_para_reglas(std::string_view comando) {
    std::string bajo = minusculas_unicode(comando);
    std::string out;
    out.reserve(bajo.size());
    for (char c : bajo) {
        if (c == '\'' || c == '"') continue;
        if (c == '\t') c = ' ';
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out += c;
    }
    return out;
}

bool contiene(std::string_view s, std::string_view aguja) { return s.find(aguja) != std::string_view::npos; }

// "-rf" carries r and f; "--recursive" starts with two dashes and counts only through the substring tests.
bool bandera_con(std::string_view palabra, char letra) {
    return palabra.size() > 1 && palabra[0] == '-' && palabra[1] != '-' &&
           contiene(palabra, std::string_view(&letra, 1));
}

// "/", "/*" and the same root written longer: "//", "/.", "/./", "/..", "//*".
bool es_raiz(std::string_view palabra) {
    if (palabra == "c:\\") return true;
    if (palabra.empty() || palabra[0] != '/') return false;
    auto partes = partir_texto(palabra, '/');
    if (!partes.empty() && partes.back() == "*") partes.pop_back();
    return std::all_of(partes.begin(), partes.end(),
                       [](std::string_view p) { return p.empty() || p == "." || p == ".."; });
}

bool borra_la_raiz(const std::string& copia, const std::vector<std::string_view>& palabras) {
    const auto rm = copia.find("rm ");
    if (rm == std::string::npos) return false;
    auto con = [&](char letra, std::string_view larga) {
        return contiene(copia, larga) ||
               std::any_of(palabras.begin(), palabras.end(), [&](std::string_view p) { return bandera_con(p, letra); });
    };
    if (!con('r', "-r") || !con('f', "-f")) return false;
    std::string_view tramo(copia);
    tramo.remove_prefix(rm + 3);
    tramo = tramo.substr(0, tramo.find("rm "));
    auto objetivos = palabras_unicode(tramo);
    return std::any_of(objetivos.begin(), objetivos.end(), es_raiz);
}

// A whole output stream as the answer carries it: decoded, and cut to the limit in characters when
// its text is over the limit in bytes.
std::string salida_cortada(const std::string& bytes, bool desbordo, bool& cortada) {
    std::string texto = utf8_con_reemplazo(bytes);
    if (texto.size() > kLimiteSalidaShell || desbordo) {
        cortada = true;
        texto = std::string(prefijo_en_caracteres(texto, kLimiteSalidaShell));
    }
    return texto;
}

}  // namespace

bool comando_bloqueado(std::string_view comando) {
    const std::string copia = copia_para_reglas(comando);
    for (auto aguja : kSubcadenas)
        if (contiene(copia, aguja)) return true;
    const auto palabras = palabras_unicode(copia);
    if (borra_la_raiz(copia, palabras)) return true;
    return std::any_of(palabras.begin(), palabras.end(),
                       [](std::string_view p) { return p == "sudo" || p == "doas" || p == "runas"; });
}

Resultado<Json> shell_exec(const PoliticaRutas& politica, const std::string& comando,
                           const std::optional<std::string>& cwd, std::optional<std::uint64_t> timeout_s) {
    if (comando_bloqueado(comando)) return falla(kComandoBloqueado);
    std::string carpeta;
    if (cwd) {
        auto g = guardia_ruta(politica, *cwd);
        if (!g) return g.falla();
        carpeta = *g;
    } else {
        carpeta = dir_home();
    }
    const std::uint64_t t = timeout_s ? std::min(*timeout_s, kPlazoShellMaximo) : kPlazoShellDefecto;

    Orden orden{"/bin/sh", {"-c", comando}};
    orden.carpeta = carpeta;
    orden.sin_variables = {"ZOVA_POLICY_PUBKEY", "ZOVA_POLICY_PUBKEYS"};
    // Its own group: at the deadline, and when the answer is given, whatever the command left running
    // in the background ends with it.
    orden.grupo_propio = true;
    auto hijo = lanzar(orden, Conducto::nulo, Conducto::tuberia, Conducto::tuberia);
    if (!hijo) return falla("no se pudo ejecutar: " + hijo.error());
    // Four bytes per character at most: enough to hold the first characters the answer keeps.
    auto r = recoger(**hijo, {}, std::chrono::seconds(t), 4 * kLimiteSalidaShell);
    if (!r) return r.falla();
    if (r->vencida) return falla("el comando superó el límite de " + std::to_string(t) + "s y se detuvo");

    bool cortada = false;
    Json out = Json::object();
    out["exit_code"] = r->codigo;
    out["stdout"] = salida_cortada(r->salida, r->salida_cortada, cortada);
    out["stderr"] = salida_cortada(r->error, r->error_cortado, cortada);
    out["truncated"] = cortada;
    return out;
}

}  // namespace zova
