#!/usr/bin/env bash
# Configures and builds one or more of the three builds: native, asan, windows.
# Usage: scripts/build.sh [native] [asan] [windows]   (default: all three)
# The builds run one after the other, each with every core, so the machine's cores are used once.
# A build folder left by an older commit or another checkout is reconfigured, or made anew when
# its cache no longer fits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
builds=("$@"); [ ${#builds[@]} -gt 0 ] || builds=(native asan windows)
jobs=$(nproc)

configure() {
  local name=$1 dir="$here/build/$1" args
  case $name in
    # Optimised without debug information (benchmarks are built here too).
    native)  args=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG") ;;
    # Line tables are enough for the sanitizers' stack traces and cost far less than full -g.
    asan)    args=(-DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1) ;;
    windows) args=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
                   -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64-posix.cmake") ;;
    *) echo "unknown build $name" >&2; return 2 ;;
  esac
  # A cache made for another source folder (a moved or copied checkout) cannot be reused.
  if [ -f "$dir/CMakeCache.txt" ] &&
     ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$here" "$dir/CMakeCache.txt"; then
    echo "build: $name was configured for another checkout; starting it anew" >&2
    rm -rf "$dir"
  fi
  if ! cmake -S "$here" -B "$dir" -G Ninja "${args[@]}" >"$here/build/$name.configure.log" 2>&1; then
    echo "build: configuring $name failed; starting it anew" >&2
    rm -rf "$dir"
    cmake -S "$here" -B "$dir" -G Ninja "${args[@]}" >"$here/build/$name.configure.log" 2>&1 ||
      { cat "$here/build/$name.configure.log" >&2; return 1; }
  fi
}

mkdir -p "$here/build"
for b in "${builds[@]}"; do
  started=$SECONDS
  configure "$b"
  if ! cmake --build "$here/build/$b" -j "$jobs" >"$here/build/$b.build.log" 2>&1; then
    echo "build $b failed:" >&2
    grep -E 'error|Error' -m 40 "$here/build/$b.build.log" >&2
    exit 1
  fi
  echo "build $b: $((SECONDS - started)) s" >&2
done
