#!/usr/bin/env bash
# The road between two homes: the Internet road of the two-machine test bed (each client behind a home router of
# its own, the test peers between the routers) with each client's link shaped by the bed itself (htb for the
# rate, a delay line of ours for the delay, nftables for the loss; the kernel's netem is not needed): 100 Mbit/s
# and 10 ms each way on both links (a 40 ms round trip between the homes), with 0.25 % loss each way on each
# link (about 0.5 % along the road), then the same without loss. In each round a file goes from dora (a) to emil
# (b) four ways over the same routers: by a transfer job through the punched link (emil fetches it), by raw UDT
# on rendezvous sockets with the job's MSS, by the same stream relayed (the punched socket wrapped as a relayed
# connection, as relay_bench does on loopback), and by a plain TCP stream with CUBIC congestion control (emil's
# router forwards its port).
# Prints every round, the medians of the per-round ratios job / raw UDT, job / TCP, relayed / raw UDT and
# relayed / job for each shaping, what each delay line did (drops, late frames, its processor time), and last
# "median ratio R": job / raw UDT under loss.
# The job's time runs from the punched link's connection to its report, without its three fixed pauses of
# 0.7 s; the time the user waits (from the fetch, pauses included) is printed beside it.
#
#   twohomes_bench.sh TESTPEERS CLIENT_DRIVER UDT_RAW DELAY_LINE RELAY_BENCH [MiB] [rounds]
#                                                                   (default 64 MiB, 5 rounds; root)
# TWOHOMES_UNSHAPED=1 runs it on the unshaped road instead (a check of the bench itself: its figures are not the
# road's).
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bed="$(cd "$here/../../tests/e2e/testbed" && pwd)"
TESTBED_RUN="${TESTBED_RUN:-th$$}"
source "$bed/common.sh"

testpeers="$1"
driver="$2"
udt_raw="$3"
delay_line="$4"
relay_bench="$5"
mib="${6:-64}"
rounds="${7:-5}"
pauses=2.1

if [ "$(id -u)" != 0 ]; then
  echo "SKIPPED: the two-homes benchmark needs root for network namespaces"
  exit 77
fi
command -v nft > /dev/null || fail "nft is missing (scripts/install-deps installs nftables)"
command -v tc > /dev/null || fail "tc is missing (scripts/install-deps installs iproute2)"
shaped=1
if [ "${TWOHOMES_UNSHAPED:-}" = 1 ]; then
  echo "running UNSHAPED (TWOHOMES_UNSHAPED=1); these figures are not the road's"
  shaped=0
fi

