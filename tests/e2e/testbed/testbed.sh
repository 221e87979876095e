#!/usr/bin/env bash
# Two machines and the test peers on one host: network namespaces joined by a bridge that lives in a namespace
# of its own, so the host's interfaces and routes are never touched. Needs root (CAP_NET_ADMIN).
#
#   testbed.sh up RUN                 namespaces <RUN>hub (bridge), <RUN>p (test peers, 10.201.0.1),
#                                     <RUN>a (10.201.0.2) and <RUN>b (10.201.0.3); each with lo up and a default
#                                     route on its eth0, so 255.255.255.255 stays on the bridge
#   testbed.sh up RUN nat             the Internet road: the bridge is the Internet, with the test peers
#                                     (10.201.0.1) and two home routers <RUN>ra (10.201.0.2) and <RUN>rb
#                                     (10.201.0.3) on it; a sits behind ra (192.168.11.2), b behind rb
#                                     (192.168.22.2). A router masquerades what leaves its eth0 (nftables),
#                                     forwards inward only replies, drops unasked datagrams to itself and forgets
#                                     a datagram mapping after 30 s of silence, as home routers do; broadcasts
#                                     stay on their own site. cut, restore and slow act on
#                                     the router's link to the bridge
#   testbed.sh up RUN road            the Internet road with room to shape each home's link: between a client and
#                                     its router stands a namespace <RUN>da / <RUN>db that bridges the two until
#                                     "shape" puts a delay line there
#   testbed.sh shape RUN RATE MS LOSS DELAY_LINE   (road only) shapes both homes' links in both directions:
#                                     RATE by htb at each end of the link (tc units, e.g. 100mbit, or "none"),
#                                     MS milliseconds each way by DELAY_LINE (tests/delay_line) in the middle
#                                     namespace (0: bridged again), LOSS percent of the packets reaching each
#                                     router each way dropped at random by nftables (0: none), fragments one
#                                     by one; the links carry packets, not offload segments. The kernel's
#                                     netem is not needed. Says what it applied.
#   testbed.sh start RUN NODE LOG [--stdin FILE] CMD...   runs CMD in NODE's namespace (p, a or b) in the
#                                     background, its output to LOG, its input from FILE (else nothing);
#                                     prints its pid, which "down" ends
#   testbed.sh exec RUN NODE CMD...   runs CMD in NODE's namespace and waits for it
#   testbed.sh cut RUN NODE / restore RUN NODE   takes NODE's link off the bridge / puts it back
#   testbed.sh slow RUN NODE RATE     limits what the bridge sends to NODE to RATE (tc units, e.g. 400mbit)
#   testbed.sh down RUN               ends the processes started here (by pid): SIGTERM, at most
#                                     TESTBED_END_WAIT seconds (30) for them to end, then SIGKILL; then deletes
#                                     the namespaces and the bed's folder
#
# RUN is a short name unique per run (letters and digits, at most 12), e.g. "vl$$"; state lives in
# ${TMPDIR:-/tmp}/testbed-RUN.
set -uo pipefail

verb="${1:-}"
run="${2:-}"
if [ -z "$verb" ] || [ -z "$run" ]; then
  sed -n 2,35p "$0" >&2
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
    p|a|b|ra|rb|da|db) echo "${run}$1" ;;
    *) echo "testbed: unknown node $1 (p, a, b, ra, rb, da or db)" >&2; return 1 ;;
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

# usable NS ADDRESS: waits (bounded) until ADDRESS is on NS's eth0 and a datagram socket binds to it and to the
# peer port 9765 there, so that a client started next finds its address ready and its port free; says which
# condition did not come.
usable() {
  local ns="$1" address="$2" why=""
  for _ in $(seq 100); do
    if ! ip -n "$ns" -4 -o addr show dev eth0 | grep -qw -- "$address"; then
      why="$address is not on $ns's eth0"
    elif ! why="$(ip netns exec "$ns" python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    s.bind((sys.argv[1], 9765))
except OSError as e:
    print("%s:9765 in %s: %s" % (sys.argv[1], sys.argv[2], e.strerror))
    sys.exit(1)
' "$address" "$ns")"; then
      :
    else
      return 0
    fi
    sleep 0.1
  done
  echo "testbed: $why" >&2
  return 1
}

