#!/usr/bin/env bash
# The watchdog road with alice's real program (a copy of the build's program folder) on machine a and the test
# peers on p (bed.sh). The program's test hooks (VARBOLINTE_TEST_HOOKS=1) stand for what a user or a fault does:
#
#   1. the program closes itself for its planned restart (SIGUSR1: the restart of an update, as the title bar
#      asks for it) while its watchdog is still starting, on purpose: the watchdog holds its start before it
#      makes its load-time record (VARBOLINTE_TEST_HOLD_WATCH) until the program has said that it waits for the
#      record. The watchdog starts it again, it signs in by itself and a new watchdog watches it
#   2. the program faults (SIGUSR2: a fault on the GUI thread, killed by SIGSEGV): it is not started again, and
#      its crash report and fatal entries reach the web test peer
#   3. the program killed by SIGKILL after its first counted minute: it is not started again and its minutes are
#      saved in the load-time record
#
#   watchdog_road.sh MAIN_ROAD_CLIENT            (root only, else it skips; the bed must be up)
#
# Every wait is for the programs' own line or state, and its bound ($patience, ten minutes) only ends a hung run:
# a sanitised program on two cores shared with the rest of the test run may wait minutes for one. A signal goes to
# a program only once it has said that its hooks are on; the GUI thread takes it at its next turn, which on starved
# cores may come long after the signal. Tried beside a busy loop on the same two cores:
#   taskset -c 0 sh -c 'while :; do :; done' & busy=$!
#   taskset -c 0-1 ctest --test-dir build/asan -R e2e_roads.Watchdog --output-on-failure; kill $busy
# (with the environment scripts/test sets).
set -uo pipefail
TESTBED_RUN="${TESTBED_RUN:-rd$PPID}"
source "$(dirname "$0")/../testbed/common.sh"
skip_unless_root
source "$(dirname "$0")/road_steps.sh"
client="$1"
[ -f "$state/namespaces" ] || fail "the bed is not up (bed.sh up)"
home="$state/home-w"
program="$state/program-w"
web="$state/web.record"
data="$home/DuvrekData"
trap 'end_home "$home" Varbolinte Varbolinte_Watch_start main_road_client; [ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/w*.log "$TESTBED_KEEP_LOGS"/' EXIT

rm -rf "$home"
mkdir -p "$home" "$state/run-w"
chmod 700 "$state/run-w"
program_copy "$program" || fail "the copy of the program folder"
# start_program LOG [VAR=VALUE...]: alice's program from its folder in machine a, the hooks on, with those
# variables too (its watchdog and the programs that one starts inherit them).
start_program() {
  local log="$1"
  shift
  "$testbed" start "$run" a "$log" env -u VARBOLINTE_BROADCAST -u VARBOLINTE_CHAT -u DISPLAY HOME="$home" \
    XDG_RUNTIME_DIR="$state/run-w" QT_QPA_PLATFORM=offscreen VARBOLINTE_BIND=10.201.0.2 \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080/ VARBOLINTE_MACHINE_KEY=0000A11CE000A11C \
    VARBOLINTE_TEST_HOOKS=1 "$@" "$program/Varbolinte" > /dev/null
}
# signed_in_after MARK: the web API heard a request after line MARK of its record that the program makes only
# once somebody is signed in.
signed_in_after() {
  local end
  end=$(deadline_after "$patience")
  while before "$end"; do
    tail -n +"$((mark + 1))" "$web" 2> /dev/null | grep -aEq "$signed_in_request" && return 0
    sleep 0.1
  done
  return 1
}
# hooks_on LOG COUNT: the programs whose output goes to LOG (a restarted one writes where its first copy did)
# have said COUNT times that their test hooks are on.
hooks_on() {
  local end
  end=$(deadline_after "$patience")
  while before "$end"; do
    [ "$(grep -ac '^test hooks on' "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  return 1
}
# signals PID: the signal masks of a program that did not take its signal.
signals() { grep -E '^(State|Sig(Pnd|Blk|Ign|Cgt)|ShdPnd)' "/proc/$1/status" 2> /dev/null | tr '\n' ' '; }
web_lines() { wc -l < "$web" 2> /dev/null || echo 0; }

# Alice signs in once through the login window with her password remembered; her program signs in by itself
# from then on.
start_driver w a 10.201.0.2 0000A11CE000A11C "$client"
wait_line "$state/w.log" '^@@ ready' "$patience" || fail "the driver did not start"
mark=$(web_lines)
ask w "login alice@example.com alice123 remember" '^@@ login ' "$patience" || fail "alice's login window"
[ "$answer" = "@@ login 1" ] || not_signed_in "alice was not signed in: $answer" "$state/w.log" "$mark"
stop_pid "$(cat "$state/pid-w")" "the driver" "$patience"
step "alice signed in once through the login window (remembered)"

# loadtime FIELD: hours, minutes, date or flag of the load-time record.
loadtime() {
  local fields
  read -r -a fields < "$data/loadtime.dk" || return 1
  case "$1" in
    hours) echo "${fields[3]}" ;;
    minutes) echo "${fields[4]}" ;;
    # A text goes with its length before it; an empty date is its length 0 alone.
    date) [ "${#fields[@]}" -ge 8 ] && echo "${fields[-2]}" ;;
    flag) echo "${fields[-1]}" ;;
  esac
}

