#!/usr/bin/env bash
# scripts/demo as root, in a mount, network and process namespace of this test (the print service's folders, its
# backends and the demo's tree are the test's own there, and so is /etc, where the users of the run are made: a private
# copy of the machine's, tests/support/private-etc), run by the caller's sudo on a tree the caller made and by root
# logged in on a fresh tree, with a PATH entry under root's home that no other user can reach: the test peers, the
# chat-room peer and bob's copy run as the caller or as a user made for the run, alice's copy as her user of the run, in
# the print service's admin group; bob's printer runs as the print service's user, keeps a page alice's user prints in
# that user's folder and writes nothing where she points a queue of it at a folder of root's. Ctrl-C ends the demo with
# 0: no process of the demo is left, the users of the run are gone with what they owned in /tmp, beside an entry there
# that cannot be looked at, and the tree is its owner's again. A demo killed by SIGKILL leaves its printer, which the
# next demo removes as it starts (there on the machine's own printer); SIGTERM ends that one with 143. A disk mounted in
# alice's sync folder and a bind of another folder of the same disk keep their owners during the demo and after, and so
# does a disk mounted at alice's folder itself, where the walks of her folder start. A disk there that the caller cannot
# write, or a build/demo that is a link, stops the demo with its reason before it writes anything. Each wait leaves
# minutes for a machine whose two cores other tests share; the whole test runs under a bound of its own, shorter than
# ctest's, in a process namespace of its own, so that at that bound it still ends what it started, and whatever ends it
# no process outlives it, nor any of its users. The users and the folder it makes are written into a record in the build
# folder as they are made: a run killed before its clean-up leaves the folders to the next run, which removes what that
# record names.
#   DemoRunTest.sh SOURCE_DIR BUILD_DIR        (root only, else it skips)
set -uo pipefail
# The test's own bound, and the time its clean-up has after it (ctest's TIMEOUT for the test leaves both).
own_bound=1800
clean_up_bound=600
# The bounds of the waits for the demo's work: minutes, for a machine whose two cores other tests share (one demo
# run took five minutes there). Its start builds what it runs first.
start_bound=600
work_bound=300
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
  # At the bound the test gets SIGTERM and ends what it started; SIGKILL follows if that takes too long.
  exec timeout --kill-after="$clean_up_bound" "$own_bound" \
    unshare --mount --net --pid --fork --kill-child=TERM --mount-proc \
    "$(dirname "$0")/../../support/private-etc" bash "$0" "$1" "$2" --inside
fi
source_dir="$1"
build="$2"
record="$build/tests/e2e_demo.record"
demo_pid=""
top=""
mounts=()
dead_mount=""

