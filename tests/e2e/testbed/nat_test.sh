#!/usr/bin/env bash
# The Internet road: dora (a) and emil (b) each behind a home router of their own (nftables masquerade), the
# test peers between the routers. Both sign in at the call server (that neither hears the other on the local
# network, the LAN road checks with two real programs in its NAT mode); emil asks for a file of dora's share:
# the LAN road to her private address fails, the link is punched through the call server, and the file arrives
# byte-identical. Then again with the link cut mid-file and the job resumed. Prints the time of each step and the
# throughput against raw UDT over the same routers.
#
#   nat_test.sh TESTPEERS CLIENT_DRIVER UDT_RAW [MiB]     (default 40 MiB; root only, else it skips)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
TESTBED_RUN="${TESTBED_RUN:-vn$$}"
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$here/common.sh"
skip_unless_root
command -v nft > /dev/null || fail "nft is missing (scripts/install-deps installs nftables)"

testpeers="$1"
driver="$2"
udt_raw="$3"
mib="${4:-40}"
started=$(date +%s.%N)
last=$started
step() { # what
  local now
  now=$(date +%s.%N)
  awk -v what="$1" -v now="$now" -v last="$last" -v start="$started" \
    'BEGIN { printf "step %-44s %6.2f s (%.2f s in all)\n", what, now - last, now - start }'
  last=$now
}
# TESTBED_KEEP_LOGS=FOLDER keeps the logs of the run there.
trap '[ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/*.log "$TESTBED_KEEP_LOGS"/; "$testbed" down "$run"' EXIT
"$testbed" down "$run" 2> /dev/null
"$testbed" up "$run" nat || fail "the namespaces and routers"
# Dora and emil are friends here: a punched link serves only a friend the call server paired.
python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); d["friends"] = [["dora@example.com", "emil@example.com"]]; json.dump(d, open(sys.argv[2], "w"))' \
  "$here/seed.json" "$state/seed.json" || fail "the friends' seed"
"$testbed" start "$run" p "$state/peers.log" "$testpeers" --seed "$state/seed.json" --address 10.201.0.1 \
  > /dev/null
wait_line "$state/peers.log" '^testpeers: ready on' || fail "test peers"

start_client() { # node account machine-key address
  local node="$1"
  mkdir -p "$state/home-$node/DuvrekData" "$state/share-$node/sub"
  mkfifo "$state/$node.in"
  "$testbed" start "$run" "$node" "$state/$node.log" --stdin "$state/$node.in" \
    env -u VARBOLINTE_BROADCAST QT_QPA_PLATFORM=offscreen HOME="$state/home-$node" VARBOLINTE_BIND="$4" \
    VARBOLINTE_SERVER=10.201.0.1 \
    VARBOLINTE_WEB=http://10.201.0.1:18080 VARBOLINTE_MACHINE_KEY="$3" \
    "$driver" --signed-out "$2" "$state/share-$node=$5:2" > /dev/null
  sleep infinity > "$state/$node.in" 2> /dev/null < /dev/null &
  echo $! >> "$state/pids"
}
# Dora's share grants fred too, who never signs in: emil's link naming fred must still be refused.
start_client a dora@example.com 00000000000000A1 192.168.11.2 "fred@example.com:2,emil@example.com"
start_client b emil@example.com 00000000000000B1 192.168.22.2 dora@example.com
wait_line "$state/a.log" '^@@ ready' || fail "client a"
wait_line "$state/b.log" '^@@ ready' || fail "client b"
step "test bed up, clients ready"

say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"
say_to b "login 56ab3b73804c02e2084b159958e9c27b"
wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in through her router"
wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in through his router"
dora_id="$(grep -m1 '^@@ login 0 ' "$state/a.log" | cut -d' ' -f4)"
step "both signed in at the call server"

source_file="$state/share-a/sub/big.bin"
head -c "${mib}M" /dev/urandom > "$source_file" || fail "no room for the ${mib} MiB file"
bytes=$(stat -c %s "$source_file")
mkdir -p "$state/recv-b1" "$state/recv-b2"
echo "file: $mib MiB ($bytes bytes)"

# Raw UDT between the two sites over the same routers: both ends punch fixed ports at each other's outer address.
"$testbed" start "$run" b "$state/raw-b.log" env VARBOLINTE_BIND=192.168.22.2 \
  "$udt_raw" recv 40001 10.201.0.2 40001 "$state/recv-b1/raw.bin" "$bytes" > /dev/null
"$testbed" start "$run" a "$state/raw-a.log" env VARBOLINTE_BIND=192.168.11.2 \
  "$udt_raw" send 40001 10.201.0.3 40001 "$source_file" > /dev/null
