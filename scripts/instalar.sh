#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PAQUETES=(
  build-essential cmake ninja-build pkg-config ccache git clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev
  nlohmann-json3-dev libssl-dev libcurl4-openssl-dev zlib1g-dev libminizip-dev libicu-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libsecret-1-dev gnome-keyring libsecret-tools dbus-bin dbus-x11 libpulse-dev
  pulseaudio pulseaudio-utils mpg123 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  espeak-ng lame
  xvfb xauth xdotool imagemagick x11-utils openssl
  unzip libxml2-utils python3-openpyxl python3-docx
  webp librsvg2-bin fonts-noto-color-emoji chromium
  poppler-utils tesseract-ocr tesseract-ocr-spa tesseract-ocr-eng libheif-examples
  libpoppler-glib-dev libcairo2-dev
  libreoffice-calc libreoffice-writer libreoffice-impress python3-uno
  nodejs npm
)

# One query for every package (a package dpkg does not know counts as missing).
declare -A instalado=()
while read -r nombre estado; do
  [ "$estado" = ii ] && instalado[$nombre]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Abbrev}\n' "${PAQUETES[@]}" 2>/dev/null || true)
faltan=()
for p in "${PAQUETES[@]}"; do
  # nodejs/npm may already come from elsewhere on the machine: then they are not missing, and a start
  # on a ready machine never runs apt-get.
  if [ "$p" = nodejs ] || [ "$p" = npm ]; then command -v node >/dev/null 2>&1 && continue; fi
  [ -n "${instalado[$p]:-}" ] || faltan+=("$p")
done
if [ ${#faltan[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi

# Only when the lock file changed since the last install: npm ci rewrites every module, which re-embeds
# the vendored files and relinks the executables.
if [ -f interface/package-lock.json ]; then
  SELLO=interface/node_modules/.zova-lock.sha256
  SUMA=$(sha256sum interface/package-lock.json | cut -d' ' -f1)
  if [ "$(cat "$SELLO" 2>/dev/null)" != "$SUMA" ]; then
    (cd interface && npm ci --no-audit --no-fund --loglevel=error)
    printf '%s\n' "$SUMA" >"$SELLO"
  fi
fi
