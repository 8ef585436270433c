#!/usr/bin/env bash
# Prints the program's resident memory under Wine before any window, after the first-run notice
# and after the editor with 10,000 triggers (tests/wine/memory/measure_memory.py).
# usage: scripts/measure_memory.sh [BUILD_DIR]   (default build/windows, built with scripts/build.sh windows)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/windows}" && pwd)
# shellcheck source=/dev/null
source "$here/wine-env.sh"
wine_env_up "$build"
trap wine_env_down EXIT
python3 "$here/../tests/wine/memory/measure_memory.py" "$build"
