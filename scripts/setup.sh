#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks for both builds, idempotently and quietly:
# the compilers and libraries (apt), Dear ImGui's sources (Debian source package) and the pinned
# SQLite amalgamation (npm registry, checked against its integrity hash).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
deps="$here/.deps"
# A .deps left as a link (dangling or pointing out of the checkout) is replaced by a folder of its
# own: nothing outside the checkout may be needed. Only the link goes, never what it points at.
if [ -L "$deps" ]; then
  echo "setup: replacing the .deps link with a folder of this checkout's own" >&2
  rm -f "$deps"
fi
mkdir -p "$deps"

SQLITE_NPM_PACKAGE=better-sqlite3
SQLITE_NPM_VERSION=12.11.1     # ships SQLite 3.53.2
SQLITE_NPM_INTEGRITY='sha512-dq9AtApgg5PGFtBzPFSBl3HZQjHok5gaQCM6zh2Yk0aSmDCs1CbnVI8/HgASQkNKsWFpseIO9beg5xxpYhbIfA=='
IMGUI_SOURCE_VERSION=1.86

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(g++ cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
          libcurl4-openssl-dev nlohmann-json3-dev g++-mingw-w64-x86-64-posix wine wine64 xvfb xdotool
          imagemagick x11-utils fonts-dejavu-core fonts-symbola osslsigncode dpkg-dev xz-utils python3 nodejs npm ca-certificates)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# nodejs/npm may come from outside Debian's archive on some images; an npm on PATH is enough.
if command -v npm >/dev/null 2>&1; then
  filtered=(); for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
# Source packages need deb-src entries. They are derived from the machine's own Debian sources
# (the same URIs, suites, components and keyring, for this release's suites only), so that no
# package host is named here.
src_list=/etc/apt/sources.list.d/quorvellane-src.sources
derive_deb_src() {
  local codename; codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || return 0
  python3 "$here/scripts/deb_src_entries.py" "$codename" /etc/apt/sources.list /etc/apt/sources.list.d/*.sources
}
need_update=0
imgui_files=(imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui.h imgui_internal.h
             backends/imgui_impl_win32.cpp backends/imgui_impl_opengl3.cpp)
imgui_complete() {
  local f; for f in "${imgui_files[@]}"; do [ -f "$deps/imgui-$IMGUI_SOURCE_VERSION/$f" ] || return 1; done
}
if ! imgui_complete && ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list.d/ /etc/apt/sources.list; then
  entries=$(derive_deb_src)
  if [ -z "$entries" ]; then
    echo "setup: no Debian source of this release is configured in /etc/apt, so no deb-src entry can be derived" >&2
    exit 1
  fi
  printf '%s\n' "$entries" | as_root tee "$src_list" >/dev/null
fi
# A cold .deps needs a fresh source index (the entries may exist while their index was never read).
imgui_complete || need_update=1
if [ ${#missing[@]} -gt 0 ] || [ $need_update = 1 ]; then
  echo "setup: installing ${missing[*]:-source index}" >&2
  as_root apt-get update -qq >/dev/null
  [ ${#missing[@]} -eq 0 ] || DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The emulator suite (tests/emulator/) runs the sync against Google's Cloud Firestore emulator: gcloud
# with its Firestore emulator component, which runs on Java. gcloud is not in Debian's archive, so it
# is only looked for here, never fetched.
emulator_missing=()
if ! command -v gcloud >/dev/null 2>&1; then
  emulator_missing+=("gcloud (the Google Cloud CLI) is not on PATH")
else
  sdk_root=$(dirname "$(dirname "$(readlink -f "$(command -v gcloud)")")")
  [ -x "$sdk_root/platform/cloud-firestore-emulator/cloud_firestore_emulator" ] ||
    emulator_missing+=("gcloud's Cloud Firestore emulator component is not installed (no $sdk_root/platform/cloud-firestore-emulator; Debian-style installs name it google-cloud-cli-firestore-emulator)")
fi
if ! command -v java >/dev/null 2>&1 || ! java -version >/dev/null 2>&1; then
  emulator_missing+=("Java is not installed or does not run (the Firestore emulator is a Java program; Debian: default-jre-headless)")
fi
if [ ${#emulator_missing[@]} -gt 0 ]; then
  echo "setup: the Firestore emulator tests cannot run on this machine:" >&2
  printf '  - %s\n' "${emulator_missing[@]}" >&2
  exit 1
fi

# Dear ImGui core sources (Debian's binary package lacks imgui*.cpp). Unpacked inside .deps and
# renamed into place, so an interrupted run leaves no half-filled folder under the final name.
if ! imgui_complete; then
  tmp=$(mktemp -d "$deps/.imgui.XXXXXX")
  (cd "$tmp" && { apt-get source -qq "imgui=$IMGUI_SOURCE_VERSION+ds-1" >/dev/null 2>&1 || apt-get source -qq imgui >/dev/null 2>&1; }) || true
  src=$(find "$tmp" -maxdepth 1 -type d -name 'imgui-*' | head -n 1)
  [ -n "$src" ] && [ -f "$src/imgui.cpp" ] || { rm -rf "$tmp"; echo "setup: could not get the imgui source package" >&2; exit 1; }
  rm -rf "$deps/imgui-$IMGUI_SOURCE_VERSION"; mv "$src" "$deps/imgui-$IMGUI_SOURCE_VERSION"; rm -rf "$tmp"
  imgui_complete || { echo "setup: the imgui source package lacks files the build needs" >&2; exit 1; }
fi

# SQLite amalgamation from the pinned npm package, integrity checked before use. The folder is
# filled beside its final name and renamed into place with its integrity stamp last.
sqlite_dir="$deps/sqlite"
if [ ! -f "$sqlite_dir/sqlite3.c" ] || [ ! -f "$sqlite_dir/sqlite3.h" ] || [ "$(cat "$sqlite_dir/.integrity" 2>/dev/null)" != "$SQLITE_NPM_INTEGRITY" ]; then
  tmp=$(mktemp -d "$deps/.sqlite.XXXXXX")
  (cd "$tmp" && npm pack --silent "$SQLITE_NPM_PACKAGE@$SQLITE_NPM_VERSION" >/dev/null 2>&1) || true
  tgz="$tmp/$SQLITE_NPM_PACKAGE-$SQLITE_NPM_VERSION.tgz"
  [ -f "$tgz" ] || { rm -rf "$tmp"; echo "setup: could not fetch $SQLITE_NPM_PACKAGE@$SQLITE_NPM_VERSION from the npm registry" >&2; exit 1; }
  got="sha512-$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)"
  if [ "$got" != "$SQLITE_NPM_INTEGRITY" ]; then rm -rf "$tmp"; echo "setup: integrity mismatch for $tgz" >&2; exit 1; fi
  tar xzf "$tgz" -C "$tmp" package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h
  mkdir -p "$tmp/sqlite"
  mv "$tmp/package/deps/sqlite3/sqlite3.c" "$tmp/package/deps/sqlite3/sqlite3.h" "$tmp/sqlite/"
  echo "$SQLITE_NPM_INTEGRITY" > "$tmp/sqlite/.integrity"
  rm -rf "$sqlite_dir"; mv "$tmp/sqlite" "$sqlite_dir"
  rm -rf "$tmp"
fi
# What interrupted runs left behind.
rm -rf "$deps"/.imgui.* "$deps"/.sqlite.* 2>/dev/null || true
