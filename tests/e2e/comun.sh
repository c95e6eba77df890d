# shellcheck shell=bash
# What every surface run of e2e.sh shares, sourced by it: the set-up (a throw-away HOME, the test's TLS
# certificate, a virtual display, a private D-Bus session with an unlocked real keyring, the fake gateway, the
# private sound server), the hands that drive the window as a person would, and the sign-in that every surface
# starts from.
# e2e_comenzar runs the set-up and comes back inside the display, with T, A, EXE, LLAVE and SUPERFICIE set.

e2e_comenzar() {
  SUPERFICIE=$1
  EXE=$(realpath "$2")
  LLAVE=$(realpath "$3")
  declare -F "superficie_$SUPERFICIE" >/dev/null || { echo "FALLO: superficie desconocida «$SUPERFICIE»" >&2; exit 2; }
  if [ -z "${E2E_T:-}" ]; then
    e2e_fuera "$4"
    exit "$?"
  fi
  e2e_dentro
}

# Outside the display: the build's keys checked, the run's folder made, and this script started again inside a
# display and a session bus of its own. The screenshots are kept beside the test as e2e_NAME.png.
e2e_fuera() {
  local enviado pub rc=0 f
  enviado=$(realpath "$1")
  pub=$(openssl pkey -in "$LLAVE" -pubout -outform DER | tail -c 32 | base64 -w0)
  grep -aqF "$pub" "$EXE" || { echo "FALLO: zova-e2e no lleva la llave de prueba" >&2; return 1; }
  if grep -aqF "$pub" "$enviado" || grep -aq allow_tls_certificate "$enviado"; then
    echo "FALLO: la aplicación enviada lleva la llave o el certificado de la prueba" >&2; return 1
  fi
  T=$(mktemp -d "/tmp/zova-e2e-$SUPERFICIE-XXXXXX")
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
  bash "$RAIZ/tests/pantalla.sh" dbus-run-session -- bash "$0" "$SUPERFICIE" "$EXE" "$LLAVE" "$enviado" || rc=$?
  for f in "$T"/*.png; do [ -f "$f" ] && cp "$f" "$PWD/e2e_$(basename "$f")"; done
  if [ "$rc" -ne 0 ]; then
    echo "--- registro de la aplicación:"; tail -n 60 "$T"/app*.log 2>/dev/null || true
    echo "--- gateway:"; tail -n 20 "$T/gw.log" 2>/dev/null || true
  fi
  rm -rf "$T"
  return "$rc"
}

falla() { echo "FALLO: $*" >&2; exit 1; }
paso() { echo "[$(( $(date +%s) - INICIO )) s] $SUPERFICIE: $*"; }
A() { node "$AQUI/ayudante.mjs" "$@"; }

# Inside the display: the keyring unlocked, the fake gateway and the sound server started, the gateway
# configured with the organisation, its people and its policy.
e2e_dentro() {
  T="$E2E_T"
  INICIO=$(date +%s)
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
  trap terminar EXIT
  sonido_arrancar
  impresion_preparar
  for _ in $(seq 1 100); do [ -s "$T/gw.port" ] && break; sleep 0.1; done
  [ -s "$T/gw.port" ] || falla "el gateway falso no arrancó"
  export ZOVA_E2E_GATEWAY="https://127.0.0.1:$(head -1 "$T/gw.port")" ZOVA_E2E_CA="$T/gw-cert.pem"
  export ZOVA_E2E_CERT="$T/gw-cert.pem" ZOVA_E2E_ESTADO="$T/ventana.json" ZOVA_E2E_ESTADO_TERMINAL="$T/terminal.json"
  A configurar "$LLAVE"
  paso "gateway en $ZOVA_E2E_GATEWAY"
}

terminar() {
  [ -n "$APID" ] && { kill "$APID" 2>/dev/null || true; wait "$APID" 2>/dev/null || true; }
  kill "$GWPID" 2>/dev/null || true; wait "$GWPID" 2>/dev/null || true
  sonido_parar
  office_parar
}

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
# Screenshots go to FOTOS (the run's folder, whose pictures are kept, unless a caller says otherwise).
captura() { sleep 0.3; import -window root "${FOTOS:-$T}/$1.png"; }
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
# The window's content security policy blocked nothing so far.
sin_bloqueos() {
  local csp
  csp=$(A texto csp)
  [ -z "$csp" ] || falla "la política de contenido de la ventana bloqueó algo: $csp"
}

# A person signs in through the form (password, one-time code); the device enrols with its key, the signed
# policy is fetched and verified, the heartbeat declares the files pack, and the main screen comes up with the
# composer holding the keyboard. Leaves the window running as W. With `fotos` (the sign-in surface), the
# window's first paint is checked too and the screenshots are kept.
entrar() {
  local FOTOS="$T/entrada" primera estado
  [ "${1:-}" = fotos ] && FOTOS="$T"
  mkdir -p "$FOTOS"
  lanzar 1
  W=$(ventana)
  # The window's first paint is the theme's background (light here), never the toolkit's grey or white
  # (looked at once, by the sign-in surface).
  if [ "${1:-}" = fotos ]; then
    import -window "$W" "$FOTOS/primera.png"
    primera=$(convert "$FOTOS/primera.png" -format '%[hex:p{4,4}]' info:)
    [ "$primera" = "FBFBFD" ] || falla "la primera pintura de la ventana es #$primera, no el fondo del tema"
  fi
  A pantalla login 60 || exit 1
  A comprobar vuelo 10 || exit 1
  paso "pantalla de acceso (ventana $W)"
  # The launcher count needs an entry a dock knows: the window put one in the person's applications folder,
  # starting this very executable.
  local entrada="$XDG_DATA_HOME/applications/zova.desktop"
  grep -qxF "Exec=\"$EXE\"" "$entrada" 2>/dev/null || falla "la entrada de escritorio no arranca $EXE: $(cat "$entrada" 2>&1)"
  [ -s "$XDG_DATA_HOME/icons/hicolor/256x256/apps/zova.png" ] || falla "falta el icono de la entrada de escritorio"
  paso "entrada de escritorio instalada"
  # The first keys can reach the window before it takes the keyboard: type until the field holds them.
  for _ in 1 2 3 4 5; do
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
  estado=$(A texto status)
  case "$estado" in
    *restringido*|*"No se pudo validar"*|*manipulada*) falla "la política no se aceptó: $estado" ;;
  esac
}
