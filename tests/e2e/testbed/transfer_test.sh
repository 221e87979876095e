#!/usr/bin/env bash
# In the test bed: emil (b) asks dora (a) for files through a real connection of the connection library.
# A path outside dora's share, a key that is a path, or an account without a grant is refused: dora closes the
# connection, records nothing and hands nothing to a transfer. A file of the share granted to emil is recorded
# in dora's transfer list and handed to the library.
set -uo pipefail
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/common.sh"
skip_unless_root

for node in a b; do
  say_to "$node" "transfers"
done
# Sign in (the LAN test may have done it already; a second sign-in is harmless here).
grep -q '^@@ login 0 ' "$state/a.log" || { say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"; wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in"; }
grep -q '^@@ login 0 ' "$state/b.log" || { say_to b "login 56ab3b73804c02e2084b159958e9c27b"; wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in"; }

# The machine id the call server gave dora at sign-in: the connection library accepts only requests for it.
dora_id="$(grep -m1 '^@@ login 0 ' "$state/a.log" | cut -d' ' -f4)"
[ -n "$dora_id" ] || fail "no machine id for dora"
share="$state/share-a"
request() { # key path [account]
  say_to b "request 10.201.0.2 $dora_id ${3:-dora@example.com} 200 $2 $1"
}

request outside1 "$state/private-a/secret.txt"
request climbing1 "$share/../private-a/secret.txt"
request ../x "$share/sub/doc.txt"
for key in outside1 climbing1 ../x; do
  wait_line "$state/a.log" "^@@ trace transfer refused: $key( |$)" || fail "dora did not refuse $key"
  wait_line "$state/b.log" "^@@ request $key closed$" || fail "request $key was not closed"
done
grep -q '^@@ transfer ' "$state/a.log" && fail "a refused request reached the library"
say_to a "transfers"
wait_line "$state/a.log" '^@@ transfers $' || fail "a refused request was recorded"

# An account without a grant: the record names carol as the requester, whom the share does not grant.
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $share/sub/doc.txt nogrant1 carol@example.com"
wait_line "$state/a.log" '^@@ trace transfer refused: nogrant1( |$)' || fail "dora did not refuse nogrant1"
wait_line "$state/b.log" '^@@ request nogrant1 closed$' || fail "request nogrant1 was not closed"
grep -q '^@@ transfer nogrant1' "$state/a.log" && fail "a request without grant reached the library"

say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $share/sub/doc.txt granted1"
wait_line "$state/a.log" '^@@ transfer granted1 ' || fail "the granted request did not reach the library"
# The 1,200 bytes may all be through while the job still runs: running at any share, or done.
say_to a "transfers"
wait_line "$state/a.log" '^@@ transfers granted1:(0:[0-9]+|2:100);' || fail "the granted request is not in the transfer list"
echo "PASS"
