#!/usr/bin/env bash
# A whole copy of a space in pages against one write of its final index, side by side in one run
# (by hand, not in CTest). The throw-away HOME lives in the build folder, on the same disk as a
# person's home would be, not in a memory-backed /tmp.
#
#   bench/rag_copiar.sh [build-folder] [registros] [dim] [pagina]   (default: build 100000 768 300)
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
build="$raiz/${1:-build}"
registros="${2:-100000}"
dim="${3:-768}"
pagina="${4:-300}"
cmake --build "$build" --target bench_rag_copiar -j "${ZOVA_JOBS:-3}" >/dev/null
carga_antes="$(cut -d' ' -f1-3 /proc/loadavg)"
z="$("$build/bench_rag_copiar" "$registros" "$dim" "$pagina" "$build")"
/usr/bin/python3 - "$z" "$carga_antes" <<'PY'
import json, sys
z = json.loads(sys.argv[1])
print("%-9s %-5s %-6s %10s %10s %8s %14s %14s %8s %9s %9s %7s" % ("registros", "dim", "pagina", "copia_s", "entero_s",
      "tiempo", "copia_bytes", "entero_bytes", "bytes", "carga_c_s", "carga_e_s", "iguales"))
print("%-9d %-5d %-6d %10.3f %10.3f %7.2fx %14d %14d %7.2fx %9.3f %9.3f %7s" % (
      z["registros"], z["dim"], z["pagina"], z["copia_s"], z["entero_s"], z["copia_s"] / z["entero_s"],
      z["copia_bytes"], z["entero_bytes"], z["copia_bytes"] / z["entero_bytes"], z["carga_copia_s"],
      z["carga_entero_s"], z["iguales"]))
print("carga antes: " + sys.argv[2])
PY
uptime