# The watchdog of the first start holds before it makes its record until this file is there; the programs it
# starts later inherit the variable and find the file there.
hold="$state/watchdog-w-hold"
rm -f "$hold"
mark=$(web_lines)
start_program "$state/w1.log" VARBOLINTE_TEST_HOLD_WATCH="$hold"
until_pid "$home" Varbolinte "$patience" || fail "alice's program did not start"
first="$found"
hooks_on "$state/w1.log" 1 || fail "the program's test hooks are off"
until_pid "$home" Varbolinte_Watch_start "$patience" || fail "the program started no watchdog"
dog="$found"
wait_line "$state/w1.log" 'test hold: ' "$patience" || fail "the watchdog did not hold its start"
[ -e "$data/loadtime.dk" ] && fail "the load-time record was made before the watchdog's start: $(cat "$data/loadtime.dk")"
signed_in_after "$mark" || not_signed_in "the program did not sign in by itself" "$state/w1.log" "$mark"
step "the program started, signed in by itself; its watchdog holds its start"

# 1. The planned restart, asked before the watchdog has made its record: the program waits for it, and the
# watchdog's start-of-day save keeps the flag. What the web API hears from the time the program has gone is the
# watchdog's and the restarted program's.
kill -USR1 "$first"
wait_line "$state/w1.log" '重启：等待看门狗建立loadtime.dk' "$patience" ||
  fail "the program did not wait for the watchdog's record: $(signals "$first")"
kill -0 "$first" 2> /dev/null || fail "the program quit before the watchdog made its record"
[ -e "$data/loadtime.dk" ] && fail "the program made the load-time record: $(cat "$data/loadtime.dk")"
touch "$hold"
step "1. the restart asked while the watchdog starts waits for its record; the watchdog goes on"
until_gone "$first" "$patience" ||
  fail "the program did not close itself for the restart in $((patience / 600)) minutes: $(signals "$first")"
mark=$(web_lines)
until_gone "$dog" "$patience" || fail "the watchdog did not end after the restart"
until_pid "$home" Varbolinte "$patience" || fail "the watchdog did not start the program again"
second="$found"
[ "$second" != "$first" ] || fail "the same program still runs"
step "1. closed for its restart; the watchdog started it again ($first -> $second)"
signed_in_after "$mark" || not_signed_in "the restarted program did not sign in by itself" "$state/w1.log" "$mark"
hooks_on "$state/w1.log" 2 || fail "the restarted program's test hooks are off"
until_pid "$home" Varbolinte_Watch_start "$patience" || fail "no new watchdog watches the restarted program"
[ "$found" != "$dog" ] || fail "the old watchdog still runs"
dog="$found"
[ "$(loadtime flag)" = 0 ] || fail "the restart flag stayed: $(cat "$data/loadtime.dk")"
tail -n +"$((mark + 1))" "$web" | grep -aEq '^POST /*BugReport/bug_log ' &&
  fail "the program crashed as it closed for the restart: $(grep -a -m3 -e 'DEADLYSIGNAL' -e '#[0-9] ' "$state/w1.log")"
step "1. the restarted program signed in by itself; a new watchdog ($dog) watches it"

# 2. A fault on the GUI thread.
mark=$(web_lines)
kill -USR2 "$second"
until_gone "$second" "$patience" ||
  fail "the program did not end on its fault in $((patience / 600)) minutes: $(signals "$second")"
until_gone "$dog" "$patience" || fail "the watchdog did not end after the fault"
home_pids "$home" Varbolinte | grep -aq . && fail "the faulted program was started again"
tail -n +"$((mark + 1))" "$web" > "$state/web-fault.record"
grep -aEq '^POST /*BugReport/bug_log ' "$state/web-fault.record" || fail "no fatal entries reached the web API"
# The fatal entry names the fault's code, SIGSEGV (11, 0000000B).
grep -aE '^POST /*BugReport/bug_log ' "$state/web-fault.record" | grep -aq '0000000B' ||
  fail "the fatal entries name no SIGSEGV: $(grep -a BugReport/bug_log "$state/web-fault.record")"
grep -aEq '^POST /*BugReport/upload_bug [1-9]' "$state/web-fault.record" || fail "no crash report reached the web API"
[ -e "$data/LOG_TEXT/MiniDump.dmp" ] && fail "the crash report stayed behind after its upload"
step "2. killed by its fault: not started again; crash report and fatal entries sent"
grep -aE '^POST /*BugReport/' "$state/web-fault.record" | cut -c1-160

# 3. SIGKILL after a counted minute: the minutes are saved.
before=$(( $(loadtime hours) * 60 + $(loadtime minutes) ))
began=$(date +%F)
start_program "$state/w3.log"
until_pid "$home" Varbolinte "$patience" || fail "alice's program did not start the third time"
third="$found"
until_pid "$home" Varbolinte_Watch_start "$patience" || fail "the third program started no watchdog"
dog="$found"
wait_line "$state/w3.log" '1上线分钟' "$patience" || fail "the watchdog counted no minute"
kill -KILL "$third"
until_gone "$dog" "$patience" || fail "the watchdog did not end after the SIGKILL"
home_pids "$home" Varbolinte | grep -aq . && fail "the killed program was started again"
after=$(( $(loadtime hours) * 60 + $(loadtime minutes) ))
[ "$after" -ge $((before + 1)) ] || fail "the minutes were not saved: $before before, $after after ($(cat "$data/loadtime.dk"))"
# Under the day the run began: today, or the day before when the run went past midnight.
[ "$(loadtime date)" = "$began" ] || [ "$(loadtime date)" = "$(date +%F)" ] ||
  fail "the minutes were saved under another day: $(cat "$data/loadtime.dk")"
step "3. killed by SIGKILL: not started again; minutes saved ($before -> $after)"
echo "PASS"
