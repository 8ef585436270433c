#!/usr/bin/env bash
# Installs what is missing, builds the Windows program and starts it under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh windows
exe="$here/build/windows/quorvellane.exe"
if [ ! -f "$exe" ]; then
  echo "Built the library and its tests; the program itself cannot start yet (no entry point)."
  exit 0
fi
source scripts/wine-env.sh
wine_env_up "$here/build/windows"
trap wine_env_down EXIT
wine "$exe" "$@"
