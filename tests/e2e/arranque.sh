#!/usr/bin/env bash
# End-to-end test of the README's run command (scripts/arrancar.sh), twice, as a newcomer meets it: a
# virtual display and nothing else (no session bus, no keyring), a throw-away HOME, the gateway on a free
# port of its own.
#   Without a display: one Spanish sentence, nothing started.
#   First run: the run command starts a bus and a keyring, prints its steps and keeps the engine's lines
#   out of the terminal; the person signs in with what it printed, asks for an empty-state suggestion (the
#   documents are written on disk), asks what is in Documents, opens the history and the spaces settings,
#   has the desktop organised after saying yes; Ctrl+C stops the run and everything it started.
#   Second run: the sign-in offers the stored server and e-mail, the printed password still opens it, the
#   history holds the first run's conversation and reopens it; ending the application ends the run, leaving
#   nothing behind.
#   Third and fourth runs, on a desktop with its own bus and unlocked keyring: the run uses them, and the
#   fourth opens on the main screen with the third's session, and a chat turn gets its answer.
# Usage: arranque.sh BUILD-FOLDER (holding zova-e2e and the policy key, as built)
set -euo pipefail
AQUI=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RAIZ=$(cd "$AQUI/../.." && pwd)
CARPETA=$(realpath "$1")

