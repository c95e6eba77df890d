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
  poppler-utils tesseract-ocr tesseract-ocr-spa tesseract-ocr-eng
  libreoffice-calc libreoffice-writer libreoffice-impress python3-uno
  nodejs npm
)

faltan=()
for p in "${PAQUETES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || faltan+=("$p")
done
if [ ${#faltan[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # nodejs/npm may already come from elsewhere on the machine; only install what is missing.
  if command -v node >/dev/null 2>&1; then
    filtrados=()
    for p in "${faltan[@]}"; do [ "$p" = nodejs ] || [ "$p" = npm ] || filtrados+=("$p"); done
    faltan=("${filtrados[@]}")
  fi
  [ ${#faltan[@]} -eq 0 ] || $SUDO apt-get install -y -qq --no-install-recommends "${faltan[@]}"
fi

if [ -f interface/package-lock.json ]; then
  (cd interface && npm ci --no-audit --no-fund --loglevel=error)
fi
