#!/usr/bin/env bash
# Installs, builds and runs every test (native, interface and end-to-end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh
cd build
ctest --output-on-failure -j "${ZOVA_JOBS:-$(nproc)}" --timeout 900
