#!/usr/bin/env bash
# End-to-end test of the whole application, one surface per run: the test build of the real executable under a
# virtual X server of its own, a private D-Bus session, an unlocked real keyring and a throw-away HOME, against
# the fake gateway served over TLS on 127.0.0.1 with a certificate made here (tests/e2e/comun.sh). Every surface
# starts from a person signing in through the form; the runs share nothing, so they can go side by side.
#   acceso: the sign-in (password, one-time code), the device enrolled with its key, the signed policy fetched
#     and verified, the heartbeat declaring the files pack; the window's first paint and its desktop entry. Then
#     the stored session meets a device the organisation refused: the no-access screen.
#   chat: a turn has this device list ~/Documents and send the result back; the authorisation dialog takes the
#     keyboard, the overlays leave the answer's end in sight, the ledger arrives chained and signed by the
#     enrolled key; the plan's column, the history by Ctrl+K, the projects, and the turn's record in «Mi registro»,
#     narrow and wide.
#   ajustes: the account menu, the settings' sections and Ctrl+,.
#   casos: the cases board, a case opened, its case file printed to PDF through the print dialog
#     (tests/e2e/impresion.sh), the steps for this computer, a decision with writes nobody authorised confirmed
#     by a second press inside the window.
#   servidores: the cloud servers by keyboard, and a server's terminal in its own window, over a wss: socket of
#     the gateway that echoes what is typed there.
#   bloqueo: the heartbeat's update decision blocks the device: the blocking screen, lifted when the decision goes.
#   voz: voice through a private sound server (tests/e2e/sonido.sh).
#   office: the turn declares the office suite's tools and the person's own word processor writes a note,
#     opening visibly beside the window (tests/e2e/office.sh).
# Usage: e2e.sh SURFACE ZOVA-E2E-EXECUTABLE POLICY-PRIVATE-KEY.pem SHIPPED-ZOVA
#   SHIPPED-ZOVA, the application of the same build, is checked to carry neither the test's key nor
#   its certificate hook.
set -euo pipefail
AQUI=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
RAIZ=$(cd "$AQUI/../.." && pwd)

superficie_acceso() {
  local TITULO
  entrar fotos
  sin_bloqueos
  parar

  # The stored session, a device the organisation refused.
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
  sin_bloqueos
  parar
}

superficie_chat() {
  local ANCHO0 ANCHO1 ANCHO2
  entrar
  ANCHO0=$(ancho_ventana)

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

  # «Mi registro», from the account menu, holds the turn's actions.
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
  paso "«Mi registro» con las acciones del turno"
  sin_bloqueos
  parar
}

superficie_ajustes() {
  entrar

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
  paso "menú de la cuenta y ajustes"
  sin_bloqueos
  parar
}

# The device admitted and a case waiting for the person: the board, the count in the window's title, and the
# case opened in the centre.
superficie_casos() {
  entrar
  parar
  A casos
  lanzar 3
  A pantalla tablero 60 || exit 1
  W=$(xdotool search --onlyvisible --name '^\(1\) ZOVA$' | head -1)
  [ -n "$W" ] || falla "el título de la ventana no lleva la cuenta de casos"
  A comprobar vuelo 10 || exit 1
  # The board widens the window and the bird flies over it: the picture waits for both to settle.
  A comprobar sin-ave 30 || exit 1
  esperar_ancho_pagina
  captura tablero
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
  sin_bloqueos
  parar
}

superficie_servidores() {
  local TW TAM
  entrar
  parar
  A servidores
  lanzar 3
  W=$(ventana)
  A pantalla main 60 || exit 1
  # The button shows once the servers' catalogue has started.
  A pantalla conServidores 60 || exit 1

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
  sin_bloqueos
  parar
}

# The heartbeat's decision blocks this version: the blocking screen covers the window with its icon, title,
# sentence and button, narrow and wide; when the organisation withdraws the decision the chat comes back.
superficie_bloqueo() {
  local ANCHO_B
  entrar
  parar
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
}

superficie_voz() {
  entrar
  parar
  prueba_voz
}

superficie_office() {
  entrar
  parar
  prueba_office
}

# shellcheck source=tests/e2e/comun.sh
. "$AQUI/comun.sh"
e2e_comenzar "$@"
"superficie_$SUPERFICIE"
echo "e2e $SUPERFICIE: todo bien"
