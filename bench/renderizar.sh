#!/usr/bin/env bash
# Heavier check, run by hand (not in CTest): writes one document of each format through
# zova-invocar, renders them to PDF with LibreOffice headless and counts pages and slides with
# pdfinfo. Needs bench/instalar.sh.
#
#   bench/renderizar.sh [build-folder]      (default: build)
set -euo pipefail
raiz="$(cd "$(dirname "$0")/.." && pwd)"
invocar="$raiz/${1:-build}/zova-invocar"
[ -x "$invocar" ] || { echo "no encuentro $invocar (compila primero)"; exit 2; }
command -v soffice >/dev/null || { echo "falta LibreOffice (bench/instalar.sh)"; exit 2; }
command -v pdfinfo >/dev/null || { echo "falta pdfinfo (bench/instalar.sh)"; exit 2; }

home="$(mktemp -d /tmp/zova-render-XXXXXX)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/Documents"
export HOME="$home"

"$invocar" ooxml_docx '{"path":"~/Documents/documento.docx","spec":{"titulo":"Informe","subtitulo":"Prueba de render","bloques":[
 {"tipo":"titulo","nivel":1,"texto":"Uno"},{"tipo":"parrafo","texto":"Texto con nota [1].","notas":["La nota."]},
 {"tipo":"vinetas","items":["a","b"]},{"tipo":"tabla","encabezados":["A","B"],"filas":[["1","2"],["3"]]},
 {"tipo":"salto_pagina"},{"tipo":"titulo","nivel":2,"texto":"Dos"},{"tipo":"parrafo","texto":"Segunda página."}]}}' >/dev/null
"$invocar" ooxml_xlsx '{"path":"~/Documents/libro.xlsx","spec":{"region":"es_CO","formulas":["Datos!C3"],"hojas":[
 {"nombre":"Datos","encabezado":true,"filas":[["A","B","C"],["1","$ 2.000,50","31/12/2026"],["2","3","=SUMA(A2:A3)"]]}]}}' >/dev/null
"$invocar" ooxml_pptx '{"path":"~/Documents/mazo.pptx","spec":{"titulo":"Portada","subtitulo":"Sub","diapositivas":[
 {"titulo":"Uno","vinetas":["a","b"],"notas":"nota"},{"titulo":"Sección","rol":"seccion"},{"titulo":"Gracias","rol":"cierre"}]}}' >/dev/null
# The same call again appends its four slides to the deck already there.
"$invocar" ooxml_pptx '{"path":"~/Documents/anexo.pptx","spec":{"titulo":"Primera","diapositivas":[{"titulo":"A","notas":"n"}]}}' >/dev/null
"$invocar" ooxml_pptx '{"path":"~/Documents/anexo.pptx","spec":{"titulo":"Segunda","diapositivas":[{"titulo":"B","notas":"n"}]}}' >/dev/null

fallos=0
texto_en() {  # file, page, expected text
  local pdf="$home/pdf/${1%.*}.pdf"
  [ -f "$pdf" ] || return 0
  if pdftotext -f "$2" -l "$2" "$pdf" - | grep -q "$3"; then echo "$1: «$3» en la página $2 ok"
  else echo "$1: falta «$3» en la página $2"; fallos=$((fallos + 1)); fi
}
comprobar() {  # file, minimum pages
  soffice --headless --convert-to pdf --outdir "$home/pdf" "$home/Documents/$1" >/dev/null 2>&1 || true
  local pdf="$home/pdf/${1%.*}.pdf"
  if [ ! -f "$pdf" ]; then echo "$1: LibreOffice no produjo PDF"; fallos=$((fallos + 1)); return; fi
  local paginas
  paginas="$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')"
  if [ "$paginas" -ge "$2" ]; then echo "$1: $paginas página(s) ok"; else echo "$1: $paginas página(s), se esperaban $2"; fallos=$((fallos + 1)); fi
}
comprobar documento.docx 2
comprobar libro.xlsx 1
comprobar mazo.pptx 4
comprobar anexo.pptx 4
texto_en anexo.pptx 3 "Segunda"
texto_en documento.docx 1 "Texto con nota"
texto_en documento.docx 2 "Segunda página"
texto_en libro.xlsx 1 "2026"
texto_en mazo.pptx 1 "Portada"
texto_en mazo.pptx 2 "Uno"
texto_en mazo.pptx 4 "Gracias"
exit "$fallos"
