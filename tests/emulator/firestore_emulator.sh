#!/usr/bin/env bash
# Starts and stops Google's Cloud Firestore emulator for the emulator test suite (CTest fixture).
#
#   firestore_emulator.sh start STATE_DIR RULES_FILE
#       Starts the emulator on a free loopback port in a process group of its own, waits until
#       "GET /" answers "Ok", then writes the port to STATE_DIR/port. Fails (exit 1, with the
#       emulator's log) when it cannot start. A leftover emulator of an earlier run is ended first.
#   firestore_emulator.sh stop STATE_DIR
#       Ends the emulator's whole process group (the gcloud wrapper leaves a Java child behind
#       otherwise) and removes the state. Succeeds when nothing runs.
#
# A watchdog ends the emulator after QV_EMULATOR_MAX_LIFE seconds (default 1200) even when the stop
# never runs (ctest itself killed).
set -uo pipefail
cmd=${1:-}; state=${2:-}
[ -n "$cmd" ] && [ -n "$state" ] || { echo "usage: $0 start STATE_DIR RULES_FILE | stop STATE_DIR" >&2; exit 2; }

group_alive() { kill -0 -- "-$1" 2>/dev/null; }

# Ends the process group whose id is in the file $1 (TERM, then KILL after a grace period).
end_group_in() {
  local file=$1 pgid
  [ -f "$file" ] || return 0
  pgid=$(cat "$file" 2>/dev/null)
  rm -f "$file"
  [[ "$pgid" =~ ^[0-9]+$ ]] && [ "$pgid" -gt 1 ] || return 0
  group_alive "$pgid" || return 0
  kill -TERM -- "-$pgid" 2>/dev/null
  local deadline=$((SECONDS + 15))
  while group_alive "$pgid" && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
  if group_alive "$pgid"; then kill -KILL -- "-$pgid" 2>/dev/null; fi
  return 0
}

stop() {
  end_group_in "$state/watchdog.pgid"
  if [ -f "$state/emulator.pgid" ]; then
    end_group_in "$state/emulator.pgid"
    echo "firestore emulator: stopped"
  fi
  rm -f "$state/port"
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

answers_ok() {
  python3 - "$1" <<'PY' 2>/dev/null
import sys, urllib.request
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
try:
    body = opener.open("http://127.0.0.1:%s/" % sys.argv[1], timeout=2).read()
except Exception:
    sys.exit(1)
sys.exit(0 if body.strip() == b"Ok" else 1)
PY
}

start() {
  local rules=${1:-}
  [ -f "$rules" ] || { echo "firestore emulator: rules file not found: $rules" >&2; exit 1; }
  rules=$(cd "$(dirname "$rules")" && pwd)/$(basename "$rules")
  command -v gcloud >/dev/null 2>&1 ||
    { echo "firestore emulator: gcloud is not installed (the Google Cloud CLI with its Firestore emulator component is needed)" >&2; exit 1; }
  command -v java >/dev/null 2>&1 ||
    { echo "firestore emulator: java is not installed (the emulator is a Java program)" >&2; exit 1; }
  mkdir -p "$state"
  stop >/dev/null   # whatever an interrupted earlier run left
  local log="$state/emulator.log" started=$SECONDS attempt port pgid
  local max_wait=${QV_EMULATOR_START_TIMEOUT:-150}
  for attempt in 1 2 3; do
    port=$(free_port) || { echo "firestore emulator: no free loopback port" >&2; exit 1; }
    rm -f "$state/emulator.pgid"
    # setsid: a session and process group of its own; its id is written before anything else,
    # so the stop can always end the whole group.
    setsid bash -c 'echo $$ > "$1"; shift; exec "$@"' _ "$state/emulator.pgid" \
      gcloud emulators firestore start --host-port="127.0.0.1:$port" --rules="$rules" \
      >"$log" 2>&1 </dev/null &
    local deadline=$((SECONDS + 10))
    while [ ! -s "$state/emulator.pgid" ] && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
    pgid=$(cat "$state/emulator.pgid" 2>/dev/null)
    [ -n "$pgid" ] || { echo "firestore emulator: could not be started" >&2; cat "$log" >&2; exit 1; }
    setsid bash -c 'echo $$ > "$1"; sleep "$2"; kill -TERM -- "-$3"; sleep 10; kill -KILL -- "-$3"' _ \
      "$state/watchdog.pgid" "${QV_EMULATOR_MAX_LIFE:-1200}" "$pgid" >/dev/null 2>&1 </dev/null &
    deadline=$((started + max_wait))
    while [ $SECONDS -lt $deadline ] && group_alive "$pgid"; do
      if answers_ok "$port"; then
        echo "$port" > "$state/port.tmp" && mv "$state/port.tmp" "$state/port"
        echo "firestore emulator: serving on 127.0.0.1:$port after $((SECONDS - started)) s"
        exit 0
      fi
      sleep 0.25
    done
    if ! group_alive "$pgid" && grep -qiE 'address already in use|BindException' "$log"; then
      echo "firestore emulator: port $port was taken meanwhile; trying another" >&2
      stop >/dev/null
      continue
    fi
    break
  done
  echo "firestore emulator: did not answer \"Ok\" on 127.0.0.1:$port within ${max_wait} s; its log:" >&2
  tail -n 60 "$log" >&2
  stop >/dev/null
  exit 1
}

case $cmd in
  start) start "${3:-}" ;;
  stop) stop ;;
  *) echo "usage: $0 start STATE_DIR RULES_FILE | stop STATE_DIR" >&2; exit 2 ;;
esac
