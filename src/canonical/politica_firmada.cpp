#include "canonical/politica_firmada.hpp"

#include <cstdio>

#include "canonical/firmas.hpp"
#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/politica.hpp"

namespace zova {

namespace {
constexpr int kProtocolo = 1;
constexpr int kEsquemaPolitica = 1;
constexpr const char* kVersion = "0.9.69";

std::vector<std::string> lista_de_alcance(const Json& doc, const char* cual) {
    if (!doc.is_object() || !doc.contains("path_scopes")) return {};
    const Json& ps = doc["path_scopes"];
    if (!ps.is_object() || !ps.contains(cual)) return {};
    return rutas_de_alcance(ps[cual]);
}
}  // namespace

bool verify_policy(PoliticaRutas& politica, const LlavesConfiadas& llaves, const std::string& doc,
                   const std::string& signature, const std::optional<std::string>& cert) {
    auto leido = json_leer(doc);
    if (!leido) return false;
    const Json& v = *leido;
    // Another signed document of the platform (a space lease) must not pass for a policy.
    if (v.is_object() && v.contains("tipo") && v["tipo"].is_string() && v["tipo"].get<std::string>() != "politica") {
        std::fprintf(stderr, "ZOVA: documento firmado de tipo «%s» presentado como política\n",
                     texto_para_diagnostico(v["tipo"].get<std::string>()).c_str());
        return false;
    }
    if (!firma_valida(llaves, v, signature, cert)) return false;
    auto allow = lista_de_alcance(v, "allow");
    // The guard compares deny entries as text and resolves their links; a ".." through a folder that
    // does not exist would leave an entry that names nothing, so ".." is taken back by the text here.
    std::vector<std::string> deny;
    for (auto& d : lista_de_alcance(v, "deny"))
        if (auto limpia = normalizar_lexicamente(d); !limpia.empty()) deny.push_back(std::move(limpia));
    if (allow.empty()) {
        std::fprintf(stderr, "ZOVA: política verificada SIN path_scopes.allow — se mantiene el ámbito anterior\n");
    } else {
        politica.instalar(EstadoPolitica{std::move(allow), std::move(deny)});
    }
    return true;
}

bool policy_key_present(const LlavesConfiadas& llaves) { return !raices_politica(llaves).empty(); }

Json agent_contract(const LlavesConfiadas& llaves) {
    Json c = Json::object();
    c["protocol"] = kProtocolo;
    c["policy_schema"] = kEsquemaPolitica;
    c["policy_keys"] = raices_politica(llaves).size();
    c["version"] = kVersion;
    return c;
}

}  // namespace zova
