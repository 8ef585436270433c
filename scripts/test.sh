#!/usr/bin/env bash
# Installs what is missing, builds the two builds (native with AddressSanitizer and UBSan, and
# Windows) one after the other and runs every test: the native suites directly, under the
# sanitizers, and the Windows suite under Wine with Xvfb.
# Ends with one line "N passed, N failed" over all runs.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
run_started=$SECONDS
bash scripts/setup.sh || exit 1
echo "setup: $((SECONDS - run_started)) s"
bash scripts/build.sh asan windows 2>&1 || exit 1

total_pass=0; total_fail=0; status=0
run_ctest() {   # name dir [extra ctest args]
  local name=$1 dir=$2; shift 2
  local log="$here/build/$name.test.log" started=$SECONDS
  echo "=== $name tests"
  (cd "$dir" && ctest --output-on-failure --timeout 120 "$@") >"$log" 2>&1
  local rc=$?
  echo "$name tests: $((SECONDS - started)) s"
  grep -E '\*\*\*|Not Run|^\s*[0-9]+ - ' "$log" | tail -n 40
  local failed=""
  local line; line=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$log" | tail -n 1)
  echo "$name: ${line:-no summary}"
  if [ -n "$line" ]; then
    local total
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    total_pass=$((total_pass + total - failed)); total_fail=$((total_fail + failed))
  else
    total_fail=$((total_fail + 1))
  fi
  last_failed=${failed:-1}
  saved_status=$status
  [ $rc -eq 0 ] || status=1
}

ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest asan build/asan -j "$(nproc)" -LE firestore_emulator
# The suite against Google's Firestore emulator (label firestore_emulator) runs on its own: its
# fixture starts the emulator once for all of its tests and always stops it at the end.
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest emulator build/asan -j 4 -L firestore_emulator

source scripts/wine-env.sh
wine_env_up "$here/build/windows"
# Programs that Wine failed to start at all get one more try from scripts/wine-run.sh, named here.
export QV_WINE_RETRY_LOG="$here/build/windows/wine-retries.log"
rm -f "$QV_WINE_RETRY_LOG"
# A stub installer signed with a throw-away certificate, for the Authenticode tests.
if sh tests/wine/sign_stub.sh "$here/build/windows/signed-stub" >/dev/null 2>&1; then
  export QV_SIGNED_STUB_DIR="Z:$(printf '%s' "$here/build/windows/signed-stub" | tr '/' '\\')"
fi
# Every Windows test runs once (a program Wine could not start at all gets one more start, named
# above); a failure fails the run. The exception is the tests labelled
# wine_desktop (they drive the real desktop or start programs under Wine, where Wine itself now and
# then hangs a process): those that failed get up to two more tries, each named here.
run_ctest windows build/windows -j 4 -LE wine_desktop
run_ctest windows-desktop build/windows -j 2 -L wine_desktop
if [ "$last_failed" -gt 0 ]; then
  retry_log="$here/build/windows-desktop.retry.log"
  # Only the list under "The following tests FAILED:" (the skipped ones are listed apart).
  failed_names=$(sed -n '/The following tests FAILED:/,$p' "$here/build/windows-desktop.test.log" |
                 grep -E '^\s*[0-9]+ - ' | sed -E 's/^\s*[0-9]+ - ([^ ]+).*/\1/')
  for t in $failed_names; do echo "Wine retry: $t failed under Wine and gets up to two more tries"; done
  (cd build/windows && ctest --output-on-failure --timeout 120 --rerun-failed --repeat until-pass:2) >"$retry_log" 2>&1
  still=$(grep -E 'tests passed, [0-9]+ tests failed out of' "$retry_log" | tail -n 1 | sed -E 's/.* ([0-9]+) tests failed out of.*/\1/')
  still=${still:-$last_failed}
  for t in $failed_names; do
    if sed -n '/The following tests FAILED:/,$p' "$retry_log" | grep -qE "^\s*[0-9]+ - $t( |$)"; then echo "Wine retry: $t failed again"; else echo "Wine retry: $t passed on a retry"; fi
  done
  total_pass=$((total_pass + last_failed - still)); total_fail=$((total_fail - last_failed + still))
  if [ "$still" -eq 0 ]; then status=$saved_status; fi
fi
wine_env_down
[ ! -s "$QV_WINE_RETRY_LOG" ] || cat "$QV_WINE_RETRY_LOG"

echo "whole run: $((SECONDS - run_started)) s"
echo "$total_pass passed, $total_fail failed"
exit $status
