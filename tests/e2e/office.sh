# shellcheck shell=bash
# Live Office for the end-to-end run, sourced by e2e.sh. The suite that the window starts gets a profile
# and a pipe of the run's own through the variables office.py reads, so the run can end it afterwards
# (the suite lives in a session of its own, outside the window's processes). It is visible: the person's
# word processor opens beside the window with the note.
# Needs comun.sh's T, A, lanzar, parar, ventana, pulsar, escribir, captura, falla and paso.

OFFICE_MARCA=
OFFICE_PEDIDO="Escribe una nota con la suite"

office_parar() {
  local p
  [ -n "$OFFICE_MARCA" ] || return 0
  for p in /proc/[0-9]*; do
    grep -qaF "$OFFICE_MARCA" "$p/cmdline" 2>/dev/null && kill -9 "${p#/proc/}" 2>/dev/null
  done
  return 0
}

prueba_office() {
  local w=
  OFFICE_MARCA="$T/suite-office"
  export ZOVA_OFFICE_PERFIL="file://$OFFICE_MARCA" ZOVA_OFFICE_PIPA="zova_e2e_$$"
  A office
  lanzar 5
  W=$(ventana)
  A pantalla main 60 || exit 1
  # The first keys can reach the window before it takes the keyboard: type until the composer holds them.
  for _ in 1 2 3 4 5; do
    pulsar input; xdotool key ctrl+a; escribir "$OFFICE_PEDIDO"
    for _ in $(seq 1 10); do [ "$(A texto entrada)" = "$OFFICE_PEDIDO" ] && break 2; sleep 0.1; done
  done
  [ "$(A texto entrada)" = "$OFFICE_PEDIDO" ] || falla "el redactor no recibió lo escrito: «$(A texto entrada)»"
  pulsar send
  A esperar officeVivo 120 || { captura office-fallo; exit 1; }
  for _ in $(seq 1 300); do
    w=$(xdotool search --onlyvisible --name 'nota-viva-e2e' 2>/dev/null | head -1) && [ -n "$w" ] && break
    sleep 0.2
  done
  [ -n "$w" ] || { captura office-fallo; falla "no apareció la ventana del procesador de textos con la nota"; }
  A pantalla officeHecho 30 || { captura office-fallo; exit 1; }
  captura office
  paso "office en vivo: herramientas de la suite declaradas y nota escrita en el procesador de textos"
  parar
  office_parar
  unset ZOVA_OFFICE_PERFIL ZOVA_OFFICE_PIPA
}
