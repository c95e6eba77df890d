#!/usr/bin/env bash
# The launcher count through zova-invocar, observed on a session bus of its own: the LauncherEntry
# signal must name the shipped desktop entry and carry the count and whether it is shown.
set -euo pipefail
INVOCAR=${1:?uso: insignia_dbus.sh RUTA/zova-invocar RUTA/zova.desktop}
ENTRADA=${2:?uso: insignia_dbus.sh RUTA/zova-invocar RUTA/zova.desktop}
for p in dbus-run-session dbus-monitor; do
  command -v "$p" >/dev/null || { echo "falta $p" >&2; exit 1; }
done
grep -qx 'Type=Application' "$ENTRADA" || { echo "$ENTRADA no es una entrada de aplicación" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export INVOCAR tmp

dbus-run-session -- bash -c '
set -euo pipefail
dbus-monitor --session "type=signal,interface=com.canonical.Unity.LauncherEntry" >"$tmp/monitor" 2>&1 &
monitor=$!
trap "kill $monitor 2>/dev/null || true" EXIT
# The monitor reports its own name before it listens; wait for that line, not for a fixed time.
for _ in $(seq 1 200); do grep -q NameLost "$tmp/monitor" && break; sleep 0.05; done
grep -q NameLost "$tmp/monitor" || { echo "el monitor no arrancó" >&2; cat "$tmp/monitor" >&2; exit 1; }

r=$("$INVOCAR" atencion_casos "{\"n\":3,\"texto\":\"3 casos te esperan\"}")
[ "$r" = null ] || { echo "atencion_casos respondió $r" >&2; exit 1; }
r=$("$INVOCAR" atencion_casos "{\"n\":0,\"texto\":\"\"}")
[ "$r" = null ] || { echo "atencion_casos respondió $r" >&2; exit 1; }
r=$("$INVOCAR" atencion_casos "{\"n\":-1,\"texto\":\"\"}" || true)
case "$r" in *"invalid args \`n\`"*) ;; *) echo "un número negativo fue aceptado: $r" >&2; exit 1 ;; esac

for _ in $(seq 1 200); do [ "$(grep -c "member=Update" "$tmp/monitor")" -ge 2 ] && break; sleep 0.05; done
python3 - "$tmp/monitor" <<PY
import re, sys
texto = open(sys.argv[1]).read()
senales = [s for s in texto.split("signal ")[1:] if "member=Update" in s]
assert len(senales) == 2, texto
for s, n, visible in zip(senales, (3, 0), ("true", "false")):
    assert "path=/com/zova/runtime/launcher" in s, s
    assert "string \"application://zova.desktop\"" in s, s
    assert re.search(r"string \"count\"\s+variant\s+int64 %d" % n, s), s
    assert re.search(r"string \"count-visible\"\s+variant\s+boolean %s" % visible, s), s
PY
'
echo "insignia_dbus: ok"
