#!/usr/bin/env bash
# In the test bed: emil (b) asks dora (a), through the facade, for a 200 MB file of the share she granted him. It
# arrives byte-identical, dora's transfer list holds the job (done, through the library's reports) and emil's
# callbacks report it. Then again with the link cut mid-file: the job fails, the link comes back, emil reconnects
# the job and it completes byte-identical.
set -uo pipefail
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/common.sh"
skip_unless_root

grep -q '^@@ login 0 ' "$state/a.log" || { say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"; wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in"; }
grep -q '^@@ login 0 ' "$state/b.log" || { say_to b "login 56ab3b73804c02e2084b159958e9c27b"; wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in"; }
dora_id="$(grep -m1 '^@@ login 0 ' "$state/a.log" | cut -d' ' -f4)"

source_file="$state/share-a/sub/big.bin"
head -c 200M /dev/urandom > "$source_file" || fail "no room for the 200 MB file"
mkdir -p "$state/recv-b1" "$state/recv-b2"
trap 'rm -f "$source_file" "$state/recv-b1/big.bin" "$state/recv-b2/big.bin"' EXIT

# Whole.
say_to b "fetch 10.201.0.2 $dora_id dora@example.com $source_file $state/recv-b1 whole1"
wait_line "$state/b.log" '^@@ fetch whole1 started$' "$patience" || fail "the fetch did not start"
wait_line "$state/a.log" '^@@ transfer whole1 started$' || fail "dora did not hand the job to the library"
wait_line "$state/b.log" '^@@ finished [0-9]+ 200 whole1$' "$patience" || fail "the transfer did not end"
grep -q '^@@ finished 1 200 whole1$' "$state/b.log" || fail "the transfer failed: $(grep 'whole1' "$state/b.log" | tail -3)"
grep -q '^@@ progress whole1 ' "$state/b.log" || fail "no progress was reported"
cmp "$source_file" "$state/recv-b1/big.bin" || fail "the received file differs"
say_to a "transfers"
wait_line "$state/a.log" '^@@ transfers .*whole1:2:100;' || fail "dora's transfer list does not hold the job as done"

# Cut mid-file: a slower link leaves time to cut it after the first progress report.
"$testbed" slow "$run" b 400mbit || fail "cannot slow the link"
say_to b "fetch 10.201.0.2 $dora_id dora@example.com $source_file $state/recv-b2 cut1"
wait_line "$state/b.log" '^@@ progress cut1 [0-9]+$' "$patience" || fail "no progress before the cut"
grep -Eq '^@@ (progress cut1 100|finished [0-9]+ 200 cut1)$' "$state/b.log" && fail "the file was whole before the cut"
"$testbed" cut "$run" b
wait_line "$state/b.log" '^@@ (finished [02-9]+ 200 cut1|error cut1 .*)$' 1500 || fail "the cut job did not fail"
"$testbed" restore "$run" b
"$testbed" slow "$run" b 10gbit
say_to b "resume 10.201.0.2 $dora_id dora@example.com $source_file $state/recv-b2 cut1"
wait_line "$state/a.log" '^@@ resume cut1$' "$patience" || fail "dora did not take the resume"
wait_line "$state/b.log" '^@@ finished 1 200 cut1$' "$patience" || fail "the resumed job did not complete"
cmp "$source_file" "$state/recv-b2/big.bin" || fail "the resumed file differs"
echo "PASS"
