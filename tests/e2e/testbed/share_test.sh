#!/usr/bin/env bash
# In the test bed: dora (a) shares a folder with emil (b), all rights, as the share dialog's confirmation hands
# it to the share worker. The worker saves the list, registers the share on the call server (its record there
# names emil as follower), and tells each of emil's machines with a kind-8 notice. Emil's client receives it,
# asks its share page to reload, lists the share among those offered to him, and dora's client now grants him
# a file of the folder, which it refused before. When dora withdraws the share, emil's machine is told, the
# server stops offering it and dora's client refuses him again.
set -uo pipefail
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
wait_line "$state/a.log" '^@@ trace transfer refused: before1$' || fail "dora did not refuse a file she does not share"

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
wait_line "$state/b.log" "^@@ chat 8 dora@example.com$dora_id .*  共享了文件《reports-a》\(所有权限\)" 300 \
  || fail "emil's machine got no share notice"
wait_line "$state/b.log" '^@@ reloadshares 0$' || fail "the notice did not reload emil's share page"
[ "$(grep -c '^@@ chat 8 ' "$state/b.log")" = 1 ] || fail "emil's one machine got $(grep -c '^@@ chat 8 ' "$state/b.log") notices"

# Dora's client serves the new share to emil.
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt after1"
wait_line "$state/a.log" '^@@ transfer after1 started$' || fail "dora does not grant emil the shared folder"

say_to a "unshare $folder"
wait_line "$state/a.log" '^@@ unshare done$' 300 || fail "the withdrawal did not finish"
wait_line "$state/b.log" "^@@ chat 8 dora@example.com$dora_id .*  取消了共享文件《reports-a》" 300 \
  || fail "emil's machine was not told of the withdrawal"
mark=$(wc -l < "$state/b.log")
say_to b "shares 0"
for _ in $(seq 50); do
  offered="$(tail -n +"$((mark + 1))" "$state/b.log" | grep -a -m1 '^@@ shares ')" && break
  sleep 0.1
done
[[ "${offered:-}" == "@@ shares 1 "* ]] || fail "emil's share list was not read: '${offered:-}'"
[[ "$offered" == *"$folder|"* ]] && fail "the server still offers the withdrawn share: $offered"
say_to b "request 10.201.0.2 $dora_id dora@example.com 200 $folder/q4.txt withdrawn1"
wait_line "$state/a.log" '^@@ trace transfer refused: withdrawn1$' || fail "dora still grants emil the withdrawn folder"
echo "PASS"
