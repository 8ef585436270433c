#!/usr/bin/env bash
# Runs a test program against the Firestore emulator that firestore_emulator.sh started:
#   with_emulator.sh PORT_FILE PROGRAM [ARGS...]
# The program inherits QUORVELLANE_FIRESTORE_URL=http://127.0.0.1:PORT, the variable the program
# reads its document-store address from. Listing the tests (--gtest_list_tests) needs no emulator.
set -uo pipefail
port_file=$1; shift
for a in "$@"; do
  if [ "$a" = "--gtest_list_tests" ]; then exec "$@"; fi
done
if [ ! -s "$port_file" ]; then
  echo "the Firestore emulator is not running: $port_file is missing (the firestore_emulator_start test must run first and succeed)" >&2
  exit 1
fi
port=$(cat "$port_file")
[[ "$port" =~ ^[0-9]+$ ]] || { echo "bad port in $port_file: $port" >&2; exit 1; }
export QUORVELLANE_FIRESTORE_URL="http://127.0.0.1:$port"
exec "$@"
