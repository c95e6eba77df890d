#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "comun/base.hpp"
#include "comun/json.hpp"
#include "comun/politica.hpp"
#include "comun/proceso.hpp"
#include "comun/texto_unicode.hpp"
#include "terminal/git_config.hpp"
#include "terminal/terminal.hpp"

namespace zova {

namespace {

// What git's whole outputs may hold in memory: far above what an answer or an error shows.
constexpr std::size_t kTopeFlujoGit = 1 << 20;
// The config listing is read whole: a cut one could hide a key.
constexpr std::size_t kTopeConfigGit = 16 << 20;
constexpr auto kPlazoConsultaGit = std::chrono::seconds(30);

// Network transports only. A push to a folder on this computer would run the receiving repository's
// hooks and settings here and write outside the checked folder; "ext" and the helpers that a URL
// names ("<helper>::…") are programs of the repository's choosing.
constexpr const char* kProtocolosGit = "http:https:ssh:git";

// Variables of the runtime's own environment that would send git to another repository, index or
// object store, add settings, or change how a path is read.
const std::vector<std::string>& variables_quitadas() {
    static const std::vector<std::string> v = {"GIT_DIR",
                                               "GIT_WORK_TREE",
                                               "GIT_COMMON_DIR",
                                               "GIT_INDEX_FILE",
                                               "GIT_OBJECT_DIRECTORY",
                                               "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                               "GIT_NAMESPACE",
                                               "GIT_CONFIG",
                                               "GIT_CONFIG_PARAMETERS",
                                               "GIT_CONFIG_COUNT",
                                               "GIT_LITERAL_PATHSPECS",
                                               "GIT_GLOB_PATHSPECS",
                                               "GIT_NOGLOB_PATHSPECS",
                                               "GIT_ICASE_PATHSPECS",
                                               "GIT_EXTERNAL_DIFF"};
    return v;
}

// Settings that hold whatever any config says: no hooks, no file-system monitor, and no look into a
// submodule's own repository (whose config is not checked here) by a push.
const AjustesGit& ajustes_fijos() {
    static const AjustesGit a = {{"core.hooksPath", "/dev/null"},
                                 {"core.fsmonitor", "false"},
                                 {"protocol.ext.allow", "never"},
                                 {"submodule.recurse", "false"},
                                 {"push.recurseSubmodules", "no"}};
    return a;
}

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

// The repository git_exec works on, pinned once judged: git is told where its data and its work
// tree are, so nothing it finds later (a .git file, core.worktree, a repository further up) moves it.
struct Repositorio {
    std::string carpeta;  // the checked folder, where git runs
    std::string git_dir;
    std::optional<std::string> arbol;  // the work tree's top level; none for a bare repository
    ExclusionesEn exclusiones;         // what the deny list excludes inside the work tree
    AjustesGit ajustes;
    bool vaciar_proxy = false;
    const PoliticaRutas* politica = nullptr;  // the scopes every path below the repository is judged by
};

Orden orden_consulta(const std::string& carpeta, std::vector<std::string> argumentos) {
    Orden o{"git", std::move(argumentos)};
    o.carpeta = carpeta;
    o.sin_variables = variables_quitadas();
    o.variables = {{"GIT_TERMINAL_PROMPT", "0"}};
    return o;
}

Orden orden_git(const Repositorio& r, std::vector<std::string> argumentos) {
    Orden o = orden_consulta(r.carpeta, std::move(argumentos));
    o.variables.emplace_back("GIT_ALLOW_PROTOCOL", kProtocolosGit);
    o.variables.emplace_back("GIT_DIR", r.git_dir);
    if (r.arbol) o.variables.emplace_back("GIT_WORK_TREE", *r.arbol);
    if (r.vaciar_proxy && !std::getenv("GIT_PROXY_COMMAND")) o.variables.emplace_back("GIT_PROXY_COMMAND", "");
    o.variables.emplace_back("GIT_CONFIG_COUNT", std::to_string(r.ajustes.size()));
    for (std::size_t i = 0; i < r.ajustes.size(); ++i) {
        o.variables.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), r.ajustes[i].first);
        o.variables.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), r.ajustes[i].second);
    }
    return o;
}

