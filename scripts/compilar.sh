#!/usr/bin/env bash
# Configures and builds into build/ (incremental; ccache keeps rebuilds cheap).
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/zova-ccache}"
# Paths relative to the checkout, so clones elsewhere share cached objects.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
TRABAJOS="${ZOVA_JOBS:-$(nproc)}"
GEN=()
command -v ninja >/dev/null 2>&1 && GEN=(-G Ninja)
if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
else
  cmake -S . -B build "$@" >/dev/null
fi
cmake --build build -j "$TRABAJOS"
