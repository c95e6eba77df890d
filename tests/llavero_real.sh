#!/usr/bin/env bash
# The vault commands against a real Secret Service: gnome-keyring in its own D-Bus session,
# with HOME and the XDG folders in a temporary folder so the person's keyring is never touched.
set -euo pipefail
INVOCAR=${1:?uso: llavero_real.sh RUTA/zova-invocar}
for p in dbus-run-session gnome-keyring-daemon; do
  command -v "$p" >/dev/null || { echo "falta $p" >&2; exit 1; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/data" XDG_CONFIG_HOME="$tmp/config" XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset ZOVA_LLAVERO

# Without any Secret Service the check fails with its sentence; nothing falls back to a file.
sin=$(env -u DBUS_SESSION_BUS_ADDRESS DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/no-hay-bus" \
      "$INVOCAR" vault_check || true)
case "$sin" in
  '"no se pudo abrir la bóveda del sistema: '*) ;;
  *) echo "vault_check sin servicio respondió: $sin" >&2; exit 1 ;;
esac

export INVOCAR
dbus-run-session -- bash -c '
set -euo pipefail
eval "$(printf %s clave-de-prueba | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL
salida=$(printf "%s\n" \
  "{\"cmd\":\"vault_check\"}" \
  "{\"cmd\":\"secret_get\",\"args\":{\"key\":\"access\"}}" \
  "{\"cmd\":\"secret_set\",\"args\":{\"key\":\"access\",\"value\":\"tok-ñ 1\"}}" \
  "{\"cmd\":\"secret_get\",\"args\":{\"key\":\"access\"}}" \
  "{\"cmd\":\"secret_set\",\"args\":{\"key\":\"access\",\"value\":\"tok-2\"}}" \
  "{\"cmd\":\"secret_get\",\"args\":{\"key\":\"access\"}}" \
  "{\"cmd\":\"secret_del\",\"args\":{\"key\":\"access\"}}" \
  "{\"cmd\":\"secret_get\",\"args\":{\"key\":\"access\"}}" \
  "{\"cmd\":\"secret_del\",\"args\":{\"key\":\"nunca\"}}" \
  "{\"cmd\":\"vault_check\"}" | "$INVOCAR")
esperado="{\"ok\":null}
{\"ok\":null}
{\"ok\":null}
{\"ok\":\"tok-ñ 1\"}
{\"ok\":null}
{\"ok\":\"tok-2\"}
{\"ok\":null}
{\"ok\":null}
{\"ok\":null}
{\"ok\":null}"
if [ "$salida" != "$esperado" ]; then
  printf "salida:\n%s\nesperado:\n%s\n" "$salida" "$esperado" >&2
  exit 1
fi
# The item survives the process: a second process reads what the first stored.
"$INVOCAR" secret_set "{\"key\":\"refresh\",\"value\":\"r1\"}" >/dev/null
[ "$("$INVOCAR" secret_get "{\"key\":\"refresh\"}")" = "\"r1\"" ]
"$INVOCAR" secret_del "{\"key\":\"refresh\"}" >/dev/null
[ "$("$INVOCAR" secret_get "{\"key\":\"refresh\"}")" = "null" ]
# A value holding a NUL byte comes back whole; a key holding one is refused, never taken for another.
"$INVOCAR" secret_set "{\"key\":\"access\",\"value\":\"a\\u0000b\"}" >/dev/null
[ "$("$INVOCAR" secret_get "{\"key\":\"access\"}")" = "\"a\\u0000b\"" ]
[ "$("$INVOCAR" secret_set "{\"key\":\"access\\u0000x\",\"value\":\"otro\"}" || true)" = \
  "\"el llavero del sistema no admite una clave con el carácter NUL\"" ]
[ "$("$INVOCAR" secret_get "{\"key\":\"access\\u0000x\"}" || true)" = \
  "\"el llavero del sistema no admite una clave con el carácter NUL\"" ]
[ "$("$INVOCAR" secret_get "{\"key\":\"access\"}")" = "\"a\\u0000b\"" ]
"$INVOCAR" secret_del "{\"key\":\"access\"}" >/dev/null
'
# No secret ever reached a file outside the keyring.
! grep -rq "tok-ñ 1" "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" 2>/dev/null || { echo "secreto en claro" >&2; exit 1; }
echo "llavero real: bien"
