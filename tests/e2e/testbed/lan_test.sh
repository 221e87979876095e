#!/usr/bin/env bash
# In the test bed: dora (a) signs in first, then emil (b). Emil's sign-in broadcast crosses the bridge as a real
# broadcast; dora lists emil (at once, or within a bound that holds on a loaded machine) and answers, so emil lists
# dora. The automatic friend adding (its
# wait ended by a command) asks the call server for emil and tells emil's machine and dora's own. Text datagrams
# reach the dispatcher only from loopback.
set -uo pipefail
source "$(dirname "$0")/common.sh"
skip_unless_root

say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"
wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in"
wait_line "$state/a.log" '^@@ broadcast$' || fail "dora's broadcast"
say_to a "lan"
wait_line "$state/a.log" '^@@ lan $' || fail "nobody is listed before emil signs in"

say_to b "login 56ab3b73804c02e2084b159958e9c27b"
wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in"
wait_line "$state/b.log" '^@@ broadcast$' || fail "emil's broadcast"
start=$(date +%s%N)
listed=no
while [ $(( ($(date +%s%N) - start) / 1000000 )) -lt 30000 ]; do
  say_to a "lan"
  if grep -q '^@@ lan emil@example.com$' "$state/a.log"; then
    listed=yes
    break
  fi
  sleep 0.05
done
[ "$listed" = yes ] || fail "dora does not list emil within 30 s of his broadcast: $(grep '^@@ lan' "$state/a.log" | tail -1)"
grep -q '^@@ trace 11434端口收到消息;' "$state/a.log" || fail "dora's listener traced nothing"

# Dora answered once, to emil's address: emil lists her.
for _ in $(seq 300); do
  say_to b "lan"
  grep -q '^@@ lan dora@example.com$' "$state/b.log" && break
  sleep 0.1
done
grep -q '^@@ lan dora@example.com$' "$state/b.log" || fail "emil does not list dora"

# Friend adding on dora's side: one batch with emil, notices to the machines the server names.
say_to a "addfriends"
wait_line "$state/a.log" '^@@ batch emil@example.com ' || fail "no friend batch"
wait_line "$state/a.log" '^@@ notice emil@example.com ' || fail "emil's machine was not told"
wait_line "$state/a.log" '^@@ notice dora@example.com ' || fail "dora's own machine was not told"

# Text datagrams: one from emil's machine to dora's address is never heard (the listener is on loopback);
# one from dora's own loopback is dispatched unchanged.
"$testbed" exec "$run" b bash -c 'echo -n "remote#text" > /dev/udp/10.201.0.2/10434' 2>/dev/null
"$testbed" exec "$run" a bash -c 'echo -n "local#text" > /dev/udp/127.0.0.1/10434'
wait_line "$state/a.log" '^@@ dispatch local#text$' || fail "loopback datagram not dispatched"
if grep -q 'remote#text' "$state/a.log"; then
  fail "a datagram from another machine reached the dispatcher"
fi
echo "PASS"
