#!/usr/bin/env bash
# Builds the whole tree with clang, AddressSanitizer and UndefinedBehaviorSanitizer into build-san/
# and runs the native tests under them (the window and end-to-end runs are left to the gcc build).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zova-ccache}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
TRABAJOS="${ZOVA_JOBS:-$(nproc)}"
GEN=()
command -v ninja >/dev/null 2>&1 && GEN=(-G Ninja)
if [ ! -f build-san/CMakeCache.txt ]; then
  CC=clang CXX=clang++ cmake -S . -B build-san "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVA_SANITIZAR=ON -DZOVA_WERROR=ON
fi
cmake --build build-san -j "$TRABAJOS"
cd build-san
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --output-on-failure -j "$TRABAJOS" --timeout 900 \
  -E '^(humo_ventana|e2e_aplicacion|interfaz|formato_nativo|lint_interfaz|llavero_real)$'
