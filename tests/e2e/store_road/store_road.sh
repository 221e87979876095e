#!/usr/bin/env bash
# The store-house road through the real windows of alice's program (main_road_client on machine a) with the
# store test peer on p (bed.sh):
#
#   1. alice signs in (remembered) and registers a folder through the automatic-backup page's wizard: files in
#      subfolders, one of 20 MB, Chinese names; the store's copy becomes equal to the folder and the page's row
#      shows it synchronised (the bytes alice's machine sent against the folder's size)
#   2. a file edited in place and another deleted: the store follows within a small run
#   3. the program stopped by its pid; meanwhile a file changed and another deleted; started again with the
#      same HOME it signs in by itself: the store equals the folder again and never lost an entry that still
#      exists here
#   4. the folder moved away while the program is stopped: after the next start nothing is deleted from the store
#
#   store_road.sh MAIN_ROAD_CLIENT            (root only, else it skips; the bed must be up)
set -uo pipefail
TESTBED_RUN="${TESTBED_RUN:-rd$PPID}"
source "$(dirname "$0")/../testbed/common.sh"
skip_unless_root
source "$(dirname "$0")/road_steps.sh"
client="$1"
[ -f "$state/namespaces" ] || fail "the bed is not up (bed.sh up)"
shots="${STORE_ROAD_SHOTS:-$state}"
mkdir -p "$shots"

stop_client() {
  stop_pid "$(cat "$state/pid-a")" "alice's program"
  # The next start's answers are its own.
  : > "$state/a.log"
}
trap '[ -f "$state/pid-a" ] && kill "$(cat "$state/pid-a")" 2> /dev/null; [ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/a.log "$state"/store.record "$TESTBED_KEEP_LOGS"/' EXIT

