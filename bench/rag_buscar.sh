#!/usr/bin/env bash
# Local search against numpy, side by side in one run (by hand, not in CTest). Needs
# bench/instalar.sh (python3-numpy). numpy and its BLAS are held to one thread, like the search.
#
#   bench/rag_buscar.sh [build-folder]      (default: build)
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$raiz/${1:-build}"
cmake --build "$build" --target bench_rag -j "${ZOVA_JOBS:-3}" >/dev/null
# Debian's interpreter, where python3-numpy lives, even when another python3 comes first in PATH.
py=/usr/bin/python3
"$py" -c 'import numpy' 2>/dev/null || { echo "falta python3-numpy (bench/instalar.sh)"; exit 2; }
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 MKL_NUM_THREADS=1
datos="$(mktemp -d /tmp/zova-bench-datos-XXXXXX)"
trap 'rm -rf "$datos"' EXIT
printf '%-9s %-5s %12s %12s %10s %9s %12s\n' registros dim zova_ms numpy_ms numpy/zova carga_ms aplicar300_ms
for n in 10000 100000; do
  for d in 256 768; do
    z="$("$build/bench_rag" "$n" "$d" "$datos")"
    p="$("$py" "$raiz/bench/rag_numpy.py" "$n" "$d" "$datos")"
    "$py" - "$z" "$p" <<'PY'
import json, sys
z, p = json.loads(sys.argv[1]), json.loads(sys.argv[2])
print("%-9d %-5d %12.3f %12.3f %10.2f %9.1f %12.1f" % (z["registros"], z["dim"], z["busqueda_ms"], p["numpy_ms"],
      p["numpy_ms"] / z["busqueda_ms"], z["carga_ms"], z["aplicar_ms"]))
PY
  done
done
uptime
