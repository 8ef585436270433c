#!/usr/bin/env bash
# Prints the keyboard hook callback's times under Wine: committed replacements of 100, 1,000 and
# 10,000 bytes, and the longest non-committing key with the pop-up on
# (tests/wine/timing/measure_hook_times.py).
# usage: scripts/measure_hook_times.sh [BUILD_DIR]   (default build/windows, built with scripts/build.sh windows)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build/windows}" && pwd)
# shellcheck source=/dev/null
source "$here/wine-env.sh"
wine_env_up "$build"
trap wine_env_down EXIT
python3 "$here/../tests/wine/timing/measure_hook_times.py" "$build"
