#pragma once
// The global shortcut that shows or hides the launcher.

namespace zova::shell {

// Registers the shortcut; where the system gives no global grabs it says so on the console.
void registrar_atajo();

}  // namespace zova::shell
