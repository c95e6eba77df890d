#pragma once
// The interpreter that runs the stored automation scripts: which program, the options before the
// script's path, and what the runtime adds to the script's environment (where the office suite
// listens, which profile it uses, whether it shows itself).
#include <string>
#include <utility>
#include <vector>

namespace zova::plataforma {

struct InterpreteGuiones {
    std::string programa;                                        // an absolute path, never looked up in PATH
    std::vector<std::string> opciones;                           // before the script's path
    std::vector<std::pair<std::string, std::string>> variables;  // added to the script's environment
};

// This computer's: Debian's own Python (its office-suite bindings are built for it alone), isolated
// from the person's Python variables and site folder so nothing beside the script can replace a module.
InterpreteGuiones interprete_del_sistema();

}  // namespace zova::plataforma
