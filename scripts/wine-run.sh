#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest. Wine's helper processes inherit stdout/stderr and
# hold a pipe open for seconds, so the program's output goes to a file that is printed afterwards.
# Needs WINEPREFIX (and DISPLAY for GUI programs) from scripts/wine-env.sh.
set -u
out=$(mktemp)
WINEDEBUG=${WINEDEBUG:--all} wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