# Stamps each line of a client's log with the time it was written, so that steps can be timed afterwards.
stamp() { # log stamped-log
  python3 -c '
import sys, time
with open(sys.argv[1], "rb") as log, open(sys.argv[2], "w") as out:
    log.seek(0, 2)
    part = b""
    while True:
        chunk = log.readline()
        if not chunk:
            time.sleep(0.02)
            continue
        part += chunk
        if part.endswith(b"\n"):
            out.write("%.3f %s" % (time.time(), part.decode("utf-8", "replace")))
            out.flush()
            part = b""
' "$1" "$2" &
  echo $! >> "$state/stampers"
}
stamp_of() { # stamped-log extended-regex: the time of the last line matching
  grep -E -- "^[0-9.]+ $2" "$1" | tail -n 1 | cut -d' ' -f1
}
cleanup() {
  [ -f "$state/stampers" ] && while read -r pid; do kill "$pid" 2> /dev/null; done < "$state/stampers"
  [ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/*.log "$TESTBED_KEEP_LOGS"/
  "$testbed" down "$run"
}
trap cleanup EXIT
"$testbed" down "$run" 2> /dev/null
"$testbed" up "$run" road || fail "the namespaces, routers and shaped links"
echo '56 * reply 1#1' > "$state/peers.script"
python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); d["friends"] = [["dora@example.com", "emil@example.com"]]; json.dump(d, open(sys.argv[2], "w"))' \
  "$bed/seed.json" "$state/seed.json" || fail "the friends' seed"
"$testbed" start "$run" p "$state/peers.log" "$testpeers" --seed "$state/seed.json" --address 10.201.0.1 \
  --script "$state/peers.script" > /dev/null
wait_line "$state/peers.log" '^testpeers: ready on' || fail "test peers"

start_client() { # node account machine-key address friend
  local node="$1"
  mkdir -p "$state/home-$node/DuvrekData" "$state/share-$node/sub"
  mkfifo "$state/$node.in"
  "$testbed" start "$run" "$node" "$state/$node.log" --stdin "$state/$node.in" \
    env -u VARBOLINTE_BROADCAST QT_QPA_PLATFORM=offscreen HOME="$state/home-$node" VARBOLINTE_BIND="$4" \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080 VARBOLINTE_MACHINE_KEY="$3" \
    "$driver" --signed-out "$2" "$state/share-$node=$5:2" > /dev/null
  sleep infinity > "$state/$node.in" 2> /dev/null < /dev/null &
  echo $! >> "$state/pids"
}
start_client a dora@example.com 00000000000000A1 192.168.11.2 emil@example.com
start_client b emil@example.com 00000000000000B1 192.168.22.2 dora@example.com
wait_line "$state/a.log" '^@@ ready' || fail "client a"
wait_line "$state/b.log" '^@@ ready' || fail "client b"
stamp "$state/b.log" "$state/b.stamped"
say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"
say_to b "login 56ab3b73804c02e2084b159958e9c27b"
wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in through her router"
wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in through his router"
dora_id="$(grep -m1 '^@@ login 0 ' "$state/a.log" | cut -d' ' -f4)"

# Emil's router forwards the TCP port to him, as a user would set it up for a TCP reference.
ip netns exec "${run}rb" nft -f - <<'NFT' || fail "the TCP port forward"
table ip nat {
  chain prerouting {
    type nat hook prerouting priority dstnat; policy accept;
    iifname "eth0" tcp dport 40100 dnat to 192.168.22.2
  }
}
table inet filter {
  chain forward {
    ct status dnat accept
  }
}
NFT

source_file="$state/share-a/sub/big.bin"
head -c "${mib}M" /dev/urandom > "$source_file" || fail "no room for the ${mib} MiB file"
bytes=$(stat -c %s "$source_file")
mkdir -p "$state/recv"
echo "file: $mib MiB ($bytes bytes), $rounds rounds per shaping;" \
  "load $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
[ "$shaped" = 1 ] && echo "road: 100 Mbit/s (htb) and 10 ms each way (the bed's delay line) on each home's link," \
  "loss by nftables in each home router; the kernel's netem is not used; TCP sends with CUBIC"

# shape LOSS: both directions of both clients' links, by the bed.
shape() {
  [ "$shaped" = 1 ] || return 0
  "$testbed" shape "$run" 100mbit 10 "$1" "$delay_line" || fail "shaping the road"
}

# Each round runs in a subshell of its own ($(...)): its number n comes as an argument and names its port and key.
raw_round() { # n: prints MiB/s
  local port=$((40000 + $1))
  rm -f "$state/raw-a.log" "$state/raw-b.log"
  "$testbed" start "$run" b "$state/raw-b.log" env VARBOLINTE_BIND=192.168.22.2 \
    "$udt_raw" recv "$port" 10.201.0.2 "$port" "$state/recv/raw.bin" "$bytes" > /dev/null
  "$testbed" start "$run" a "$state/raw-a.log" env VARBOLINTE_BIND=192.168.11.2 \
    "$udt_raw" send "$port" 10.201.0.3 "$port" "$source_file" > /dev/null
  wait_line "$state/raw-a.log" '^raw ' 6000 > /dev/null || fail "raw UDT between the homes"
  grep -q '^raw [0-9]' "$state/raw-a.log" || fail "raw UDT between the homes: $(cat "$state/raw-a.log")"
  cmp -s "$source_file" "$state/recv/raw.bin" || fail "raw UDT delivered other bytes"
  rm -f "$state/recv/raw.bin"
  mib_per_s "$bytes" "$(cut -d' ' -f3 "$state/raw-a.log")"
}

relayed_round() { # n: prints MiB/s
  local port=$((41000 + $1))
  rm -f "$state/relay-a.log" "$state/relay-b.log"
  "$testbed" start "$run" b "$state/relay-b.log" env VARBOLINTE_BIND=192.168.22.2 \
    "$relay_bench" road recv "$port" 10.201.0.2 "$port" "$mib" relayed > /dev/null
  "$testbed" start "$run" a "$state/relay-a.log" env VARBOLINTE_BIND=192.168.11.2 \
    "$relay_bench" road send "$port" 10.201.0.3 "$port" "$mib" relayed > /dev/null
  wait_line "$state/relay-b.log" '^road ' 6000 > /dev/null || fail "the relayed stream between the homes"
  # The connection library writes lines of its own to the same log.
  local done_line
  done_line="$(grep -m1 '^road relayed [0-9]' "$state/relay-b.log")" ||
    fail "the relayed stream between the homes: $(cat "$state/relay-b.log" "$state/relay-a.log")"
  mib_per_s "$(cut -d' ' -f3 <<< "$done_line")" "$(cut -d' ' -f4 <<< "$done_line")"
}

tcp_round() { # prints MiB/s
  rm -f "$state/tcp-a.log" "$state/tcp-b.log"
  "$testbed" start "$run" b "$state/tcp-b.log" python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("192.168.22.2", 40100)); s.listen(1); s.settimeout(60)
print("listening", flush=True)
c, _ = s.accept(); c.settimeout(60)
left = int(sys.argv[2])
with open(sys.argv[1], "wb") as out:
    while left > 0:
        b = c.recv(min(left, 1 << 20))
        if not b: sys.exit(1)
        out.write(b); left -= len(b)
c.sendall(b"1"); c.close()
' "$state/recv/tcp.bin" "$bytes" > /dev/null
  wait_line "$state/tcp-b.log" '^listening' > /dev/null || fail "the TCP receiver"
  "$testbed" exec "$run" a python3 -c '
import socket, sys, time, os
s = socket.socket(); s.settimeout(60); s.bind(("192.168.11.2", 0))
# The congestion control of most home machines, whatever this machine is set to (a BBR sender ignores loss).
s.setsockopt(socket.IPPROTO_TCP, socket.TCP_CONGESTION, b"cubic")
start = time.monotonic()
s.connect(("10.201.0.3", 40100))
with open(sys.argv[1], "rb") as f:
    s.sendfile(f)
if s.recv(1) != b"1": sys.exit(1)
print("tcp %.3f" % (time.monotonic() - start))
' "$source_file" > "$state/tcp-a.log" 2>&1 || fail "TCP between the homes: $(cat "$state/tcp-a.log")"
  cmp -s "$source_file" "$state/recv/tcp.bin" || fail "TCP delivered other bytes"
  rm -f "$state/recv/tcp.bin"
  mib_per_s "$bytes" "$(cut -d' ' -f2 "$state/tcp-a.log")"
}

job_round() { # n: prints "MiB/s-without-pauses MiB/s-of-the-user's-wait seconds-before-the-link"
  local key="home$1" t0 t_link t_end
  t0=$(date +%s.%N)
  say_to b "fetch 192.168.11.2 $dora_id dora@example.com $source_file $state/recv $key"
  wait_line "$state/b.log" "^@@ finished [0-9]+ 200 $key\$" 12000 > /dev/null || fail "the job $key did not end"
  grep -q "^@@ finished 1 200 $key\$" "$state/b.log" || fail "the job $key failed"
  sleep 0.2
  t_end="$(stamp_of "$state/b.stamped" "@@ finished 1 200 $key\$")"
  # The link of this job is the last one connected before its end.
  t_link="$(awk -v end="$t_end" '$2 ~ /互联网连接成功/ && $1 <= end { t = $1 } END { print t }' "$state/b.stamped")"
  [ -n "$t_end" ] && [ -n "$t_link" ] || fail "no times for the job $key"
  cmp -s "$source_file" "$state/recv/big.bin" || fail "the job delivered other bytes"
  rm -f "$state/recv/big.bin"
  echo "$(mib_per_s "$bytes" "$(awk -v a="$t_link" -v b="$t_end" -v p="$pauses" 'BEGIN { print b - a - p }')")" \
    "$(mib_per_s "$bytes" "$(awk -v a="$t0" -v b="$t_end" 'BEGIN { print b - a }')")" \
    "$(awk -v a="$t0" -v b="$t_link" 'BEGIN { printf "%.2f", b - a }')"
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f\n", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

final=""
n=0
for loss in 0.25 0; do
  shape "$loss"
  label="loss ${loss}% per link each way"
  [ "$shaped" = 1 ] || label="unshaped"
  : > "$state/ratios-raw"; : > "$state/ratios-tcp"; : > "$state/ratios-relayed"; : > "$state/ratios-relayed-job"
  for r in $(seq "$rounds"); do
    n=$((n + 1))
    # The order turns, so that no road always follows another's writeback.
    for road in $(case $((r % 4)) in 1) echo raw tcp job relayed ;; 2) echo job relayed raw tcp ;;
                  3) echo relayed raw tcp job ;; 0) echo tcp job relayed raw ;; esac); do
      case "$road" in
        raw) raw=$(raw_round "$n") || exit 1 ;;
        relayed) relayed=$(relayed_round "$n") || exit 1 ;;
        tcp) tcp=$(tcp_round) || exit 1 ;;
        job) job=$(job_round "$n") || exit 1 ;;
      esac
    done
    read -r job_rate waited_rate before_link <<< "$job"
    awk -v j="$job_rate" -v r="$raw" 'BEGIN { print j / r }' >> "$state/ratios-raw"
    awk -v j="$job_rate" -v t="$tcp" 'BEGIN { print j / t }' >> "$state/ratios-tcp"
    awk -v l="$relayed" -v r="$raw" 'BEGIN { print l / r }' >> "$state/ratios-relayed"
    awk -v l="$relayed" -v j="$job_rate" 'BEGIN { print l / j }' >> "$state/ratios-relayed-job"
    echo "$label, round $r: job $job_rate MiB/s ($waited_rate MiB/s of the user's wait, the link up after" \
      "$before_link s; $mib MiB waited for $(awk -v m="$mib" -v w="$waited_rate" 'BEGIN { printf "%.1f", m / w }') s)," \
      "raw UDT $raw MiB/s, relayed $relayed MiB/s, TCP $tcp MiB/s"
  done
  to_raw=$(median < "$state/ratios-raw")
  to_tcp=$(median < "$state/ratios-tcp")
  relayed_to_raw=$(median < "$state/ratios-relayed")
  relayed_to_job=$(median < "$state/ratios-relayed-job")
  lowest=$(sort -g "$state/ratios-raw" | head -n 1)
  echo "$label: median ratio job / raw UDT $to_raw (lowest round $lowest), job / TCP $to_tcp," \
    "relayed / raw UDT $relayed_to_raw, relayed / job $relayed_to_job; load $(cut -d' ' -f1-3 /proc/loadavg)"
  [ -z "$final" ] && final="$to_raw"
  [ "$shaped" = 1 ] || break
done
# The last delay lines end here and say what they did (each earlier one did when the next shaping replaced it).
[ "$shaped" = 1 ] && "$testbed" shape "$run" none 0 0 "$delay_line" > "$state/unshaped.log" &&
  grep -v '^shaped ' "$state/unshaped.log"
echo "median ratio $final"
