#!/usr/bin/env bash
# The main road through the real windows of two copies of the program: alice on machine a, bob on machine b, the
# test peers with the demo seed (alice and bob are friends; carol, a friend of both, is not signed in) on p. In
# "lan" mode the two machines share one network; in "nat" mode each sits behind a home router of its own and they meet only through the call server.
#
#   1. both sign in through the title bar's login window; each lists the other online
#   2. alice shares a folder with bob through the file page's share dialog; bob's chat window shows the notice;
#      both take part in the share's discussion from their share pages and bob's line reaches alice;
#      alice drops another folder into her chat with bob: an all-rights share, a red line in her window, one notice
#      on bob's machine, whose "下载" fetches the folder and whose "打开共享" lists alice's shares in bob's panel
#   3. bob browses it from the chat window's share panel and downloads a file (MAIN_ROAD_MB, 200 MB by
#      default); the link is cut mid-file, the record turns interrupted, the link comes back and bob resumes
#      from the transfer records page; the file is byte-identical and both records are done
#   4. a chat line each way through the real chat windows: bob's held window, tray blinking, unread popup;
#      the offline notice in a window on carol, who is not signed in; bob uploads a file into the share
#   5. alice withdraws the share: bob can read and write nothing more, and his next listing is refused; she
#      withdraws the dropped folder too, and the old notice's "下载" ends refused
#   6. bob's program is ended by SIGTERM (a desktop logout) and started again: his chat with alice is kept
#
# The off-screen desktop has no tray: bob's unread line shows on alice's row and the friends button.
#
# Each copy is main_road_client (the program's main window, driven from inside with QTest, off screen); this
# script gives the steps and prints the time of each, and the transfers' throughput against raw UDT between the
# same two machines, measured in the same run.
#
#   main_road.sh lan|nat TESTPEERS MAIN_ROAD_CLIENT UDT_RAW          (root only, else it skips)
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
mode="$1"
TESTBED_RUN="${TESTBED_RUN:-vm$$}"
# Its waits end by fourteen minutes, below the test's limit.
road_bound=8400
source "$here/../testbed/common.sh"
skip_unless_root
testpeers="$2"
client="$3"
udt_raw="$4"
[ "$mode" = lan ] || [ "$mode" = nat ] || fail "mode is lan or nat"
[ "$mode" = nat ] && { command -v nft > /dev/null || fail "nft is missing (scripts/install-deps installs nftables)"; }

started=$(date +%s.%N)
last=$started
step() {
  local now
  now=$(date +%s.%N)
  awk -v what="$1" -v now="$now" -v last="$last" -v start="$started" \
    'BEGIN { printf "step %-52s %6.2f s (%.2f s in all)\n", what, now - last, now - start }'
  last=$now
}
skipped=()

# ask NODE STEP REGEX [TENTHS]: gives a step and waits for an answer line after it that matches.
ask() {
  local node="$1" line="$2" pattern="$3" tenths="${4:-300}" from
  from=$(($(wc -l < "$state/$node.log") + 1))
  say_to "$node" "$line"
  for _ in $(seq "$tenths"); do
    answer="$(tail -n +"$from" "$state/$node.log" | grep -E -m1 -- "$pattern")" && return 0
    sleep 0.1
  done
  echo "no answer matching '$pattern' to '$line' from $node; its log ends:" >&2
  tail -n 30 "$state/$node.log" >&2
  return 1
}

# done_seconds NODE NAME [TENTHS]: waits for the transfer record of that name to be done (polled five times a
# second); prints the seconds from the first poll that found it running (the job started) to the done one.
done_seconds() {
  local node="$1" name="$2" tenths="${3:-3000}" began=""
  for _ in $(seq $((tenths / 2))); do
    ask "$node" "record $name" "^@@ record " 2> /dev/null
    [ -z "$began" ] && [[ "$answer" == "@@ record $name 0 "* ]] && began=$(date +%s.%N)
    if [[ "$answer" == "@@ record $name 2 "* ]]; then
      awk -v a="${began:-$t0}" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }'
      return 0
    fi
    sleep 0.2
  done
  echo "the record of $name on $node is not done: $answer" >&2
  return 1
}

# rate_line WHAT BYTES SECONDS: the throughput against raw UDT.
rate_line() {
  local rate
  rate="$(mib_per_s "$2" "$3")"
  echo "throughput: $1: $rate MiB/s ($(($2 / 1048576)) MiB in $3 s); raw UDT $raw_rate MiB/s; ratio" \
    "$(awk -v j="$rate" -v r="$raw_rate" 'BEGIN { printf "%.3f", j / r }')"
}