# ---- What the test makes, recorded ----
# record_own KIND WHAT: a line of the record ("user NAME UID" or "folder PATH"), written before anything else uses it.
record_own() { echo "$1 $2" >> "$record"; }
# remove_recorded: what the record names goes (a user only while its name still has the recorded uid: one of an
# ended run went with its /etc, and its uid may be another private /etc's now); the record keeps what could not be
# removed.
remove_recorded() {
  [ -f "$record" ] || return 0
  local kind what name uid kept=()
  while read -r kind what; do
    case "$kind" in
      user)
        name="${what% *}"
        uid="${what##* }"
        [ "$(getent passwd "$name" | cut -d: -f3)" = "$uid" ] || continue
        end_processes_of "$name"
        # What it owns directly in /tmp goes before the user does: a later account given its uid would own it.
        find /tmp -mindepth 1 -maxdepth 1 -uid "$uid" -exec rm -rf --one-file-system -- {} + 2> /dev/null
        userdel "$name" 2> /dev/null || { echo "the user $name of an earlier run is left"; kept+=("$kind $what"); }
        ;;
      folder)
        [ ! -e "$what" ] || rm -rf --one-file-system -- "$what" ||
          { echo "the folder $what of an earlier run is left"; kept+=("$kind $what"); }
        ;;
    esac
  done < "$record"
  if [ "${#kept[@]}" -eq 0 ]; then
    rm -f "$record"
  else
    printf '%s\n' "${kept[@]}" > "$record"
  fi
}
# note_users_of_the_demo: the users the demo says it made, recorded once each.
recorded_users=" "
note_users_of_the_demo() {
  local name
  for name in $(sed -n 's/^demo: the test peers and the copies run as \([a-z0-9]*\)$/\1/p;
                        s/^demo: printing: .* prints as \([a-z0-9]*\):$/\1/p' "$log" 2> /dev/null); do
    [ "$name" != "$caller" ] && [[ "$recorded_users" != *" $name "* ]] || continue
    getent passwd "$name" > /dev/null || continue
    record_own user "$name $(id -u "$name")"
    recorded_users+="$name "
  done
}
# ---- end of what the test makes ----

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
  trap '' TERM
  # The demo first, so that it removes its users.
  if [ -n "$demo_pid" ]; then
    kill "$demo_pid" 2> /dev/null
    wait_for "$work_bound" ended
  fi
  for pid in $(ours); do
    kill "$pid" 2> /dev/null
  done
  for pid in "${mounts[@]}" $dead_mount; do
    umount "$pid" 2> /dev/null
  done
  remove_recorded
}
trap end EXIT
trap 'fail "the test did not end within its own bound of $own_bound seconds"' TERM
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
end_processes_of() {
  local pid
  for pid in $(ps -o pid= -u "$1" 2> /dev/null); do
    kill "$pid" 2> /dev/null
  done
  wait_for "$work_bound" none_of "$1"
}
none_of() { [ -z "$(ps -o pid= -u "$1" 2> /dev/null)" ]; }

mkdir -p "$(dirname "$record")" || fail "no folder for the test's record"
# What an earlier run killed before its clean-up left.
remove_recorded
[ ! -f "$record" ] || fail "what an earlier run left cannot be removed: $(cat "$record")"
# Every folder of the test's inside one of its own.
top="$(mktemp -d)" || fail "no temporary folder"
record_own folder "$top"
chmod 0755 "$top"
# Beside what the users of the run leave in /tmp, an entry that cannot be looked at: the mount point of a file
# system whose program is gone (a crashed sshfs's, say), whose every look fails (mounted here, not on the machine).
dead_folder="/tmp/$(basename "$top").dead"
mkdir -m 0755 "$dead_folder" && record_own folder "$dead_folder" || fail "no folder $dead_folder"
if { exec 9<> /dev/fuse; } 2> /dev/null &&
   mount -t fuse.vldead -o fd=9,rootmode=40000,user_id=0,group_id=0 vldead "$dead_folder"; then
  dead_mount="$dead_folder"
  exec 9>&-
  ! stat "$dead_mount" > /dev/null 2>&1 || fail "the mount at $dead_mount answers"
else
  exec 9>&- 2> /dev/null
  echo "no file system to leave dead in /tmp (no /dev/fuse?): the demo's clean-up is not tried beside one"
fi

ip link set lo up
# The backends the demo installs stay here too.
source "$(dirname "$0")/../PrivatePrintFolders.sh"
TMPDIR="$top" private_print_folders "$(cups-config --serverbin)/backend" || fail "no private print service folders"
# No queue of the machine's: bob's printer is the demo's own.
rm -f /etc/cups/printers.conf
# A checkout of the test's own: the demo keeps its tree in build/demo beside its scripts.
checkout="$top/checkout"
mkdir -p "$checkout/tests"
cp -a "$source_dir/scripts" "$checkout/scripts"
ln -s "$source_dir/tests/peers" "$checkout/tests/peers"
demo="$checkout/build/demo"

# The user behind sudo.
caller="vlcall$(date +%s%N | tail -c 7)"
useradd --no-create-home --home-dir /nonexistent --user-group --shell /usr/sbin/nologin \
  --comment "Varbolinte demo test" "$caller" || fail "no user for the test"
