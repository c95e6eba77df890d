/*
 * Always the system python3, in isolated mode and UTF-8 mode, adding no variables.
 */
#include "plataforma/guiones.hpp"

namespace zova::plataforma {

InterpreteGuiones interprete_del_sistema() { return {"/usr/bin/python3", {"-I", "-X", "utf8"}, {}}; }

}  // namespace zova::plataforma
