#!/usr/bin/env bash
# Setup and cleanup of the two-machine test bed for CTest:
#   fixture.sh up TESTPEERS CLIENT_DRIVER    the namespaces, the test peers in p, a client driver in a (dora)
#                                            and in b (emil), each with its own HOME and machine key
#   fixture.sh restart NODE                  ends the client of NODE by its pid and starts it again
#   fixture.sh down
set -uo pipefail
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/common.sh"
skip_unless_root

start_client() { # node account machine-key address friend [more driver arguments]
  local node="$1" pid
  mkdir -p "$state/home-$node/DuvrekData" "$state/share-$node/sub" "$state/private-$node"
  echo "a file in $node's share" > "$state/share-$node/sub/doc.txt"
  echo "not shared" > "$state/private-$node/secret.txt"
  [ -p "$state/$node.in" ] || mkfifo "$state/$node.in"
  # The driver reads commands from the FIFO; a writer kept open stops it from seeing an end of input.
  pid=$("$testbed" start "$run" "$node" "$state/$node.log" --stdin "$state/$node.in" \
    env -u VARBOLINTE_BROADCAST HOME="$state/home-$node" VARBOLINTE_BIND="$4" VARBOLINTE_SERVER=10.201.0.1 \
    VARBOLINTE_WEB=http://10.201.0.1:18080 VARBOLINTE_MACHINE_KEY="$3" \
    VARBOLINTE_DATA="$state/home-$node/DuvrekData" CUPS_SERVER="$state/cups-$node/cups.sock" \
    QT_QPA_PLATFORM=offscreen \
    "$(cat "$state/driver")" --signed-out "$2" "$state/share-$node=$5:2" "${@:6}")
  echo "$pid" > "$state/$node.pid"
  if [ ! -f "$state/$node.writer" ]; then
    sleep infinity > "$state/$node.in" 2>/dev/null < /dev/null &
    echo $! >> "$state/pids"
    echo $! > "$state/$node.writer"
  fi
}
start_node() {
  case "$1" in
    # Each serves the other as a member of a group they share, online at the other's address: a peer request
    # counts only from where its account is listed. (Not friends: the LAN test adds them.)
    a) start_client a dora@example.com 00000000000000A1 10.201.0.2 emil@example.com \
         "member:emil@example.com=10.201.0.3" ;;
    # Emil shares his raw print queue with dora (all rights) and his PDF queue (browse: he holds her jobs);
    # his print service starts with the print test.
    b) start_client b emil@example.com 00000000000000B1 10.201.0.3 dora@example.com \
         "printer:Local_Raw_Printer=dora@example.com:1" "printer:Generic_PDF_Printer=dora@example.com:2" \
         "member:dora@example.com=10.201.0.2" ;;
  esac
}

case "${1:-}" in
  up)
    testpeers="$2"
    driver="$3"
    "$testbed" down "$run" 2>/dev/null
    "$testbed" up "$run" || fail "namespaces"
    "$testbed" start "$run" p "$state/peers.log" "$testpeers" --seed "$here/seed.json" --address 10.201.0.1 \
      > /dev/null
    wait_line "$state/peers.log" '^testpeers: ready on' || fail "test peers"

    echo "$driver" > "$state/driver"
    start_node a
    start_node b
    wait_line "$state/a.log" '^@@ ready' || fail "client a"
    wait_line "$state/b.log" '^@@ ready' || fail "client b"
    ;;
  restart)
    # The client of node $2 ends (its own pid) and starts again with the same home and data.
    node="$2"
    pid="$(cat "$state/$node.pid")" || fail "no pid of $node"
    kill "$pid" 2>/dev/null
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "client $node does not end"
    # A fresh log: its "ready" is the new client's.
    : > "$state/$node.log"
    start_node "$node"
    wait_line "$state/$node.log" '^@@ ready' || fail "client $node again"
    ;;
  down)
    "$testbed" down "$run"
    ;;
  *)
    echo "usage: fixture.sh up TESTPEERS CLIENT_DRIVER | down" >&2
    exit 2
    ;;
esac