# Alice's folder, made an hour ago, so that every later change is newer beyond any tolerance of the sync.
folder="$state/home-a/资料"
rm -rf "$folder" "$state/home-a/别处"
mkdir -p "$folder/文档/旧稿" "$folder/图片/相册"
echo "说明：自动备份的目录" > "$folder/说明.txt"
echo "第一份报告" > "$folder/文档/报告.txt"
echo "这个文件会被删除" > "$folder/文档/删除我.txt"
echo "旧的草稿" > "$folder/文档/旧稿/草稿.txt"
head -c $((20 * 1024 * 1024)) /dev/urandom > "$folder/图片/大文件.bin"
head -c 40000 /dev/urandom > "$folder/图片/相册/小图.png"
head -c 3000 /dev/urandom > "$folder/图片/相册/第二张.png"
find "$folder" -exec touch -d '-1 hour' {} +
size=$(find "$folder" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
sync

start_driver a a 10.201.0.2 0000A11CE000A11C "$client"
wait_line "$state/a.log" '^@@ ready' "$patience" || fail "alice's program did not start"
web_mark=$(wc -l < "$state/web.record" 2> /dev/null || echo 0)
ask a "login alice@example.com alice123 remember" '^@@ login ' "$patience" || fail "alice's login window"
[ "$answer" = "@@ login 1" ] || not_signed_in "alice was not signed in: $answer" "$state/a.log" "$web_mark"
step "alice signed in through the login window (remembered)"

# same_tree: the store's copy holds exactly the folder's files, byte for byte.
same_tree() { [ -d "$1" ] && [ -d "$2" ] && diff -r -q "$1" "$2" > /dev/null 2>&1; }
# until_same WHAT [TENTHS]: waits for the store's copy to equal the folder.
until_same() {
  local end
  end=$(deadline_after "${2:-$patience}")
  while before "$end"; do
    same_tree "$folder" "$copy" && return 0
    sleep 0.2
  done
  same_tree "$folder" "$copy" && return 0
  echo "the store's copy differs from the folder:" >&2
  diff -r -q "$folder" "$copy" >&2
  fail "$1"
}
# sent_line WHAT FROM BYTES: what alice's machine sent since FROM against BYTES.
sent_line() {
  local sent=$(($(tx_bytes a) - $2))
  echo "bytes sent: $1: $sent bytes against $3 bytes ($(awk -v s="$sent" -v b="$3" 'BEGIN { printf "%.3f", s / b }') of them)"
}

# 1. The wizard registers the folder with the one store house; the store's copy follows.
tx=$(tx_bytes a)
ask a "backup $folder" '^@@ backup ' "$patience" || fail "the automatic-backup page's wizard"
[[ "$answer" == "@@ backup ok "* ]] || fail "the wizard did not register the folder: $answer"
key="${answer#@@ backup ok }"
copy="$state/store-tree/$key"
step "1. the wizard registered the folder ($key)"
until_same "the store's copy never became equal to the folder"
step "1. the store's copy equals the folder"
sent_line "the first synchronisation" "$tx" "$size"
until_answer a syncrows "(^| |;)$key\|资料\|最后同步时间 [^|]*\|[^|]*\|1(;|$)" ||
  fail "the page's row does not show the folder synchronised"
row="$answer"
ask a "shotpage $shots/backup-page-a.png" '^@@ shotpage ' || fail "a picture of the page"
[ "$answer" = "@@ shotpage saved" ] || fail "no picture of the page: $answer"
echo "row: ${row#@@ syncrows }"
step "1. the page's row shows it synchronised"

# 2. A file edited in place (a few bytes inside the big one) and another deleted.
mark=$(wc -l < "$state/store.record")
tx=$(tx_bytes a)
printf '改过的几个字节' | dd of="$folder/图片/大文件.bin" bs=1 seek=1000000 conv=notrunc status=none
rm "$folder/文档/删除我.txt"
until_same "the store did not follow the edit and the deletion"
step "2. the store followed an edit in place and a deletion"
sent_line "the edit in place (20 MB file)" "$tx" "$(stat -c %s "$folder/图片/大文件.bin")"
grep -q '^50007 ' <(tail -n +"$((mark + 1))" "$state/store.record") ||
  echo "NOTE: the edit went up whole, not as a delta"

# lost_entry SKIP: names a file that is here but lacks in the store's copy (SKIP, the one being changed,
# may be in replacement).
lost_entry() {
  local f
  while IFS= read -r -d '' f; do
    [ "$f" = "$1" ] && continue
    [ -e "$folder/$f" ] && [ ! -e "$copy/$f" ] && { echo "$f"; return 0; }
  done < <(cd "$folder" && find . -type f -print0)
  return 1
}

# 3. Stopped by its pid; meanwhile a change and a deletion; started again, it signs in by itself.
stop_client
step "3. alice's program stopped (SIGTERM to its pid)"
echo "说明：改过了，程序停着的时候" >> "$folder/说明.txt"
rm "$folder/图片/相册/第二张.png"
mark=$(wc -l < "$state/store.record")
web_mark=$(wc -l < "$state/web.record" 2> /dev/null || echo 0)
start_driver a a 10.201.0.2 0000A11CE000A11C "$client"
wait_line "$state/a.log" '^@@ ready' "$patience" || fail "alice's program did not start again"
until_answer a signedin '^@@ signedin 1$' ||
  not_signed_in "alice's program did not sign in by itself" "$state/a.log" "$web_mark"
step "3. started again with the same HOME: signed in by itself"
end=$(deadline_after "$patience")
while before "$end"; do
  lost="$(lost_entry ./说明.txt)" && fail "the store lost $lost, which is still here"
  same_tree "$folder" "$copy" && break
  sleep 0.2
done
until_same "the store's copy did not follow what changed while the program was stopped" 1
while read -r line; do
  [[ "$line" == *第二张.png* ]] || fail "the store was asked to delete more than the deleted file: $line"
done < <(tail -n +"$((mark + 1))" "$state/store.record" | grep '^50004 ')
step "3. the store equals the folder again and lost nothing that is here"

# 4. The folder moved away while the program is stopped: nothing is deleted from the store.
stop_client
moved="$state/home-a/别处"
mv "$folder" "$moved"
mark=$(wc -l < "$state/store.record")
web_mark=$(wc -l < "$state/web.record" 2> /dev/null || echo 0)
start_driver a a 10.201.0.2 0000A11CE000A11C "$client"
wait_line "$state/a.log" '^@@ ready' "$patience" || fail "alice's program did not start the third time"
until_answer a signedin '^@@ signedin 1$' ||
  not_signed_in "alice's program did not sign in by itself the second time" "$state/a.log" "$web_mark"
# The sync client's turn on the missing folder ends skipped.
line_after a 0 "^@@ syncstatus $key 4 ." || fail "the missing folder's turn did not end"
echo "turn: ${answer#@@ syncstatus }"
tail -n +"$((mark + 1))" "$state/store.record" | grep '^50004 ' && fail "the store was asked to delete entries"
same_tree "$moved" "$copy" || fail "the store's copy changed"
step "4. the folder moved away: its turn skipped, nothing deleted from the store"
stop_client
echo "PASS"
