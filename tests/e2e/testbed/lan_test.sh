#!/usr/bin/env bash
# The LAN road with two copies of the real program (main_road_client: the main window driven from inside), dora on
# machine a and emil on machine b, who are not friends at the call server (the bed's seed).
#
#   lan: both machines on one network. Dora signs in first and hears nobody; emil signs in and his program
#        announces him: dora's program lists him and answers, so his lists her. Dora's automatic friend adding (its
#        wait ended by a step instead of minutes) asks the call server for emil, which makes them friends; after
#        the "HaveNewFriends#" notices each friend list shows the other.
#   nat: each machine behind a home router of its own: each hears its own announcement, neither lists the other.
#
#   lan_test.sh lan|nat TESTPEERS MAIN_ROAD_CLIENT          (root only, else it skips)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode="$1"
TESTBED_RUN="${TESTBED_RUN:-vw$$}"
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$here/common.sh"
source "$here/../store_road/road_steps.sh"
skip_unless_root
testpeers="$2"
client="$3"
[ "$mode" = lan ] || [ "$mode" = nat ] || fail "mode is lan or nat"
[ "$mode" = nat ] && { command -v nft > /dev/null || fail "nft is missing (scripts/install-deps installs nftables)"; }

# heard_own NODE ACCOUNT: the node's presence listener heard the node's own announcement (looped back to it).
heard_own() { wait_line "$state/$1.log" "11434端口收到消息;.*$2" "$patience"; }

trap '[ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/*.log "$TESTBED_KEEP_LOGS"/; "$testbed" down "$run"' EXIT
"$testbed" down "$run" 2> /dev/null
if [ "$mode" = nat ]; then
  "$testbed" up "$run" nat || fail "the namespaces and routers"
  ip_a=192.168.11.2
  ip_b=192.168.22.2
else
  "$testbed" up "$run" || fail "the namespaces"
  ip_a=10.201.0.2
  ip_b=10.201.0.3
fi
# The call server answers the friend batch itself: no scripted reply.
"$testbed" start "$run" p "$state/peers.log" "$testpeers" --seed "$here/seed.json" --address 10.201.0.1 > /dev/null
wait_line "$state/peers.log" '^testpeers: ready on' "$patience" || fail "test peers"

start_client() { # node address machine-key
  local node="$1"
  mkdir -p "$state/home-$node" "$state/run-$node"
  chmod 700 "$state/run-$node"
  [ -p "$state/$node.in" ] || mkfifo "$state/$node.in"
  # No VARBOLINTE_BROADCAST: the program announces to its network's broadcast address, as on a user's machine.
  "$testbed" start "$run" "$node" "$state/$node.log" --stdin "$state/$node.in" \
    env -u VARBOLINTE_BROADCAST -u DISPLAY HOME="$state/home-$node" \
    XDG_RUNTIME_DIR="$state/run-$node" QT_QPA_PLATFORM=offscreen VARBOLINTE_BIND="$2" \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080/ VARBOLINTE_MACHINE_KEY="$3" \
    "$client" > "$state/pid-$node"
  # A writer kept open, so the client never sees the end of its input between steps.
  sleep infinity > "$state/$node.in" 2> /dev/null < /dev/null &
  echo $! >> "$state/pids"
}
start_client a "$ip_a" 00000000000000A1
start_client b "$ip_b" 00000000000000B1
wait_line "$state/a.log" '^@@ ready' "$patience" || fail "dora's program did not start"
wait_line "$state/b.log" '^@@ ready' "$patience" || fail "emil's program did not start"

ask a "login dora@example.com dora123" '^@@ login ' "$patience" || fail "dora's login window"
[ "$answer" = "@@ login 1" ] || fail "dora was not signed in: $answer"
heard_own a dora@example.com || fail "dora's program announced nothing at her sign-in"
ask a lan '^@@ lan' || fail "dora's LAN list"
[ "$answer" = "@@ lan " ] || fail "dora lists somebody before emil signed in: $answer"
ask a friends '^@@ friends' || fail "dora's friend list"
grep -q 'emil@example\.com' <<< "$answer" && fail "dora and emil are friends before they met: $answer"

ask b "login emil@example.com emil123" '^@@ login ' "$patience" || fail "emil's login window"
[ "$answer" = "@@ login 1" ] || fail "emil was not signed in: $answer"
heard_own b emil@example.com || fail "emil's program announced nothing at his sign-in"

if [ "$mode" = nat ]; then
  # Each announcement stayed behind its router: the other's listener heard nothing of it, and neither lists the
  # other, however often asked.
  for _ in $(seq 20); do
    ask a lan '^@@ lan' || fail "dora's LAN list"
    [ "$answer" = "@@ lan " ] || fail "dora hears emil through two routers: $answer"
    ask b lan '^@@ lan' || fail "emil's LAN list"
    [ "$answer" = "@@ lan " ] || fail "emil hears dora through two routers: $answer"
  done
  grep -q '11434端口收到消息;.*emil@example\.com' "$state/a.log" && fail "emil's announcement reached dora's machine"
  grep -q '11434端口收到消息;.*dora@example\.com' "$state/b.log" && fail "dora's announcement reached emil's machine"
  echo "PASS (nat)"
  exit 0
fi

# Emil's announcement crossed the bridge as a broadcast: dora lists him and answers to his address, so he lists her.
until_answer a lan '^@@ lan emil@example\.com$' || fail "dora does not list emil after his sign-in"
until_answer b lan '^@@ lan dora@example\.com$' || fail "emil does not list dora"

# Dora's friend adding: the call server makes emil her friend, and the notices make both programs reload their lists.
ask a addfriends '^@@ addfriends' || fail "dora's friend adding"
until_answer a friends '(^@@ friends |,)emil@example\.com/' || fail "dora's friend list does not show emil"
until_answer b friends '(^@@ friends |,)dora@example\.com/' || fail "emil's friend list does not show dora"
grep -q 'HaveNewFriends#' "$state/b.log" || fail "emil's program heard no HaveNewFriends# notice"

# Text datagrams: one from emil's machine to dora's address is never heard (the listener is on loopback); one from
# dora's own loopback reaches her program's listener.
"$testbed" exec "$run" b bash -c 'echo -n "remote#text" > /dev/udp/10.201.0.2/10434' 2> /dev/null
"$testbed" exec "$run" a bash -c 'echo -n "local#text" > /dev/udp/127.0.0.1/10434'
wait_line "$state/a.log" '10434端口收到消息;local#text' "$patience" ||
  fail "a loopback datagram did not reach dora's program"
grep -q 'remote#text' "$state/a.log" && fail "a datagram from another machine reached dora's program"
echo "PASS (lan)"
