// The application's entry point: the window shell does everything.
#include "app/shell.hpp"

int main() { return zova::shell::run(); }
