#!/usr/bin/env bash
# scripts/demo as root, in a mount and network namespace of this test (the print service's folders, its backends
# and the demo's tree are the test's own there; the users are the machine's), run by the caller's sudo on a tree the
# caller made and by root logged in on a fresh tree: the test peers, the chat-room peer and bob's copy run as the
# caller or as a user made for the run, alice's copy as her user of the run, in the print service's admin group;
# bob's printer's folder is root's and keeps a page alice's user prints; at the end no process of the demo is
# left, the users of the run are gone and the tree is its owner's again.
#   DemoRunTest.sh SOURCE_DIR BUILD_DIR        (root only, else it skips)
set -uo pipefail
log=""
fail() {
  [ -z "$log" ] || { echo "---- the demo's output"; cat "$log"; }
  echo "FAILED: $*"
  exit 1
}
skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (sudo scripts/demo)"
[ -x /usr/sbin/cupsd ] && command -v lpstat > /dev/null || skip "cupsd is not installed"
# Where systemd runs, the demo would start the machine's own print service.
[ -d /run/systemd/system ] && skip "systemd runs here"
grep -q '<Policy authenticated>' /etc/cups/cupsd.conf 2> /dev/null ||
  skip "no authenticated policy in /etc/cups/cupsd.conf for the demo's printing"

if [ "${3:-}" != --inside ]; then
  exec unshare -m -n bash "$0" "$1" "$2" --inside
fi
source_dir="$1"
build="$2"
mount --make-rprivate /
ip link set lo up
# The backends the demo installs stay here too.
source "$(dirname "$0")/../PrivatePrintFolders.sh"
private_print_folders "$(cups-config --serverbin)/backend" || fail "no private print service folders"
# No queue of the machine's: bob's printer is the demo's own.
rm -f /etc/cups/printers.conf
# A checkout of the test's own: the demo keeps its tree in build/demo beside its scripts.
checkout="$(mktemp -d)"
chmod 0755 "$checkout"
mkdir -p "$checkout/tests"
cp -a "$source_dir/scripts" "$checkout/scripts"
ln -s "$source_dir/tests/peers" "$checkout/tests/peers"
demo="$checkout/build/demo"

# The user behind sudo.
caller="vlcall$$"
useradd --no-create-home --home-dir /nonexistent --user-group --shell /usr/sbin/nologin \
  --comment "Varbolinte demo test" "$caller" || fail "no user for the test"
