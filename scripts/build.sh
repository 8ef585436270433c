#!/usr/bin/env bash
# Configures and builds one or more of the three builds: native, asan, windows.
# Usage: scripts/build.sh [native] [asan] [windows]   (default: all three, in parallel)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
builds=("$@"); [ ${#builds[@]} -gt 0 ] || builds=(native asan windows)
jobs=$(nproc)

configure() {
  local name=$1 dir="$here/build/$1"
  case $name in
    native)  args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON) ;;
    windows) args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-posix.cmake") ;;
    *) echo "unknown build $name" >&2; return 2 ;;
  esac
  [ -f "$dir/build.ninja" ] || cmake -S "$here" -B "$dir" -G Ninja "${args[@]}" >/dev/null
}

pids=()
for b in "${builds[@]}"; do
  configure "$b"
  ( cmake --build "$here/build/$b" -j "$jobs" > "$here/build/$b.build.log" 2>&1 \
      || { echo "build $b failed:" >&2; grep -E 'error|Error' -m 40 "$here/build/$b.build.log" >&2; exit 1; } ) &
  pids+=($!)
done
rc=0
for p in "${pids[@]}"; do wait "$p" || rc=1; done
exit $rc
