#!/usr/bin/env bash
# In the test bed: dora (a) shares a folder with emil (b), all rights, as the share dialog's confirmation hands
# it to the share worker. The worker saves the list, registers the share on the call server (its record there
# names emil as follower), and tells each of emil's machines with a kind-8 notice. Emil's client receives it,
# asks its share page to reload, lists the share among those offered to him, and dora's client now grants him
# a file of the folder, which it refused before. When dora withdraws the share, emil's machine is told, the
# server stops offering it and dora's client refuses him again. In between dora changes who may use the share:
# emil is told of each change that concerns him (his right lowered or raised, the share taken from him or
# given again) and of none that does not, and both the server's offer and dora's client follow the new rights.
set -uo pipefail
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/common.sh"
skip_unless_root

grep -q '^@@ login 0 ' "$state/a.log" || { say_to a "login 4ab52314fe615b468eaef0f57e06e6fd"; wait_line "$state/a.log" '^@@ login 0 ' || fail "dora signs in"; }
grep -q '^@@ login 0 ' "$state/b.log" || { say_to b "login 56ab3b73804c02e2084b159958e9c27b"; wait_line "$state/b.log" '^@@ login 0 ' || fail "emil signs in"; }
dora_id="$(grep -m1 '^@@ login 0 ' "$state/a.log" | cut -d' ' -f4)"
[ -n "$dora_id" ] || fail "no machine id for dora"

folder="$state/reports-a"
mkdir -p "$folder"
echo "quarterly figures" > "$folder/q4.txt"

# Before the share: dora refuses emil the file.
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt before1"
wait_line "$state/a.log" '^@@ trace transfer refused: before1( |$)' || fail "dora did not refuse a file she does not share"

# Emil's client lists dora's machine online (chat from others is dropped).
say_to b "friend dora@example.com $dora_id 10.201.0.2"
wait_line "$state/b.log" "^@@ friend dora@example.com $dora_id\$" || fail "emil does not list dora's machine"

say_to a "share $folder emil@example.com:1"
wait_line "$state/a.log" '^@@ share (done|stuck) ' 300 || fail "the share worker did not report"
grep -q '^@@ share done ' "$state/a.log" || fail "the share worker did not finish"

# The call server holds the share with emil as a follower of all rights.
say_to a "shares 1"
wait_line "$state/a.log" "^@@ shares 1 .*dora@example.com\|$folder\|" || fail "the call server does not hold dora's share"
say_to b "shares 0"
wait_line "$state/b.log" "^@@ shares 1 (.*;)?dora@example.com\|$folder\|1;" \
  || fail "the call server does not offer the share to emil with all rights"

# Emil's machine got the notice.
wait_line "$state/b.log" "^@@ chat 8 dora@example.com$dora_id .*  共享了文件《reports-a》\(所有权限\)" "$patience" \
  || fail "emil's machine got no share notice"
wait_line "$state/b.log" '^@@ reloadshares 0$' || fail "the notice did not reload emil's share page"
[ "$(grep -c '^@@ chat 8 ' "$state/b.log")" = 1 ] || fail "emil's one machine got $(grep -c '^@@ chat 8 ' "$state/b.log") notices"

# Dora's client serves the new share to emil.
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt after1"
wait_line "$state/a.log" '^@@ transfer after1 started$' || fail "dora does not grant emil the shared folder"

# new_lines LOG MARK: the lines of LOG after its first MARK lines.
new_lines() { tail -n +"$(($2 + 1))" "$1"; }

# wait_new_line LOG MARK REGEX [TENTHS]: as wait_line, for a line after the first MARK lines.
wait_new_line() {
  for _ in $(seq "${4:-200}"); do
    new_lines "$1" "$2" | grep -aEq -- "$3" && return 0
    sleep 0.1
  done
  echo "no new line matching '$3' in $1; it holds after line $2:" >&2
  new_lines "$1" "$2" | tail -n 40 >&2
  return 1
}

# offered: the server's share list for emil as he reads it now, in $offer.
offered() {
  local mark line
  mark=$(wc -l < "$state/b.log")
  say_to b "shares 0"
  for _ in $(seq 50); do
    line="$(new_lines "$state/b.log" "$mark" | grep -a -m1 '^@@ shares ')" && break
    sleep 0.1
  done
  [[ "${line:-}" == "@@ shares 1 "* ]] || fail "emil's share list was not read: '${line:-}'"
  offer="$line"
}

