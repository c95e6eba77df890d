#!/usr/bin/env bash
# Installs, builds and starts the application against the project's local gateway, so the whole road
# can be walked on one machine: sign in, the device enrols, the signed policy is verified, and a chat
# turn lists ~/Documents on this computer and answers. It runs the local build of the application (the
# one that trusts the local gateway's certificate and policy key, made in build/), never the shipped one.
# The shipped application against an organisation's gateway: build/zova.
#
# Needs a graphical session (DISPLAY). Starts, and stops again on the way out (closing the window or
# Ctrl+C here): a session bus when there is none and a keyring for this trial when no Secret Service
# answers (both private to the run, the keyring's contents thrown away), the local gateway on
# https://127.0.0.1:47443 and the window.
# The gateway keeps what the next run needs (device, session, conversations) under
# ${XDG_STATE_HOME:-~/.local/state}/zova-local/; the engine's messages go to the log under
# ${XDG_CACHE_HOME:-~/.cache}/zova-local/, and only the application's own lines reach this terminal.
# Environment: ZOVA_PUERTO_LOCAL (the gateway's port), ZOVA_CARPETA (the build folder),
# ZOVA_ARRANQUE_PREPARADO=1 (the tree is installed and built already: skip those steps).
set -euo pipefail
cd "$(dirname "$0")/.."
export ZOVA_CARPETA="${ZOVA_CARPETA:-build}"
PUERTO="${ZOVA_PUERTO_LOCAL:-47443}"
REGISTROS="${XDG_CACHE_HOME:-$HOME/.cache}/zova-local"
ESTADO="${XDG_STATE_HOME:-$HOME/.local/state}/zova-local"

# GTK runs on X11 here (XWayland under Wayland), so a display is what the window needs.
if [ -z "${DISPLAY:-}" ]; then
  echo "ZOVA: la aplicación necesita una sesión gráfica y aquí no hay ninguna pantalla (DISPLAY está vacía): arráncala desde el escritorio." >&2
  exit 1
fi

if [ "${ZOVA_ARRANQUE_PREPARADO:-}" != 1 ]; then
  bash scripts/instalar.sh
  bash scripts/compilar.sh
fi
if command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
  echo "ZOVA: la aplicación necesita una sesión gráfica y no se pudo abrir la pantalla «$DISPLAY»." >&2
  exit 1
fi

T=$(mktemp -d "${TMPDIR:-/tmp}/zova-local-XXXXXX")
mkdir -p "$REGISTROS" "$T/run" && chmod 700 "$REGISTROS" "$T/run"
for f in zova.log gateway.log; do [ -f "$REGISTROS/$f" ] && mv -f "$REGISTROS/$f" "$REGISTROS/$f.1"; done
REGISTRO="$REGISTROS/zova.log"
: >"$REGISTRO"
APID= GWPID= BUSPID= LLAVEROPID=
terminar() {
  trap - EXIT INT TERM HUP
  if [ -n "$APID" ]; then
    kill "$APID" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$APID" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$APID" 2>/dev/null || true
  fi
  for p in $GWPID $LLAVEROPID $BUSPID; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$T"
}
trap terminar EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# Answers whether a name is owned on the session bus (never starting a bus or a service to find out).
hay_nombre() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
esperar() {
  for _ in $(seq 1 100); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The session bus: the person's, else one of this run (its messages and those of the services it starts
# go to the log). Without an address the toolkit would start an orphan bus of its own through X11.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] && [ -n "${XDG_RUNTIME_DIR:-}" ] && [ -S "$XDG_RUNTIME_DIR/bus" ]; then
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
fi
LLAVERO_PROPIO=
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || ! hay_nombre org.freedesktop.secrets; then
  # A keyring on someone else's bus would take every other program's secrets for this run: the trial's
  # keyring lives on a bus of its own.
  dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$T/bus" >>"$REGISTRO" 2>&1 &
  BUSPID=$!
  esperar test -s "$T/bus" || { echo "ZOVA: no se pudo arrancar un bus de sesión para la prueba (detalles en $REGISTRO)." >&2; exit 1; }
  DBUS_SESSION_BUS_ADDRESS=$(head -1 "$T/bus")
  export DBUS_SESSION_BUS_ADDRESS
  # Unlocked with a password nobody keeps, its files in the run's folder: nothing of it outlives the run.
  head -c 18 /dev/urandom | base64 | tr -d '\n' |
    XDG_DATA_HOME="$T/llavero" XDG_RUNTIME_DIR="$T/run" gnome-keyring-daemon --unlock --components=secrets \
      >/dev/null 2>>"$REGISTRO"
  esperar hay_nombre org.freedesktop.secrets ||
    { echo "ZOVA: no se pudo arrancar el llavero de la prueba (detalles en $REGISTRO)." >&2; exit 1; }
  LLAVEROPID=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets 2>/dev/null | awk '/uint32/ { print $2 }')
  LLAVERO_PROPIO=1
