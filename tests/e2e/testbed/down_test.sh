#!/usr/bin/env bash
# testbed.sh down ends the programs the bed started before it removes the bed's folder: one still quitting (here
# held until the test lets it go) keeps the folder until it has ended, and one that ignores SIGTERM is killed
# after the bound. No namespaces are made: the bed's folder holds only the programs' pids.
set -uo pipefail
testbed="$(cd "$(dirname "$0")" && pwd)/testbed.sh"
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
export TMPDIR=$work
failed=0
fail() { echo "FAILED: $*"; failed=1; }

# until_true SECONDS CMD...: true once CMD is, false after SECONDS.
until_true() {
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -ge "$until" ] && return 1
    sleep 0.05
  done
}

# A program quitting slowly: at SIGTERM it says so, waits for the test's word, then writes in its home as a
# client saving its records does.
state="$work/testbed-slow"
mkdir -p "$state"
mkfifo "$work/go"
bash -c 'trap "touch \"$1/termed\"; read -r -t 60 _ <\"$1/go\"; mkdir -p \"$2/home-b/DuvrekData\"; exit 0" TERM
         touch "$1/started"; while :; do sleep 0.05; done' quitting "$work" "$state" &
pids+=($!)
echo "$!" >"$state/pids"
until_true 30 test -e "$work/started" || fail "the slow program did not start"
"$testbed" down slow &
down=$!
until_true 30 test -e "$work/termed" || fail "down sent no SIGTERM"
# While the program quits, down waits and the folder stays.
kill -0 "$down" 2>/dev/null || fail "down ended before the program it started did"
[ -d "$state" ] || fail "the bed's folder went before its program ended"
echo go >"$work/go"
until_true 60 bash -c "! kill -0 $down 2>/dev/null" || fail "down did not end once its program had"
wait "$down"
[ ! -e "$state" ] || fail "the bed's folder is still there: $(find "$state" | tr '\n' ' ')"

# A program that ignores SIGTERM is killed after the bound, and the folder goes.
state="$work/testbed-deaf"
mkdir -p "$state"
bash -c 'trap "" TERM; touch "$1/deaf"; while :; do sleep 0.05; done' deaf "$work" &
deaf=$!
disown "$deaf" # its end by SIGKILL is expected: no word of it from this shell
pids+=("$deaf")
echo "$deaf" >"$state/pids"
until_true 30 test -e "$work/deaf" || fail "the deaf program did not start"
started=$SECONDS
TESTBED_END_WAIT=2 "$testbed" down deaf 2>"$work/deaf.err"
grep -q "killed: $deaf" "$work/deaf.err" || fail "down did not say it killed $deaf: $(cat "$work/deaf.err")"
until_true 10 bash -c "! kill -0 $deaf 2>/dev/null || grep -q '^State:.*Z' /proc/$deaf/status" ||
  fail "the deaf program is still running"
[ "$((SECONDS - started))" -ge 2 ] || fail "down killed before its bound"
[ ! -e "$state" ] || fail "the deaf bed's folder is still there"

[ "$failed" -eq 0 ] && echo "down waits for its programs"
exit "$failed"
