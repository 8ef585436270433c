#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest. Wine's helper processes inherit stdout/stderr and
# hold a pipe open for seconds, so the program's output goes to a file that is printed afterwards.
# Needs WINEPREFIX (and DISPLAY for GUI programs) from scripts/wine-env.sh.
# Now and then Wine fails to start a program at all: it ends with an error status before the
# program printed a single byte (a test program always prints). Such a start gets one more try,
# named in QV_WINE_RETRY_LOG (scripts/test.sh prints that file), or on stderr without it.
set -u
out=$(mktemp)
for attempt in 1 2; do
  WINEDEBUG=${WINEDEBUG:--all} wine "$@" </dev/null >"$out" 2>&1
  rc=$?
  if [ $rc -ne 0 ] && [ ! -s "$out" ] && [ $attempt = 1 ]; then
    echo "Wine retry: $* ended with status $rc before printing anything and gets one more try" \
      >>"${QV_WINE_RETRY_LOG:-/dev/stderr}"
    continue
  fi
  break
done
cat "$out"
rm -f "$out"
exit $rc
