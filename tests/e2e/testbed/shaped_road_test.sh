#!/usr/bin/env bash
# The shaped road applies what it says: with 10 ms each way on each home's link, a datagram's round trip from
# one home to the other (through emil's router, which forwards the port) takes 40 ms and more; with 2 % loss on
# each router, about 2 % of 5,000 datagrams from dora's home to the test peers' machine are lost. The bounds hold
# on a loaded machine: the delay line never passes a frame early, only late, and the loss is a count over
# thousands of datagrams (its standard deviation is 10 datagrams; the bounds are five of them away).
#
#   shaped_road_test.sh DELAY_LINE     (root only, else it skips)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
TESTBED_RUN="${TESTBED_RUN:-vs$$}"
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$here/common.sh"
skip_unless_root
command -v nft > /dev/null || fail "nft is missing (scripts/install-deps installs nftables)"
delay_line="$1"

trap '"$testbed" down "$run"' EXIT
"$testbed" down "$run" 2> /dev/null
"$testbed" up "$run" road || fail "the namespaces, routers and middles"
"$testbed" shape "$run" 100mbit 10 0 "$delay_line" || fail "shaping the road"

# Emil's router forwards the echo port to him.
ip netns exec "${run}rb" nft -f - <<'NFT' || fail "the port forward"
table ip echo {
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    iifname "eth0" udp dport 40200 dnat to 192.168.22.2
  }
}
table inet filter {
  chain forward {
    ct status dnat accept
  }
}
NFT

"$testbed" start "$run" b "$state/echo.log" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.168.22.2", 40200)); s.settimeout(60)
print("echo ready", flush=True)
while True:
    data, peer = s.recvfrom(2048)
    s.sendto(data, peer)
' > /dev/null
wait_line "$state/echo.log" '^echo ready' || fail "the echo at emil's"

# Forty probes, one at a time; the smallest and the middle round trip in ms.
rtt=$("$testbed" exec "$run" a python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.168.11.2", 0)); s.settimeout(2)
times = []
for i in range(40):
    start = time.monotonic()
    s.sendto(b"%d" % i, ("10.201.0.3", 40200))
    try:
        while s.recv(64) != b"%d" % i:
            pass
    except socket.timeout:
        continue
    times.append((time.monotonic() - start) * 1000)
times.sort()
print("%.1f %.1f %d" % (times[0], times[len(times) // 2], len(times)) if times else "none")
') || fail "the round-trip probes"
echo "round trip between the homes: smallest, middle (ms), answers of 40: $rtt"
read -r smallest middle answers <<< "$rtt"
[ "$smallest" != none ] || fail "no probe came back"
awk -v s="$smallest" 'BEGIN { exit !(s >= 39.5 && s < 80) }' ||
  fail "the smallest round trip is $smallest ms, not about 40 ms"
[ "$answers" -ge 30 ] || fail "only $answers of 40 probes came back on a road without loss"

"$testbed" shape "$run" 100mbit 10 2 "$delay_line" || fail "shaping the road with loss"
"$testbed" start "$run" p "$state/count.log" python3 -c '
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
s.bind(("10.201.0.1", 40300)); s.settimeout(60)
print("count ready", flush=True)
seen = set()
while True:
    data = s.recv(2048)
    if data == b"end":
        break
    seen.add(data)
    s.settimeout(5)
print("received %d" % len(seen), flush=True)
' > /dev/null
wait_line "$state/count.log" '^count ready' || fail "the counter at the test peers"
# 5,000 numbered datagrams, 50 at a time every 10 ms (about 4 Mbit/s, far below the rate), then an end mark that
# is sent until it is counted.
"$testbed" exec "$run" a python3 -c '
import socket, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.168.11.2", 0))
for i in range(5000):
    s.sendto(b"%05d" % i + b"." * 95, ("10.201.0.1", 40300))
    if i % 50 == 49:
        time.sleep(0.01)
time.sleep(0.1)
for _ in range(100):
    s.sendto(b"end", ("10.201.0.1", 40300))
    time.sleep(0.05)
' || fail "sending the datagrams"
wait_line "$state/count.log" '^received ' || fail "the counter's total"
received=$(sed -n 's/^received //p' "$state/count.log")
lost=$((5000 - received))
echo "loss over 5000 datagrams through one shaped router at 2 %: $lost lost"
[ "$lost" -ge 50 ] && [ "$lost" -le 160 ] || fail "$lost of 5000 datagrams lost, not about 100"
echo "the shaped road holds: about 40 ms round trip, about 2 % loss"
