#!/usr/bin/env bash
# Builds the whole tree with clang, AddressSanitizer and UndefinedBehaviorSanitizer into build-san/
# and runs the native tests under them (the window and end-to-end runs are left to the gcc build).
set -euo pipefail
cd "$(dirname "$0")/.."
CC=clang CXX=clang++ ZOVA_CARPETA=build-san bash scripts/compilar.sh -DZOVA_SANITIZAR=ON -DZOVA_WERROR=ON
cd build-san
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# Fontconfig keeps its font cache for the life of the process; cairo reaches it when stamping printed pages.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$PWD/../tests/lsan.supp}"
ctest --output-on-failure -j "${ZOVA_JOBS:-$(nproc)}" --timeout 900 \
  -E '^(humo_ventana|e2e_(acceso|chat|ajustes|casos|servidores|bloqueo|voz|office)|arranque_local|interfaz|formato_nativo|lint_interfaz|llavero_real)$'
