#!/usr/bin/env bash
# The watchdog road with alice's real program (a copy of the build's program folder) on machine a and the test
# peers on p (bed.sh). The program's test hooks (VARBOLINTE_TEST_HOOKS=1) stand for what a user or a fault does:
#
#   1. the program closes itself for its planned restart (SIGUSR1: the restart of an update, as the title bar
#      asks for it): its watchdog starts it again, it signs in by itself and a new watchdog watches it
#   2. the program faults (SIGUSR2: a fault on the GUI thread, killed by SIGSEGV): it is not started again, and
#      its crash report and fatal entries reach the web test peer
#   3. the program killed by SIGKILL after its first counted minute: it is not started again and its minutes are
#      saved in the load-time record
#
#   watchdog_road.sh MAIN_ROAD_CLIENT            (root only, else it skips; the bed must be up)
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
# start_program LOG: alice's program from its folder in machine a, the hooks on.
start_program() {
  "$testbed" start "$run" a "$1" env -u VARBOLINTE_BROADCAST -u VARBOLINTE_CHAT -u DISPLAY HOME="$home" \
    XDG_RUNTIME_DIR="$state/run-w" QT_QPA_PLATFORM=offscreen VARBOLINTE_BIND=10.201.0.2 \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080/ VARBOLINTE_MACHINE_KEY=0000A11CE000A11C \
    VARBOLINTE_TEST_HOOKS=1 "$program/Varbolinte" > /dev/null
}
# signed_in_after MARK: the web API heard a request after line MARK of its record that the program makes only
# once somebody is signed in.
signed_in_after() {
  for _ in $(seq 600); do
    tail -n +"$((mark + 1))" "$web" 2> /dev/null | grep -aEq "$signed_in_request" && return 0
    sleep 0.1
  done
  return 1
}
web_lines() { wc -l < "$web" 2> /dev/null || echo 0; }

# Alice signs in once through the login window with her password remembered; her program signs in by itself
# from then on.
start_driver w a 10.201.0.2 0000A11CE000A11C "$client"
wait_line "$state/w.log" '^@@ ready' 600 || fail "the driver did not start"
ask w "login alice@example.com alice123 remember" '^@@ login ' 700 || fail "alice's login window"
[ "$answer" = "@@ login 1" ] || fail "alice was not signed in: $answer"
stop_pid "$(cat "$state/pid-w")" "the driver"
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

mark=$(web_lines)
start_program "$state/w1.log"
until_pid "$home" Varbolinte 600 || fail "alice's program did not start"
first="$found"
wait_line "$state/w1.log" '^test hooks on' 600 || fail "the program's test hooks are off"
until_pid "$home" Varbolinte_Watch_start 600 || fail "the program started no watchdog"
dog="$found"
signed_in_after "$mark" || fail "the program did not sign in by itself"
step "the program started, signed in by itself, its watchdog watches it"

# 1. The planned restart. What the web API hears from the time the program has gone is the watchdog's and the
# restarted program's.
kill -USR1 "$first"
until_gone "$first" 600 || fail "the program did not close itself for the restart"
mark=$(web_lines)
until_gone "$dog" 600 || fail "the watchdog did not end after the restart"
until_pid "$home" Varbolinte 600 || fail "the watchdog did not start the program again"
second="$found"
[ "$second" != "$first" ] || fail "the same program still runs"
step "1. closed for its restart; the watchdog started it again ($first -> $second)"
signed_in_after "$mark" || fail "the restarted program did not sign in by itself"
until_pid "$home" Varbolinte_Watch_start 600 || fail "no new watchdog watches the restarted program"
[ "$found" != "$dog" ] || fail "the old watchdog still runs"
dog="$found"
[ "$(loadtime flag)" = 0 ] || fail "the restart flag stayed: $(cat "$data/loadtime.dk")"
tail -n +"$((mark + 1))" "$web" | grep -aEq '^POST /*BugReport/bug_log ' &&
  fail "the program crashed as it closed for the restart: $(grep -a -m3 -e 'DEADLYSIGNAL' -e '#[0-9] ' "$state/w1.log")"
step "1. the restarted program signed in by itself; a new watchdog ($dog) watches it"

# 2. A fault on the GUI thread.
mark=$(web_lines)
kill -USR2 "$second"
until_gone "$second" 300 || fail "the program did not end on its fault"
until_gone "$dog" 900 || fail "the watchdog did not end after the fault"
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
start_program "$state/w3.log"
until_pid "$home" Varbolinte 600 || fail "alice's program did not start the third time"
third="$found"
until_pid "$home" Varbolinte_Watch_start 600 || fail "the third program started no watchdog"
dog="$found"
wait_line "$state/w3.log" '1上线分钟' 900 || fail "the watchdog counted no minute"
kill -KILL "$third"
until_gone "$dog" 900 || fail "the watchdog did not end after the SIGKILL"
home_pids "$home" Varbolinte | grep -aq . && fail "the killed program was started again"
after=$(( $(loadtime hours) * 60 + $(loadtime minutes) ))
[ "$after" -ge $((before + 1)) ] || fail "the minutes were not saved: $before before, $after after ($(cat "$data/loadtime.dk"))"
[ "$(loadtime date)" = "$(date +%F)" ] || fail "the minutes were saved under another day: $(cat "$data/loadtime.dk")"
step "3. killed by SIGKILL: not started again; minutes saved ($before -> $after)"
echo "PASS"
