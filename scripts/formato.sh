#!/usr/bin/env bash
# Checks the native code against .clang-format (CTest runs it); --aplicar rewrites the files instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t ARCHIVOS < <(git ls-files 'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.c' 2>/dev/null ||
  find src tests bench \( -name '*.cpp' -o -name '*.hpp' -o -name '*.c' \))
[ ${#ARCHIVOS[@]} -gt 0 ] || { echo "formato: ningún archivo" >&2; exit 1; }
if [ "${1:-}" = "--aplicar" ]; then
  clang-format -i "${ARCHIVOS[@]}"
else
  clang-format --dry-run -Werror "${ARCHIVOS[@]}"
  echo "formato: ${#ARCHIVOS[@]} archivos conformes"
fi
