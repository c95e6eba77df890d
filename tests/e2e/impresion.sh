# shellcheck shell=bash
# Printing the case file in the end-to-end run, sourced by e2e.sh: GTK's print dialog, driven as a person
# would, to "Print to File" into the run's Documents folder; the PDF must hold the case file and nothing
# else of the window, every page its "Página n de total", no temporary print left behind, and the
# printable copy must be gone once the dialog has closed.
# Needs T, A, W and comun.sh's ventana, pulsar, captura, falla and paso.

# The desktop's documents folder, as a desktop session names it: where GTK's "Print to File" writes.
impresion_preparar() {
  mkdir -p "$XDG_CONFIG_HOME"
  # shellcheck disable=SC2016 # the file names $HOME itself, as a desktop session writes it
  printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
}

imprimir_caso() {
  local pdf="$HOME/Documents/output.pdf" d texto
  rm -f "$pdf"
  # The case, closed: a finished case offers its case file.
  A caso-terminado
  xdotool key Escape
  A pantalla main 20 || exit 1
  pulsar tabFila
  A pantalla casoTerminado 30 || exit 1
  pulsar casoExportar
  d=$(ventana '^(Print|Imprimir)$')
  captura impresion-dialogo
  # The dialog's only printer is "Print to File", the first row of its list; Return prints.
  xdotool mousemove --window "$d" 80 86 click 1
  sleep 0.3
  xdotool windowfocus "$d" key Return
  for _ in $(seq 1 100); do pdfinfo "$pdf" >/dev/null 2>&1 && break; sleep 0.1; done
  pdfinfo "$pdf" >/dev/null 2>&1 || { captura impresion-fallo; falla "el diálogo no imprimió el expediente en $pdf"; }
  texto=$(pdftotext -layout "$pdf" -)
  for f in 'Expediente del caso' 'Caso EXP-2041' 'Tutela de salud' '3.1 1 · Leer la solicitud' \
           '3.2 2 · Firmar la respuesta' 'la persona: aprobada' 'Estado del caso: terminado'; do
    grep -qF -- "$f" <<<"$texto" || falla "el PDF no trae «$f»: $(head -c 600 <<<"$texto")"
  done
  # Only the case file prints: nothing of the board or the chat behind it.
  for f in 'Te esperan' 'Derecho de petición' 'Iniciar un caso'; do
    ! grep -qF -- "$f" <<<"$texto" || falla "el PDF trae «$f» de la ventana"
  done
  local paginas i
  paginas=$(pdfinfo "$pdf" | awk '/^Pages:/ { print $2 }')
  for i in $(seq 1 "$paginas"); do
    pdftotext -f "$i" -l "$i" "$pdf" - | grep -qF "Página $i de $paginas" ||
      falla "la página $i del PDF no dice «Página $i de $paginas»"
  done
  pdftoppm -f 1 -l 1 -r 60 -singlefile -png "$pdf" "$T/impresion-pagina1"
  ! compgen -G "$TMPDIR/zova-impresion-*" >/dev/null || falla "quedó la impresión temporal en $TMPDIR"
  A pantalla sinCopia 20 || exit 1
  # Without a window manager the keyboard does not go back by itself to the window under the dialog.
  xdotool windowfocus "$W"
  paso "expediente impreso en PDF ($paginas páginas numeradas) y copia imprimible retirada"
}