if [ -z "${ARRANQUE_T:-}" ]; then
  T=$(mktemp -d /tmp/zova-arranque-XXXXXX)
  mkdir -p "$T/home/Documents" "$T/home/Desktop" "$T/cache" "$T/data" "$T/config" "$T/state" "$T/run" "$T/tmp"
  chmod 700 "$T/run"
  printf 'hola\n' >"$T/home/Documents/informe-arranque.txt"
  printf '%%PDF-1.4\n' >"$T/home/Desktop/factura.pdf"
  printf 'png' >"$T/home/Desktop/foto.png"
  export HOME="$T/home" XDG_CACHE_HOME="$T/cache" XDG_DATA_HOME="$T/data" XDG_CONFIG_HOME="$T/config"
  export XDG_STATE_HOME="$T/state" XDG_RUNTIME_DIR="$T/run" TMPDIR="$T/tmp" ARRANQUE_T="$T"
  unset DBUS_SESSION_BUS_ADDRESS GDK_BACKEND WAYLAND_DISPLAY GNOME_KEYRING_CONTROL
  rc=0
  # No display: one sentence, and nothing else printed or started.
  sin=$(env -u DISPLAY ZOVA_ARRANQUE_PREPARADO=1 ZOVA_CARPETA="$CARPETA" bash "$RAIZ/scripts/arrancar.sh" 2>&1) && rc=1
  if [ "$sin" != "ZOVA: la aplicación necesita una sesión gráfica y aquí no hay ninguna pantalla (DISPLAY está vacía): arráncala desde el escritorio." ]; then
    echo "FALLO: sin pantalla la orden dijo: $sin" >&2
    rc=1
  fi
  [ "$rc" -ne 0 ] || bash "$RAIZ/tests/pantalla.sh" bash "$0" "$CARPETA" || rc=$?
  for f in "$T"/*.png; do [ -f "$f" ] && cp "$f" "$PWD/arranque_$(basename "$f")"; done
  if [ "$rc" -ne 0 ]; then
    for f in "$T"/salida*.txt; do [ -f "$f" ] && { echo "--- $(basename "$f"):"; cat "$f"; }; done
    echo "--- registro:"; tail -n 40 "$T/cache/zova-local/zova.log" 2>/dev/null || true
    echo "--- gateway:"; tail -n 20 "$T/cache/zova-local/gateway.log" 2>/dev/null || true
  fi
  rm -rf "$T"
  exit "$rc"
fi

T="$ARRANQUE_T"
export ZOVA_E2E_ESTADO="$T/ventana.json"
falla() { echo "FALLO: $*" >&2; exit 1; }
paso() { echo "[$(($(date +%s) - INICIO)) s] $*"; }
INICIO=$(date +%s)
A() { node "$AQUI/arranque-ayudante.mjs" "$@"; }
[ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ ! -e "$T/run/bus" ] || falla "la prueba empezó con un bus de sesión"
# A free port of this test's own, never a person's run or another test.
PUERTO=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")

# Job control: the run gets a process group of its own, as in a terminal, so Ctrl+C can reach all of it.
set -m
RUN=
arrancar() {
  # What the window showed in an earlier run must not answer for this one.
  rm -f "$ZOVA_E2E_ESTADO"
  ZOVA_PRUEBA="$T/$1" ZOVA_PUERTO_LOCAL="$PUERTO" ZOVA_CARPETA="$CARPETA" ZOVA_ARRANQUE_PREPARADO=1 \
    bash "$RAIZ/scripts/arrancar.sh" >"$T/salida$1.txt" 2>&1 &
  RUN=$!
}
# The run ended by itself within the deadline, with this exit status.
fin_de_la_orden() {
  for _ in $(seq 1 300); do kill -0 "$RUN" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$RUN" 2>/dev/null && falla "la orden no terminó"
  local rc=0
  wait "$RUN" || rc=$?
  [ "$rc" = "$1" ] || falla "la orden terminó con $rc, no con $1"
  RUN=
}
trap '[ -n "$RUN" ] && kill -TERM -- -"$RUN" 2>/dev/null; true' EXIT
ventana() {
  local w
  for _ in $(seq 1 600); do
    w=$(xdotool search --onlyvisible --name '^ZOVA$' 2>/dev/null | head -1) && [ -n "$w" ] && { echo "$w"; return; }
    kill -0 "$RUN" 2>/dev/null || falla "la orden terminó antes de abrir la ventana: $(cat "$T"/salida*.txt)"
    sleep 0.1
  done
  falla "no apareció la ventana"
}
pulsar() {
  local xy
  xy=$(A campo "$1") || exit 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$W" $xy click 1
  sleep 0.2
}
pulsar_idea() {
  local xy
  xy=$(A idea "$1") || exit 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$W" $xy click 1
}
escribir() { xdotool type --delay 15 -- "$1"; }
captura() { sleep 0.3; import -window root "$T/$1.png"; }
impreso() { awk -v k="$2:" '$1 == k { print $2 }' "$T/salida$1.txt"; }
preguntar() {
  pulsar input
  escribir "$1"
  A pantalla entrada 20 "$1" >/dev/null || exit 1
  pulsar send
}

# --- First run.
arrancar 1
W=$(ventana)
A pantalla login 60 || exit 1
URL=$(impreso 1 Servidor)
CORREO=$(impreso 1 Correo)
CLAVE=$(impreso 1 Contraseña)
CODIGO=$(impreso 1 Código)
[ "$URL" = "https://127.0.0.1:$PUERTO" ] || falla "servidor impreso: «$URL»"
[ "$CORREO" = ana@ejemplo.com ] && [ -n "$CLAVE" ] && [[ "$CODIGO" =~ ^[0-9]{6}$ ]] || falla "pasos impresos: $(cat "$T/salida1.txt")"
grep -q 'Llavero: uno temporal de esta prueba' "$T/salida1.txt" || falla "la orden no arrancó su llavero"
captura acceso
paso "pantalla de acceso; la orden imprimió $URL, $CORREO y el código"

for _ in 1 2 3 4 5; do
  pulsar email; xdotool key ctrl+a; escribir "$CORREO"
  for _ in $(seq 1 10); do [ "$(A texto correo)" = "$CORREO" ] && break 2; sleep 0.1; done
done
pulsar password; escribir "$CLAVE"
pulsar servidor
for _ in $(seq 1 20); do A campo baseUrl >/dev/null 2>&1 && break; sleep 0.1; done
pulsar baseUrl; xdotool key ctrl+a; escribir "$URL"
# Enter sends the form after every key typed before it (a click could overtake keys not yet taken).
xdotool key Return
A pantalla otp 60 || exit 1
pulsar otpCode; escribir "$CODIGO"
A pantalla vacio 60 || exit 1
captura principal
paso "sesión abierta con lo impreso"

# An empty-state suggestion: the documents are written on this computer.
pulsar_idea 'propuesta comercial en Word'
A pantalla entrada 20 'Hazme la propuesta comercial en Word y el cuadro de cobro en Excel' >/dev/null || exit 1
pulsar send
A pantalla chat 60 'Listo: te dejé la propuesta en' || exit 1
for f in 'Propuesta comercial.docx' 'Cuadro de cobro.xlsx'; do
  [ "$(head -c 2 "$HOME/Documents/$f")" = PK ] || falla "no se escribió $f"
done
preguntar 'Que hay en mis documentos'
A pantalla chat 60 'En tu carpeta Documentos hay 3 elementos' || exit 1
captura conversacion
paso "propuesta escrita y carpeta listada"

xdotool key ctrl+k
A pantalla historial 30 'Hazme la propuesta comercial' || exit 1
captura historial
xdotool key Escape
A pantalla sinHistorial 30 || exit 1
pulsar cuentaBtn
A pantalla cuenta 20 || exit 1
pulsar cfg
pulsar tabEspacios
A pantalla espacios 30 || exit 1
captura ajustes-espacios
xdotool key Escape
A pantalla cerrado 20 || exit 1
paso "historial y Ajustes › Espacios"

preguntar 'Organiza mi escritorio por tipo de archivo'
A pantalla dialogo 60 || exit 1
captura escritorio-permiso
pulsar modalOk
A pantalla chat 60 'Ordené tu escritorio: moví 2 archivos a PDF e Imágenes.' || exit 1
[ -f "$HOME/Desktop/PDF/factura.pdf" ] && [ -f "$HOME/Desktop/Imágenes/foto.png" ] || falla "el escritorio no quedó ordenado"
paso "escritorio ordenado tras el permiso"

# Nothing of the engine in the terminal: it is in the log.
if grep -Ei 'gstreamer|webvtt|fd limit|at-spi|atspi|spiregistry|dbus-daemon|gtk-warning|critical' "$T/salida1.txt"; then
  falla "el motor escribió en la terminal"
fi
[ -s "$T/cache/zova-local/zova.log" ] || falla "sin registro"
# Ctrl+C in the terminal: the whole run stops, nothing is left running.
kill -INT -- -"$RUN"
fin_de_la_orden 130
A restos "$T/1" 20 || exit 1
[ "$(stat -c %a "$T/state/zova-local/gateway.json")" = 600 ] || falla "estado del gateway sin guardar o legible por otros"
paso "Ctrl+C paró la orden y todo lo que arrancó"

# --- Second run: the same port, the stored server; the trial's keyring was thrown away, so the person signs in.
arrancar 2
W=$(ventana)
A pantalla loginRecordado 60 "$URL" || exit 1
[ "$(impreso 2 Contraseña)" = "$CLAVE" ] && [ "$(impreso 2 Código)" = "$CODIGO" ] || falla "la segunda vez cambió la contraseña"
captura segunda-acceso
pulsar password; escribir "$CLAVE"
xdotool key Return
A pantalla otp 60 || exit 1
pulsar otpCode; escribir "$CODIGO"
A pantalla main 60 || exit 1
A pantalla cabecera 30 || exit 1
pulsar hist
A pantalla historial 30 'Hazme la propuesta comercial' || exit 1
captura segunda-historial
pulsar histPrimera
A pantalla chat 30 'Ordené tu escritorio: moví 2 archivos' || exit 1
captura segunda-reabierta
paso "segunda vez: acceso recordado y la conversación de la primera, reabierta"

# Closing the window ends the application; the run then ends by itself.
kill -TERM "$(A aplicacion "$T/2")"
fin_de_la_orden 0
A restos "$T/2" 20 || exit 1
paso "al terminar la aplicación terminó la orden, sin restos"

# --- A desktop with its own session bus and unlocked keyring: the run uses them, so the session of the
# third run survives into the fourth, which opens on the main screen with a working connection.
dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$T/bus-escritorio" >/dev/null 2>&1 &
BUS_ESCRITORIO=$!
for _ in $(seq 1 100); do [ -s "$T/bus-escritorio" ] && break; sleep 0.1; done
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$T/bus-escritorio")
export DBUS_SESSION_BUS_ADDRESS
printf %s clave-del-escritorio | XDG_DATA_HOME="$T/llavero-escritorio" gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
trap '[ -n "$RUN" ] && kill -TERM -- -"$RUN" 2>/dev/null; kill "$BUS_ESCRITORIO" 2>/dev/null; true' EXIT
arrancar 3
W=$(ventana)
A pantalla loginRecordado 60 "$URL" || exit 1
grep -q 'Llavero: el del sistema' "$T/salida3.txt" || falla "la orden no usó el llavero del escritorio: $(cat "$T/salida3.txt")"
pulsar password; escribir "$CLAVE"
xdotool key Return
A pantalla otp 60 || exit 1
pulsar otpCode; escribir "$CODIGO"
A pantalla main 60 || exit 1
kill -INT -- -"$RUN"
fin_de_la_orden 130
A restos "$T/3" 20 || exit 1
arrancar 4
W=$(ventana)
A pantalla main 60 || exit 1
captura cuarta-principal
preguntar 'Que hay en mis documentos'
A pantalla chat 60 'En tu carpeta Documentos hay 3 elementos' || exit 1
captura cuarta-conversacion
kill -TERM "$(A aplicacion "$T/4")"
fin_de_la_orden 0
A restos "$T/4" 20 || exit 1
paso "con el llavero del escritorio, la siguiente vez abrió con la sesión y el gateway respondió"
echo "arranque: todo bien"
