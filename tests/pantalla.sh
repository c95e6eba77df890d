#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (1280x1024, 24 bits), so window runs can go side by
# side. The server picks a free display number itself (-displayfd): choosing one by looking for lock
# files first, as `xvfb-run -a` does, races when two runs start at once. Only holders of this run's
# cookie may connect. The server never resets: by default it starts over whenever its last client leaves,
# and a window opened in that moment cannot reach it, so a run that starts the application twice
# failed now and then. The command's exit status is this script's.
# Usage: pantalla.sh COMMAND [ARGUMENT...]
set -euo pipefail
[ $# -gt 0 ] || { echo "uso: pantalla.sh ORDEN [ARGUMENTO...]" >&2; exit 2; }
D=$(mktemp -d "${TMPDIR:-/tmp}/zova-pantalla-XXXXXX")
XPID=
terminar() {
  if [ -n "$XPID" ]; then
    kill "$XPID" 2>/dev/null || true
    wait "$XPID" 2>/dev/null || true
  fi
  rm -rf "$D"
}
trap terminar EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

GALLETA=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
# The server takes every cookie of its file whatever display it names; the number is not known yet.
: >"$D/servidor"
: >"$D/cliente"
xauth -q -f "$D/servidor" add :0 . "$GALLETA"
mkfifo "$D/numero"
Xvfb -displayfd 3 -noreset -auth "$D/servidor" -nolisten tcp -screen 0 1280x1024x24 3>"$D/numero" >"$D/xvfb.log" 2>&1 &
XPID=$!
# The server writes its number once it accepts connections; if it ends first, the pipe closes empty.
NUMERO=
read -r -t 60 NUMERO <"$D/numero" || true
if ! [[ "$NUMERO" =~ ^[0-9]+$ ]]; then
  echo "FALLO: el servidor X virtual no arrancó:" >&2
  cat "$D/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$NUMERO" XAUTHORITY="$D/cliente"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$GALLETA"
rc=0
"$@" || rc=$?
exit "$rc"
