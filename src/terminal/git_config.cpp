#include "terminal/git_config.hpp"

#include <algorithm>

#include "comun/base.hpp"

namespace zova {

namespace {

// How a rule reads the subsection: "" none, "*" any, "?" with or without one, else exactly that one.
struct Regla {
    std::string_view seccion, subseccion, nombre;
    std::string_view neutro;  // runs nothing, or runs what git runs when the key is not set
    bool lista = false;       // the key adds to a list; an empty value empties it
};

// Every key of git 2.39 whose value is a program or a shell command, or that makes git start one
// on its own (signing, signature checks). Keys of commands git_exec never runs are here too, so a
// later operation cannot inherit them.
constexpr Regla kReglas[] = {
    {"core", "", "sshcommand", "ssh"},
    {"core", "", "askpass", ""},
    {"core", "", "editor", ":"},
    {"core", "", "pager", "cat"},
    {"core", "", "fsmonitor", "false"},
    {"core", "", "hookspath", "/dev/null"},
    {"core", "", "alternaterefscommand", ""},
    {"sequence", "", "editor", ":"},
    {"pager", "", "*", "false"},
    {"diff", "", "external", ""},
    {"diff", "*", "command", ""},
    {"diff", "*", "textconv", ""},
    {"merge", "*", "driver", ""},
    {"mergetool", "*", "cmd", ""},
    {"mergetool", "*", "path", ""},
    {"difftool", "*", "cmd", ""},
    {"difftool", "*", "path", ""},
    {"filter", "*", "clean", ""},
    {"filter", "*", "smudge", ""},
    {"filter", "*", "process", ""},
    {"gpg", "", "program", "gpg"},
    {"gpg", "openpgp", "program", "gpg"},
    {"gpg", "x509", "program", "gpgsm"},
    {"gpg", "ssh", "program", "ssh-keygen"},
    {"gpg", "*", "program", ""},
    {"gpg", "*", "defaultkeycommand", ""},
    {"commit", "", "gpgsign", "false"},
    {"tag", "", "gpgsign", "false"},
    {"push", "", "gpgsign", "false"},
    {"log", "", "showsignature", "false"},
    {"credential", "?", "helper", "", true},
    {"remote", "*", "receivepack", "git-receive-pack"},
    {"remote", "*", "uploadpack", "git-upload-pack"},
    {"remote", "*", "vcs", ""},
    {"uploadpack", "", "packobjectshook", ""},
    {"trailer", "*", "cmd", ""},
    {"trailer", "*", "command", ""},
    {"hook", "*", "command", ""},
    {"browser", "*", "cmd", ""},
    {"browser", "*", "path", ""},
    {"man", "*", "cmd", ""},
    {"man", "*", "path", ""},
    {"sendemail", "?", "sendmailcmd", ""},
    {"sendemail", "?", "smtpserver", ""},
    {"sendemail", "?", "tocmd", ""},
    {"sendemail", "?", "cccmd", ""},
};

struct Partes {
    std::string_view seccion, subseccion, nombre;
    bool con_subseccion;
};

Partes partir_clave(std::string_view clave) {
    auto primero = clave.find('.');
    auto ultimo = clave.rfind('.');
    if (primero == std::string_view::npos) return {clave, {}, {}, false};
    if (primero == ultimo) return {clave.substr(0, primero), {}, clave.substr(ultimo + 1), false};
    return {clave.substr(0, primero), clave.substr(primero + 1, ultimo - primero - 1), clave.substr(ultimo + 1), true};
}

const Regla* regla_de(std::string_view clave) {
    const Partes p = partir_clave(clave);
    for (const auto& r : kReglas) {
        if (r.seccion != p.seccion) continue;
        if (r.nombre != "*" && r.nombre != p.nombre) continue;
        if (r.subseccion.empty() && p.con_subseccion) continue;
        if (r.subseccion == "*" && !p.con_subseccion) continue;
        if (r.subseccion != "" && r.subseccion != "*" && r.subseccion != "?" &&
            (!p.con_subseccion || p.subseccion != r.subseccion))
            continue;
        return &r;
    }
    return nullptr;
}

// The person's own settings: the system's and their global files. Everything else (the repository's
// files, the files those include, anything git cannot place) is the repository's.
bool de_la_persona(const EntradaConfigGit& e) { return e.ambito == "system" || e.ambito == "global"; }

}  // namespace

std::vector<EntradaConfigGit> leer_config_git(std::string_view salida) {
    std::vector<EntradaConfigGit> out;
    auto piezas = partir_texto(salida, '\0');
    for (std::size_t i = 0; i + 1 < piezas.size(); i += 2) {
        EntradaConfigGit e;
        e.ambito = std::string(piezas[i]);
        std::string_view resto = piezas[i + 1];
        auto salto = resto.find('\n');
        e.clave = std::string(resto.substr(0, salto));
        if (salto != std::string_view::npos) e.valor = std::string(resto.substr(salto + 1));
        out.push_back(std::move(e));
    }
    return out;
}

Neutralizacion neutralizar_programas(const std::vector<EntradaConfigGit>& config) {
    Neutralizacion n;
    std::vector<std::string> vistas;
    for (const auto& e : config) {
        if (de_la_persona(e)) continue;
        if (e.clave == "core.gitproxy") n.proxy_del_repositorio = true;
        const Regla* r = regla_de(e.clave);
        if (!r || std::find(vistas.begin(), vistas.end(), e.clave) != vistas.end()) continue;
        vistas.push_back(e.clave);

        std::vector<std::string> propios;
        for (const auto& p : config)
            if (de_la_persona(p) && p.clave == e.clave && p.valor) propios.push_back(*p.valor);
        if (r->lista) {
            n.ajustes.emplace_back(e.clave, "");
            for (auto& v : propios) n.ajustes.emplace_back(e.clave, std::move(v));
        } else {
            n.ajustes.emplace_back(e.clave, propios.empty() ? std::string(r->neutro) : std::move(propios.back()));
        }
    }
    return n;
}

}  // namespace zova
