#!/usr/bin/env bash
# End-to-end test of the whole application: the test build of the real executable under a virtual
# X server, a private D-Bus session, an unlocked real keyring and a throw-away HOME, against the fake
# gateway served over TLS on 127.0.0.1 with a certificate made here.
#   First run: a person signs in (password, one-time code) through the form; the device enrols with
#   its key; the signed policy is fetched and verified; the heartbeat declares the files pack; a chat
#   turn has this device list ~/Documents and sends the result back; the ledger arrives chained and
#   signed by the enrolled key.
#   Along the way the window's look is checked where it went wrong before: the composer and the
#   authorisation dialog take the keyboard, the overlays leave the answer's end in sight, the access
#   screen wears the sign-in card's look.
#   Second run: the stored session meets a device the organisation refused: the no-access screen.
#   Third run: the cases board, a case opened, its case file printed to PDF through the print dialog;
#   a decision with writes nobody authorised, confirmed by a second press inside the window; the cloud
#   servers by keyboard, and a server's terminal in its own window, over a wss: socket of the gateway
#   that echoes what is typed there.
#   Then the heartbeat's update decision blocks the device: the blocking screen, lifted when the decision goes.
#   Fourth run: voice through a private sound server (tests/e2e/sonido.sh).
#   Fifth run: live Office: the turn declares the office suite's tools and the person's own word processor
#   writes a note, opening visibly beside the window (tests/e2e/office.sh).
# Usage: e2e.sh ZOVA-E2E-EXECUTABLE POLICY-PRIVATE-KEY.pem SHIPPED-ZOVA
#   SHIPPED-ZOVA, the application of the same build, is checked to carry neither the test's key nor
#   its certificate hook.
set -euo pipefail
EXE=$(realpath "$1")
LLAVE=$(realpath "$2")
AQUI=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RAIZ=$(cd "$AQUI/../.." && pwd)