# until NODE STEP REGEX [TRIES]: gives a step again (once a second) until its answer matches.
until_answer() {
  local node="$1" line="$2" pattern="$3" tries="${4:-60}"
  for _ in $(seq "$tries"); do
    ask "$node" "$line" '^@@ ' 2> /dev/null && grep -Eq -- "$pattern" <<< "$answer" && return 0
    sleep 1
  done
  echo "'$line' on $node never answered '$pattern'; last: $answer" >&2
  return 1
}

# TESTBED_KEEP_LOGS=FOLDER keeps the logs of the run there, and the pictures of the chat windows.
trap '[ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/*.log "$state"/*.png "$TESTBED_KEEP_LOGS"/; "$testbed" down "$run"' EXIT
"$testbed" down "$run" 2> /dev/null
if [ "$mode" = nat ]; then
  "$testbed" up "$run" nat || fail "the namespaces and routers"
  ip_a=192.168.11.2
  ip_b=192.168.22.2
else
  "$testbed" up "$run" || fail "the namespaces"
  ip_a=10.201.0.2
  ip_b=10.201.0.3
fi
# Carol, a friend of both, is not signed in: her machine is left out of the seed.
# On one network the call server gives both machines one network key, as it does for machines behind one
# address, so each chat window has the other's direct address; behind two routers the keys differ.
seed="$state/seed.json"
python3 - "$here/../../peers/demo-seed.json" "$seed" "$mode" <<'PY' || fail "the seed"
import json, sys
seed = json.load(open(sys.argv[1], encoding="utf-8"))
seed["machines"] = [m for m in seed["machines"] if m["email"] != "carol@example.com"]
# Bob's and alice's clients do run here: they count as online from the start, before their sign-in notices.
for m in seed["machines"]:
    m["online"] = True
if sys.argv[3] == "lan":
    for m in seed["machines"]:
        if m["email"] == "bob@example.com":
            m["netkey"] = "nk-home"
    seed["machines"].append({"email": "alice@example.com", "id": "@C++3381|0000A11CE000A11Caliceexamplecom0",
                             "ip": "127.0.0.1", "netkey": "nk-home", "online": True})
