#!/usr/bin/env bash
# In the test bed, through the buttons of emil's (b) transfer records window: a running download paused turns
# "传输中断" and offers "继续传输" and "取消传输"; a paused one cancelled leaves every page; a finished one shows
# its file through "所在目录" and leaves the received page on "删除记录". Emil's client then ends and starts
# again with the same home: the paused and the finished records come back as they were, the deleted ones not.
set -uo pipefail
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/common.sh"
skip_unless_root

grep -q '^@@ login 0 ' "$state/a.log" || { say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"; wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in"; }
grep -q '^@@ login 0 ' "$state/b.log" || { say_to b "login 56ab3b73804c02e2084b159958e9c27b"; wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in"; }
dora_id="$(grep -m1 '^@@ login 0 ' "$state/a.log" | cut -d' ' -f4)"

share="$state/share-a/sub"
recv="$state/recv-ctl"
mkdir -p "$recv"
head -c 20M /dev/urandom > "$share/paused.bin" || fail "no room for the files"
head -c 20M /dev/urandom > "$share/cancelled.bin" || fail "no room for the files"
head -c 1M /dev/urandom > "$share/kept.bin" || fail "no room for the files"
head -c 1M /dev/urandom > "$share/deleted.bin" || fail "no room for the files"
trap 'rm -rf "$recv" "$share/paused.bin" "$share/cancelled.bin" "$share/kept.bin" "$share/deleted.bin"' EXIT

# ask NODE VERB [ARGUMENT]: the driver's answer line to VERB (without "@@ VERB "), asked afresh.
ask() {
  local node="$1" verb="$2" marker line=""
  marker=$(wc -l < "$state/$node.log")
  say_to "$node" "$verb${3:+ $3}"
  for _ in $(seq 100); do
    line="$(tail -n +"$((marker + 1))" "$state/$node.log" | grep -a -m1 "^@@ $verb ")" && break
    sleep 0.1
  done
  echo "${line#@@ $verb }"
}
# record_of KEY: "<state>:<percent>:<speed text>" of emil's record, empty when there is none.
record_of() {
  ask b records | tr ';' '\n' | grep -m1 "^$1:" | cut -d: -f2-
}
# wait_record KEY REGEX TENTHS
wait_record() {
  local got=""
  for _ in $(seq "$3"); do
    got="$(record_of "$1")"
    [[ "$got" =~ $2 ]] && return 0
    sleep 0.1
  done
  echo "record $1: '$got', wanted $2" >&2
  return 1
}
# page N: "<key>/<buttons>," of each row of page N (0 received, 1 sent, 2 in progress), top row first.
page() {
  ask b rows | cut -d';' -f"$(($1 + 1))" | cut -d: -f2-
}
# download NAME: starts the job as the floating window does and prints its key.
download() {
  local key
  key="$(ask b download "10.201.0.2 $dora_id dora@example.com $share/$1 $recv/")"
  [[ "$key" =~ ^[0-9a-f]{32}$ ]] || fail "no download job for $1: '$key'"
  echo "$key"
}
# pause_running NAME: a download of NAME paused after its first progress report; prints its key.
pause_running() {
  local key
  key="$(download "$1")"
  wait_line "$state/b.log" "^@@ progress $key [0-9]+\$" 300 >&2 || fail "no progress of $1"
  [ "$(ask b pause "$key")" = "$key" ] || fail "no running row of $1 to pause"
  echo "$key"
}

# A slow link keeps the large files running until they are paused.
"$testbed" slow "$run" b 20mbit || fail "cannot slow the link"
paused="$(pause_running paused.bin)" || fail "pausing paused.bin"
wait_record "$paused" '^1:[0-9]+:传输中断$' 50 || fail "the paused record is not interrupted"
[[ "$(page 2)" == *"$paused/继续传输+取消传输,"* ]] || fail "the paused row does not offer resume and cancel: $(page 2)"
echo "$(date +%T) paused: $(record_of "$paused")"

cancelled="$(pause_running cancelled.bin)" || fail "pausing cancelled.bin"
wait_record "$cancelled" '^1:' 50 || fail "the second record is not interrupted"
[ "$(ask b cancel "$cancelled")" = "$cancelled" ] || fail "no interrupted row to cancel"
wait_record "$cancelled" '^3:' 10 || fail "the cancelled record is not deleted"
[[ "$(ask b rows)" != *"$cancelled"* ]] || fail "the cancelled record is still on a page: $(ask b rows)"
echo "$(date +%T) cancelled"

"$testbed" slow "$run" b 10gbit
kept="$(download kept.bin)" || fail "downloading kept.bin"
wait_line "$state/b.log" "^@@ finished 1 200 $kept\$" "$patience" || fail "kept.bin did not arrive"
wait_record "$kept" '^2:' 50 || fail "the kept record is not done"
cmp "$share/kept.bin" "$recv/kept.bin" || fail "kept.bin differs"
deleted="$(download deleted.bin)" || fail "downloading deleted.bin"
wait_line "$state/b.log" "^@@ finished 1 200 $deleted\$" "$patience" || fail "deleted.bin did not arrive"
wait_record "$deleted" '^2:' 50 || fail "the second finished record is not done"
# The newest record on top.
[[ "$(page 0)" == "$deleted/"*",$kept/"*"," ]] || fail "received page order: $(page 0)"

# "所在目录": the folder without its trailing separator, "/" and the name.
mark=$(wc -l < "$state/b.log")
[ "$(ask b folder "$kept")" = "$recv/kept.bin" ] || fail "所在目录 opens $(tail -n +"$((mark + 1))" "$state/b.log" | grep -a '^@@ folder')"

[ "$(ask b delete "$deleted")" = "$deleted" ] || fail "no received row to delete"
wait_record "$deleted" '^3:' 10 || fail "the deleted record is not marked deleted"
[[ "$(page 0)" == "$kept/"*"," ]] || fail "the deleted record is still on the received page: $(page 0)"
[ -f "$recv/deleted.bin" ] || fail "deleting the record removed the file"
# Late reports of the library leave the paused and the cancelled transfers where the buttons put them.
wait_record "$paused" '^1:' 10 || fail "the paused record moved"
wait_record "$cancelled" '^3:' 10 || fail "the cancelled record came back"
[ "$(stat -c %s "$recv/paused.bin" 2>/dev/null || echo 0)" -lt $((20 * 1024 * 1024)) ] || fail "the paused file is whole"

echo "$(date +%T) emil's client restarts"
TESTBED_RUN="$run" bash "$here/fixture.sh" restart b || fail "emil's client does not restart"
wait_record "$paused" '^1:[0-9]+:传输中断$' 10 || fail "the paused record after the restart"
wait_record "$kept" '^2:' 10 || fail "the finished record after the restart"
[ -z "$(record_of "$cancelled")" ] || fail "the cancelled record came back after the restart"
[ -z "$(record_of "$deleted")" ] || fail "the deleted record came back after the restart"
# Earlier tests may have left records of their own on the pages.
received="$(page 0)"
[[ "$received" == "$kept/所在目录+删除记录+自动同步,"* && "$received" != *"$deleted"* ]] ||
  fail "received page after the restart: $received"
running="$(page 2)"
[[ "$running" == *"$paused/继续传输+取消传输,"* && "$running" != *"$cancelled"* ]] ||
  fail "in-progress page after the restart: $running"
echo "PASS"