if [ -z "${E2E_T:-}" ]; then
  ENVIADO=$(realpath "$3")
  PUB=$(openssl pkey -in "$LLAVE" -pubout -outform DER | tail -c 32 | base64 -w0)
  grep -aqF "$PUB" "$EXE" || { echo "FALLO: zova-e2e no lleva la llave de prueba" >&2; exit 1; }
  if grep -aqF "$PUB" "$ENVIADO" || grep -aq allow_tls_certificate "$ENVIADO"; then
    echo "FALLO: la aplicación enviada lleva la llave o el certificado de la prueba" >&2; exit 1
  fi
  T=$(mktemp -d /tmp/zova-e2e-XXXXXX)
  mkdir -p "$T/home/Documents" "$T/home/Desktop" "$T/cache" "$T/data" "$T/config" "$T/run" "$T/tmp"
  chmod 700 "$T/run"
  printf 'hola\n' >"$T/home/Documents/informe-e2e.txt"
  # Four good turns already counted: the first turn of the run brings the satisfaction question up.
  mkdir -p "$T/home/.zova-runtime/cache" && chmod 700 "$T/home/.zova-runtime" "$T/home/.zova-runtime/cache"
  printf '4' >"$T/home/.zova-runtime/cache/nps_turns.json"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$T/gw-llave.pem" -out "$T/gw-cert.pem" 2>/dev/null
  export HOME="$T/home" XDG_CACHE_HOME="$T/cache" XDG_DATA_HOME="$T/data" XDG_CONFIG_HOME="$T/config"
  export XDG_RUNTIME_DIR="$T/run" TMPDIR="$T/tmp" NO_AT_BRIDGE=1 E2E_T="$T"
  unset DBUS_SESSION_BUS_ADDRESS GDK_BACKEND WAYLAND_DISPLAY
  rc=0
  bash "$RAIZ/tests/pantalla.sh" dbus-run-session -- bash "$0" "$EXE" "$LLAVE" || rc=$?
  for f in "$T"/*.png; do [ -f "$f" ] && cp "$f" "$PWD/e2e_$(basename "$f")"; done
  if [ "$rc" -ne 0 ]; then
    echo "--- registro de la aplicación:"; tail -n 60 "$T"/app*.log 2>/dev/null || true
    echo "--- gateway:"; tail -n 20 "$T/gw.log" 2>/dev/null || true
  fi
  rm -rf "$T"
  exit "$rc"
fi

T="$E2E_T"
falla() { echo "FALLO: $*" >&2; exit 1; }
paso() { echo "[$(( $(date +%s) - INICIO )) s] $*"; }
INICIO=$(date +%s)
A() { node "$AQUI/ayudante.mjs" "$@"; }

eval "$(printf %s pw | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
# shellcheck source=tests/e2e/sonido.sh
. "$AQUI/sonido.sh"
# shellcheck source=tests/e2e/impresion.sh
. "$AQUI/impresion.sh"
# shellcheck source=tests/e2e/office.sh
. "$AQUI/office.sh"

node "$RAIZ/interface/tests/gateway-falso.js" --port 0 --tls-cert "$T/gw-cert.pem" --tls-key "$T/gw-llave.pem" >"$T/gw.port" 2>"$T/gw.log" &
GWPID=$!
APID=
terminar() {
  [ -n "$APID" ] && { kill "$APID" 2>/dev/null || true; wait "$APID" 2>/dev/null || true; }
  kill "$GWPID" 2>/dev/null || true; wait "$GWPID" 2>/dev/null || true
  sonido_parar
  office_parar
}
trap terminar EXIT
sonido_arrancar
impresion_preparar
for _ in $(seq 1 100); do [ -s "$T/gw.port" ] && break; sleep 0.1; done
[ -s "$T/gw.port" ] || falla "el gateway falso no arrancó"
export ZOVA_E2E_GATEWAY="https://127.0.0.1:$(head -1 "$T/gw.port")" ZOVA_E2E_CA="$T/gw-cert.pem"
export ZOVA_E2E_CERT="$T/gw-cert.pem" ZOVA_E2E_ESTADO="$T/ventana.json" ZOVA_E2E_ESTADO_TERMINAL="$T/terminal.json"
A configurar "$LLAVE"
paso "gateway en $ZOVA_E2E_GATEWAY"

lanzar() {
  rm -f "$ZOVA_E2E_ESTADO"
  "$EXE" >"$T/app$1.log" 2>&1 &
  APID=$!
}
parar() {
  kill "$APID" 2>/dev/null || true
  for _ in $(seq 1 100); do kill -0 "$APID" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$APID" 2>/dev/null || true
  wait "$APID" 2>/dev/null || true
  APID=
}
# A visible window whose title matches PATTERN (the main window by default), waited for up to 10 s.
ventana() {
  local patron="${1:-^ZOVA$}" w
  for _ in $(seq 1 100); do
    w=$(xdotool search --onlyvisible --name "$patron" 2>/dev/null | head -1) && [ -n "$w" ] && { echo "$w"; return; }
    sleep 0.1
  done
  falla "no apareció la ventana «$patron»"
}
# Clicks the middle of a field of the page, as a person would.
pulsar() {
  local xy
  xy=$(A campo "$1") || exit 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$W" $xy click 1
  sleep 0.2
}
escribir() { xdotool type --delay 15 -- "$1"; }
captura() { sleep 0.3; import -window root "$T/$1.png"; }
ancho_ventana() { xdotool getwindowgeometry "$W" | awk '/Geometry/ { split($2, a, "x"); print a[1] }'; }
# A wide window, whole on the screen.
ensanchar() {
  local antes
  antes=$(ancho_ventana)
  xdotool windowmove "$W" 40 40 windowsize "$W" 1180 820
  esperar_ancho_distinto "$antes" >/dev/null
}
# The page follows the window's width: wait until both agree (the application narrows its own window).
esperar_ancho_pagina() {
  for _ in $(seq 1 50); do
    [ "$(ancho_ventana)" = "$(A texto anchoVentana)" ] && return
    sleep 0.1
  done
}
# The window manager answers a resize when it likes: wait until the width moves.
esperar_ancho_distinto() {
  local w
  for _ in $(seq 1 50); do
    w=$(ancho_ventana)
    [ "$w" != "$1" ] && { echo "$w"; return; }
    sleep 0.1
  done
  echo "$1"
}

# --- First run: sign in as a person would.
lanzar 1
W=$(ventana)
# The window's first paint is the theme's background (light here), never the toolkit's grey or white.
import -window "$W" "$T/primera.png"
PRIMERA=$(convert "$T/primera.png" -format '%[hex:p{4,4}]' info:)
[ "$PRIMERA" = "FBFBFD" ] || falla "la primera pintura de la ventana es #$PRIMERA, no el fondo del tema"
A pantalla login 60 || exit 1
A comprobar vuelo 10 || exit 1
paso "pantalla de acceso (ventana $W)"
# The launcher count needs an entry a dock knows: the window put one in the person's applications folder,
# starting this very executable.
ENTRADA="$XDG_DATA_HOME/applications/zova.desktop"
grep -qxF "Exec=\"$EXE\"" "$ENTRADA" 2>/dev/null || falla "la entrada de escritorio no arranca $EXE: $(cat "$ENTRADA" 2>&1)"
[ -s "$XDG_DATA_HOME/icons/hicolor/256x256/apps/zova.png" ] || falla "falta el icono de la entrada de escritorio"
paso "entrada de escritorio instalada"
# The first keys can reach the window before it takes the keyboard: type until the field holds them.
for intento in 1 2 3 4 5; do
  pulsar email; xdotool key ctrl+a; escribir "ana@ejemplo.com"
  for _ in $(seq 1 10); do [ "$(A texto correo)" = "ana@ejemplo.com" ] && break 2; sleep 0.1; done
done
[ "$(A texto correo)" = "ana@ejemplo.com" ] || falla "el campo de correo no recibió lo escrito: «$(A texto correo)»"
pulsar password; escribir "secreta"
pulsar servidor

for _ in $(seq 1 20); do A campo baseUrl >/dev/null 2>&1 && break; sleep 0.1; done
pulsar baseUrl
xdotool key ctrl+a
escribir "$ZOVA_E2E_GATEWAY"
captura acceso
pulsar loginBtn
A esperar login 60 || exit 1
paso "login enviado"
A pantalla otp 60 || exit 1
pulsar otpCode
escribir "654321"
A esperar otp 60 || exit 1
A esperar enrolamiento 60 || exit 1
A esperar politica 60 || exit 1
A esperar latido 60 || exit 1
A pantalla main 60 || exit 1
A comprobar foco 20 input || exit 1

captura principal
paso "sesión abierta y equipo activado"
ANCHO0=$(ancho_ventana)
ESTADO=$(A texto status)
case "$ESTADO" in
  *restringido*|*"No se pudo validar"*|*manipulada*) falla "la política no se aceptó: $ESTADO" ;;
esac

# A chat turn: the gateway asks this device for a listing of ~/Documents.
pulsar input
escribir "Que hay en mis documentos"
pulsar send
A esperar turno 60 || exit 1
# The authorisation dialog takes the keyboard; Tab never leaves it; Escape refuses.
A pantalla dialogo 60 || exit 1
A comprobar foco 10 modalCancel || exit 1
for _ in 1 2 3 4 5 6; do xdotool key Tab; done
sleep 0.3
A comprobar foco-dialogo 5 || exit 1
captura dialogo
xdotool key Escape
A esperar negado 60 || exit 1
A pantalla respuesta 60 || exit 1
# The tray and the satisfaction question float over the chat's end: the answer's last lines stay in sight.
A comprobar capas 20 || { captura capas-fallo; exit 1; }
captura capas
A esperar ledger 60 || exit 1
A ledger || exit 1
captura conversacion
paso "turno con herramienta local y registro firmado"

# The turn's plan opened the agent panel as a column: the window grew by the panel's width and gives it
# back when the person closes the panel.
A pantalla plan 30 || exit 1
ANCHO1=$(esperar_ancho_distinto "$ANCHO0")
[ $((ANCHO1 - ANCHO0)) -ge 396 ] && [ $((ANCHO1 - ANCHO0)) -le 404 ] || falla "la columna no ensanchó la ventana: $ANCHO0 → $ANCHO1"
captura plan
pulsar agCerrar
A pantalla sinPanel 30 || exit 1
ANCHO2=$(esperar_ancho_distinto "$ANCHO1")
[ "$ANCHO2" -eq "$ANCHO0" ] || falla "cerrar el panel no devolvió el ancho: $ANCHO0 → $ANCHO1 → $ANCHO2"
paso "plan en el panel; ventana $ANCHO0 → $ANCHO1 → $ANCHO2"

# Ctrl+K opens the history with the cursor in its search; the first Up arrow lands on the last row.
xdotool key ctrl+k
A pantalla historial 30 || exit 1
captura historial
xdotool key Up Return
A pantalla reabierta 30 || exit 1
captura reabierta
paso "historial con Ctrl+K y conversación reabierta"
pulsar hist
A pantalla historial 30 || exit 1
xdotool key Escape
A pantalla sinHistorial 30 || exit 1

pulsar proyBtn
A pantalla proyectos 30 || exit 1
captura proyectos
pulsar proyPrimero
A pantalla proyecto 30 || exit 1
captura proyecto
paso "proyecto elegido: $(A texto status)"

# The account menu and the settings, reached as a person would.
[ "$(A texto avatarIni)" = "AP" ] || falla "iniciales del avatar: «$(A texto avatarIni)»"
pulsar cuentaBtn
A pantalla cuenta 20 || exit 1
captura cuenta
pulsar cfg
A pantalla ajustes 20 || exit 1
captura ajustes
pulsar tabAtajos
A pantalla atajos 20 || exit 1
captura ajustes-atajos
pulsar tabComplementos
A pantalla complementos 20 || exit 1
captura ajustes-complementos
pulsar tabCierre
A pantalla cierre 20 || exit 1
captura ajustes-cierre
pulsar tabEspacios
A pantalla espacios 30 || exit 1
captura ajustes-espacios
pulsar tabConexiones
A pantalla conexiones 20 || exit 1
captura ajustes-conexiones
pulsar conexCerrar
A pantalla conexCerradas 20 || exit 1
pulsar tabCierre
A pantalla cierre 20 || exit 1
xdotool key Escape
A pantalla cerrado 20 || exit 1
# Ctrl+, reopens at the section that was active.
xdotool key ctrl+comma
A pantalla cierre 20 || exit 1
xdotool key Escape
A pantalla cerrado 20 || exit 1
pulsar cuentaBtn
A pantalla cuenta 20 || exit 1
pulsar myLog
A pantalla registro 20 || exit 1
A comprobar registro 10 || exit 1
captura registro
# The same rows in a wide window.
ensanchar
A comprobar registro 10 || exit 1
captura registro-ancho
paso "menú de la cuenta, ajustes y «Mi registro»"
CSP=$(A texto csp)
[ -z "$CSP" ] || falla "la política de contenido de la ventana bloqueó algo: $CSP"
parar

# --- Second run: the stored session, a device the organisation refused.
A rechazar dev-1
lanzar 2
A esperar rechazo 60 || exit 1
A pantalla shell 60 || exit 1
TITULO=$(A texto shellTitle)
[ "$TITULO" = "Aparato no reconocido" ] || falla "título de la pantalla sin acceso: «$TITULO»"
A campo reintentar >/dev/null || falla "sin el botón «Presentar este aparato de nuevo»"
A comprobar acceso 10 || exit 1
sleep 1
A esperar quieto 5 || exit 1
W=$(ventana)
captura sin-acceso
paso "pantalla sin acceso: $TITULO"
CSP=$(A texto csp)
[ -z "$CSP" ] || falla "la política de contenido de la ventana bloqueó algo: $CSP"
parar

# --- Third run: the device admitted again and a case waiting for the person: the board, the count in the
# window's title, and the case opened in the centre.
A casos
A servidores
lanzar 3
A pantalla tablero 60 || exit 1
W=$(xdotool search --onlyvisible --name '^\(1\) ZOVA$' | head -1)
[ -n "$W" ] || falla "el título de la ventana no lleva la cuenta de casos"
captura tablero
A comprobar vuelo 10 || exit 1
pulsar tabFila
A pantalla caso 30 || exit 1
captura caso
paso "tablero de casos y caso abierto en el centro"
imprimir_caso
# Escape takes the case view back to the chat, whose header holds the next buttons.
xdotool key Escape
A pantalla main 20 || exit 1
# The step for this computer and the decision for the person, reached through their header buttons.
pulsar encargosBtn
A pantalla encargos 30 || exit 1
captura encargos
xdotool key Escape
sleep 0.3
pulsar decisionesBtn
A pantalla decisiones 30 || exit 1
pulsar decFila
A pantalla decision 30 || exit 1
captura decision
# The gate asks for writes nobody authorised: "Aprobar y radicar" asks again in its own button, inside the
# window and in Spanish; the engine's own dialog never opens; the second press sends the decision.
pulsar decConfirmar
A pantalla decisionArmada 20 || exit 1
captura decision-confirmar
[ -z "$(xdotool search --onlyvisible --name '^JavaScript' 2>/dev/null)" ] || falla "se abrió el diálogo propio del motor"
pulsar decConfirmar
A esperar decidida 30 || exit 1
A pantalla decisionCerrada 30 || exit 1
pulsar decisionesClose
paso "encargos y decisiones desde sus botones; decisión con escrituras confirmada en la ventana"

# The servers surface by keyboard: opened from its header button it holds the focus; the arrow chooses a
# server and opens its detail, Escape closes the detail and then the surface. The window is moved to the
# screen's edge first, so the columns it grows stay in sight.
xdotool windowmove "$W" 0 0
pulsar servidoresBtn
A pantalla servidores 30 || exit 1
A comprobar foco-servidores 10 || exit 1
xdotool key Down
A pantalla servidorElegido 20 || exit 1
esperar_ancho_pagina
captura servidores-teclado
xdotool key Escape
A pantalla servidorSinFicha 20 || exit 1
xdotool key Escape
A pantalla sinServidores 20 || exit 1
paso "servidores con el teclado"

# The terminal of the running server in a window of its own: it takes the keyboard, its socket gets the
# ticket as the second subprotocol and the keys typed, and it shows the echo.
pulsar servidoresBtn
A pantalla servidores 30 || exit 1
captura servidores
pulsar srvTerminal
TW=$(ventana '^Terminal · Servidor E2E$')
A esperar terminal 30 || exit 1
A terminal conectada 30 || exit 1
A terminal foco 10 || exit 1
[ "$(xdotool getwindowfocus)" = "$TW" ] || falla "la ventana de la terminal no tiene el foco del teclado"
TAM=$(xdotool getwindowgeometry "$TW" | awk '/Geometry/ { print $2 }')
[ "$TAM" = "980x640" ] || falla "tamaño de la ventana de la terminal: $TAM"
escribir "$(A tecleado)"
xdotool key Return
A esperar teclas 20 || exit 1
A terminal eco 20 || exit 1
A terminal limpia 1 || exit 1
sleep 0.3
import -window "$TW" "$T/terminal.png"
# "Seguir en el teléfono" keeps the session for the phone, over the same socket.
# shellcheck disable=SC2046
xdotool mousemove --window "$TW" $(A campo-terminal guardar) click 1
A esperar guardada 10 || exit 1
A terminal guardada 10 || exit 1
# Asking for the same server's terminal again brings that window back with the keyboard; no second socket.
pulsar srvTerminal
for _ in $(seq 1 50); do [ "$(xdotool getwindowfocus)" = "$TW" ] && break; sleep 0.1; done
[ "$(xdotool getwindowfocus)" = "$TW" ] || falla "la ventana de la terminal no volvió al frente con el teclado"
[ "$(xdotool search --onlyvisible --name '^Terminal · ' | wc -l)" = 1 ] || falla "se abrió una segunda ventana de terminal"
A esperar unSocket 5 || exit 1
# "Reconectar" takes the same session back over a new socket with a new ticket.
# shellcheck disable=SC2046
xdotool mousemove --window "$TW" $(A campo-terminal volver) click 1
A esperar retomada 10 || exit 1
A terminal retomada 10 || exit 1
paso "terminal del servidor en su ventana ($TAM)"
CSP=$(A texto csp)
[ -z "$CSP" ] || falla "la política de contenido de la ventana bloqueó algo: $CSP"
parar

# --- The heartbeat's decision blocks this version: the blocking screen covers the window with its icon,
# title, sentence and button, narrow and wide; when the organisation withdraws the decision the chat comes back.
A actualizacion bloqueo
lanzar 3b
A pantalla bloqueo 60 || { captura bloqueo-fallo; exit 1; }
W=$(ventana 'ZOVA$')
esperar_ancho_pagina
captura bloqueo
ANCHO_B=$(ancho_ventana)
ensanchar
A pantalla bloqueo 10 || exit 1
captura bloqueo-ancho
A actualizacion libre
A pantalla main 30 || exit 1
captura bloqueo-levantado
paso "pantalla de actualización bloqueante ($ANCHO_B px y ancha) y levantada"
parar

# --- Fourth run: voice.
prueba_voz

# --- Fifth run: live Office.
prueba_office
echo "e2e: todo bien"