# reshare GRANTS: dora changes the grants of the share and waits for the worker.
reshare() {
  local mark
  mark=$(wc -l < "$state/a.log")
  say_to a "reshare $folder $1"
  wait_new_line "$state/a.log" "$mark" '^@@ (reshare done|share worker stuck)$' 300 || fail "the change did not report"
  new_lines "$state/a.log" "$mark" | grep -aq '^@@ reshare done$' || fail "the share worker did not finish the change"
}

notice="^@@ chat 8 dora@example.com$dora_id "
notices() { grep -ac "^@@ chat 8 " "$state/b.log"; }

# A friend added beside emil, whose right stays: nothing for emil. Then {emil all, carol browse} becomes
# {emil browse, fred all}: emil's right is lowered (carol loses the share, fred gains it: they have no machine).
reshare "emil@example.com:1,carol@example.com:2"
mark=$(wc -l < "$state/b.log")
reshare "emil@example.com:2,fred@example.com:1"
wait_new_line "$state/b.log" "$mark" "$notice.*  修改了文件《reports-a》的共享权限（所有权限->浏览权限）" 300 \
  || fail "emil was not told that his right was lowered"
[ "$(notices)" = 2 ] || fail "emil got $(notices) notices instead of 2: a change that left his right was told"
offered
[[ "$offer" == *"dora@example.com|$folder|2;"* ]] || fail "the server does not offer emil the browse right: $offer"
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt browse1"
wait_line "$state/a.log" '^@@ transfer browse1 started$' || fail "the browse right does not let emil fetch a file"
say_to b "request 10.201.0.2 $dora_id dora@example.com 100 $folder/upload.txt browse2"
wait_line "$state/a.log" '^@@ trace transfer refused: browse2( |$)' || fail "the browse right lets emil write into the share"

mark=$(wc -l < "$state/b.log")
reshare "emil@example.com:1"
wait_new_line "$state/b.log" "$mark" "$notice.*  修改了文件《reports-a》的共享权限（浏览权限->所有权限）" 300 \
  || fail "emil was not told that his right was raised"
offered
[[ "$offer" == *"dora@example.com|$folder|1;"* ]] || fail "the server does not offer emil all rights again: $offer"

# Taken from emil by a change (another friend keeps it), then given back with the browse right.
mark=$(wc -l < "$state/b.log")
reshare "fred@example.com:2"
wait_new_line "$state/b.log" "$mark" "$notice.*  取消了共享文件《reports-a》" 300 \
  || fail "emil was not told that the change took the share from him"
offered
[[ "$offer" == *"$folder|"* ]] && fail "the server still offers emil the share he lost: $offer"
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt lost1"
wait_line "$state/a.log" '^@@ trace transfer refused: lost1( |$)' || fail "dora still grants emil a share he lost"

mark=$(wc -l < "$state/b.log")
reshare "emil@example.com:2"
wait_new_line "$state/b.log" "$mark" "$notice.*  共享了文件《reports-a》\(浏览权限\)" 300 \
  || fail "emil was not told that the change gave him the share"
offered
[[ "$offer" == *"dora@example.com|$folder|2;"* ]] || fail "the server does not offer emil the share again: $offer"
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt regained1"
wait_line "$state/a.log" '^@@ transfer regained1 started$' || fail "dora does not grant emil the share given back"
[ "$(notices)" = 5 ] || fail "emil got $(notices) notices for one share and four changes"

mark=$(wc -l < "$state/b.log")
say_to a "unshare $folder"
# The library's stderr lines are written in pieces: one may hold the start of this answer's line.
wait_line "$state/a.log" '@@ unshare done$' "$patience" || fail "the withdrawal did not finish"
wait_new_line "$state/b.log" "$mark" "$notice.*  取消了共享文件《reports-a》" 300 \
  || fail "emil's machine was not told of the withdrawal"
offered
[[ "$offer" == *"$folder|"* ]] && fail "the server still offers the withdrawn share: $offer"
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt withdrawn1"
wait_line "$state/a.log" '^@@ trace transfer refused: withdrawn1( |$)' || fail "dora still grants emil the withdrawn folder"
echo "PASS"