wait_line "$state/raw-a.log" '^raw ' "$patience" || fail "raw UDT between the sites"
grep -q '^raw [0-9]' "$state/raw-a.log" || fail "raw UDT between the sites: $(cat "$state/raw-a.log")"
raw_seconds="$(cut -d' ' -f3 "$state/raw-a.log")"
raw_rate="$(mib_per_s "$bytes" "$raw_seconds")"
cmp -s "$source_file" "$state/recv-b1/raw.bin" || fail "raw UDT delivered other bytes"
rm -f "$state/recv-b1/raw.bin"
step "raw UDT reference"
echo "raw UDT across the routers: $raw_rate MiB/s"

# Whole: the LAN road to dora's private address fails, the punched link carries the job.
t0=$(date +%s.%N)
say_to b "fetch 192.168.11.2 $dora_id dora@example.com $source_file $state/recv-b1 whole1"
wait_line "$state/b.log" '^@@ fetch whole1 started$' "$patience" || fail "the fetch did not start: $(grep whole1 "$state/b.log")"
wait_line "$state/b.log" '^@@ finished [0-9]+ 200 whole1$' "$patience" || fail "the transfer did not end"
t1=$(date +%s.%N)
grep -q '^@@ finished 1 200 whole1$' "$state/b.log" || fail "the transfer failed: $(grep whole1 "$state/b.log" | tail -3)"
grep -q '^@@ dispatch sock#' "$state/a.log" || fail "dora's side was not reached through a punched link"
grep -q '互联网连接成功' "$state/b.log" || fail "emil's side did not connect on the Internet road"
cmp "$source_file" "$state/recv-b1/big.bin" || fail "the received file differs"
say_to a "transfers"
wait_line "$state/a.log" '^@@ transfers .*whole1:2:100;' || fail "dora's transfer list does not hold the job as done"
step "whole file through the punched link"
# The job's end holds two fixed pauses of 0.7 s (after its end block and before its report).
job_seconds="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a - 1.4 }')"
job_rate="$(mib_per_s "$bytes" "$job_seconds")"
echo "transfer through the punched link: $job_rate MiB/s, raw UDT $raw_rate MiB/s, ratio $(awk -v j="$job_rate" -v r="$raw_rate" 'BEGIN { printf "%.2f", j / r }')"

# A punched link is the caller's as the call server paired it: emil's link naming fred, whom the share grants, is
# refused; the same link naming emil was served above.
say_to b "request 192.168.11.2 $dora_id dora@example.com 200 $source_file stranger1 fred@example.com"
wait_line "$state/b.log" '^@@ request stranger1 closed$' "$patience" || fail "emil's request naming fred was not ended"
grep -q 'transfer refused: stranger1' "$state/a.log" || fail "dora did not refuse a link of emil's naming fred"
grep -q '^@@ transfer stranger1' "$state/a.log" && fail "dora started a job for fred on emil's link"
step "a paired link naming another account refused"

# Cut mid-file: a slower link leaves time to cut it after the first progress report, also when that report comes
# late on a loaded machine (the file takes some 8 s at this rate).
"$testbed" slow "$run" b 40mbit || fail "cannot slow the link"
say_to b "fetch 192.168.11.2 $dora_id dora@example.com $source_file $state/recv-b2 cut1"
wait_line "$state/b.log" '^@@ progress cut1 [0-9]+$' "$patience" || fail "no progress before the cut"
grep -Eq '^@@ (progress cut1 100|finished [0-9]+ 200 cut1)$' "$state/b.log" && fail "the file was whole before the cut"
"$testbed" cut "$run" b
step "mid-file, emil's router cut off"
wait_line "$state/b.log" '^@@ (finished [0-9]+ 200 cut1|error cut1 .*)$' 1500 || fail "the cut job did not fail"
grep -q '^@@ finished 1 200 cut1$' "$state/b.log" && fail "the file was whole before the cut took effect"
step "the cut job failed"
"$testbed" restore "$run" b
"$testbed" slow "$run" b 10gbit
punched_before=$(grep -c '^@@ dispatch sock#' "$state/a.log")
say_to b "resume 192.168.11.2 $dora_id dora@example.com $source_file $state/recv-b2 cut1"
wait_line "$state/a.log" '^@@ resume cut1$' "$patience" || fail "dora did not take the resume"
wait_line "$state/b.log" '^@@ finished 1 200 cut1$' "$patience" || fail "the resumed job did not complete"
[ "$(grep -c '^@@ dispatch sock#' "$state/a.log")" -gt "$punched_before" ] || fail "the resume did not punch a new link"
cmp "$source_file" "$state/recv-b2/big.bin" || fail "the resumed file differs"
step "link restored, job resumed and complete"
echo "PASS"