caller_uid="$(id -u "$caller")"
record_own user "$caller $caller_uid"
uid_of() { stat -c %u "/proc/$1" 2> /dev/null; }
started() {
  note_users_of_the_demo
  [ "$(grep -c '^demo: \(alice\|bob\) (.*) runs as process' "$log" 2> /dev/null)" = 2 ] ||
    ! kill -0 "$demo_pid" 2> /dev/null
}
ended() { ! kill -0 "$demo_pid" 2> /dev/null; }
runs_program() { [ "$(basename "$(readlink "/proc/$1/exe" 2> /dev/null)")" = Varbolinte ]; }
landed() { compgen -G "$printed/job*-*.prn" > /dev/null; }
# Whether the demo's printer refused a folder, or the queue has no job left to print.
refused_or_printed() {
  grep -q 'is not a folder of the print service' /var/log/cups/error_log 2> /dev/null || [ -z "$(lpstat -o "$1" 2> /dev/null)" ]
}
backend="$(cups-config --serverbin)/backend/vldemo"
service_user=lp

# As sudo leaves it: the path of its secure_path.
secure_path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export QT_QPA_PLATFORM=offscreen VARBOLINTE_BUILD="$build" PATH="$secure_path"
printed="$demo/bob/printed"
# Root's home as root logged in may have it: closed to others, with tools of root's own early on the PATH (a
# per-user Python, node), here every command the demo runs as another user.
root_home="$top/root-home"
mkdir -p "$root_home/.local/bin"
for tool in python3 sh bash env mkdir chmod node test; do
  printf '#!/bin/sh\nexec /usr/bin/%s "$@"\n' "$tool" > "$root_home/.local/bin/$tool"
  chmod 0755 "$root_home/.local/bin/$tool"
done
chmod 0700 "$root_home"
# A folder of root's that a print admin points a queue of the demo's printer at.
elsewhere="$top/elsewhere"
mkdir -m 0755 "$elsewhere"

# end_demo SIGNAL STATUS, inside run_demo: the demo ended by SIGNAL (INT to its process group, as a terminal sends
# Ctrl-C) ends with STATUS, and no process or user of its run is left.
end_demo() {
  local target="$demo_pid" status=0
  [ "$1" = INT ] && target="-$demo_pid"
  kill -"$1" -- "$target"
  wait_for "$work_bound" ended || fail "the demo did not end within $work_bound seconds of its $1"
  wait "$demo_pid" || status=$?
  demo_pid=""
  [ "$status" = "$2" ] || fail "the demo ended with $status on SIG$1, not $2"
  wait_for "$work_bound" none_of "$user" || fail "processes of $user are left: $(ps -o pid=,comm= -u "$user")"
  getent passwd "$alice_user" > /dev/null && fail "alice's user $alice_user is left"
  [ "$how" = caller ] || ! getent passwd "$user" > /dev/null || fail "the demo's user $user is left"
  # Nothing of the removed users is left in the temporary folder, where the next account given their uid would
  # own it (unless another account has that uid already: what lies there may be its own).
  local kept
  for kept in "${left[@]}"; do
    [ ! -e "$kept" ] || fail "what alice's user left in /tmp is still there: $(ls -ld "$kept")"
  done
  [ ! -e "/tmp/runtime-$alice_user" ] || fail "alice's user's runtime folder /tmp/runtime-$alice_user is left"
  local gone
  for gone in "$alice_uid" "$([ "$how" = caller ] || echo "$uid")"; do
    [ -n "$gone" ] && ! getent passwd "$gone" > /dev/null || continue
    [ -z "$(find /tmp -mindepth 1 -maxdepth 1 -uid "$gone" 2> /dev/null)" ] ||
      fail "the removed uid $gone owns in /tmp: $(find /tmp -mindepth 1 -maxdepth 1 -uid "$gone" 2> /dev/null)"
  done
}

