#pragma once
// The global shortcut that shows or hides the launcher.

namespace zova::shell {

struct Aplicacion;

// Registers the shortcut for `app`, which outlives it; where the system gives no global grabs it says
// so on the console.
void registrar_atajo(Aplicacion& app);

}  // namespace zova::shell
