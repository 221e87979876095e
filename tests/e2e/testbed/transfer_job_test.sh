#!/usr/bin/env bash
# In the test bed, through the program's transfer records: emil (b) downloads a file of dora's (a) share as the
# floating window starts a download job (a record saved, then the library asked). The link is cut mid-file:
# the library's reports turn emil's record interrupted. The link comes back, emil resumes the row in the
# transfer records window, the file completes byte-identical and both records say done.
set -uo pipefail
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/common.sh"
skip_unless_root

grep -q '^@@ login 0 ' "$state/a.log" || { say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"; wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in"; }
grep -q '^@@ login 0 ' "$state/b.log" || { say_to b "login 56ab3b73804c02e2084b159958e9c27b"; wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in"; }
dora_id="$(grep -m1 '^@@ login 0 ' "$state/a.log" | cut -d' ' -f4)"

size_mb=50
source_file="$state/share-a/sub/job.bin"
head -c "${size_mb}M" /dev/urandom > "$source_file" || fail "no room for the $size_mb MB file"
echo "file: $size_mb MB"
mkdir -p "$state/recv-job"
trap 'rm -f "$source_file" "$state/recv-job/job.bin"' EXIT

# ask NODE VERB: the driver's answer line to VERB (without "@@ VERB "), asked afresh.
ask() {
  local node="$1" verb="$2" marker line=""
  marker=$(wc -l < "$state/$node.log")
  say_to "$node" "$verb"
  for _ in $(seq 50); do
    line="$(tail -n +"$((marker + 1))" "$state/$node.log" | grep -a -m1 "^@@ $verb ")" && break
    sleep 0.1
  done
  echo "${line#@@ $verb }"
}
# record_of NODE KEY: "<state>:<percent>:<speed text>" of the key's record.
record_of() {
  ask "$1" records | tr ';' '\n' | grep -m1 "^$2:" | cut -d: -f2-
}
# wait_record NODE KEY REGEX TENTHS
wait_record() {
  local got=""
  for _ in $(seq "$4"); do
    got="$(record_of "$1" "$2")"
    [[ "$got" =~ $3 ]] && return 0
    sleep 0.1
  done
  echo "record $2 on $1: '$got', wanted $3" >&2
  return 1
}

# A slow link leaves time to cut it after the first progress report.
"$testbed" slow "$run" b 50mbit || fail "cannot slow the link"
mark=$(wc -l < "$state/b.log")
say_to b "download 10.201.0.2 $dora_id dora@example.com $source_file $state/recv-job"
key=""
for _ in $(seq 100); do
  key="$(tail -n +"$((mark + 1))" "$state/b.log" | grep -a -m1 '^@@ download ' | cut -d' ' -f3)"
  [ -n "$key" ] && break
  sleep 0.1
done
[[ "$key" =~ ^[0-9a-f]+$ ]] || fail "no download job: '$key'"
echo "$(date +%T) job $key started"
wait_line "$state/b.log" "^@@ progress $key [0-9]+\$" "$patience" || fail "no progress before the cut"
grep -Eq "^@@ (progress $key 100|finished [0-9]+ 200 $key)\$" "$state/b.log" && fail "the file was whole before the cut"
wait_record b "$key" '^0:' 10 || fail "the running job has no running record"
# The floating window lists it alone, by its local folder (elided), with its percentage and speed.
# One row: the local folder (elided on the right), the percentage, the speed.
tip_ok() {
  local name="${tip%%|*}"
  [[ "$tip" =~ ^[^\;]+\|[0-9]+%\|[0-9.]+[KMG]B?/s\;$ ]] && [ -n "${name%…}" ] && [[ "$state/recv-job" == "${name%…}"* ]]
}
tip=""
for _ in $(seq 50); do
  tip="$(ask b tip)"
  tip_ok && break
  sleep 0.1
done
tip_ok || fail "the floating window does not show the job with its speed: '$tip'"

"$testbed" cut "$run" b
echo "$(date +%T) link cut"
wait_record b "$key" '^1:[0-9]+:传输中断$' 1500 || fail "emil's record did not turn interrupted"
echo "$(date +%T) record interrupted: $(record_of b "$key")"
"$testbed" restore "$run" b
"$testbed" slow "$run" b 10gbit

say_to b "reconnect $key"
wait_line "$state/b.log" "^@@ resumed $key\$" "$patience" || fail "the records window found no row to resume"
wait_line "$state/b.log" "^@@ finished 1 200 $key\$" "$patience" || fail "the resumed job did not complete"
cmp "$source_file" "$state/recv-job/job.bin" || fail "the resumed file differs"
echo "$(date +%T) file complete"
wait_record b "$key" '^2:' 50 || fail "emil's record is not done"
wait_record a "$key" '^2:' 100 || fail "dora's record is not done"
echo "PASS"