fi

# A certificate for 127.0.0.1 made now, trusted only by the local build and only for this address.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$T/gw-llave.pem" -out "$T/gw-cert.pem" 2>/dev/null
node tests/e2e/gateway-local.mjs --llave "$ZOVA_CARPETA/e2e/politica-prueba.pem" --tls-cert "$T/gw-cert.pem" \
  --tls-key "$T/gw-llave.pem" --port "$PUERTO" --estado "$ESTADO/gateway.json" >"$T/gw.txt" 2>"$REGISTROS/gateway.log" &
GWPID=$!
# Ready once it printed its four lines; a gateway that already ended stops the wait too.
gateway_listo() { [ "$(wc -l <"$T/gw.txt")" -ge 4 ] || ! kill -0 "$GWPID" 2>/dev/null; }
esperar gateway_listo && [ "$(wc -l <"$T/gw.txt")" -ge 4 ] ||
  { echo "ZOVA: el gateway local no arrancó: $(cat "$REGISTROS/gateway.log")" >&2; exit 1; }
{ read -r URL; read -r CORREO; read -r CLAVE; read -r CODIGO; } <"$T/gw.txt"

if [ -n "$LLAVERO_PROPIO" ]; then
  LLAVERO="uno temporal de esta prueba, que se borra al terminar (la próxima vez entrarás de nuevo)."
else
  LLAVERO="el del sistema (la próxima vez la ventana se abrirá con tu sesión)."
fi
cat <<TEXTO

  ZOVA con el gateway local
  -------------------------
  Servidor:    $URL
  Correo:      $CORREO
  Contraseña:  $CLAVE
  Código:      $CODIGO

  Si se abre la pantalla de acceso: en «Servidor» debe estar la dirección de arriba (escríbela si no);
  entra con el correo y la contraseña, y escribe el código cuando lo pida.
  Si se abre ya con tu sesión: escribe en el chat, por ejemplo «¿Qué hay en mis documentos?», o elige
  una de sus propuestas. Si dice «No se pudo hablar con tu organización. Reintentando…», tu sesión es
  de otra dirección: cierra sesión (menú de tu cuenta › Cerrar sesión) y entra con la de arriba.
  Llavero: $LLAVERO
  Para terminar, cierra la ventana (o pulsa Ctrl+C aquí). Registro: $REGISTRO

TEXTO
# The engine's lines (GStreamer, WebVTT, accessibility, D-Bus) stay in the log; the application's own reach here.
ZOVA_E2E_CERT="$T/gw-cert.pem" "$ZOVA_CARPETA/zova-e2e" \
  > >(tee -a "$REGISTRO" | grep --line-buffered -E '^(ZOVA: |PÁNICO |interfaz: |zova-e2e: )' >&2) 2>&1 &
APID=$!
wait "$APID" || true
APID=