# bridge_middle NS: the middle namespace of a shaped home link passes frames at once.
bridge_middle() {
  local ns="$1"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add br0 type bridge || return 1
  ip -n "$ns" link set x0 master br0 && ip -n "$ns" link set x1 master br0 || return 1
  ip -n "$ns" link set x0 up && ip -n "$ns" link set x1 up && ip -n "$ns" link set br0 up
}

# shape_site SITE RATE MS LOSS DELAY_LINE: see "shape" above.
shape_site() {
  local site="$1" rate="$2" ms="$3" loss="$4" delay_line="$5"
  local router client middle pidfile pair dev ns per_million
  router="$(node_ns "r$site")"
  client="$(node_ns "$site")"
  middle="$(node_ns "d$site")"
  ip netns list | grep -qw "$middle" || { echo "testbed: $run was not brought up as a road" >&2; return 1; }
  # A wire carries packets, not the segments a sender hands its link: without this, a TCP sender's 40-packet
  # segment would cross the road, and meet the loss, as one packet.
  for pair in "$client eth0" "$router lan0" "$router eth0"; do
    read -r ns dev <<< "$pair"
    ip -n "$ns" link set dev "$dev" gso_max_segs 1 || return 1
  done
  # Rate: htb at both ends of the link, so each direction meets it before the delay. The burst covers a few
  # milliseconds of the rate, so that a timer a loaded machine fires late does not cost the link its turn.
  for pair in "$client eth0" "$router lan0"; do
    read -r ns dev <<< "$pair"
    ip netns exec "$ns" tc qdisc del dev "$dev" root 2> /dev/null
    [ "$rate" = none ] && continue
    ip netns exec "$ns" tc qdisc add dev "$dev" root handle 1: htb default 1 &&
      ip netns exec "$ns" tc class add dev "$dev" parent 1: classid 1:1 htb rate "$rate" ceil "$rate" \
        burst 64k cburst 64k quantum 65536 &&
      ip netns exec "$ns" tc qdisc add dev "$dev" parent 1:1 handle 10: pfifo limit 1000 || return 1
  done
  # Delay: the delay line in place of the middle's bridge.
  pidfile="$state/delay-$site.pid"
  if [ -f "$pidfile" ]; then
    kill "$(cat "$pidfile")" 2> /dev/null
    # A loaded machine (sanitizer builds beside the bed) may take seconds to end or start a line.
    for _ in $(seq 400); do kill -0 "$(cat "$pidfile")" 2> /dev/null || break; sleep 0.05; done
    rm -f "$pidfile"
    # What the line did while it stood: whether it dropped, ran late or took much processor time.
    grep '^delay_line' "$state/delay-$site.log" | grep -v '^delay_line ready' | sed "s/^/$site: /"
  fi
  if [ "$ms" = 0 ]; then
    ip -n "$middle" link show br0 > /dev/null 2>&1 || bridge_middle "$middle" || return 1
  else
    ip -n "$middle" link del br0 2> /dev/null
    ip -n "$middle" link set x0 up && ip -n "$middle" link set x1 up || return 1
    ip netns exec "$middle" "$delay_line" x0 x1 "$ms" > "$state/delay-$site.log" 2>&1 &
    echo $! > "$pidfile"
    echo $! >> "$state/pids"
    for _ in $(seq 400); do
      grep -q '^delay_line ready' "$state/delay-$site.log" && break
      kill -0 "$(cat "$pidfile")" 2> /dev/null || break
      sleep 0.05
    done
    grep -q '^delay_line ready' "$state/delay-$site.log" ||
      { echo "testbed: the delay line of $site did not start: $(cat "$state/delay-$site.log")" >&2; return 1; }
  fi
  # Loss: a random share of the packets that reach the router, both ways, taken before conntrack joins a
  # datagram's fragments, as a road loses packets on the wire: a datagram larger than the link's MTU is lost
  # when any one of its fragments is.
  ip netns exec "$router" nft delete table inet shaping 2> /dev/null
  per_million="$(awk -v l="$loss" 'BEGIN { printf "%d", l * 10000 + 0.5 }')"
  if [ "$per_million" -gt 0 ]; then
    ip netns exec "$router" nft -f - <<NFT || return 1
table inet shaping {
  chain prerouting {
    type filter hook prerouting priority -450; policy accept;
    iifname { "lan0", "eth0" } numgen random mod 1000000 < $per_million drop
  }
}
NFT
  fi
  echo "shaped $site: rate $rate (htb, both ends of the link), delay $ms ms each way (delay line)," \
    "loss $loss% of the packets reaching the router each way (nftables, before reassembly)"
}

