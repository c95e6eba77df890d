#!/usr/bin/env bash
# The page↔native round trip, side by side in one run (by hand, not in CTest): a bare GTK3 + WebKitGTK
# window and the shell run the same measuring page (bench/ida_vuelta/pagina) under one virtual X
# server, alternating. Each run times 2,000 sequential tiny calls in the page, five times, and reports
# the median; the script prints both medians over its rounds, their ratio shell/bare and the median
# of each round's ratio. Inside the shell the page also times the bare window's handler, taking turns
# with the shell's path in the same window, and the script prints that ratio too.
#
#   bench/ida_vuelta.sh [build-folder] [rounds]      (defaults: build, 3)
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = "--dentro" ]; then
  desnuda="$2" shell="$3" rondas="$4" base="$5"
  for r in $(seq 1 "$rondas"); do
    for quien in desnuda shell; do
      # A fresh home for each run: nothing cached, no instance lock left by the previous one.
      h="$base/$quien-$r"
      mkdir -p "$h/home" "$h/cache" "$h/data" "$h/config" "$h/run"
      chmod 700 "$h/run"
      if [ "$quien" = desnuda ]; then cmd=("$desnuda" "$raiz/bench/ida_vuelta/pagina"); else cmd=("$shell"); fi
      HOME="$h/home" XDG_CACHE_HOME="$h/cache" XDG_DATA_HOME="$h/data" XDG_CONFIG_HOME="$h/config" \
        XDG_RUNTIME_DIR="$h/run" timeout 300 "${cmd[@]}" 2>"$h/errores.log" | tail -n 1 >>"$base/resultados.jsonl" ||
        { echo "falló $quien (ronda $r):"; cat "$h/errores.log"; exit 1; }
    done
  done
  exit 0
fi

build="$raiz/${1:-build}"
rondas="${2:-3}"
cmake --build "$build" --target bench_ida_vuelta_desnuda bench_ida_vuelta_shell -j "${ZOVA_JOBS:-3}" >/dev/null
base="$(mktemp -d /tmp/zova-bench-ida-vuelta-XXXXXX)"
trap 'rm -rf "$base"' EXIT
(
  unset DBUS_SESSION_BUS_ADDRESS GDK_BACKEND WAYLAND_DISPLAY
  export NO_AT_BRIDGE=1
  bash "$raiz/tests/pantalla.sh" dbus-run-session -- bash "$0" --dentro \
    "$build/bench_ida_vuelta_desnuda" "$build/bench_ida_vuelta_shell" "$rondas" "$base" 2>"$base/sesion.log"
) || { cat "$base/sesion.log"; exit 1; }
python3 - "$base/resultados.jsonl" <<'PY'
import json, statistics, sys
filas = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
malas = [f for f in filas if "error" in f or "mediana_ms" not in f]
if malas:
    sys.exit("corridas fallidas: %r" % malas)
por = {"desnuda": [], "shell": []}
directa = []
for f in filas:
    por[f["quien"]].append(f["mediana_ms"])
    if f["quien"] == "shell":
        directa.append(f["mediana_directa_ms"])
for quien, m in por.items():
    print("%-8s ms por llamada (mediana de cada ejecución): %s" % (quien, " ".join("%.4f" % x for x in m)))
# Each round runs the two back to back: its ratio sees the same load on the machine.
pares = [s / d for d, s in zip(por["desnuda"], por["shell"])]
print("shell/desnuda por ronda: %s" % " ".join("%.3f" % x for x in pares))
d, s = statistics.median(por["desnuda"]), statistics.median(por["shell"])
print("desnuda %.4f ms   shell %.4f ms   shell/desnuda %.3f (mediana por ronda %.3f)"
      % (d, s, s / d, statistics.median(pares)))
# Inside the shell's window the two paths take turns: one process, one page, the same moments.
juntos = [s / d for d, s in zip(directa, por["shell"])]
print("en la misma ventana, shell/directa por ejecución: %s   mediana %.3f (directa %.4f ms)"
      % (" ".join("%.3f" % x for x in juntos), statistics.median(juntos), statistics.median(directa)))
PY
uptime
