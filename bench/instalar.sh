#!/usr/bin/env bash
# Extra Debian packages for the benchmarks and the rendering check under bench/ (not needed to build
# or test the program): numpy for the local search comparison, libxlsxwriter for the XLSX comparison,
# LibreOffice and poppler for rendering.
set -euo pipefail
PAQUETES=(python3-numpy libxlsxwriter-dev libreoffice-writer-nogui libreoffice-calc-nogui libreoffice-impress-nogui poppler-utils)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PAQUETES[@]}"