caller_uid="$(id -u "$caller")"
demo_pid=""
# Every other process of this namespace (all of them the test's).
ours() {
  local pid
  for pid in $(ps -e -o pid=); do
    [ "$pid" != $$ ] && [ "$(readlink "/proc/$pid/ns/net" 2> /dev/null)" = "$(readlink /proc/self/ns/net)" ] &&
      echo "$pid"
  done
}
end() {
  local pid
  # The demo first, so that it removes its users.
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2> /dev/null
    wait_for 60 ended
  fi
  for pid in $(ours); do
    kill "$pid" 2> /dev/null
  done
  userdel "$caller" 2> /dev/null
  rm -rf "$checkout"
}
trap end EXIT
# wait_for SECONDS CMD...: until CMD succeeds, at most SECONDS.
wait_for() {
  local bound=$(($1 * 10))
  shift
  for _ in $(seq "$bound"); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
uid_of() { stat -c %u "/proc/$1" 2> /dev/null; }
started() {
  [ "$(grep -c '^demo: \(alice\|bob\) (.*) runs as process' "$log" 2> /dev/null)" = 2 ] ||
    ! kill -0 "$demo_pid" 2> /dev/null
}
ended() { ! kill -0 "$demo_pid" 2> /dev/null; }
runs_program() { [ "$(basename "$(readlink "/proc/$1/exe" 2> /dev/null)")" = Varbolinte ]; }
landed() { compgen -G "$printed/job*-*.prn" > /dev/null; }
none_of() { [ -z "$(ps -o pid= -u "$1" 2> /dev/null)" ]; }

# As sudo leaves it: the path of its secure_path.
export QT_QPA_PLATFORM=offscreen VARBOLINTE_BUILD="$build" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
printed="$demo/bob/printed"

# run_demo caller|made: the demo by the caller's sudo on a tree the caller made, or by root logged in (a user made
# for the run) on a fresh tree.
run_demo() {
  local how="$1" who=() fresh=(--fresh) user uid owner
  echo "---- the demo run by root for the $how user"
  log="$checkout/demo-$how.log"
  if [ "$how" = caller ]; then
    who=(SUDO_UID="$caller_uid" SUDO_GID="$(id -g "$caller")" SUDO_USER="$caller")
    # As the caller left it, running the demo without root first: bob's printer's folder is the caller's.
    mkdir -p "$printed"
    chown -R "$caller:$caller" "$checkout/build"
    fresh=()
  fi
  env -u SUDO_UID -u SUDO_GID -u SUDO_USER "${who[@]}" "$checkout/scripts/demo" "${fresh[@]}" > "$log" 2>&1 &
  demo_pid=$!
  wait_for 300 started
  kill -0 "$demo_pid" 2> /dev/null || fail "the demo ended before both copies ran"
  started || fail "the copies did not start within 300 seconds"
  user="$caller"
  [ "$how" = caller ] || user="$(sed -n 's/^demo: the test peers and the copies run as \([a-z0-9]*\)$/\1/p' "$log")"
  [ -n "$user" ] && [ "$user" != root ] || fail "the demo says no user it runs as"
  uid="$(id -u "$user")"
  local alice_pid bob_pid alice_user
  alice_pid="$(sed -n 's/^demo: alice (.*) runs as process \([0-9]*\),.*/\1/p' "$log")"
  bob_pid="$(sed -n 's/^demo: bob (.*) runs as process \([0-9]*\),.*/\1/p' "$log")"
  alice_user="$(sed -n 's/^demo: printing: .* prints as \([a-z0-9]*\):$/\1/p' "$log")"
  [ -n "$alice_user" ] || fail "the demo set no printing up"

  # Who runs what, once each copy's process is the program (it is the demo's subshell until then).
  wait_for 60 runs_program "$bob_pid" && wait_for 60 runs_program "$alice_pid" ||
    fail "the copies' processes $bob_pid and $alice_pid do not run the program"
  [ "$(uid_of "$bob_pid")" = "$uid" ] || fail "bob's copy runs as uid $(uid_of "$bob_pid"), not $user's"
  [ "$(uid_of "$alice_pid")" = "$(id -u "$alice_user")" ] || fail "alice's copy runs as uid $(uid_of "$alice_pid")"
  id -nG "$alice_user" | tr ' ' '\n' | grep -qx lpadmin || fail "alice's user $alice_user is not in lpadmin"
  local peers=0 chat=0 pid exe
  for pid in $(ours); do
    exe="$(basename "$(readlink "/proc/$pid/exe" 2> /dev/null)")"
    case "$exe" in
      testpeers) peers=$((peers + 1)) ;;
      node*) chat=$((chat + 1)) ;;
      Varbolinte*) ;;
      *) continue ;;
    esac
    [ "$(uid_of "$pid")" != 0 ] || fail "$exe (process $pid) runs as root"
    # Alice's copy, and the watchdog it starts, run as her user; everything else as the run's user.
    case "$(uid_of "$pid")" in
      "$uid") ;;
      "$(id -u "$alice_user")") [[ "$exe" = Varbolinte* ]] || fail "$exe (process $pid) runs as alice's user" ;;
      *) fail "$exe (process $pid) runs as uid $(uid_of "$pid")" ;;
    esac
  done
  [ "$peers" -ge 1 ] || fail "no test peers run"
  grep -q 'chat-room test peer is not running' "$log" || [ "$chat" -ge 1 ] || fail "no chat-room peer runs"
  grep -qx "demo: the test peers and the copies run as $user" "$log" || fail "the demo does not say it runs as $user"

  # Bob's printer keeps alice's page in a folder of root's.
  [ ! -L "$printed" ] && [ "$(stat -c %u:%a "$printed")" = 0:755 ] || fail "$printed is not root's: $(ls -ld "$printed")"
  rm -f "$printed"/job*-*.prn
  printf 'a page\n' > "$checkout/page.txt" && chmod 0644 "$checkout/page.txt"
  setpriv --reuid="$alice_user" --regid="$alice_user" --init-groups lp -d VarbolinteDemo "$checkout/page.txt" > /dev/null ||
    fail "alice's user cannot print on the demo's printer"
  wait_for 60 landed || fail "no document in $printed: $(ls -la "$printed"; tail -20 /var/log/cups/error_log)"
  grep -qx 'a page' "$printed"/job*-*.prn || fail "the document is not the page"

  # The end: nothing of the demo left, the tree its owner's (the fresh one root's).
  owner="$caller_uid"
  [ "$how" = caller ] || owner=0
  kill "$demo_pid"
  wait_for 60 ended || fail "the demo did not end within 60 seconds of its TERM"
  demo_pid=""
  wait_for 30 none_of "$user" || fail "processes of $user are left: $(ps -o pid=,comm= -u "$user")"
  getent passwd "$alice_user" > /dev/null && fail "alice's user $alice_user is left"
  [ "$how" = caller ] || ! getent passwd "$user" > /dev/null || fail "the demo's user $user is left"
  [ "$(stat -c %u "$demo/alice/home")" = "$owner" ] || fail "alice's home is not uid $owner's again"
  [ "$(stat -c %u "$demo/bob/home")" = "$owner" ] || fail "bob's home is not uid $owner's again"
  [ "$(stat -c %u "$printed")" = 0 ] || fail "$printed is not root's"
}
run_demo caller
run_demo made
echo PASS
