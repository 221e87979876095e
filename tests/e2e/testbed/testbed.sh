#!/usr/bin/env bash
# Two machines and the test peers on one host: network namespaces joined by a bridge that lives in a namespace
# of its own, so the host's interfaces and routes are never touched. Needs root (CAP_NET_ADMIN).
#
#   testbed.sh up RUN                 namespaces <RUN>hub (bridge), <RUN>p (test peers, 10.201.0.1),
#                                     <RUN>a (10.201.0.2) and <RUN>b (10.201.0.3); each with lo up and a default
#                                     route on its eth0, so 255.255.255.255 stays on the bridge
#   testbed.sh start RUN NODE LOG [--stdin FILE] CMD...   runs CMD in NODE's namespace (p, a or b) in the
#                                     background, its output to LOG, its input from FILE (else nothing);
#                                     prints its pid, which "down" ends
#   testbed.sh exec RUN NODE CMD...   runs CMD in NODE's namespace and waits for it
#   testbed.sh cut RUN NODE / restore RUN NODE   takes NODE's link off the bridge / puts it back
#   testbed.sh slow RUN NODE RATE     limits what the bridge sends to NODE to RATE (tc units, e.g. 400mbit)
#   testbed.sh down RUN               ends the processes started here (by pid) and deletes the namespaces
#
# RUN is a short name unique per run (letters and digits, at most 12), e.g. "vl$$"; state lives in
# ${TMPDIR:-/tmp}/testbed-RUN.
set -uo pipefail

verb="${1:-}"
run="${2:-}"
if [ -z "$verb" ] || [ -z "$run" ]; then
  sed -n 2,20p "$0" >&2
  exit 2
fi
if ! [[ "$run" =~ ^[A-Za-z0-9]{1,12}$ ]]; then
  echo "testbed: RUN must be 1 to 12 letters or digits" >&2
  exit 2
fi
state="${TMPDIR:-/tmp}/testbed-$run"
hub="${run}hub"

node_ns() {
  case "$1" in
    p|a|b) echo "${run}$1" ;;
    *) echo "testbed: unknown node $1 (p, a or b)" >&2; return 1 ;;
  esac
}

node_ip() {
  case "$1" in
    p) echo 10.201.0.1 ;;
    a) echo 10.201.0.2 ;;
    b) echo 10.201.0.3 ;;
  esac
}

need_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "testbed: needs root to make network namespaces" >&2
    exit 77
  fi
}

case "$verb" in
  up)
    need_root
    mkdir -p "$state"
    : > "$state/pids"
    ip netns add "$hub" || exit 1
    echo "$hub" > "$state/namespaces"
    ip -n "$hub" link set lo up
    ip -n "$hub" link add br0 type bridge
    ip -n "$hub" link set br0 up
    for node in p a b; do
      ns="$(node_ns "$node")"
      ip netns add "$ns" || exit 1
      echo "$ns" >> "$state/namespaces"
      ip link add "v$node" netns "$hub" type veth peer name eth0 netns "$ns" || exit 1
      ip -n "$hub" link set "v$node" master br0
      ip -n "$hub" link set "v$node" up
      ip -n "$ns" link set lo up
      ip -n "$ns" addr add "$(node_ip "$node")/24" brd + dev eth0
      ip -n "$ns" link set eth0 up
      ip -n "$ns" route add default dev eth0
    done
    ;;
  start)
    node="$3"; log="$4"; shift 4
    input=/dev/null
    if [ "${1:-}" = "--stdin" ]; then
      input="$2"
      shift 2
    fi
    ns="$(node_ns "$node")" || exit 2
    ip netns exec "$ns" "$@" > "$log" 2>&1 < "$input" &
    pid=$!
    echo "$pid" >> "$state/pids"
    echo "$pid"
    ;;
  exec)
    node="$3"; shift 3
    ns="$(node_ns "$node")" || exit 2
    exec ip netns exec "$ns" "$@"
    ;;
  cut)
    ip -n "$hub" link set "v$3" down
    ;;
  restore)
    ip -n "$hub" link set "v$3" up
    ;;
  slow)
    ip netns exec "$hub" tc qdisc replace dev "v$3" root tbf rate "$4" burst 256kb latency 100ms
    ;;
  down)
    if [ -f "$state/pids" ]; then
      while read -r pid; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
      done < "$state/pids"
    fi
    if [ -f "$state/namespaces" ]; then
      while read -r ns; do
        [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
      done < "$state/namespaces"
    fi
    rm -rf "$state"
    ;;
  *)
    echo "testbed: unknown verb $verb" >&2
    exit 2
    ;;
esac
