#pragma once
// Keeping a repository's own git config from making git run a program of its choice.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zova {

// One entry of `git config --list --show-scope -z`, in git's reading order: the scope it came from
// ("system", "global", "local", "worktree", "command"; a file that another includes counts as the
// including one's), the key as git prints it (section and name in lower case, the subsection as
// written) and its value (none for a key written without "=").
struct EntradaConfigGit {
    std::string ambito;
    std::string clave;
    std::optional<std::string> valor;
};

std::vector<EntradaConfigGit> leer_config_git(std::string_view salida);

using AjustesGit = std::vector<std::pair<std::string, std::string>>;

struct Neutralizacion {
    // Settings given to git after every config file, so they win: each key that names a program, or
    // makes git run one, and that the repository's own config sets (local and worktree files and the
    // files they include), with the value the person's own config gives it, else one that runs nothing.
    AjustesGit ajustes;
    // The repository names a proxy command for git:// remotes. Git keeps the first one it reads, so
    // a later setting cannot replace it; the caller empties GIT_PROXY_COMMAND instead.
    bool proxy_del_repositorio = false;
};

Neutralizacion neutralizar_programas(const std::vector<EntradaConfigGit>& config);

}  // namespace zova
