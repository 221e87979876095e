#!/usr/bin/env bash
# The updater road with alice's real program on machine a, from a writable copy of the build's program folder,
# and the test peers on p (bed.sh), whose web API publishes what this road writes into publish/publish.json:
#
#   1. a newer version whose incremental package is signed with the test key (trusted in this run, which holds
#      VARBOLINTE_TEST_HOOKS=1; the manifest names 3.3.8.2, edition v, incremental): at start-up the loader hands over
#      to the updater, which installs the package (the program folder then holds its files) and starts the
#      program again; from the package's download on the web API publishes the installed version, so the
#      program goes on to its window (it signs in by itself)
#   2. the package with one byte changed (the original's digest and signature): refused, and the program folder
#      stays byte for byte as it was
#
#   updater_road.sh MAIN_ROAD_CLIENT            (root only, else it skips; the bed must be up)
#
# Every wait is for what the road then checks (the updater's own last line, a file, a request) and its bound only
# ends a hung run: it leaves minutes to a sanitised program on two cores that it shares. The loader and the
# updater start their programs in sessions of their own, and beside busy cores a kernel that groups processes by
# session may leave such a program without a core for minutes (an updater was seen waiting 160 s for one, having
# run 20 ms). Tried beside three busy loops pinned to the same cores, as a loaded CI machine may be:
#   for i in 1 2 3; do taskset -c 0,1 sh -c 'while :; do :; done' & busy="$busy $!"; done
#   taskset -c 0,1 ctest --test-dir build/asan -R e2e_roads.Updater --output-on-failure; kill $busy
# (with the environment scripts/test sets).
set -uo pipefail
TESTBED_RUN="${TESTBED_RUN:-rd$PPID}"
source "$(dirname "$0")/../testbed/common.sh"
skip_unless_root
source "$(dirname "$0")/road_steps.sh"
client="$1"
roads="$(cd "$(dirname "$0")" && pwd)"
[ -f "$state/namespaces" ] || fail "the bed is not up (bed.sh up)"
home="$state/home-u"
program="$state/program-u"
web="$state/web.record"
publish="$state/publish"
updater=Varbolinte_UpDate_3.3.8.1
trap 'end_home "$home" Varbolinte Varbolinte_Watch_start "$updater" main_road_client; rm -f "$publish/publish.json"; [ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/u*.log "$TESTBED_KEEP_LOGS"/' EXIT