# The Internet road: the hub's bridge is the Internet; p and the routers' outer links hang on it.
up_nat() {
  local shaped="$1" node ns site router client middle lan
  for node in p ra rb; do
    ns="$(node_ns "$node")"
    ip netns add "$ns" || return 1
    echo "$ns" >> "$state/namespaces"
    # A router's link on the bridge is named after its site, so cut, restore and slow of a or b act on it.
    site="${node#r}"
    ip link add "v$site" netns "$hub" type veth peer name eth0 netns "$ns" || return 1
    ip -n "$hub" link set "v$site" master br0
    ip -n "$hub" link set "v$site" up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$(node_ip "$site")/24" brd + dev eth0 || return 1
    ip -n "$ns" link set eth0 up || return 1
  done
  for site in a b; do
    router="$(node_ns "r$site")"
    client="$(node_ns "$site")"
    if [ "$site" = a ]; then lan=192.168.11; else lan=192.168.22; fi
    ip netns add "$client" || return 1
    echo "$client" >> "$state/namespaces"
    if [ "$shaped" = 1 ]; then
      # client eth0 - x0 [middle] x1 - lan0 router: the middle bridges until a delay line takes its place.
      middle="$(node_ns "d$site")"
      ip netns add "$middle" || return 1
      echo "$middle" >> "$state/namespaces"
      ip link add lan0 netns "$router" type veth peer name x1 netns "$middle" || return 1
      ip link add x0 netns "$middle" type veth peer name eth0 netns "$client" || return 1
      bridge_middle "$middle" || return 1
    else
      ip link add lan0 netns "$router" type veth peer name eth0 netns "$client" || return 1
    fi
    ip -n "$router" addr add "$lan.1/24" dev lan0
    ip -n "$router" link set lan0 up
    ip -n "$router" route add default dev eth0
    ip -n "$client" link set lo up
    ip -n "$client" addr add "$lan.2/24" brd + dev eth0 || return 1
    ip -n "$client" link set eth0 up || return 1
    ip -n "$client" route add default via "$lan.1" || return 1
    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1 || return 1
    # A datagram mapping lives 30 s after its last datagram, as on many home routers.
    ip netns exec "$router" sysctl -qw net.netfilter.nf_conntrack_udp_timeout=30 \
      net.netfilter.nf_conntrack_udp_timeout_stream=30 || return 1
    # An unasked datagram from outside is dropped before its conntrack entry is confirmed: an entry made for it
    # would hold the outer port that the client's own datagrams to that peer need, and masquerading would then
    # choose another port, which the peer cannot know.
    ip netns exec "$router" nft -f - <<'EOF' || return 1
table ip nat {
  chain postrouting {
    type nat hook postrouting priority srcnat; policy accept;
    oifname "eth0" masquerade
  }
}
table inet filter {
  chain input {
    type filter hook input priority filter; policy accept;
    iifname "eth0" ct state new drop
  }
  chain forward {
    type filter hook forward priority filter; policy drop;
    iifname "lan0" accept
    ct state established,related accept
  }
}
EOF
    usable "$client" "$lan.2" || return 1
  done
}


# alive PID: the process is there and not a zombie (one its new parent has not reaped yet).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ] && [ "${stat%% *}" != X ]
}

