#!/usr/bin/env bash
# scripts/run starts the program only once the test peers listen. The script it uses must give their process id
# when they listen, and fail with their reason when they cannot (here: a second copy on ports already taken).
# usage: StartTestPeersTest.sh START_TEST_PEERS TESTPEERS_PROGRAM
set -uo pipefail
start="$1"
program="$2"
# A loopback address of this test alone.
address="127.251.$(( ($$ / 250) % 250 )).$(( $$ % 250 + 1 ))"
first=""
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; true' EXIT
fail() { echo "FAILED: $*"; exit 1; }

first="$("$start" "$program" --address "$address" 2>/dev/null)" || fail "the peers did not start on $address"
kill -0 "$first" 2>/dev/null || fail "no running peers behind the id '$first'"

errors="$(mktemp)"
if second="$("$start" "$program" --address "$address" 2>"$errors")"; then
  kill "$second" 2>/dev/null
  fail "a second copy on taken ports was reported as listening"
fi
grep -q "cannot listen on $address" "$errors" || fail "the peers' reason is not shown: $(cat "$errors")"
grep -q "before they listened" "$errors" || fail "no closing reason: $(cat "$errors")"
rm -f "$errors"
kill -0 "$first" 2>/dev/null || fail "the first peers ended"

if "$start" /nonexistent/testpeers 2>/dev/null; then
  fail "a missing program was reported as listening"
fi
exit 0
