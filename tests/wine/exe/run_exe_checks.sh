#!/usr/bin/env bash
# Runs quorvellane.exe under Wine and checks what it leaves behind and prints.
# Needs WINEPREFIX (and DISPLAY) from scripts/wine-env.sh's wine_env_up. Wine always gets
# </dev/null and writes to files: its helper processes keep inherited pipes open for seconds.
set -u
exe=$1
: "${WINEPREFIX:?run inside wine_env_up}"
export WINEDEBUG=${WINEDEBUG:--all}
# The program never reaches the real services from a test: every address is a loopback port where
# nothing listens.
export QUORVELLANE_SITE_URL=http://127.0.0.1:9 QUORVELLANE_SECURETOKEN_URL=http://127.0.0.1:9 \
  QUORVELLANE_FIRESTORE_URL=http://127.0.0.1:9
work=$(mktemp -d)
first_pid=
failures=0

store_dir=
saved_store="$work/saved_store"

# Puts back the store moved aside below; whatever a run left in its place goes first (a stray
# journal must never meet the restored file).
restore_store() {
  [ -d "$saved_store" ] || return 0
  rm -f "$store_dir"/config.db*
  mv "$saved_store"/* "$store_dir"/ 2>/dev/null
  rm -rf "$saved_store"
}

cleanup() {
  if [ -n "$first_pid" ]; then kill "$first_pid" 2>/dev/null; wait "$first_pid" 2>/dev/null; fi
  restore_store
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME ARGS... : runs the program, leaving NAME.out, NAME.err and NAME.rc in $work.
run() {
  local name=$1; shift
  wine "$exe" "$@" </dev/null >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}
# expect NAME RC OUT ERR : exact stdout and stderr (with their final line feeds), and status.
expect() {
  local name=$1 rc=$2 out=$3 err=$4
  [ "$(cat "$work/$name.rc")" = "$rc" ] || fail "$name: exit status $(cat "$work/$name.rc"), wanted $rc"
  [ "$(cat "$work/$name.out"; echo x)" = "$out"x ] || fail "$name: stdout [$(cat "$work/$name.out")] wanted [$out]"
  # Lines Wine itself prints ("wine: ...") are not the program's.
  [ "$(grep -v '^wine: ' "$work/$name.err"; echo x)" = "$err"x ] || fail "$name: stderr [$(cat "$work/$name.err")] wanted [$err]"
}

user_dir=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)
# Wine's folder names differ from Windows' in letter case ("StartUp") and place (the temporary
# folder), and its drive is case-sensitive underneath: the files are looked up without case.
find_file() { find "$user_dir" -iname "$1" -print 2>/dev/null | head -n 1; }
find "$user_dir" \( -iname Quorvellane.lnk -o -iname quorvellane_deep_link.txt \) -delete 2>/dev/null

nl=$'\n'

# The program's own store only: a test's temporary store under the temporary folder is not it.
find_store() { find "$user_dir" -ipath '*/appdata/roaming/ruxo/quorvellane/config/config.db' -print 2>/dev/null | head -n 1; }

# --- switches of a process that is the only instance
# Those that need no store (and an unknown argument, and a link given to a first instance) run with
# the store moved aside: they must not create it.
existing_store=$(find_store)
if [ -n "$existing_store" ]; then
  store_dir=$(dirname "$existing_store")
  mkdir "$saved_store" && mv "$store_dir"/config.db* "$saved_store"/
fi
run benchmark --benchmark
expect benchmark 0 "=== Trigger Lookup Performance Benchmark ===${nl}Benchmark temporarily disabled during database migration${nl}" ""
run show_database --show-database
expect show_database 0 "Debug commands are only available in debug builds${nl}" ""
run unknown --bogus
expect unknown 0 "" "Unknown argument: --bogus${nl}"
run upper --DEBUG
expect upper 0 "" "Unknown argument: --DEBUG${nl}"
run first_link 'qvell://auth?token=unasked'
expect first_link 0 "" ""
[ -n "$(find_store)" ] && fail "a run that needs no store created one: $(find_store)"
restore_store
run clear --clear-database
expect clear 0 "Before clear:${nl}${nl}Deleted all mappings and reset sample triggers flag in transaction${nl}${nl}After clear:${nl}${nl}Database cleared successfully. You can now re-add your triggers through the triggers editor.${nl}" ""
run test_empty --test-empty-save
expect test_empty 0 "Before test:${nl}Cleared all mappings from database${nl}Cleared sample triggers flag - database will stay empty${nl}${nl}After test:${nl}${nl}Test completed - database should stay empty on next startup${nl}" ""
run reset_first --reset-first-run
expect reset_first 0 "First run notification flag reset. The notification will show on next launch.${nl}" "SUCCESS: First run notification will be shown on next launch${nl}"
run remove_none --remove-startup
expect remove_none 0 "Quorvellane removed from Windows startup successfully${nl}" "SUCCESS: Quorvellane will no longer start with Windows${nl}"

# --- the deep-link scheme, registered by every start
wine reg query 'HKCU\Software\Classes\qvell' /s </dev/null >"$work/reg.out" 2>&1
tr -d '\r' <"$work/reg.out" >"$work/reg.txt"
grep -q 'REG_SZ *Quorvellane' "$work/reg.txt" || fail "scheme description missing: $(cat "$work/reg.txt")"
grep -q 'URL Protocol *REG_SZ' "$work/reg.txt" || fail "URL Protocol value missing"
grep -q 'FriendlyAppName *REG_SZ *Quorvellane' "$work/reg.txt" || fail "FriendlyAppName missing"
grep -qi 'shell\\open\\command' "$work/reg.txt" || fail "command key missing"
grep -q 'REG_SZ *".*quorvellane\.exe" "%1"' "$work/reg.txt" || fail "command value wrong: $(cat "$work/reg.txt")"

# --- a first instance, started with --debug, holding the mutex
wine "$exe" --debug </dev/null >"$work/first.out" 2>"$work/first.err" &
first_pid=$!
for _ in $(seq 300); do
  grep -q 'Configuration loaded successfully' "$work/first.err" 2>/dev/null && break
  kill -0 "$first_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q '^Debug file logging enabled. Log file: .*debug\.log' "$work/first.err" || fail "--debug line missing: $(cat "$work/first.err")"
grep -q 'Configuration loaded successfully' "$work/first.err" || fail "first instance did not start: $(cat "$work/first.err")"
kill -0 "$first_pid" 2>/dev/null || fail "first instance ended: status $(wait "$first_pid"; echo $?) $(cat "$work/first.err")"

link='qvell://auth?idToken=eyJhbGciOiJSUzI1NiJ9.cGF5bG9hZA.c2ln&refreshToken=AMf-vBxSecretValue123&email=a@b.c'
run second_link "$link"
[ "$(cat "$work/second_link.rc")" = 0 ] || fail "second start with a link: status $(cat "$work/second_link.rc")"
hand_over=$(find_file quorvellane_deep_link.txt)
[ -n "$hand_over" ] || fail "hand-over file missing"
[ "$(cat "$hand_over"; echo x)" = "$link"x ] || fail "hand-over file holds [$(cat "$hand_over")]"
grep -q "^Writing deep link to file: a qvell:// link of ${#link} characters" "$work/second_link.err" || fail "hand-over lines: $(cat "$work/second_link.err")"
grep -q '^Deep link written successfully to: C:.*\\quorvellane_deep_link.txt$' "$work/second_link.err" || fail "hand-over success line missing"
if grep -q 'eyJhbGci\|AMf-vB' "$work/second_link.err" "$work/second_link.out"; then fail "a token was printed"; fi

rm -f "$hand_over"
run second_plain
expect second_plain 0 "" ""
run second_about --about
expect second_about 0 "" ""
run second_show --show-database
expect second_show 0 "" ""
[ -n "$(find_file quorvellane_deep_link.txt)" ] && fail "a start without a link wrote the hand-over file"

# The shortcut switches run even while another instance holds the mutex.
run add_startup --add-startup
expect add_startup 0 "Quorvellane added to Windows startup successfully${nl}" "SUCCESS: Quorvellane will now start with Windows${nl}"
[ -n "$(find_file Quorvellane.lnk)" ] || fail "shortcut missing after --add-startup"
[ "$(find "$user_dir" -iname Quorvellane.lnk | wc -l)" = 1 ] || fail "not exactly one shortcut"
run add_again --add-startup
expect add_again 0 "Quorvellane added to Windows startup successfully${nl}" "SUCCESS: Quorvellane will now start with Windows${nl}"
run remove_startup --remove-startup
expect remove_startup 0 "Quorvellane removed from Windows startup successfully${nl}" "SUCCESS: Quorvellane will no longer start with Windows${nl}"
[ -n "$(find_file Quorvellane.lnk)" ] && fail "shortcut still there after --remove-startup"

kill "$first_pid" 2>/dev/null; wait "$first_pid" 2>/dev/null; first_pid=
sleep 0.5
# With the first instance gone the mutex is free again: switches run once more.
run after_first --show-database
expect after_first 0 "Debug commands are only available in debug builds${nl}" ""

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