json.dump(seed, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY
"$testbed" start "$run" p "$state/peers.log" "$testpeers" --seed "$seed" \
  --address 10.201.0.1 > /dev/null
wait_line "$state/peers.log" '^testpeers: ready on' || fail "test peers"
# The chat-room server of the shares' discussions, beside the other peers.
rooms=0
chatroom="$here/../../peers/chatroom"
if command -v node > /dev/null && [ -f "$chatroom/node_modules/pomelo/package.json" ]; then
  "$testbed" start "$run" p "$state/rooms.log" env CHATROOM_IN_TESTBED=1 \
    node "$chatroom/app.js" --host 10.201.0.1 --port 3014 > /dev/null
  wait_line "$state/rooms.log" '^chatroom: ready on' "$patience" || fail "the chat-room peer"
  rooms=1
else
  skipped+=("2, discussion: node or the chat-room peer's packages are missing (scripts/install-deps installs them)")
fi

start_client() { # node address machine-key
  local node="$1"
  mkdir -p "$state/home-$node" "$state/run-$node"
  chmod 700 "$state/run-$node"
  [ -p "$state/$node.in" ] || mkfifo "$state/$node.in"
  # The client's own pid (ip netns exec and env exec it), for the SIGTERM of step 6.
  "$testbed" start "$run" "$node" "$state/$node.log" --stdin "$state/$node.in" \
    env -u VARBOLINTE_BROADCAST -u DISPLAY HOME="$state/home-$node" \
    XDG_RUNTIME_DIR="$state/run-$node" QT_QPA_PLATFORM=offscreen VARBOLINTE_BIND="$2" \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080/ VARBOLINTE_CHAT=10.201.0.1:3014 \
    VARBOLINTE_MACHINE_KEY="$3" \
    "$client" > "$state/pid-$node"
  # A writer kept open, so the client never sees the end of its input between steps.
  sleep infinity > "$state/$node.in" 2> /dev/null < /dev/null &
  echo $! >> "$state/pids"
}
# Alice's folder to share, a folder inside it with the big file, and bob's files to upload.
mb="${MAIN_ROAD_MB:-200}"
shared="$state/home-a/road/shared"
mkdir -p "$shared/inner" "$state/home-b"
head -c $((mb * 1024 * 1024)) /dev/urandom > "$shared/inner/big.bin"
echo "a small file" > "$shared/inner/small.txt"
echo "from bob, into the share" > "$state/home-b/up.txt"
# The folder alice drops into her chat with bob.
dropped="$state/home-a/road/dropped"
mkdir -p "$dropped/内层"
echo "dropped into the chat" > "$dropped/a.txt"
head -c $((8 * 1024 * 1024)) /dev/urandom > "$dropped/内层/数据.bin"
# Written out now, so the disk's write-back of these files does not slow the timed transfers.
sync
echo "from bob, after the share was withdrawn" > "$state/home-b/late.txt"
start_client a "$ip_a" 0000A11CE000A11C
start_client b "$ip_b" 0000B0B00000B0B0
wait_line "$state/a.log" '^@@ ready' "$patience" || fail "alice's program did not start"
wait_line "$state/b.log" '^@@ ready' "$patience" || fail "bob's program did not start"
step "both programs started ($mode)"

# 1. Sign in through the title bar's login window; each lists the other online.
ask a "login alice@example.com alice123" '^@@ login ' 700 || fail "alice's login window"
[ "$answer" = "@@ login 1" ] || fail "alice was not signed in: $answer"
ask b "login bob@example.com bob123" '^@@ login ' 700 || fail "bob's login window"
[ "$answer" = "@@ login 1" ] || fail "bob was not signed in: $answer"
step "1. alice and bob signed in through the login window"
until_answer a friends '(^|[ ,])bob@example\.com/1(,|$)' || fail "alice does not list bob online"
until_answer b friends '(^|[ ,])alice@example\.com/1(,|$)' || fail "bob does not list alice online"
step "1. each lists the other online"

# Raw UDT from alice's machine to bob's over the same link (behind two routers, both ends punch fixed ports at each
# other's outer address): the reference of the transfers' throughput.
outer_a=10.201.0.2
outer_b=10.201.0.3
bytes=$(stat -c %s "$shared/inner/big.bin")
mkdir -p "$state/raw"
"$testbed" start "$run" b "$state/raw-b.log" env VARBOLINTE_BIND="$ip_b" \
  "$udt_raw" recv 40001 "$outer_a" 40001 "$state/raw/big.bin" "$bytes" > /dev/null
"$testbed" start "$run" a "$state/raw-a.log" env VARBOLINTE_BIND="$ip_a" \
  "$udt_raw" send 40001 "$outer_b" 40001 "$shared/inner/big.bin" > /dev/null
wait_line "$state/raw-a.log" '^raw ' "$patience" || fail "raw UDT between the two machines"
grep -q '^raw [0-9]' "$state/raw-a.log" || fail "raw UDT between the two machines: $(cat "$state/raw-a.log")"
cmp -s "$shared/inner/big.bin" "$state/raw/big.bin" || fail "raw UDT delivered other bytes"
rm -rf "$state/raw"
raw_rate="$(mib_per_s "$bytes" "$(cut -d' ' -f3 "$state/raw-a.log")")"
step "raw UDT reference: $raw_rate MiB/s"

# 4. A chat line each way through the real chat windows, before any chat window is open (the share notice of step 2
# opens one) and before the cut of step 3.
# chat FROM TO FROM_ACCOUNT TO_ACCOUNT TEXT: true once TO's chat window shows the line; false (with a note in
# skipped) when the link was punched but TO's main window did not take it up.
chat() {
  local from="$1" to="$2" text="$5" mark
  mark=$(($(wc -l < "$state/$from.log") + 1))
  ask "$from" "chat $4 $text" "^@@ chat $4 " || fail "$3's chat step"
  [ "$answer" = "@@ chat $4 sent" ] || fail "$3 could not chat: $answer"
  until_answer "$to" "heard $3" "$text" 20 && return 0
  # The punched link is announced to the receiving main window as "sock#..."; its dispatcher has to serve it.
  if grep -q '收到消息;sock#' "$state/$to.log" && tail -n +"$mark" "$state/$from.log" | grep -q '互联网连接失败'; then
    skipped+=("4, chat: the link was punched but the main window's dispatcher does not serve punched links (sock#) yet")
    return 1
  fi
  # A chat link kept from before the cut: the receiver closed its end while the link was down, the sender
  # still writes into its own end and hears of no failure.
  if [ "$mode" = nat ] && grep -q 'ClientRecv error' "$state/$to.log" &&
     ! tail -n +"$mark" "$state/$from.log" | grep -q '消息发送失败了'; then
    skipped+=("4, chat $3 to $4: the chat link kept from before the cut is closed on the receiver's side, and the sender writes into its end without hearing of a failure, so the line is lost")
    return 1
  fi
  fail "$4's chat window did not show $3's line"
}
# expect NODE STEP WANTED: the step's answer (the next line naming its verb) is WANTED.
expect() {
  ask "$1" "$2" "^@@ ${2%% *}( |\$)" || fail "no answer to '$2' on $1"
  [ "$answer" = "@@ $3" ] || fail "'$2' on $1 answered '$answer', not '$3'"
}
chatted=0
if chat a b alice@example.com bob@example.com "你好 bob, from alice"; then
  chatted=1
  # Bob had no window open on alice: the line waits in a held, hidden one, the tray icon alternates alice's
  # picture and blank on 400 ms phases, the popup lists her with one line; its row shows the window.
  expect b "unread alice@example.com" "unread alice@example.com 1 held"
  # No tray on this desktop: alice's row and the friends button show the unread line.
  expect b "rowunread alice@example.com" "rowunread alice@example.com 1 1"
  step "4. without a tray, the unread line shows on alice's row and the friends button"
  expect b "blink alice@example.com" "blink alice@example.com __SS__SS sender"
  expect b popup "popup alice@example.com|Alice|(1)"
  expect b "shotpopup $state/chat-popup-b.png" "shotpopup saved"
  expect b "activate alice@example.com" "activate alice@example.com shown unread=0 NNNN"
  expect b "rowunread alice@example.com" "rowunread alice@example.com 0 0"
  step "4. bob's held window, blinking tray and popup"
  if chat b a bob@example.com alice@example.com "hello alice, from bob"; then
    expect a "shot bob@example.com $state/chat-a.png" "shot bob@example.com saved"
    expect b "shot alice@example.com $state/chat-b.png" "shot alice@example.com saved"
    step "4. a chat line each way"
  fi
fi
# Carol is not signed in: a line to her is refused in her window with the red notice.
ask a "chat carol@example.com are you there, carol?" '^@@ chat carol@example.com ' || fail "alice's chat with carol"
[ "$answer" = "@@ chat carol@example.com sent" ] || fail "alice could not open carol's window: $answer"
expect a "notice carol@example.com" "notice carol@example.com red"
expect a "shot carol@example.com $state/chat-offline-a.png" "shot carol@example.com saved"
step "4. the offline notice in carol's window"


# 2. Alice shares the folder with bob (all rights); bob's chat window with alice shows the notice.
ask b "open alice@example.com" '^@@ open ' || fail "bob's chat window"
[ "$answer" = "@@ open alice@example.com ok" ] || fail "bob's chat window: $answer"
ask a "share $shared bob@example.com" '^@@ share ' || fail "alice's share step"
[ "$answer" = "@@ share ok" ] || fail "alice's share dialog: $answer"
until_answer b "heard alice@example.com" '共享了文件《shared》\(所有权限\)' 60 || fail "bob's chat window shows no notice"
step "2. alice shared a folder; bob's chat window shows the notice"

# The share's discussion: alice takes part through her share page's comment button, bob through his; bob's line
# reaches alice's discussion window through the chat-room server.
if [ "$rooms" = 1 ]; then
  expect a "discuss shared -" "discuss shared in"
  expect b "discuss shared 讨论一下这个文件夹" "discuss shared in"
  until_answer a "discussion shared" '讨论一下这个文件夹' 30 || fail "bob's line did not reach alice's discussion window"
  step "2. bob's line in the share's discussion reached alice"
fi

# Alice drops a folder on her chat window with bob: an all-rights share for bob, a red line in her window, and one
# notice on bob's one machine, whose links fetch the folder and open alice's shares.
expect a "drop bob@example.com $dropped" "drop ok"
expect a "red bob@example.com 共享了文件《dropped》(所有权限)" "red bob@example.com yes"
ask a shares '^@@ shares' || fail "alice's share list"
grep -Fq "$dropped by alice@example.com to bob@example.com=1 " <<< "$answer " ||
  fail "the dropped folder is not shared with bob with all rights: $answer"
until_answer b "heard alice@example.com" '共享了文件《dropped》\(所有权限\)' 60 || fail "bob's window shows no notice of the drop"
step "2. alice dropped a folder into the chat; bob's window shows its notice"
ask b "link alice@example.com 下载" '^@@ link ' || fail "bob's download link"
[ "$answer" = "@@ link 下载 no link" ] && fail "bob's notice has no download link"
got="${answer#@@ link 下载 }"
t0=$(date +%s.%N)
seconds="$(done_seconds b dropped)" || fail "the dropped folder's download did not complete"
diff -r "$dropped" "$got/dropped" > /dev/null || fail "the downloaded folder differs from alice's"
step "2. the notice's 下载 fetched the folder, byte-identical"
rate_line "the dropped folder through the notice's 下载" "$(find "$dropped" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')" "$seconds"
ask b "link alice@example.com 打开共享" '^@@ link ' 300 || fail "bob's open-share link"
grep -Eq '^@@ link 打开共享 1 0 (.*,)?dropped(,|$)' <<< "$answer" || fail "打开共享 does not list alice's shares: $answer"
grep -Eq '(,| )shared(,|$)' <<< "$answer" || fail "打开共享 does not list alice's shares: $answer"
ask b "heard alice@example.com" '^@@ heard ' || fail "bob's chat window"
[ "$(grep -o '共享了文件《dropped》' <<< "$answer" | wc -l)" = 1 ] || fail "bob's machine got the notice more than once: $answer"
step "2. the notice's 打开共享 lists alice's shares in bob's share panel"

# 3. Bob browses alice's shares, walks into a folder and downloads the big file; a cut, an interruption, a
# resume from the transfer records page.
browsed=1
if ! until_answer b browse '^@@ browse 1 0 (.*,)?shared(,|$)' 20 2> /dev/null; then
  browsed=0
  ask a shares '^@@ shares' > /dev/null
  why="bob's share panel lists no share of alice's, though alice's client holds them: ${answer#@@ }"
  skipped+=("3, browse, download, cut and resume: $why" "4, upload: $why" "5, withdraw: $why")
fi
share_road() {
ask b "enter shared" '^@@ enter ' 300 || fail "bob's share browser"
grep -Eq '^@@ enter 0 1 (.*,)?inner(,|$)' <<< "$answer" || fail "the shared folder lists: $answer"
ask b "enter inner" '^@@ enter ' 300 || fail "bob's share browser"
grep -Eq '^@@ enter 0 2 (.*,)?big\.bin(,|$)' <<< "$answer" || fail "the inner folder lists: $answer"
step "3. bob browsed into shared/inner"
# A slower link leaves time to cut it mid-file.
"$testbed" slow "$run" b 40mbit || fail "cannot slow the link"
ask b "download big.bin" '^@@ download ' || fail "bob's download"
into="${answer#@@ download }"
[ -n "$into" ] || fail "bob has no download folder"
until_answer b "record big.bin" '^@@ record big\.bin 0 ([1-9]|[1-7][0-9]) ' 60 || fail "no progress before the cut"
"$testbed" cut "$run" b
step "3. mid-file ($mb MB), bob's link cut"
until_answer b "record big.bin" '^@@ record big\.bin 1 .*传输中断' 150 || fail "the download did not turn interrupted"
step "3. the transfer turned interrupted"
percent="$(cut -d' ' -f5 <<< "$answer")"
"$testbed" restore "$run" b
"$testbed" slow "$run" b 10gbit
t0=$(date +%s.%N)
ask b "resume big.bin" '^@@ resume ' || fail "bob's records page"
[ "$answer" = "@@ resume big.bin ok" ] || fail "bob's records page: $answer"
seconds="$(done_seconds b big.bin 1800)" || fail "the resumed download did not complete"
cmp -s "$shared/inner/big.bin" "$into/big.bin" || fail "the downloaded file differs from alice's"
until_answer a "record big.bin" '^@@ record big\.bin 2 ' 30 || fail "alice's record of the download is not done"
step "3. resumed; $mb MB byte-identical, both records done"
rate_line "the rest of big.bin after the resume (from $percent %)" $((bytes * (100 - percent) / 100)) "$seconds"
}
[ "$browsed" = 1 ] && share_road

share_road_end() {
# 4. Bob drops a file on his share browser (the folder shown is shared/inner); it arrives in alice's folder.
ask b "upload $state/home-b/up.txt" '^@@ upload ' || fail "bob's upload"
[ "$answer" = "@@ upload ok" ] || fail "bob's upload: $answer"
until_answer b "record up.txt" '^@@ record up\.txt 2 ' 60 || fail "bob's upload did not complete"
for _ in $(seq 100); do cmp -s "$state/home-b/up.txt" "$shared/inner/up.txt" && break; sleep 0.1; done
cmp -s "$state/home-b/up.txt" "$shared/inner/up.txt" || fail "the upload is not in alice's folder"
step "4. bob uploaded a file into the share"

# 5. Alice withdraws the share: bob reads and writes nothing more, and his next listing is refused.
ask a "withdraw $shared" '^@@ withdraw ' || fail "alice's withdraw step"
[ "$answer" = "@@ withdraw ok" ] || fail "alice's withdraw: $answer"
ask b "prompts" '^@@ prompts' > /dev/null
ask b "download small.txt" '^@@ download ' || fail "bob's late download"
until_answer b "record small.txt" '^@@ record small\.txt [13] ' 60 || fail "the late download was not refused"
[ -e "$into/small.txt" ] && fail "bob read a file after the share was withdrawn"
ask b "upload $state/home-b/late.txt" '^@@ upload ' || fail "bob's late upload"
until_answer b "record late.txt" '^@@ record late\.txt [13] ' 60 || fail "the late upload was not refused"
[ -e "$shared/inner/late.txt" ] && fail "bob wrote into the folder after the share was withdrawn"
ask b refresh '^@@ refresh ' 300 || fail "bob's refresh"
grep -Eq '(^|,| )shared(,|$)' <<< "${answer#@@ refresh }" && fail "bob still lists the withdrawn share: $answer"
ask b "prompts" '^@@ prompts' || fail "bob's prompts"
grep -q '您没有权限访问该目录' <<< "$answer" || fail "bob's listing was not refused: $answer"
step "5. withdrawn: bob's listing is refused, nothing read or written"

# The dropped folder's share goes too: bob's old notices then say that the share was withdrawn, and no 下载 link
# is left to start a job that alice's side would refuse.
expect a "withdraw $dropped" "withdraw ok"
rm -rf "${got:?}/dropped"
until_answer b "link alice@example.com 下载" '^@@ link 下载 no link' 60 ||
  fail "bob's old notice still offers 下载 after the share was withdrawn: $answer"
[ -n "$(find "$got/dropped" -type f 2> /dev/null)" ] && fail "bob fetched files of a withdrawn share"
step "5. the withdrawn share's old notice says it is withdrawn, nothing fetched"
}
[ "$browsed" = 1 ] && share_road_end

# 6. Bob's program is ended as a desktop logout ends it, and started again: the chat is still there.
if [ "$chatted" = 1 ]; then
  pid_b="$(cat "$state/pid-b")"
  kill -TERM "$pid_b"
  for _ in $(seq 300); do kill -0 "$pid_b" 2> /dev/null || break; sleep 0.1; done
  kill -0 "$pid_b" 2> /dev/null && fail "bob's program did not end on SIGTERM"
  [ -e "$state/run-b/DuvrekPipe" ] && fail "bob's pipe socket was left behind"
  step "6. bob's program ended on SIGTERM"
  start_client b "$ip_b" 0000B0B00000B0B0
  wait_line "$state/b.log" '^@@ ready' "$patience" || fail "bob's program did not start again"
  ask b "login bob@example.com bob123" '^@@ login ' 700 || fail "bob's login window after the restart"
  [ "$answer" = "@@ login 1" ] || fail "bob was not signed in after the restart: $answer"
  until_answer b friends '(^|[ ,])alice@example\.com/1(,|$)' || fail "bob does not list alice online after the restart"
  ask b "open alice@example.com" '^@@ open ' || fail "bob's chat window after the restart"
  [ "$answer" = "@@ open alice@example.com ok" ] || fail "bob's chat window after the restart: $answer"
  ask b "records alice@example.com" '^@@ records ' || fail "bob's chat records"
  grep -Fq "你好 bob, from alice" <<< "$answer" || fail "bob's chat with alice did not survive the SIGTERM: $answer"
  step "6. restarted and signed in again: bob's chat with alice is kept"
fi

grep -h '^@@ note ' "$state/a.log" "$state/b.log" | sort -u | sed 's/^@@ note /NOTE: /'
for s in "${skipped[@]}"; do
  echo "SKIPPED step $s"
done
# A skipped step is a core step that did not run: it fails the road unless the run allows it on purpose.
if [ "${#skipped[@]}" -gt 0 ] && [ "${MAIN_ROAD_ALLOW_SKIPS:-0}" != 1 ]; then
  fail "${#skipped[@]} step(s) skipped (MAIN_ROAD_ALLOW_SKIPS=1 lets a run pass with skipped steps)"
fi
echo "PASS ($mode)"
