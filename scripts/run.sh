#!/usr/bin/env bash
# Installs what is missing, builds the Windows program and starts it under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
bash scripts/setup.sh
bash scripts/build.sh windows
exe="$here/build/windows/quorvellane.exe"
[ -f "$exe" ] || { echo "run: $exe was not built" >&2; exit 1; }
echo "Starting Quorvellane under Wine: type a trigger and Tab, Enter or Space in any Wine window;"
echo "end it with Ctrl+C here."
source scripts/wine-env.sh
wine_env_up "$here/build/windows"
trap wine_env_down EXIT
wine "$exe" "$@"