rm -rf "$home"
program_copy "$program" || fail "the copy of the program folder"
[ -x "$program/$updater" ] || fail "no updater in the program folder"
web_lines() { wc -l < "$web" 2> /dev/null || echo 0; }
# The updater's first line names its argument; it goes to the log of the program that started it. An updater
# without sanitizers may fetch, check and install a small package and end within a few milliseconds: a look at
# the process table would miss it, so its start is known by that line and its end by no updater left.
# handed_over LOG PACKAGE: the number of hand-overs of PACKAGE (the route's file) in LOG.
handed_over() { grep -acF "参数为:YES#Varbolinte/inc.zip#http://10.201.0.1:18080/update/$2#$md5#" "$1"; }
# until_handed_over LOG PACKAGE
until_handed_over() {
  local end
  end=$(deadline_after "$patience")
  while before "$end"; do
    [ "$(handed_over "$1" "$2")" -gt 0 ] && return 0
    sleep 0.1
  done
  return 1
}
# The updater's last line: the incremental update done, or the full installer's outcome.
updater_done='增量更新成功|重新安装成功|重新安装失败'
# until_no_updater: no updater of this home runs any more (a second one would refuse to run beside it).
until_no_updater() {
  local end
  end=$(deadline_after "$patience")
  while before "$end"; do
    home_pids "$home" "$updater" | grep -aq . || return 0
    sleep 0.1
  done
  return 1
}
# The program's folder, every entry with its kind, mode and content's digest.
snapshot() { (cd "$1" && find . -printf '%y %m %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

# Alice signs in once through the login window with her password remembered.
start_driver u a 10.201.0.2 0000A11CE000A11C "$client"
wait_line "$state/u.log" '^@@ ready' "$patience" || fail "the driver did not start"
mark=$(web_lines)
ask u "login alice@example.com alice123 remember" '^@@ login ' "$patience" || fail "alice's login window"
[ "$answer" = "@@ login 1" ] || not_signed_in "alice was not signed in: $answer" "$state/u.log" "$mark"
stop_pid "$(cat "$state/pid-u")" "the driver" "$patience"
step "alice signed in once through the login window (remembered)"

# The package: new files for the program folder, signed with the test key.
python3 - "$publish/inc.zip" <<'PY' || fail "the package"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("update-notes.txt", "3.3.8.2: what is new\n")
    z.writestr("data/version.txt", "3.3.8.2\n")
PY
bash "$roads/../../../scripts/sign-update" "$publish/inc.zip" "$roads/../../keys/update-test.pem" 3.3.8.2 v incremental ||
  fail "signing the package"
md5=$(md5sum "$publish/inc.zip" | cut -d' ' -f1 | tr a-f A-F)
# publish ROUTE MD5: the newer version 3.3.8.2 with that package and a full installer that is not there; once
# the package is fetched, the installed version (this build's, 3.3.8.1) is published.
publish() {
  python3 - "$publish/publish.json.new" "$1" "$2" <<'PY' || fail "the publication"
import json, sys
def version(parts, files):
    names = ["Major", "Minor", "Build", "Revision", "MajorRevision", "MinorRevision"]
    return {"ver": dict(zip(names, parts)), "files": files}
base = "http://10.201.0.1:18080/"
route, md5 = sys.argv[2], sys.argv[3]
newer = version([3, 3, 8, 2, 0, 0], [
    {"fileRelativePath": "Varbolinte/inc.zip", "url": base + route, "MD5": md5},
    {"fileRelativePath": "Varbolinte/full.zip", "url": base + "update/full.zip", "MD5": "F" * 32}])
installed = version([3, 3, 8, 1, 0, 0], [])
json.dump({"web": {"published": {"standAloneVersion": [newer]}, "updates": {route: route.split("/")[-1]},
                   "then": {"after": route, "published": {"standAloneVersion": [installed]}}}},
          open(sys.argv[1], "w"))
PY
  mv "$publish/publish.json.new" "$publish/publish.json"
}
# Started as at a desktop login (automatic mode): the updater then shows no windows and asks nothing. The test
# hooks let the updater, which the program starts with its environment, trust the test key.
start_program() {
  "$testbed" start "$run" a "$1" env -u VARBOLINTE_BROADCAST -u VARBOLINTE_CHAT -u DISPLAY HOME="$home" \
    XDG_RUNTIME_DIR="$state/run-u" QT_QPA_PLATFORM=offscreen VARBOLINTE_BIND=10.201.0.2 VARBOLINTE_TEST_HOOKS=1 \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080/ VARBOLINTE_MACHINE_KEY=0000A11CE000A11C \
    "$program/Varbolinte" /autoStart > /dev/null
}

# 1. The signed package is installed and the program started again.
publish update/inc.zip "$md5"
before="$(snapshot "$program")"
mark=$(web_lines)
start_program "$state/u1.log"
until_handed_over "$state/u1.log" inc.zip || fail "the loader did not hand over to the updater"
step "1. the loader handed over to the updater"
# The updater's lines go where the program's went; it says it installed the package once the files are in place
# and the program has started again.
wait_line "$state/u1.log" "$updater_done" "$patience" || fail "the updater did not end its work"
grep -aq '增量更新成功' "$state/u1.log" || fail "the updater does not say the package was installed: $(tail -n 20 "$state/u1.log")"
cmp -s "$program/update-notes.txt" <(printf '3.3.8.2: what is new\n') &&
  cmp -s "$program/data/version.txt" <(printf '3.3.8.2\n') || fail "the program folder does not hold the package's files"
step "1. the updater installed the package"
until_pid "$home" Varbolinte "$patience" || fail "the updater did not start the program again"
restarted="$found"
end=$(deadline_after "$patience")
while before "$end"; do
  tail -n +"$((mark + 1))" "$web" | grep -aEq "$signed_in_request" && break
  sleep 0.1
done
tail -n +"$((mark + 1))" "$web" | grep -aEq "$signed_in_request" ||
  not_signed_in "the restarted program did not go on to its window" "$state/u1.log" "$mark"
kill -0 "$restarted" 2> /dev/null || fail "the restarted program ended"
[ "$(handed_over "$state/u1.log" inc.zip)" -eq 1 ] || fail "the updater was started again"
step "1. the program started again and went on to its window (signed in)"
# Besides the package's files, the folder is as it was.
after="$(snapshot "$program" | grep -v -e 'update-notes.txt' -e 'data/version.txt' -e ' \./data$')"
[ "$after" = "$before" ] || fail "the update changed more than the package's files: $(diff <(echo "$before") <(echo "$after") | head -20)"
stop_pid "$restarted" "the updated program" "$patience"
end_home "$home" Varbolinte_Watch_start
until_no_updater || fail "the first updater did not end"

# 2. One byte changed on the way, with the original's digest and signature: refused, nothing changes.
python3 - "$publish/inc.zip" "$publish/inc-bad.zip" <<'PY' || fail "the changed package"
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[40] ^= 0x01
open(sys.argv[2], "wb").write(data)
PY
cp "$publish/inc.zip.sig" "$publish/inc-bad.zip.sig"
publish update/inc-bad.zip "$md5"
before="$(snapshot "$program")"
mark=$(web_lines)
start_program "$state/u2.log"
until_handed_over "$state/u2.log" inc-bad.zip || fail "the loader did not hand over to the updater"
wait_line "$state/u2.log" "$updater_done" "$patience" || fail "the updater did not end its work"
tail -n +"$((mark + 1))" "$web" | grep -aEq '^GET /*update/inc-bad\.zip ' || fail "the updater did not fetch the package"
[ "$(snapshot "$program")" = "$before" ] || fail "the refused package changed the program folder"
grep -aq '增量更新成功' "$state/u2.log" && fail "the updater says the changed package was installed"
grep -aq '开启下载完整安装' "$state/u2.log" || fail "the updater did not turn to the full installer"
step "2. the changed package was refused; the program folder is byte for byte as it was"
echo "PASS"
