#!/usr/bin/env bash
# Installs, builds and starts the application against the project's local gateway, so the whole road
# can be walked on one machine: sign in, the device enrols, the signed policy is verified, and a chat
# turn lists ~/Documents on this computer and answers. It runs the local build of the application (the
# one that trusts the local gateway's certificate and policy key, made in build/), never the shipped one.
# The shipped application against an organisation's gateway: build/zova.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh

T=$(mktemp -d "${TMPDIR:-/tmp}/zova-local-XXXXXX")
GWPID=
terminar() {
  [ -n "$GWPID" ] && { kill "$GWPID" 2>/dev/null || true; wait "$GWPID" 2>/dev/null || true; }
  rm -rf "$T"
}
trap terminar EXIT

# A certificate for 127.0.0.1 made now, trusted only by the local build and only for this address.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$T/gw-llave.pem" -out "$T/gw-cert.pem" 2>/dev/null
node tests/e2e/gateway-local.mjs --llave build/e2e/politica-prueba.pem \
  --tls-cert "$T/gw-cert.pem" --tls-key "$T/gw-llave.pem" --port "${ZOVA_PUERTO_LOCAL:-0}" >"$T/gw.url" 2>"$T/gw.log" &
GWPID=$!
for _ in $(seq 1 100); do [ -s "$T/gw.url" ] && break; sleep 0.1; done
[ -s "$T/gw.url" ] || { echo "ZOVA: el gateway local no arrancó:" >&2; cat "$T/gw.log" >&2; exit 1; }
URL=$(head -1 "$T/gw.url")

cat <<TEXTO

  ZOVA con el gateway local
  -------------------------
  En la ventana de acceso abre «Servidor» y escribe:  $URL
  Correo:      ana@ejemplo.com
  Contraseña:  secreta
  Código:      654321
  Luego pide en el chat, por ejemplo: «¿Qué hay en mis documentos?»
  Cierra la ventana (o Ctrl+C aquí) para terminar.

TEXTO
ZOVA_E2E_CERT="$T/gw-cert.pem" build/zova-e2e