# Disks mounted in alice's folders: in her sync folder a tmpfs and a bind of another folder of the demo tree's file
# system, in her runtime folder (emptied at the demo's end) a tmpfs; each with a file of another uid and a file only
# root reads. The demo's walks leave them as they are.
sync_folder="$demo/alice/home/同步给仓库"
disks=("$sync_folder/disk" "$sync_folder/bound" "$demo/alice/run/disk")
mount_disks() {
  local disk
  mkdir -p "$top/bound-source" || fail "no folder to bind"
  for disk in "${disks[@]}"; do
    if [ "$disk" = "$sync_folder/bound" ]; then
      mount --bind "$top/bound-source" "$disk" || fail "no bind at $disk"
      [ "$(stat -c %d "$disk")" = "$(stat -c %d "$demo")" ] || fail "the bind is on another file system"
    else
      mount -t tmpfs -o size=1m,mode=0755 tmpfs "$disk" || fail "no tmpfs at $disk"
    fi
    mounts+=("$disk")
    printf 'theirs\n' > "$disk/theirs.txt" && chown 4242:4242 "$disk/theirs.txt" &&
      printf 'root only\n' > "$disk/root-only.txt" && chmod 0600 "$disk/root-only.txt" || fail "no files on $disk"
  done
  disk_owners > "$top/owners-before"
}
disk_owners() {
  local disk
  for disk in "${disks[@]}"; do
    stat -c '%u:%g %a %n' "$disk" "$disk/theirs.txt" "$disk/root-only.txt"
  done
}
# disks_keep_owners WHEN: the disks' entries have the owners and modes they had before the demo.
disks_keep_owners() {
  local now
  now="$(disk_owners 2>&1)"
  [ "$now" = "$(cat "$top/owners-before")" ] ||
    fail "the disks mounted in alice's folders changed $1: $(diff "$top/owners-before" - <<< "$now")"
}

# mount_disk_at_alice: a tmpfs of the caller's at alice's folder itself, with a file of another uid and a file only
# root reads, in place of the disks in her folders. Its top and her home are open to every user, as /tmp is, so
# that her user of the run, whose uid nobody knows before, writes her copy's output and data there.
mount_disk_at_alice() {
  disks=("$demo/alice")
  mkdir -p "$demo/alice" && mount -t tmpfs -o size=1m,mode=1777 tmpfs "$demo/alice" || fail "no tmpfs at $demo/alice"
  mounts+=("$demo/alice")
  mkdir -m 1777 "$demo/alice/home" && chown "$caller:$caller" "$demo/alice" "$demo/alice/home" &&
    printf 'theirs\n' > "$demo/alice/theirs.txt" &&
    chown 4242:4242 "$demo/alice/theirs.txt" && printf 'root only\n' > "$demo/alice/root-only.txt" &&
    chmod 0600 "$demo/alice/root-only.txt" || fail "no files on $demo/alice"
  disk_owners > "$top/owners-before"
}

