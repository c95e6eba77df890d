// The application's entry point: the window shell does everything.
#include "plataforma/gtk/shell.hpp"

int main() { return zova::shell::run(); }
