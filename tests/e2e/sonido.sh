# shellcheck shell=bash
# Sound for the end-to-end run, sourced by e2e.sh: a private PulseAudio server (its own runtime folder, no
# system daemon) whose default output is a null sink and whose default input is a pipe source fed from a
# FIFO, so what the window plays can be heard (the sink's monitor is recorded to a file) and what it
# records can be spoken (speech-like PCM written to the FIFO).
# Needs T (the run's folder) and A (the helper); exports PULSE_SERVER for the window.

SONIDO_PID=
SONIDO_PAREC=

sonido_pactl() { pactl "$@" >/dev/null 2>&1; }

sonido_arrancar() {
  local d="$T/pulse"
  mkdir -p "$d/run" "$d/state" && chmod 700 "$d/run"
  PULSE_RUNTIME_PATH="$d/run" PULSE_STATE_PATH="$d/state" env -u PULSE_SERVER \
    pulseaudio -n --daemonize=no --system=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      --log-target=stderr \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$d/sock" \
      -L "module-null-sink sink_name=altavoz" \
      -L "module-pipe-source source_name=tubo format=s16le rate=16000 channels=1 file=$d/fifo" \
      2>"$d/pulse.log" &
  SONIDO_PID=$!
  export PULSE_SERVER="unix:$d/sock"
  for _ in $(seq 1 100); do [ -S "$d/sock" ] && [ -p "$d/fifo" ] && sonido_pactl info && break; sleep 0.05; done
  sonido_pactl info || falla "el servidor de sonido no arrancó: $(tail -5 "$d/pulse.log")"
  if ! sonido_pactl set-default-sink altavoz || ! sonido_pactl set-default-source tubo; then
    falla "el servidor de sonido no aceptó sus dispositivos por defecto"
  fi
  # Everything the computer plays, as 16 kHz mono samples, for the whole run.
  parec -d altavoz.monitor --raw --format=s16le --rate=16000 --channels=1 --latency-msec=20 >"$d/oido.raw" &
  SONIDO_PAREC=$!
}

sonido_parar() {
  local p
  for p in $SONIDO_PAREC $SONIDO_PID; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  SONIDO_PID=''
  SONIDO_PAREC=''
}

# Where the recording of the sink is now: what sounds after this mark is checked.
sonido_marca() { stat -c %s "$T/pulse/oido.raw"; }
# The streams playing now (their indexes): taken before acting, so a new one is told from an old one.
sonido_sonando() { pactl list short sink-inputs 2>/dev/null | cut -f1 | paste -sd, -; }

# --- The voice run: the organisation allows dictation and narrates the answers.
#   The voice settings' sample is heard; the microphone button shows in the composer; holding it while
#   speech reaches the pipe source dictates into the composer through the gateway's transcription;
#   the answer of a turn is narrated and played natively.
# Needs comun.sh's lanzar, parar, ventana, pulsar, captura, falla and paso.
prueba_voz() {
  local m xy
  A voz "$RAIZ"/interface/voz/ulvo/{ack-01,fin-01}.mp3
  lanzar 4
  W=$(ventana)
  A pantalla microfono 60 || { captura microfono-fallo; exit 1; }
  # The voice settings: choosing a voice plays its sample through the window.
  pulsar cuentaBtn
  A pantalla cuenta 20 || exit 1
  pulsar cfg
  A pantalla ajustes 20 || exit 1
  pulsar tabVoz
  A pantalla voz 20 || exit 1
  m=$(sonido_marca)
  pulsar vozUlvo
  A pantalla vozElegida 20 || exit 1
  A sonido "$m" 20 || exit 1
  captura ajustes-voz
  xdotool key Escape
  A pantalla cerrado 20 || exit 1
  # Push to talk: hold the button, speak, let go.
  xy=$(A campo mic) || exit 1
  # shellcheck disable=SC2086
  xdotool mousemove --window "$W" $xy mousedown 1
  A pantalla grabando 20 || { xdotool mouseup 1; captura dictado-fallo; exit 1; }
  captura grabando
  A hablar "$T/pulse/fifo" 1.5
  # The server hands the samples on every 20 ms or so.
  sleep 0.3
  xdotool mouseup 1
  A esperar dictado 30 || exit 1
  A pantalla dictado 30 || { captura dictado-fallo; exit 1; }
  captura dictado
  # The dictated text is sent as it is; the answer is narrated by the computer's own player. The
  # listener starts first: a short narration may be over before a later look.
  m=$(sonido_marca)
  A sonido "$m" 40 paplay "$(sonido_sonando)" &
  local oyente=$!
  pulsar send
  A pantalla narrada 30 || exit 1
  A esperar narracion 30 || exit 1
  wait "$oyente" || exit 1
  # The button beside the answer plays the stored narration again, natively.
  A pantalla reescuchar 20 || exit 1
  m=$(sonido_marca)
  A sonido "$m" 30 paplay "$(sonido_sonando)" &
  oyente=$!
  pulsar narrPlay
  wait "$oyente" || exit 1
  paso "voz: muestra oída, micrófono en el redactor, dictado transcrito, respuesta narrada y vuelta a escuchar"
  CSP=$(A texto csp)
  [ -z "$CSP" ] || falla "la política de contenido de la ventana bloqueó algo: $CSP"
  parar
}