# run_demo caller|made INT|KILL|TERM [started|alice-disk]: the demo by the caller's sudo on a tree the caller made,
# or by root logged in (a user made for the run, root's home and PATH as above) on a fresh tree, ended by the signal
# (Ctrl-C to its process group, as a terminal sends it). With started, it ends as soon as both copies have started;
# with alice-disk (the caller's), a disk is mounted at alice's folder, and it ends once alice's copy runs.
run_demo() {
  local how="$1" signal="$2" short="${3:-}" who=() fresh=(--fresh) user uid owner
  echo "---- the demo run by root for the $how user, ended by SIG$signal"
  log="$checkout/demo-$how-$signal.log"
  if [ "$how" = caller ]; then
    who=(SUDO_UID="$caller_uid" SUDO_GID="$(id -g "$caller")" SUDO_USER="$caller" PATH="$secure_path")
    # As the caller left it, running the demo without root first: bob's printer's folder is the caller's.
    if [ "$short" = alice-disk ]; then
      mkdir -p "$printed" "$demo/alice"
      chown -R "$caller:$caller" "$checkout/build"
      mount_disk_at_alice
    else
      mkdir -p "$printed" "${disks[@]}"
      chown -R "$caller:$caller" "$checkout/build"
      mount_disks
    fi
    fresh=()
  else
    who=(HOME="$root_home" PATH="$root_home/.local/bin:$secure_path")
  fi
  # In a process group of its own with Ctrl-C's default action, as a terminal starts it.
  setsid env --default-signal=INT -u SUDO_UID -u SUDO_GID -u SUDO_USER "${who[@]}" \
    "$checkout/scripts/demo" "${fresh[@]}" > "$log" 2>&1 &
  demo_pid=$!
  wait_for "$start_bound" started
  kill -0 "$demo_pid" 2> /dev/null || fail "the demo ended before both copies ran"
  started || fail "the copies did not start within $start_bound seconds"
  user="$caller"
  [ "$how" = caller ] || user="$(sed -n 's/^demo: the test peers and the copies run as \([a-z0-9]*\)$/\1/p' "$log")"
  [ -n "$user" ] && [ "$user" != root ] || fail "the demo says no user it runs as"
  uid="$(id -u "$user")"
  local alice_pid bob_pid alice_user alice_uid left=() kept
  alice_pid="$(sed -n 's/^demo: alice (.*) runs as process \([0-9]*\),.*/\1/p' "$log")"
  bob_pid="$(sed -n 's/^demo: bob (.*) runs as process \([0-9]*\),.*/\1/p' "$log")"
  alice_user="$(sed -n 's/^demo: printing: .* prints as \([a-z0-9]*\):$/\1/p' "$log")"
  [ -n "$alice_user" ] || fail "the demo set no printing up"
  alice_uid="$(id -u "$alice_user")"
  # What alice's user leaves in the temporary folder, as a program of hers may: folders, some of which come after
  # the dead mount as /tmp is read.
  readarray -t left < <(setpriv --reuid="$alice_user" --regid="$alice_user" --init-groups \
                         sh -c 'for n in $(seq 32); do mktemp -d /tmp/vldemo-left.XXXXXX || exit 1; done')
  for kept in "${left[@]}"; do
    record_own folder "$kept"
  done
  [ "${#left[@]}" = 32 ] || fail "alice's user cannot write into /tmp"
  if [ "$short" = alice-disk ]; then
    # The walk of her folder is over once her copy runs the program as her user: the disk there is as it was.
    wait_for "$work_bound" runs_program "$alice_pid" || fail "alice's copy (process $alice_pid) does not run the program"
    [ "$(uid_of "$alice_pid")" = "$alice_uid" ] || fail "alice's copy runs as uid $(uid_of "$alice_pid")"
    disks_keep_owners "during the demo"
    ! setpriv --reuid="$alice_user" --regid="$alice_user" --init-groups cat "$demo/alice/root-only.txt" > /dev/null 2>&1 ||
      fail "alice's user reads root's file on the disk at $demo/alice"
    end_demo TERM 143
    disks_keep_owners "after the demo"
    umount "$demo/alice" || fail "the disk at $demo/alice cannot be unmounted"
    mounts=()
    return 0
  fi
  if [ "$short" = started ]; then
    # The printer a killed demo left is gone; bob's printer is the machine's own.
    grep -q '^demo: printing: bob shares Office on' "$log" || fail "bob's printer is not the machine's Office"
    [ ! -e "$backend" ] || fail "the demo's printer $backend that a killed demo left is still installed"
    ! lpstat -v VarbolinteDemo > /dev/null 2>&1 || fail "the queue VarbolinteDemo that a killed demo left is still there"
    end_demo TERM 143
    return 0
  fi

  # Who runs what, once each copy's process is the program (it is the demo's subshell until then).
  wait_for "$work_bound" runs_program "$bob_pid" && wait_for "$work_bound" runs_program "$alice_pid" ||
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
  if [ "$how" = caller ]; then
    # Alice's tree is her user's now, but for the disks mounted in it.
    [ "$(stat -c %u "$sync_folder")" = "$alice_uid" ] || fail "alice's sync folder is not her user's"
    disks_keep_owners "during the demo"
    local disk
    for disk in "${disks[@]}"; do
      ! setpriv --reuid="$alice_user" --regid="$alice_user" --init-groups cat "$disk/root-only.txt" > /dev/null 2>&1 ||
        fail "alice's user reads root's file on $disk"
    done
  fi

  # Bob's printer runs as the print service's user and keeps alice's page in a folder of that user's.
  [ ! -L "$printed" ] && [ "$(stat -c %U:%a "$printed")" = "$service_user:755" ] ||
    fail "$printed is not $service_user's: $(ls -ld "$printed")"
  [ "$(stat -c %U:%a "$backend")" = root:755 ] || fail "the demo's printer is installed as $(stat -c %U:%a "$backend")"
  rm -f "$printed"/job*-*.prn
  printf 'a page\n' > "$checkout/page.txt" && chmod 0644 "$checkout/page.txt"
  setpriv --reuid="$alice_user" --regid="$alice_user" --init-groups lp -d VarbolinteDemo "$checkout/page.txt" > /dev/null ||
    fail "alice's user cannot print on the demo's printer"
  wait_for "$work_bound" landed ||
    fail "no document in $printed within $work_bound seconds: $(ls -la "$printed"; tail -20 /var/log/cups/error_log)"
  grep -qx 'a page' "$printed"/job*-*.prn || fail "the document is not the page"
  [ "$(stat -c %U "$printed"/job*-*.prn)" = "$service_user" ] || fail "the document is not $service_user's"

  if [ "$how" = caller ]; then
    # Alice's user, a print admin, points a queue of the demo's printer at a folder of root's: nothing lands there.
    setpriv --reuid="$alice_user" --regid="$alice_user" --init-groups \
      lpadmin -p Elsewhere -E -v "vldemo:$elsewhere" -m raw 2> /dev/null || fail "alice's user cannot add a queue"
    setpriv --reuid="$alice_user" --regid="$alice_user" --init-groups lp -d Elsewhere "$checkout/page.txt" > /dev/null ||
      fail "alice's user cannot print on her queue"
    wait_for "$work_bound" refused_or_printed Elsewhere ||
      fail "the job on Elsewhere did not end within $work_bound seconds: $(lpstat -o Elsewhere)"
    [ -z "$(ls -A "$elsewhere")" ] || fail "the demo's printer wrote into root's $elsewhere: $(ls -la "$elsewhere")"
    grep -q 'is not a folder of the print service' /var/log/cups/error_log ||
      fail "the demo's printer did not refuse $elsewhere: $(tail -20 /var/log/cups/error_log 2>&1)"
    cancel -a Elsewhere 2> /dev/null
    lpadmin -x Elsewhere
  fi

  # The end: nothing of the demo left, the tree its owner's (the fresh one root's).
  owner="$caller_uid"
  [ "$how" = caller ] || owner=0
  if [ "$signal" = KILL ]; then
    # What a demo killed by SIGKILL leaves: its processes, which its user ends, its users and its printer.
    kill -KILL "$demo_pid"
    wait_for "$work_bound" ended || fail "the demo did not end within $work_bound seconds of SIGKILL"
    demo_pid=""
    end_processes_of "$user" && end_processes_of "$alice_user" || fail "the killed demo's processes do not end"
    rm -rf "${left[@]}"
    userdel "$alice_user"
    [ "$how" = caller ] || userdel "$user"
    [ -e "$backend" ] && lpstat -v VarbolinteDemo > /dev/null 2>&1 || fail "the killed demo left no printer to remove"
    return 0
  fi
  end_demo "$signal" 0
  [ "$(stat -c %u "$demo/alice/home")" = "$owner" ] || fail "alice's home is not uid $owner's again"
  [ "$(stat -c %u "$demo/bob/home")" = "$owner" ] || fail "bob's home is not uid $owner's again"
  [ "$(stat -c %U "$printed")" = "$service_user" ] || fail "$printed is not $service_user's"
  if [ "$how" = caller ]; then
    [ "$(stat -c %u "$sync_folder")" = "$owner" ] || fail "alice's sync folder is not uid $owner's again"
    disks_keep_owners "after the demo"
    # Starting afresh removes nothing while a disk is mounted in the tree.
    local status=0
    env "${who[@]}" "$checkout/scripts/demo" --fresh > "$checkout/fresh.log" 2>&1 || status=$?
    [ "$status" = 1 ] && grep -q 'removes nothing while something is mounted' "$checkout/fresh.log" ||
      fail "the demo --fresh with disks mounted in its tree ended with $status: $(cat "$checkout/fresh.log")"
    [ -e "$sync_folder/disk/theirs.txt" ] && [ -e "$sync_folder/bound/root-only.txt" ] && [ -d "$demo/bob/home" ] ||
      fail "the demo --fresh removed files with disks mounted in its tree"
    umount "${disks[@]}" || fail "the disks cannot be unmounted"
    mounts=()
  fi
}
# demo_stops disk-at-alice|linked: the demo by the caller's sudo stops with a word of why, before it writes in the
# copies' folders: with a disk at alice's folder whose top is root's (0755), which her home on it the caller may
# write but not the top, where her runtime folder goes; with build/demo a link to a folder of another user's, whose
# owners the walks would not give.
demo_stops() {
  local status=0 kind="$1" why elsewhere_demo="$top/elsewhere-demo"
  echo "---- the demo run by root for the caller, with $kind"
  log="$checkout/demo-stops-$kind.log"
  mkdir -p "$demo" && chown -R "$caller:$caller" "$checkout/build"
  if [ "$kind" = disk-at-alice ]; then
    disks=("$demo/alice")
    mkdir -p "$demo/alice" && mount -t tmpfs -o size=1m,mode=0755 tmpfs "$demo/alice" || fail "no tmpfs at $demo/alice"
    mounts+=("$demo/alice")
    mkdir "$demo/alice/home" && chown "$caller:$caller" "$demo/alice/home" &&
      printf 'theirs\n' > "$demo/alice/theirs.txt" && chown 4242:4242 "$demo/alice/theirs.txt" &&
      printf 'root only\n' > "$demo/alice/root-only.txt" && chmod 0600 "$demo/alice/root-only.txt" ||
      fail "no files on $demo/alice"
    disk_owners > "$top/owners-before"
    why="cannot write $demo/alice, which lies on the disk mounted at $demo/alice"
  else
    mv "$demo" "$elsewhere_demo" && chown -R 4242:4242 "$elsewhere_demo" && ln -s "$elsewhere_demo" "$demo" ||
      fail "no link at $demo"
    why="$demo is a link"
  fi
  find "$demo/" -printf '%u:%g %m %p\n' | sort > "$top/tree-before"
  setsid env --default-signal=INT -u SUDO_UID -u SUDO_GID -u SUDO_USER SUDO_UID="$caller_uid" \
    SUDO_GID="$(id -g "$caller")" SUDO_USER="$caller" PATH="$secure_path" "$checkout/scripts/demo" > "$log" 2>&1 &
  demo_pid=$!
  wait_for "$start_bound" ended || fail "the demo with $kind did not stop within $start_bound seconds"
  wait "$demo_pid" || status=$?
  demo_pid=""
  [ "$status" = 1 ] && grep -qF "$why" "$log" || fail "the demo with $kind ended with $status, not saying \"$why\""
  find "$demo/" -printf '%u:%g %m %p\n' | sort | diff "$top/tree-before" - > "$top/tree-diff" ||
    fail "the demo with $kind changed its tree: $(cat "$top/tree-diff")"
  if [ "$kind" = disk-at-alice ]; then
    disks_keep_owners "when the demo stopped"
    umount "$demo/alice" || fail "the disk at $demo/alice cannot be unmounted"
    mounts=()
  else
    rm "$demo" && mv "$elsewhere_demo" "$demo" && chown -R "$caller:$caller" "$demo" || fail "no folder at $demo"
  fi
}

run_demo caller INT
demo_stops disk-at-alice
demo_stops linked
run_demo made KILL
# The machine has a printer of its own now: the next demo makes none of its own.
lpadmin -p Office -E -v file:///dev/null -m raw || fail "no queue Office"
run_demo made TERM started
run_demo caller TERM alice-disk
echo PASS
