#!/usr/bin/env bash
# Configures and builds into build/, or the folder named by ZOVA_CARPETA (incremental; ccache keeps
# rebuilds cheap). Extra arguments go to CMake.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zova-ccache}"
# Paths relative to the checkout, so clones elsewhere share cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
CARPETA="${ZOVA_CARPETA:-build}"
TRABAJOS="${ZOVA_JOBS:-$(nproc)}"
GEN=()
command -v ninja >/dev/null 2>&1 && GEN=(-G Ninja)
if [ ! -f "$CARPETA/CMakeCache.txt" ]; then
  cmake -S . -B "$CARPETA" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
else
  cmake -S . -B "$CARPETA" "$@" >/dev/null
fi
cmake --build "$CARPETA" -j "$TRABAJOS"
