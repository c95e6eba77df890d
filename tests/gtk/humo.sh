#!/usr/bin/env bash
# End-to-end smoke test of the real window shell under a virtual X server and a private D-Bus
# session, with a throw-away HOME: the embedded page loads, calls commands and receives events,
# a second launch hands over and exits, and the window is really drawn.
set -euo pipefail
EXE=$(realpath "$1")

if [ "${2:-}" != "--dentro" ]; then
  T=$(mktemp -d /tmp/zova-humo-XXXXXX)
  mkdir -p "$T/home" "$T/cache" "$T/data" "$T/config" "$T/run" "$T/tmp"
  chmod 700 "$T/run"
  export HOME="$T/home" XDG_CACHE_HOME="$T/cache" XDG_DATA_HOME="$T/data" XDG_CONFIG_HOME="$T/config"
  export XDG_RUNTIME_DIR="$T/run" TMPDIR="$T/tmp" NO_AT_BRIDGE=1 HUMO_T="$T"
  unset DBUS_SESSION_BUS_ADDRESS GDK_BACKEND WAYLAND_DISPLAY
  rc=0
  bash "$(dirname "$0")/../pantalla.sh" dbus-run-session -- bash "$0" "$EXE" --dentro || rc=$?
  [ -f "$T/captura.png" ] && cp "$T/captura.png" "${ZOVA_HUMO_CAPTURA:-$PWD/humo_captura.png}" || true
  [ -f "$T/pregunta.png" ] && cp "$T/pregunta.png" "$PWD/humo_pregunta.png" || true
  [ "$rc" -eq 0 ] || { echo "--- registro de la aplicación:"; cat "$T/app.log" 2>/dev/null || true; }
  rm -rf "$T"
  exit "$rc"
fi

T="$HUMO_T"
export ZOVA_HUMO_INFORME="$T/informe.json"
falla() { echo "FALLO: $*" >&2; exit 1; }

# A tray host on this private session bus: the close button may hide the window.
"$EXE" --vigilante &
VIGILANTE=$!
hay_vigilante() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q 'boolean true'
}
for _ in $(seq 1 100); do hay_vigilante && break; sleep 0.1; done
hay_vigilante || falla "el vigilante de bandeja falso no tomó su nombre"

"$EXE" >"$T/app.log" 2>&1 &
PID=$!
trap 'kill "$PID" "$VIGILANTE" 2>/dev/null || true; wait "$PID" 2>/dev/null || true' EXIT

for _ in $(seq 1 600); do
  [ -s "$ZOVA_HUMO_INFORME" ] && break
  kill -0 "$PID" 2>/dev/null || falla "la aplicación terminó antes de tiempo"
  sleep 0.1
done
[ -s "$ZOVA_HUMO_INFORME" ] || falla "la página no informó en 60 s"
cat "$ZOVA_HUMO_INFORME"

python3 - "$ZOVA_HUMO_INFORME" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
esperado = {
    "forma": "core,event|invoke|emit,listen",
    "origen": "zova://localhost",
    "inline": False,
    "cierre": "bandeja",
    "desconocido": "Command no_existe not found",
    "argumento": "valor no válido",
    "evento": {"event": "zova://stop", "payload": None},
    "oyente_quitado": True,
    "tema": {"modo": "oscuro"},
    "orden": "bandeja,bandeja,bandeja",
    "voz": {"status": 206, "rango": "bytes 2-4/10", "cuerpo": "234"},
    "tipo_modulo": "text/javascript; charset=utf-8",
    "inflado": ["hola", "hola"],
}
malos = [f"{k}: esperado {v!r}, visto {r.get(k)!r}" for k, v in esperado.items() if r.get(k) != v]
if "error" in r: malos.append("error en la página: " + r["error"])
if not (r.get("csp") or "").startswith("default-src 'self'; script-src 'self';"): malos.append("sin CSP: %r" % r.get("csp"))
if malos:
    print("\n".join(malos), file=sys.stderr); sys.exit(1)
PY

grep -q "interfaz: caché del WebView limpiada al pasar de «» a «0.9.69»" "$T/app.log" || falla "sin línea de caché limpiada"
[ "$(cat "$HOME/.zova-runtime/interfaz-vista")" = "0.9.69" ] || falla "marcador de versión"

# A second launch hands over to the running instance and exits 0; the first keeps running.
inicio=$(date +%s%N)
timeout 10 "$EXE" >"$T/segunda.log" 2>&1 || falla "la segunda instancia no salió con 0 ($?)"
echo "segunda instancia: $(( ($(date +%s%N) - inicio) / 1000000 )) ms"
kill -0 "$PID" 2>/dev/null || falla "la primera instancia terminó"

visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
esperar() { for _ in $(seq 1 50); do eval "$1" && return 0; sleep 0.1; done; return 1; }

# The global shortcut: hides the window when it is in front (as it is after start-up and the
# handover), else shows it and tells the page. GTK counts the window as unfocused while the key
# grab is active, so this is where a wrong focus test shows.
esperar 'visible "^ZOVA\$"' || falla "la ventana no está a la vista antes del atajo"
# Under load the handover's focus can land after the window shows: the shortcut hides only a window in front.
esperar '[ "$(xdotool getwindowfocus getwindowname 2>/dev/null)" = ZOVA ]' || falla "la ventana no tomó el foco antes del atajo"
xdotool key ctrl+shift+space
esperar '! visible "^ZOVA\$"' || falla "el atajo no ocultó la ventana que estaba al frente"
[ -e "$ZOVA_HUMO_INFORME.launcher" ] && falla "ocultar con el atajo no debe avisar a la página"
xdotool key ctrl+shift+space
for _ in $(seq 1 50); do [ -s "$ZOVA_HUMO_INFORME.launcher" ] && break; sleep 0.1; done
[ -s "$ZOVA_HUMO_INFORME.launcher" ] || falla "el atajo global no llegó a la página"
visible "^ZOVA\$" || falla "el atajo no volvió a mostrar la ventana"
python3 -c "import json,sys; c=json.load(open(sys.argv[1]))['ctx']; sys.exit(0 if set(c)=={'app','title'} else 1)" \
  "$ZOVA_HUMO_INFORME.launcher" || falla "contexto del lanzador"
