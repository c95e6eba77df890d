#!/usr/bin/env bash
# Installs, builds (warnings as errors) and runs every test: native, interface, end-to-end, format and lint.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh -DZOVA_WERROR=ON
cd build
ctest --output-on-failure -j "${ZOVA_JOBS:-$(nproc)}" --timeout 900
