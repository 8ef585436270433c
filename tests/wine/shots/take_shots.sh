#!/usr/bin/env bash
# Takes a screenshot of each window of qv_ui_shots under Wine, closes it with its key, and checks
# that the picture is not blank, that the window closed by itself, that its title read from outside
# is the one asked for, that nothing in it scrolls where the mode says so, and that it is at least
# as tall as the mode asks.
#   take_shots.sh QV_UI_SHOTS_EXE OUTPUT_DIR      (needs WINEPREFIX and DISPLAY)
set -u
exe=$1
out=$2
mkdir -p "$out"
status=0

shoot() {
  local mode=$1 title=$2 key=$3 min_height=${4:-0}
  local png="$out/$mode.png" log="$out/$mode.log"
  rm -f "$png"
  WINEDEBUG=-all wine "$exe" "$mode" </dev/null >"$log" 2>&1 &
  local pid=$! id=""
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$id" ] && break
    sleep 0.2
  done
  if [ -z "$id" ]; then
    echo "FAIL $mode: no window titled '$title' appeared"; cat "$log"
    kill "$pid" 2>/dev/null; return 1
  fi
  # A window that grows to fit its content: wait until it has (a loaded machine draws slowly).
  if [ "$min_height" -gt 0 ]; then
    for _ in $(seq 100); do
      local h
      h=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^HEIGHT=//p')
      [ "${h:-0}" -ge "$min_height" ] && break
      sleep 0.2
    done
  fi
  sleep 2  # a few frames
  if ! import -window "$id" "$png"; then
    echo "FAIL $mode: import could not capture the window"; kill "$pid" 2>/dev/null; return 1
  fi
  local name height
  name=$(xdotool getwindowname "$id" 2>/dev/null)
  height=$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | sed -n 's/^HEIGHT=//p')
  timeout 30 xdotool windowfocus --sync "$id" 2>/dev/null
  xdotool key --window "$id" "$key"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "FAIL $mode: the window did not close on $key"; kill "$pid" 2>/dev/null; return 1
  fi
  wait "$pid"
  local rc=$?
  # Several shots share a title: the next one must not find this window while it is still going.
  for _ in $(seq 50); do
    [ -z "$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)" ] && break
    sleep 0.1
  done
  cat "$log"
  if [ "$rc" -ne 0 ]; then echo "FAIL $mode: exit status $rc"; return 1; fi
  if [ "$name" != "$title" ]; then echo "FAIL $mode: the window's title is '$name', not '$title'"; return 1; fi
  if [ "${height:-0}" -lt "$min_height" ]; then
    echo "FAIL $mode: the window is ${height:-?} high, less than $min_height"; return 1
  fi
  if grep -q "scroll bar shown\|Could not find window by title" "$log"; then
    echo "FAIL $mode: part of the window scrolls, or it could not be raised"; return 1
  fi
  local colours size
  colours=$(identify -format %k "$png")
  size=$(identify -format %wx%h "$png")
  echo "$mode: $png $size, $colours colours"
  if [ "${colours:-0}" -le 16 ]; then echo "FAIL $mode: the screenshot is blank"; return 1; fi
  return 0
}

shoot about "About Quorvellane" Escape || status=1
shoot first-run "Quorvellane is Running" Return || status=1
shoot editor "Triggers" Return || status=1
shoot editor-pin-setup "Triggers" alt+F4 || status=1
shoot editor-pin-verify "Triggers" alt+F4 || status=1
shoot pin-setup "PIN Setup" alt+F4 || status=1
shoot pin-reset "PIN Reset" alt+F4 || status=1
shoot change-pin "Change PIN" alt+F4 || status=1
shoot reset-pin "Reset PIN" Return || status=1
shoot import "Import Triggers" Escape || status=1
shoot export-reminder "Triggers" Return || status=1
shoot update "Update Available" alt+F4 || status=1
shoot sign-in-toast "Sign In to Quorvellane" alt+F4 || status=1
# Waiting for the browser: the title says so, and the raise after a second finds the window.
shoot sign-in-waiting "Signing into Quorvellane" alt+F4 || status=1
# A long error: the window grows past its idle 240 + the smallest error box's 90 to show it whole.
shoot sign-in-error "Sign In to Quorvellane" alt+F4 331 || status=1
exit $status