grep -q "no se pudo registrar el atajo global" "$T/app.log" && falla "el atajo no se registró"

sleep 0.5
import -window root "$T/captura.png"
desv=$(convert "$T/captura.png" -format '%[fx:standard_deviation]' info:)
echo "desviación de la captura: $desv"
python3 -c "import sys; sys.exit(0 if float('$desv') > 0.02 else 1)" || falla "la captura está en blanco"
# The close button, by the stored choice. Nothing stored: hidden, and the question is asked once;
# dismissing it keeps the tray. "bandeja": hidden. A second launch shows the window again.
# "salir": the window closes and the application ends with 0.
VENTANA=$(xdotool search --onlyvisible --name '^ZOVA$' | head -1)
[ -n "$VENTANA" ] || falla "no se encontró la ventana ZOVA"
CIERRE="$HOME/.zova-runtime/cierre.txt"

"$EXE" --cerrar "$VENTANA"
esperar '! visible "^ZOVA\$"' || falla "la ventana no se ocultó al cerrarla"
esperar 'visible "^ZOVA sigue funcionando\$"' || falla "no apareció la pregunta de cierre"
PREGUNTA=$(xdotool search --onlyvisible --name '^ZOVA sigue funcionando$' | head -1)
sleep 0.3
import -window root "$T/pregunta.png"
"$EXE" --cerrar "$PREGUNTA"
esperar '[ "$(cat "$CIERRE" 2>/dev/null)" = bandeja ]' || falla "descartar la pregunta no guardó «bandeja»"
kill -0 "$PID" || falla "la aplicación terminó al ocultarse"

timeout 10 "$EXE" >>"$T/segunda.log" 2>&1 || falla "la segunda instancia no salió con 0"
esperar 'visible "^ZOVA\$"' || falla "la segunda instancia no volvió a mostrar la ventana"
"$EXE" --cerrar "$VENTANA"
esperar '! visible "^ZOVA\$"' || falla "con «bandeja» la ventana no se ocultó"
visible "^ZOVA sigue funcionando\$" && falla "con «bandeja» no se pregunta"

printf salir >"$CIERRE"
timeout 10 "$EXE" >>"$T/segunda.log" 2>&1
esperar 'visible "^ZOVA\$"' || falla "la ventana no volvió"
"$EXE" --cerrar "$VENTANA"
for _ in $(seq 1 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID" 2>/dev/null && falla "con «salir» la aplicación siguió"
wait "$PID" && rc=0 || rc=$?
[ "$rc" -eq 0 ] || falla "con «salir» la aplicación salió con $rc"
[ "$(cat "$CIERRE")" = salir ] || falla "«salir» guardado cambió"

# Nothing stored, and the question answered with "Cerrar ZOVA del todo" (the second button, one
# Tab away from the first): "salir" is stored and the application ends with 0.
rm -f "$CIERRE"
"$EXE" >>"$T/app.log" 2>&1 &
PID=$!
for _ in $(seq 1 300); do visible "^ZOVA\$" && break; sleep 0.1; done
VENTANA=$(xdotool search --onlyvisible --name '^ZOVA$' | head -1)
[ -n "$VENTANA" ] || falla "la ventana no apareció al volver a arrancar"
"$EXE" --cerrar "$VENTANA"
esperar 'visible "^ZOVA sigue funcionando\$"' || falla "no apareció la pregunta de cierre al volver a arrancar"
sleep 0.3
xdotool key Tab
sleep 0.2
xdotool key Return
for _ in $(seq 1 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID" 2>/dev/null && falla "«Cerrar ZOVA del todo» no terminó la aplicación"
wait "$PID" && rc=0 || rc=$?
[ "$rc" -eq 0 ] || falla "«Cerrar ZOVA del todo» salió con $rc"
[ "$(cat "$CIERRE" 2>/dev/null)" = salir ] || falla "«Cerrar ZOVA del todo» no guardó «salir»"

# No tray host on the bus: a hidden window could never come back, so a stored "bandeja" quits.
kill "$VIGILANTE"
wait "$VIGILANTE" 2>/dev/null || true
for _ in $(seq 1 50); do hay_vigilante || break; sleep 0.1; done
hay_vigilante && falla "el vigilante de bandeja falso no soltó su nombre"
printf bandeja >"$CIERRE"
"$EXE" >>"$T/app.log" 2>&1 &
PID=$!
for _ in $(seq 1 300); do visible "^ZOVA\$" && break; sleep 0.1; done
VENTANA=$(xdotool search --onlyvisible --name '^ZOVA$' | head -1)
[ -n "$VENTANA" ] || falla "la ventana no apareció sin bandeja"
"$EXE" --cerrar "$VENTANA"
for _ in $(seq 1 50); do kill -0 "$PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$PID" 2>/dev/null && falla "sin bandeja, «bandeja» no cerró la aplicación"
wait "$PID" && rc=0 || rc=$?
[ "$rc" -eq 0 ] || falla "sin bandeja la aplicación salió con $rc"
visible "^ZOVA sigue funcionando\$" && falla "sin bandeja no se pregunta"
[ "$(cat "$CIERRE")" = bandeja ] || falla "la elección guardada cambió"
echo "humo: todo bien"