# end_within SECONDS PID...: true once none of them is alive, false if some still is after SECONDS.
end_within() {
  local until=$((SECONDS + $1)) pid
  shift
  while :; do
    local left=()
    for pid; do alive "$pid" && left+=("$pid"); done
    [ ${#left[@]} -eq 0 ] && return 0
    [ "$SECONDS" -ge "$until" ] && { echo "${left[*]}" >&2; return 1; }
    set -- "${left[@]}"
    sleep 0.1
  done
}

# end_started: ends the processes started in the bed and waits for them, within a bound. A program still
# quitting when its folder goes writes its home there again (a client saving its records), and it stays.
end_started() {
  local pid pids=() wait_s=${TESTBED_END_WAIT:-30}
  [ -f "$state/pids" ] || return 0
  while read -r pid; do
    [[ "$pid" =~ ^[0-9]+$ ]] && alive "$pid" && pids+=("$pid")
  done < "$state/pids"
  [ ${#pids[@]} -gt 0 ] || return 0
  kill "${pids[@]}" 2>/dev/null
  if ! end_within "$wait_s" "${pids[@]}" 2>/dev/null; then
    echo "testbed: still running ${wait_s} s after SIGTERM, killed: $(end_within 0 "${pids[@]}" 2>&1)" >&2
    kill -KILL "${pids[@]}" 2>/dev/null
    end_within 10 "${pids[@]}" 2>/dev/null ||
      echo "testbed: still there after SIGKILL: $(end_within 0 "${pids[@]}" 2>&1)" >&2
  fi
}

case "$verb" in
  up)
    need_root
    mode="${3:-lan}"
    case "$mode" in
      lan|nat|road) ;;
      *) echo "testbed: unknown mode $mode (lan, nat or road)" >&2; exit 2 ;;
    esac
    # A folder an earlier bed of this name kept after a failure moves aside, whole.
    [ -f "$state/keep" ] && mv "$state" "$state.kept-$(date +%s)"
    mkdir -p "$state"
    : > "$state/pids"
    ip netns add "$hub" || exit 1
    echo "$hub" > "$state/namespaces"
    ip -n "$hub" link set lo up
    ip -n "$hub" link add br0 type bridge
    ip -n "$hub" link set br0 up
    if [ "$mode" != lan ]; then
      up_nat "$([ "$mode" = road ] && echo 1 || echo 0)" || exit 1
      exit 0
    fi
    for node in p a b; do
      ns="$(node_ns "$node")"
      ip netns add "$ns" || exit 1
      echo "$ns" >> "$state/namespaces"
      ip link add "v$node" netns "$hub" type veth peer name eth0 netns "$ns" || exit 1
      ip -n "$hub" link set "v$node" master br0
      ip -n "$hub" link set "v$node" up
      ip -n "$ns" link set lo up
      ip -n "$ns" addr add "$(node_ip "$node")/24" brd + dev eth0 || exit 1
      ip -n "$ns" link set eth0 up || exit 1
      ip -n "$ns" route add default dev eth0 || exit 1
    done
    for node in a b; do
      usable "$(node_ns "$node")" "$(node_ip "$node")" || exit 1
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
  shape)
    need_root
    [ "$#" -eq 6 ] || { echo "testbed: shape RUN RATE MS LOSS DELAY_LINE" >&2; exit 2; }
    [[ "$4" =~ ^[0-9]+$ ]] || { echo "testbed: MS must be whole milliseconds" >&2; exit 2; }
    [[ "$5" =~ ^[0-9]+(\.[0-9]+)?$ ]] || { echo "testbed: LOSS must be a percentage" >&2; exit 2; }
    for site in a b; do
      shape_site "$site" "$3" "$4" "$5" "$6" || exit 1
    done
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
    end_started
    if [ -f "$state/namespaces" ]; then
      while read -r ns; do
        [ -n "$ns" ] && ip netns del "$ns" 2>/dev/null
      done < "$state/namespaces"
    fi
    # A bed a test failed in keeps its folder (logs, homes, records) for whoever looks into the failure.
    if [ -f "$state/keep" ]; then
      echo "testbed: a test failed in this bed: its folder $state is kept" >&2
    else
      rm -rf "$state"
    fi
    ;;
  *)
    echo "testbed: unknown verb $verb" >&2
    exit 2
    ;;
esac
