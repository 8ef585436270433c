# Sourced by the test and run scripts: a Wine prefix of the build's own, an Xvfb display, Wine
# booted once, and a keep-alive window so GUI programs start fast. Call wine_env_up BUILD_DIR and,
# at the end, wine_env_down.
wine_env_up() {
  local build_dir=$1
  export WINEDEBUG=-all
  export WINEPREFIX="$build_dir/wineprefix"
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    local n=90
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    QV_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  fi
  wineserver -p
  wine wineboot -i >/dev/null 2>&1 </dev/null
  if [ -f "$build_dir/tests/qv_wine_keepalive.exe" ]; then
    wine "$build_dir/tests/qv_wine_keepalive.exe" >/dev/null 2>&1 </dev/null &
    QV_KEEPALIVE_PID=$!
  fi
}

wine_env_down() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  [ -n "${QV_KEEPALIVE_PID:-}" ] && kill "$QV_KEEPALIVE_PID" >/dev/null 2>&1 || true
  [ -n "${QV_XVFB_PID:-}" ] && kill "$QV_XVFB_PID" >/dev/null 2>&1 || true
  return 0
}
