#include <algorithm>
#include <cmath>

#include "comun/base.hpp"
#include "comun/politica.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"
#include "terminal/terminal.hpp"

namespace zova {

namespace {

// What git's whole outputs may hold in memory: far above what an answer or an error shows.
constexpr std::size_t kTopeFlujoGit = 1 << 20;

const Json* miembro(const Json& args, const char* nombre) {
    if (!args.is_object()) return nullptr;
    auto it = args.find(nombre);
    return it == args.end() ? nullptr : &*it;
}
std::optional<std::string> texto_de(const Json& args, const char* nombre) {
    const Json* v = miembro(args, nombre);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::string cuenta_log(const Json& args) {
    const Json* v = miembro(args, "limit");
    if (!v || !v->is_number()) return "10";
    if (v->is_number_unsigned()) return std::to_string(std::min<std::uint64_t>(v->get<std::uint64_t>(), 100));
    if (v->is_number_integer())
        return v->get<std::int64_t>() < 0 ? "10" : std::to_string(std::min<std::int64_t>(v->get<std::int64_t>(), 100));
    double d = v->get<double>();
    if (!(d >= 0) || std::floor(d) != d) return "10";
    return std::to_string(static_cast<long long>(std::min(d, 100.0)));
}

// "+main" would force, "a:b" or ":b" write or delete another ref, "-x" would be an option.
bool nombre_push_valido(const std::string& n) {
    return n.empty() || (n[0] != '-' && n[0] != '+' && n.find(':') == std::string::npos);
}

// The repository's own settings must not run programs: these win over the repository's config and
// leave the person's own settings as they are (except hooks, which no operation here needs).
std::vector<std::pair<std::string, std::string>> ajustes_fijos() {
    return {{"core.fsmonitor", "false"}, {"core.hooksPath", "/dev/null"}, {"protocol.ext.allow", "never"}};
}

std::vector<std::pair<std::string, std::string>> variables_git(
    const std::vector<std::pair<std::string, std::string>>& ajustes) {
    std::vector<std::pair<std::string, std::string>> v = {{"GIT_TERMINAL_PROMPT", "0"}, {"GIT_LITERAL_PATHSPECS", "1"}};
    v.emplace_back("GIT_CONFIG_COUNT", std::to_string(ajustes.size()));
    for (std::size_t i = 0; i < ajustes.size(); ++i) {
        v.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), ajustes[i].first);
        v.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), ajustes[i].second);
    }
    return v;
}

Orden orden_git(const std::string& repo, std::vector<std::string> argumentos,
                const std::vector<std::pair<std::string, std::string>>& ajustes) {
    Orden o{"git", std::move(argumentos)};
    o.carpeta = repo;
    o.sin_variables = {"GIT_CONFIG_PARAMETERS"};
    o.variables = variables_git(ajustes);
    return o;
}

// Programs named by the repository's own config (not the person's): an external diff, diff
// drivers, an ssh command. Each is replaced by a value that runs nothing, so git reports an error
// instead of running it.
std::vector<std::pair<std::string, std::string>> ajustes_del_repositorio(const std::string& repo) {
    auto ajustes = ajustes_fijos();
    auto r = ejecutar(orden_git(repo,
                                {"config", "--show-scope", "--null", "--name-only", "--get-regexp",
                                 "^(diff\\.external|diff\\..*\\.(command|textconv)|core\\.sshcommand)$"},
                                ajustes),
                      std::chrono::seconds(10), kTopeFlujoGit);
    if (!r || r->vencida || r->codigo != 0) return ajustes;
    auto piezas = partir_texto(r->salida, '\0');
    for (std::size_t i = 0; i + 1 < piezas.size(); i += 2) {
        if (piezas[i] != "local" && piezas[i] != "worktree") continue;
        std::string clave(piezas[i + 1]);
        ajustes.emplace_back(clave, clave == "core.sshcommand" ? "ssh" : "");
    }
    return ajustes;
}

}  // namespace

Resultado<Json> git_exec(const std::string& op, const Json& args) {
    auto repo = guardia_ruta(texto_de(args, "repo").value_or(""));
    if (!repo) return repo.falla();

    std::vector<std::string> lista;
    if (op == "status") {
        lista = {"status", "--porcelain=v1", "--branch"};
    } else if (op == "diff") {
        lista = {"diff"};
        const Json* staged = miembro(args, "staged");
        if (staged && staged->is_boolean() && staged->get<bool>()) lista.push_back("--staged");
        if (auto p = texto_de(args, "path")) {
            lista.push_back("--");
            lista.push_back(*p);
        }
    } else if (op == "log") {
        lista = {"log", "-" + cuenta_log(args), "--pretty=%h %ad %an %s", "--date=short"};
    } else if (op == "commit") {
        auto m = texto_de(args, "message");
        if (!m) return falla("falta el mensaje del commit");
        lista = {"commit", "-m", *m};
    } else if (op == "push") {
        auto remote = texto_de(args, "remote").value_or("");
        auto branch = texto_de(args, "branch").value_or("");
        if (!nombre_push_valido(remote) || !nombre_push_valido(branch)) return falla(kNombrePushInvalido);
        lista = {"push", "--end-of-options", remote.empty() ? "origin" : remote};
        if (texto_de(args, "branch")) lista.push_back(branch);
    } else {
        return falla("operación de git no permitida: " + op);
    }

    const auto ajustes = ajustes_del_repositorio(*repo);
    const auto plazo = std::chrono::seconds(kPlazoGit);
    if (op == "commit") {
        std::vector<std::string> add = {"add"};
        const Json* paths = miembro(args, "paths");
        std::vector<std::string> rutas;
        if (paths && paths->is_array())
            for (const auto& p : *paths)
                if (p.is_string()) rutas.push_back(p.get<std::string>());
        if (rutas.empty()) add.push_back("-A");
        else {
            add.push_back("--");
            add.insert(add.end(), rutas.begin(), rutas.end());
        }
        // The add step's outcome is not looked at: the commit reports what matters.
        (void)ejecutar(orden_git(*repo, add, ajustes), plazo, kTopeFlujoGit);
    }

    auto hijo = lanzar(orden_git(*repo, lista, ajustes), Conducto::nulo, Conducto::tuberia, Conducto::tuberia);
    if (!hijo) return falla("git no está disponible: " + hijo.error());
    auto r = recoger(**hijo, {}, plazo, kTopeFlujoGit);
    if (!r) return r.falla();
    if (r->vencida) return falla("git superó el límite de " + std::to_string(kPlazoGit) + "s y se detuvo");
    const std::string salida = utf8_con_reemplazo(r->salida);
    const std::string error = utf8_con_reemplazo(r->error);
    if (r->por_senal || r->codigo != 0) {
        if (!recortar_blancos(error).empty()) return falla(error);
        return falla(salida);
    }
    Json out = Json::object();
    out["op"] = op;
    out["output"] = std::string(prefijo_en_caracteres(salida, kLimiteSalidaGit));
    out["note"] = std::string(prefijo_en_caracteres(error, kLimiteNotaGit));
    return out;
}

}  // namespace zova