Resultado<Salida> correr(const Orden& o, std::chrono::milliseconds plazo, std::size_t tope) {
    auto hijo = lanzar(o, Conducto::nulo, Conducto::tuberia, Conducto::tuberia);
    if (!hijo) return falla("git no está disponible: " + hijo.error());
    auto r = recoger(**hijo, {}, plazo, tope);
    if (!r) return r.falla();
    if (r->vencida) return falla("git superó el límite de " + std::to_string(kPlazoGit) + "s y se detuvo");
    return std::move(*r);
}

// A failed run speaks with git's own words: its standard error, else its standard output.
Falla falla_de_git(const Salida& s) {
    const std::string error = utf8_con_reemplazo(s.error);
    if (!recortar_blancos(error).empty()) return falla(error);
    return falla(utf8_con_reemplazo(s.salida));
}

std::vector<std::string> lineas(std::string_view texto) {
    std::vector<std::string> out;
    for (auto l : partir_texto(texto, '\n')) out.emplace_back(l);
    if (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

Resultado<Repositorio> fijar_repositorio(const PoliticaRutas& politica, const std::string& carpeta) {
    Repositorio r;
    r.carpeta = carpeta;
    r.politica = &politica;
    // --show-toplevel comes last: without a work tree git stops there, after the other three.
    auto donde = correr(orden_consulta(carpeta, {"rev-parse", "--path-format=absolute", "--git-dir", "--git-common-dir",
                                                 "--is-bare-repository", "--show-toplevel"}),
                        kPlazoConsultaGit, kTopeFlujoGit);
    if (!donde) return donde.falla();
    const auto l = lineas(donde->salida);
    const bool con_arbol = donde->codigo == 0 && l.size() == 4;
    const bool desnudo = !con_arbol && l.size() == 3 && l[2] == "true";
    // A path holding a line break would shift the lines; every line must be what it should be.
    auto absoluta = [](const std::string& p) { return !p.empty() && p[0] == '/'; };
    if ((!con_arbol && !desnudo) || !absoluta(l[0]) || !absoluta(l[1]) || (con_arbol && !absoluta(l[3]))) {
        if (l.size() == 3 && l[2] == "false")
            return falla("«" + carpeta +
                         "» está dentro de la carpeta de datos de git de un repositorio; indica la carpeta del "
                         "repositorio.");
        return falla_de_git(*donde);
    }
    r.git_dir = l[0];
    if (con_arbol) {
        r.arbol = l[3];
        if (auto g = guardia_ruta(politica, *r.arbol); !g)
            return falla("El repositorio de «" + carpeta + "» tiene su árbol de trabajo en «" + *r.arbol +
                         "»: " + g.error());
    }
    for (const auto& datos : {l[0], l[1]})
        if (auto g = guardia_ruta(politica, datos); !g)
            return falla("El repositorio de «" + carpeta + "» guarda sus datos en «" + datos + "»: " + g.error());

    auto config = correr(orden_git(r, {"config", "--list", "--show-scope", "-z"}), kPlazoConsultaGit, kTopeConfigGit);
    if (!config) return config.falla();
    if (config->por_senal || config->codigo != 0) return falla_de_git(*config);
    if (config->salida_cortada)
        return falla("La configuración de git de «" + carpeta + "» es demasiado grande para revisarla.");
    Neutralizacion n = neutralizar_programas(leer_config_git(config->salida));
    r.ajustes = ajustes_fijos();
    r.ajustes.insert(r.ajustes.end(), n.ajustes.begin(), n.ajustes.end());
    r.vaciar_proxy = n.proxy_del_repositorio;
    if (r.arbol) r.exclusiones = exclusiones_en(politica, *r.arbol);
    return r;
}

// Wildcards of git's glob pathspecs taken literally.
std::string glob_literal(std::string_view t) {
    std::string out;
    for (char c : t) {
        if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Pathspecs that match what the deny list excludes, from the top of the work tree.
std::vector<std::string> specs_excluidas(const ExclusionesEn& e, std::string_view magia) {
    std::vector<std::string> out;
    for (const auto& c : e.carpetas) out.push_back(":(top," + std::string(magia) + "literal)" + c);
    for (const auto& [prefijo, sufijo] : e.nombres)
        out.push_back(":(top," + std::string(magia) + "glob)**/" + glob_literal(prefijo) + "*" + glob_literal(sufijo));
    return out;
}

// A path of the request, judged as the file commands judge it and handed to git as judged: absolute,
// and literal, so no "*" or ":(…)" in it means more than itself.
Resultado<std::string> ruta_pedida(const Repositorio& r, const std::string& p) {
    auto g = guardia_ruta(*r.politica, !p.empty() && p[0] == '/' ? p : r.carpeta + "/" + p);
    if (!g) return g.falla();
    return ":(literal)" + *g;
}

// Submodules as the index records them, from the top of the work tree. Adding a submodule makes git
// run a status inside it, under that repository's own settings, which are not checked here.
Resultado<std::vector<std::string>> rutas_submodulos(const Repositorio& r) {
    std::vector<std::string> rutas;
    if (!r.arbol) return rutas;
    Orden o = orden_git(r, {"ls-files", "--stage", "-z"});
    o.carpeta = *r.arbol;
    auto s = correr(o, std::chrono::seconds(kPlazoGit), kTopeConfigGit);
    if (!s) return s.falla();
    if (s->por_senal || s->codigo != 0) return falla_de_git(*s);
    if (s->salida_cortada) return falla("El índice de git de «" + r.carpeta + "» es demasiado grande para revisarlo.");
    for (auto entrada : partir_texto(s->salida, '\0')) {
        auto tab = entrada.find('\t');
        if (entrada.substr(0, 7) == "160000 " && tab != std::string_view::npos)
            rutas.emplace_back(entrada.substr(tab + 1));
    }
    return rutas;
}

// The submodules whose own settings git looks up, by name: from .gitmodules as git reads it (the work
// tree's file, else the index's, else HEAD's).
std::vector<std::string> nombres_submodulos(const Repositorio& r) {
    std::vector<std::vector<std::string>> lecturas;
    std::error_code ec;
    if (std::filesystem::exists(*r.arbol + "/.gitmodules", ec))
        lecturas = {{"config", "-z", "--list", "--file", *r.arbol + "/.gitmodules"}};
    else
        lecturas = {{"config", "-z", "--list", "--blob", ":.gitmodules"},
                    {"config", "-z", "--list", "--blob", "HEAD:.gitmodules"}};
    std::vector<std::string> nombres;
    for (auto& lectura : lecturas) {
        auto s = correr(orden_git(r, std::move(lectura)), kPlazoConsultaGit, kTopeConfigGit);
        if (!s || s->por_senal || s->codigo != 0) continue;
        for (auto entrada : partir_texto(s->salida, '\0')) {
            std::string_view clave = entrada.substr(0, entrada.find('\n'));
            auto ultimo = clave.rfind('.');
            if (clave.substr(0, 10) != "submodule." || ultimo == std::string_view::npos || ultimo < 10) continue;
            std::string nombre(clave.substr(10, ultimo - 10));
            if (std::find(nombres.begin(), nombres.end(), nombre) == nombres.end()) nombres.push_back(nombre);
        }
        break;
    }
    return nombres;
}

// A commit with nothing to commit prints the status, which looks into every submodule's work tree
// unless told not to; a submodule's own entry in .gitmodules would override a general setting.
void sin_mirar_submodulos(Repositorio& r) {
    if (!r.arbol) return;
    r.ajustes.emplace_back("diff.ignoreSubmodules", "dirty");
    for (const auto& n : nombres_submodulos(r)) r.ajustes.emplace_back("submodule." + n + ".ignore", "dirty");
}

// After the add step: changes to an excluded path that were already in the index would go into the
// commit; the guard names the first one.
Hecho sin_excluidas_preparadas(const Repositorio& r) {
    if (r.exclusiones.vacia() || !r.arbol) return hecho();
    std::vector<std::string> lista = {"diff", "--cached", "--name-only", "--no-renames", "-z", "--"};
    auto specs = specs_excluidas(r.exclusiones, "");
    lista.insert(lista.end(), specs.begin(), specs.end());
    auto s = correr(orden_git(r, lista), std::chrono::seconds(kPlazoGit), kTopeFlujoGit);
    if (!s) return s.falla();
    if (s->por_senal || s->codigo != 0) return falla_de_git(*s);
    for (auto rel : partir_texto(s->salida, '\0')) {
        if (rel.empty()) continue;
        if (auto g = guardia_ruta(*r.politica, *r.arbol + "/" + std::string(rel)); !g)
            return falla("No se hace el commit porque el índice ya tiene cambios preparados en una ruta excluida: " +
                         g.error());
    }
    return hecho();
}

}  // namespace

Resultado<Json> git_exec(const PoliticaRutas& politica, const std::string& op, const Json& args) {
    auto carpeta = guardia_ruta(politica, texto_de(args, "repo").value_or(""));
    if (!carpeta) return carpeta.falla();

    if (op != "status" && op != "diff" && op != "log" && op != "commit" && op != "push")
        return falla("operación de git no permitida: " + op);
    std::optional<std::string> mensaje;
    if (op == "commit") {
        mensaje = texto_de(args, "message");
        if (!mensaje) return falla("falta el mensaje del commit");
    }
    const auto remote = texto_de(args, "remote").value_or("");
    const auto branch = texto_de(args, "branch");
    if (op == "push" && (!nombre_push_valido(remote) || !nombre_push_valido(branch.value_or(""))))
        return falla(kNombrePushInvalido);

    auto repo = fijar_repositorio(politica, *carpeta);
    if (!repo) return repo.falla();
    const auto excluidas = specs_excluidas(repo->exclusiones, "exclude,");

    std::vector<std::string> lista;
    if (op == "status") {
        // A submodule's work tree is another repository: looking into it would run its own settings.
        lista = {"status", "--porcelain=v1", "--branch", "--ignore-submodules=dirty"};
        if (!excluidas.empty()) lista.push_back("--");
    } else if (op == "diff") {
        lista = {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty"};
        const Json* staged = miembro(args, "staged");
        if (staged && staged->is_boolean() && staged->get<bool>()) lista.push_back("--staged");
        auto path = texto_de(args, "path");
        if (path || !excluidas.empty()) lista.push_back("--");
        if (path) {
            auto p = ruta_pedida(*repo, *path);
            if (!p) return p.falla();
            lista.push_back(*p);
        }
    } else if (op == "log") {
        lista = {"log", "-" + cuenta_log(args), "--pretty=%h %ad %an %s", "--date=short"};
    } else if (op == "commit") {
        lista = {"commit", "-m", *mensaje};
    } else {
        lista = {"push", "--end-of-options", remote.empty() ? "origin" : remote};
        if (branch) lista.push_back(*branch);
    }
    if (op == "status" || op == "diff") lista.insert(lista.end(), excluidas.begin(), excluidas.end());

    const auto plazo = std::chrono::seconds(kPlazoGit);
    if (op == "commit") {
        std::vector<std::string> add = {"add"};
        std::vector<std::string> rutas;
        if (const Json* paths = miembro(args, "paths"); paths && paths->is_array())
            for (const auto& p : *paths) {
                if (!p.is_string()) continue;
                auto ruta = ruta_pedida(*repo, p.get<std::string>());
                if (!ruta) return ruta.falla();
                rutas.push_back(*ruta);
            }
        auto submodulos = rutas_submodulos(*repo);
        if (!submodulos) return submodulos.falla();
        if (!submodulos->empty()) sin_mirar_submodulos(*repo);
        if (rutas.empty()) add.push_back("-A");
        if (!rutas.empty() || !excluidas.empty() || !submodulos->empty()) add.push_back("--");
        add.insert(add.end(), rutas.begin(), rutas.end());
        add.insert(add.end(), excluidas.begin(), excluidas.end());
        for (const auto& sm : *submodulos) add.push_back(":(top,exclude,literal)" + sm);
        // The add step's outcome is not looked at: the commit reports what matters.
        (void)correr(orden_git(*repo, add), plazo, kTopeFlujoGit);
        if (auto h = sin_excluidas_preparadas(*repo); !h) return h.falla();
    }

    auto r = correr(orden_git(*repo, lista), plazo, kTopeFlujoGit);
    if (!r) return r.falla();
    if (r->por_senal || r->codigo != 0) return falla_de_git(*r);
    Json out = Json::object();
    out["op"] = op;
    out["output"] = std::string(prefijo_en_caracteres(utf8_con_reemplazo(r->salida), kLimiteSalidaGit));
    out["note"] = std::string(prefijo_en_caracteres(utf8_con_reemplazo(r->error), kLimiteNotaGit));
    return out;
}

}  // namespace zova
