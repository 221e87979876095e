#!/usr/bin/env bash
# scripts/install-printer-backend as root, in a mount and network namespace of this test: the print service's
# folders, its backends, its socket and /run are the test's own there, and its settings are the package's default
# ones, whatever the machine's own hold (the policy among them, after scripts/run or scripts/demo was answered
# "y"). MODE systemd: systemd seems to run (/run/systemd/system) and a stand-in for systemctl on PATH starts the
# service and passes the reload on to it, so the script's systemd path runs; MODE plain: no systemd, the script
# tells the service by its pid, and systemctl is never asked.
# On a running service whose settings lack the virtual queues' policy, with a virtual queue of the authenticated
# policy beside a queue of its own: without --yes and without a terminal it changes nothing and says so (exit 3).
# With --yes it adds the section scripts/print-queue-policy builds from the service's authenticated policy, keeps
# the old file beside it, has the service read its settings and moves the virtual queue; the other queue keeps its
# own. Run again it changes nothing. A section of that name with other text (the documents given to @SYSTEM too,
# AuthType None, the name spelled in another case or spacing, a second section) is said to differ and kept without
# an answer, and replaced by the one built with --yes: one section, the copy kept. An authenticated policy whose
# limits are spelled in lower case gives the documents to the owner alone; one the script cannot read changes
# nothing, and so do settings the service reads apart or refuses, a dangling link or a loop; CRLF settings keep
# their bytes, linked settings their link (the file it leads to is written, and the folder it lies in is not
# taken for the service's settings folder). A refusal says what is in force: the section of that name where the
# service takes the settings (with its line), nothing where it refuses them, and that it may take nothing from a
# compressed file. Another program writing the settings, or pointing cupsd.conf elsewhere, at the script's last
# steps (held there by the test's hooks) keeps its version and the install changes nothing; settings mounted over
# from elsewhere are not written, and nothing is left beside them. SIGINT and SIGTERM before the new settings take
# the old ones' place leave nothing beside them and say so; after it, the copy stays and the words say that the
# service was not told; inside the step that swaps them too, the words reach the script's own standard error. The
# run after one interrupted right after the swap has the service read its settings and moves the virtual queue, or
# says what to run where there is none. A process holding the settings open for writing is named and its file stays
# whole. Without the exchange (a test hook) the words say how the settings were written; without perl's syscall.ph
# the exchange is still taken. In a copy of the checkout with a folder named as the user's last group, the script
# removes only what it made, as root and through sudo (stand-ins). Run as root with a TMPDIR of another user, the
# script makes nothing there; with a /tmp others may write it refuses. Settings with no authenticated policy get
# the section built from the package's default settings. The service is asked again while it cannot be reached
# after a reload. A first admin group other than root (whose members could rewrite the settings with the
# service's root certificate) is reported (exit 3).
#   InstallScriptTest.sh SOURCE_DIR BUILD_DIR plain|systemd [under-tmp]        (root only, else it skips)
# under-tmp: the source and build folders are seen below /tmp, as those of a clone there.
set -uo pipefail
fail() { echo "FAILED: $*"; exit 1; }
mode="${3:-plain}"
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root (a namespace with a print service of its own)"; exit 77; }
[ -x /usr/sbin/cupsd ] && command -v lpstat > /dev/null && command -v ipptool > /dev/null ||
  { echo "SKIPPED: cupsd or ipptool is not installed"; exit 77; }
[ -r /usr/share/cups/cupsd.conf.default ] && [ -r /usr/share/cups/cups-files.conf.default ] ||
  { echo "SKIPPED: the package's default settings are not installed"; exit 77; }

if [ "${4:-}" = under-tmp ]; then
  # A namespace of its own in which a /tmp of its own holds the two folders, bound there. They are opened in that
  # namespace before its /tmp hides them (a clone below /tmp) and bound through those descriptors.
  exec unshare -m bash -c 'exec {source_fd}< "$1" {build_fd}< "$2" && mount --make-rprivate / &&
    mount -t tmpfs -o mode=1777 tmpfs /tmp && mkdir -m 0755 /tmp/clone /tmp/clone-build &&
    mount --no-canonicalize --rbind "/proc/self/fd/$source_fd" /tmp/clone &&
    mount --no-canonicalize --rbind "/proc/self/fd/$build_fd" /tmp/clone-build && exec {source_fd}<&- {build_fd}<&- &&
    cd /tmp/clone-build && exec bash /tmp/clone/tests/dkprinter/InstallScriptTest.sh /tmp/clone /tmp/clone-build "$3"' \
    sh "$1" "$2" "$mode"
fi
if [ "${4:-}" != --inside ]; then
  exec unshare -m -n bash "$0" "$1" "$2" "$mode" --inside
fi
source_dir="$(realpath -e "$1")" && build="$(realpath -e "$2")" || fail "no folder $1 or $2"
[ -x "$build/bin/duvrek" ] || fail "$build/bin/duvrek is not built"
mount --make-rprivate /
# /run of this namespace alone: systemd's folder is there only when this test makes it, and no service of the
# machine is reached through it. /tmp too, so that what the script leaves there shows; the source and build
# folders of a clone below /tmp are bound back at their own paths in it.
exec {source_fd}< "$source_dir" {build_fd}< "$build" || fail "cannot open $source_dir or $build"
mount -t tmpfs -o mode=0755 tmpfs /run && mount -t tmpfs -o mode=1777 tmpfs /tmp || fail "no private /run or /tmp"
bound=()
for folder in "$source_dir:$source_fd" "$build:$build_fd"; do
  case "${folder%:*}/" in
    /tmp/*)
      mkdir -p "${folder%:*}" && mount --no-canonicalize --rbind "/proc/self/fd/${folder##*:}" "${folder%:*}" ||
        fail "${folder%:*} cannot be bound back below the test's /tmp"
      bound+=(! -path "/tmp/$(cut -d/ -f3 <<< "${folder%:*}")") ;;
  esac
done
exec {source_fd}<&- {build_fd}<&-
ip link set lo up
# Groups of this namespace alone, in which nobody is in no group but his own, whatever the machine's say (an
# install for him adds him to the service's admin group): the rows run for him need a user outside them.
mkdir -m 0755 /run/test-etc && awk -F: -v OFS=: '{
    n = split($4, members, ","); $4 = ""
    for (i = 1; i <= n; i++) if (members[i] != "nobody") $4 = $4 ($4 == "" ? "" : ",") members[i]
    print
  }' /etc/group > /run/test-etc/group && chmod 0644 /run/test-etc/group &&
  mount --bind /run/test-etc/group /etc/group || fail "no groups of the test's own"
[ "$(id -G nobody)" = "$(id -g nobody)" ] || fail "nobody is still in the groups $(id -nG nobody)"
source "$source_dir/tests/e2e/PrivatePrintFolders.sh"
private_print_folders "$(cups-config --serverbin)/backend" || fail "no private print service folders"
conf=/etc/cups/cupsd.conf
# The package's settings and no queue of the machine's.
cp /usr/share/cups/cupsd.conf.default "$conf" && cp /usr/share/cups/cups-files.conf.default /etc/cups/cups-files.conf &&
  rm -f /etc/cups/printers.conf /etc/cups/classes.conf /etc/cups/cupsd.conf.before-* || fail "no settings of the test's"
# holders: the processes of DescriptorHolder.py this test started; those they start end with them.
holders=()
end_holders() {
  local pid
  for pid in "${holders[@]}"; do
    kill -KILL "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  holders=() holding=()
}
# The service of this namespace alone, ended by its id.
stop() {
  local pid
  end_holders
  for pid in $(ps -o pid= -C cupsd); do
    [ "$(readlink "/proc/$pid/ns/net")" = "$(readlink /proc/self/ns/net)" ] && kill "$pid" 2> /dev/null
  done
  rm -rf "$work" "$work.theirs"
}
work="$(mktemp -d)"
trap stop EXIT
install="$source_dir/scripts/install-printer-backend"
# The script's hooks: it waits at a point while the file of that name is in $holds.
holds="$work/holds"
mkdir "$holds"
export VARBOLINTE_TEST_HOOKS=1 VARBOLINTE_TEST_HOLD_INSTALL="$holds"
# left_in_tmp: what is in /tmp besides the test's own folders.
left_in_tmp() { find /tmp -mindepth 1 -maxdepth 1 ! -path "$work" ! -path "$work.theirs" "${bound[@]}"; }
# wait_for SECONDS CMD...: until CMD succeeds, at most SECONDS.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || return 1
    sleep 0.05
  done
}
# start_run [ENV...]: the script with --yes in the background, in a process group of its own with Ctrl-C's
# default action, as a terminal starts it; held_pid is its process id.
start_run() {
  setsid env --default-signal=INT "$@" "$install" "$build" --yes < /dev/null > "$work/held.out" 2>&1 &
  held_pid=$!
}
# start_held POINT [ENV...]: start_run, returned once the script waits at POINT.
start_held() {
  local point="$1"
  shift
  rm -rf "${holds:?}"/*
  : > "$holds/$point"
  start_run "$@"
  wait_for 600 held_at "$point" || fail "the script did not wait at $point within 600 seconds: $(cat "$work/held.out")"
  [ -d "$holds/$point.reached" ] || fail "the script ended before it reached $point: $(cat "$work/held.out")"
}
held_at() { [ -d "$holds/$1.reached" ] || held_ended; }
held_ended() { ! kill -0 "$held_pid" 2> /dev/null; }
# end_held [POINT]: POINT released, the script's end waited for: its exit status in held_status, its words in out.
end_held() {
  [ -z "${1:-}" ] || rm -f "$holds/$1"
  wait_for 600 held_ended || fail "the script did not end within 600 seconds"
  held_status=0
  wait "$held_pid" || held_status=$?
  out="$(cat "$work/held.out")"
}

# systemctl's stand-in, on PATH in both modes: it writes down what it is asked.
mkdir "$work/bin"
cat > "$work/bin/systemctl" << EOF
#!/usr/bin/env bash
echo "\$*" >> "$work/systemctl.log"
case "\$*" in
  "start cups") /usr/sbin/cupsd ;;
  "is-active --quiet cups") LC_ALL=C lpstat -r | grep -qx 'scheduler is running' ;;
  "kill --kill-who=main --signal=HUP cups") kill -HUP "\$(cat /run/cups/cupsd.pid)" ;;
  *) exit 1 ;;
esac
EOF
chmod 0755 "$work/bin/systemctl"
export PATH="$work/bin:$PATH"
[ "$mode" = plain ] || mkdir -p /run/systemd/system || fail "no systemd folder"
"$source_dir/scripts/start-print-service" > /dev/null || fail "no print service"
# reloads: how often the script had the service read its settings through systemd.
reloads() { grep -cx 'kill --kill-who=main --signal=HUP cups' "$work/systemctl.log" 2> /dev/null; }
if [ "$mode" = plain ]; then
  [ ! -e "$work/systemctl.log" ] || fail "without systemd, systemctl was asked: $(cat "$work/systemctl.log")"
else
  grep -qx 'start cups' "$work/systemctl.log" || fail "the service was not started through systemd"
fi

ppd="$build/bin/cups/mono_VLprinter.ppd"
# A queue of the backend needs the backend in place.
install -o root -g root -m 0700 "$build/bin/duvrek" "$(cups-config --serverbin)/backend/duvrek" || fail "no backend"
lpadmin -p VLDuvrek_test -v 'duvrek:/%23a%40x.cn%23Laser' -P "$ppd" -o printer-op-policy=authenticated -E ||
  fail "no virtual queue"
lpadmin -p Office -v file:///dev/null -m raw -E 2> /dev/null || fail "no queue Office"

# attribute QUEUE NAME: the queue's attribute as the service says it. After a run that had the service read its
# settings again, the service has its listeners closed for a moment (longer on busy cores): while it answers
# without the attribute (ipptool's "Unable to connect"), it is asked again, for two minutes at most.
answer_bound=120
attribute() {
  local answer value end=$((SECONDS + answer_bound))
  printf '{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n%s\n%s\n%s\n%s\nSTATUS successful-ok\nDISPLAY %s\n}\n' \
    'ATTR charset attributes-charset utf-8' 'ATTR naturalLanguage attributes-natural-language en' \
    'ATTR uri printer-uri $uri' "ATTR keyword requested-attributes $2" "$2" > "$work/get.test"
  while :; do
    answer="$(ipptool -T 10 -t "ipp://localhost/printers/$1" "$work/get.test" 2>&1)"
    value="$(sed -n "s/^ *$2 ([^)]*) = //p" <<< "$answer")"
    [ -z "$value" ] && [ "$SECONDS" -lt "$end" ] || break
    sleep 0.1
  done
  [ -n "$value" ] || echo "no $2 of $1 within $answer_bound seconds: $answer" >&2
  printf '%s\n' "$value"
}
# lpadmin_until_it_answers ARGS...: lpadmin ARGS, asked again while the service cannot be reached, for two minutes
# at most; false on its answer refusing them, or at the bound.
lpadmin_until_it_answers() {
  local answer end=$((SECONDS + answer_bound))
  until answer="$(lpadmin "$@" 2>&1)"; do
    [[ "$answer" == *[Cc]onnect* || "$answer" == *"Host is down"* ]] && [ "$SECONDS" -lt "$end" ] ||
      { echo "lpadmin $*: $answer" >&2; return 1; }
    sleep 0.1
  done
}
backups() { find /etc/cups -maxdepth 1 -name 'cupsd.conf.before-duvrek-*' | wc -l; }
# sections: how many <Policy duvrek> the service would read, by its reading (any case and spacing).
sections() { sed 's/#.*//' "$conf" | grep -ciE '^[[:space:]]*<policy[[:space:]]+duvrek[[:space:]]*>$'; }
# with_section FILE FROM: FILE as it was, then the section print-queue-policy builds from FROM.
with_section() { cat "$1"; printf '\n%s\n' "$("$source_dir/scripts/print-queue-policy" "$2")"; }
cp -p "$conf" "$work/before.conf"
before="$(cat "$conf")"
with_section "$work/before.conf" "$work/before.conf" > "$work/expected.conf"
built="$("$source_dir/scripts/print-queue-policy" "$work/before.conf")"

# Not asked at a terminal and no --yes: nothing changes.
out="$("$install" "$build" < /dev/null 2>&1)"
status=$?
[ "$status" = 3 ] || fail "without an answer it ended with $status, not 3: $out"
[[ "$out" == *"nothing changed"* ]] || fail "it does not say that nothing changed: $out"
[[ "$out" == *"virtual queues print nothing"* ]] || fail "without the section it does not say that nothing prints: $out"
[ "$(cat "$conf")" = "$before" ] || fail "without an answer the settings changed"
[ "$(backups)" = 0 ] || fail "without an answer a copy was made"
[ "$(attribute VLDuvrek_test printer-op-policy)" = authenticated ] || fail "without an answer the queue was moved"

# --yes: the section, the copy, the service's settings read again, the queue moved.
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "with --yes it ended with $?: $out"
cmp -s "$conf" "$work/expected.conf" ||
  fail "the settings are not the old ones and the section: $(diff "$work/expected.conf" "$conf")"
[ "$(backups)" = 1 ] || fail "$(backups) copies of the old settings"
[ "$(cat /etc/cups/cupsd.conf.before-duvrek-*)" = "$before" ] || fail "the copy is not the old settings"
[ "$(stat -c %U:%G:%a "$conf")" = "$(stat -c %U:%G:%a /etc/cups/cupsd.conf.before-duvrek-*)" ] ||
  fail "the settings' owner or mode changed: $(stat -c %U:%G:%a "$conf")"
[ "$(attribute VLDuvrek_test printer-op-policy)" = duvrek ] || fail "the virtual queue was not moved: $out"
[ "$(attribute Office printer-op-policy)" = default ] || fail "the queue Office was moved"
[[ "$out" == *"VLDuvrek_test"*"cancelled"* ]] || fail "it does not say that waiting jobs are cancelled: $out"
if [ "$mode" = plain ]; then
  [ ! -e "$work/systemctl.log" ] || fail "without systemd, systemctl was asked: $(cat "$work/systemctl.log")"
else
  [ "$(reloads)" = 1 ] || fail "the service was not told through systemd: $(cat "$work/systemctl.log")"
fi

# Again: nothing to do, the queue not changed (a change would cancel its waiting jobs).
changed="$(attribute VLDuvrek_test printer-config-change-time)"
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "the second run ended with $?: $out"
cmp -s "$conf" "$work/expected.conf" || fail "the second run changed the settings"
[ "$(backups)" = 1 ] || fail "the second run made another copy"
[ "$(attribute VLDuvrek_test printer-config-change-time)" = "$changed" ] || fail "the second run changed the queue"
[ "$mode" = plain ] || [ "$(reloads)" = 1 ] || fail "the second run had the service read its settings"

# nothing_beside [FOLDER]: nothing but the test's own files beside the settings (in FOLDER, else /etc/cups) and in
# /tmp.
nothing_beside() {
  [ -z "$(find "${1:-/etc/cups}" -maxdepth 1 -name 'cupsd.conf.?*' ! -name 'cupsd.conf.before-duvrek-*')" ] ||
    fail "$name: files left beside the settings: $(ls -a "${1:-/etc/cups}")"
  [ -z "$(left_in_tmp)" ] || fail "$name: the script left in /tmp: $(left_in_tmp)"
}

# Interrupted, by Ctrl-C (SIGINT to its process group) or SIGTERM, at its last steps: held once the kept copy and
# the new file are beside the settings, and once the new file has taken their place, before the service is told;
# and inside the step that swaps them (its standard error sent elsewhere), before and after the swap. The words
# reach the script's own standard error.
declare -A interrupted_at=(
  [INT_before_the_new_file_takes_their_place]=beside [TERM_before_the_new_file_takes_their_place]=beside
  [INT_after_the_new_file_took_their_place]=written [TERM_after_the_new_file_took_their_place]=written
  [INT_in_the_swap_step_before_the_swap]=checked [TERM_in_the_swap_step_after_the_swap]=swapped
)
for name in "${!interrupted_at[@]}"; do
  rm -f /etc/cups/cupsd.conf.before-*
  cp "$work/before.conf" "$conf"
  point="${interrupted_at[$name]}"
  start_held "$point"
  if [[ "$name" == INT* ]]; then
    kill -INT -- "-$held_pid"
  else
    kill -TERM "$held_pid"
  fi
  end_held "$point"
  [ "$held_status" = "$([[ "$name" == INT* ]] && echo 130 || echo 143)" ] ||
    fail "$name: it ended with $held_status: $out"
  if [ "$point" = beside ] || [ "$point" = checked ]; then
    cmp -s "$conf" "$work/before.conf" && [ "$(backups)" = 0 ] || fail "$name: the settings changed: $(ls -a /etc/cups)"
    [[ "$out" == *"$conf did not change: run this again"* ]] || fail "$name: it does not say that nothing changed: $out"
  else
    cmp -s "$conf" "$work/expected.conf" || fail "$name: the settings are not the old ones and the section"
    [ "$(backups)" = 1 ] && cmp -s /etc/cups/cupsd.conf.before-duvrek-* "$work/before.conf" ||
      fail "$name: the old settings are not kept: $(ls -a /etc/cups)"
    [[ "$out" == *"after the policy duvrek went into $conf"*"was not told to read its settings again: restart"* &&
       "$out" == *"then run this again"* ]] ||
      fail "$name: it does not say that the settings changed and the service was not told: $out"
  fi
  nothing_beside
done

# Another program writing the settings at the script's last steps, as the service's own tools and editors do (a
# whole new file renamed over cupsd.conf), or pointing a linked cupsd.conf at another file: before the last check,
# and between it and the new file taking the settings' place (and once more right after that). Its last version
# stays, the script changes nothing and says so (exit 3), and nothing is left beside the settings.
weaker="$(sed 's/^\(    Require user @OWNER\)$/\1 @SYSTEM/' <<< "$built")"
{ cat "$work/before.conf"; printf '\n%s\n# written by another program\n' "$weaker"; } > "$work/theirs.conf"
{ cat "$work/theirs.conf"; echo '# and written again'; } > "$work/theirs-again.conf"
# write_theirs VERSION: the other program's version renamed over the settings.
write_theirs() { cp "$1" /etc/cups/.theirs.conf && mv -f /etc/cups/.theirs.conf "$conf" || fail "$name: no writer"; }
mkdir -p /etc/cups/kept
for name in written_before_the_last_check written_at_the_last_check written_at_the_last_check_and_after_the_swap \
            pointed_elsewhere_before_the_last_check pointed_elsewhere_at_the_last_check; do
  rm -f /etc/cups/cupsd.conf.before-* /etc/cups/kept/*
  point=beside
  [[ "$name" != *at_the_last_check* ]] || point=checked
  last="$work/theirs.conf"
  if [[ "$name" == written* ]]; then
    cp "$work/before.conf" "$conf"
  else
    rm -f "$conf" && cp "$work/before.conf" /etc/cups/kept/a.conf && ln -s kept/a.conf "$conf" || fail "$name: no link"
  fi
  start_held "$point"
  if [[ "$name" == written* ]]; then
    write_theirs "$work/theirs.conf"
    if [[ "$name" == *after_the_swap ]]; then
      : > "$holds/swapped"
      rm -f "$holds/$point"
      point=swapped
      wait_for 600 held_at "$point" && [ -d "$holds/$point.reached" ] ||
        fail "$name: the script did not wait after the swap: $(cat "$work/held.out")"
      last="$work/theirs-again.conf"
      write_theirs "$last"
    fi
  else
    cp "$work/before.conf" /etc/cups/kept/b.conf && ln -s kept/b.conf /etc/cups/.link &&
      mv -T /etc/cups/.link "$conf" || fail "$name: the link cannot be pointed elsewhere"
  fi
  end_held "$point"
  [ "$held_status" = 3 ] && [[ "$out" == *"changed while this ran"*"nothing changed: run this again"* ]] ||
    fail "$name: it ended with $held_status: $out"
  if [[ "$name" == written* ]]; then
    cmp -s "$conf" "$last" || fail "$name: the other program's last version is gone: $(diff "$last" "$conf")"
  else
    [ "$(readlink "$conf")" = kept/b.conf ] && cmp -s /etc/cups/kept/a.conf "$work/before.conf" &&
      cmp -s /etc/cups/kept/b.conf "$work/before.conf" ||
      fail "$name: a file the link led to changed: $(grep -ci 'policy duvrek' /etc/cups/kept/*.conf)"
    nothing_beside /etc/cups/kept
  fi
  [ "$(backups)" = 0 ] && [ -z "$(ls /etc/cups/kept | grep -v '^[ab]\.conf$')" ] ||
    fail "$name: a copy was made: $(ls -a /etc/cups /etc/cups/kept)"
  nothing_beside
done
rm -f "$conf" && cp "$work/before.conf" "$conf" && rm -rf /etc/cups/kept || fail "no settings of the test's"

# A process holding the settings open for writing, not done yet (it truncated them and wrote a part, or opened them
# to append when the script made its last check): refused with its pid and command, and what it writes after that
# lands in the settings in place, whole.
# writer HOW FIRST: python3 holds cupsd.conf open for writing (w: truncated, a: appended to) with FIRST written,
# until the file writer.go is in the test's folder; then it writes its last line and ends. writer_pid is its id.
writer() {
  rm -f "$work/writer.ready" "$work/writer.go"
  python3 -c 'import os, sys, time
conf, how, first, ready, go = sys.argv[1:]
with open(conf, how) as out:
    out.write(open(first).read())
    out.flush()
    open(ready, "w").close()
    end = time.monotonic() + 600
    while not os.path.exists(go) and time.monotonic() < end:
        time.sleep(0.05)
    out.write("# finished by its writer\n")' "$conf" "$1" "$2" "$work/writer.ready" "$work/writer.go" &
  writer_pid=$!
  wait_for 600 writer_ready_or_ended || fail "$name: the writer did not open the settings within 600 seconds"
  [ -e "$work/writer.ready" ] && return
  local status=0
  wait "$writer_pid" || status=$?
  fail "$name: the writer ended with $status before it opened the settings"
}
writer_ready_or_ended() { [ -e "$work/writer.ready" ] || ! kill -0 "$writer_pid" 2> /dev/null; }
{ cat "$work/before.conf"; echo '# finished by its writer'; } > "$work/written-whole.conf"
# writer_refused_and_whole: the writer finishes; the run (held_status, out) refused it by its pid and command,
# made no copy, and the settings are the writer's, whole.
writer_refused_and_whole() {
  touch "$work/writer.go"
  wait "$writer_pid" || fail "$name: the writer failed"
  [ "$held_status" = 3 ] &&
    [[ "$out" == *"open for writing in process $writer_pid (python3)"*"run this again once it is done"* ]] ||
    fail "$name: it ended with $held_status: $out"
  cmp -s "$conf" "$work/written-whole.conf" ||
    fail "$name: the writer's settings are not whole: $(diff "$work/written-whole.conf" "$conf")"
  [ "$(backups)" = 0 ] || fail "$name: a copy was made"
  nothing_beside
}
for name in writing_since_before_the_run writing_since_the_last_check; do
  rm -f /etc/cups/cupsd.conf.before-*
  cp "$work/before.conf" "$conf"
  if [[ "$name" == *before_the_run ]]; then
    writer w "$work/before.conf"
    out="$("$install" "$build" --yes < /dev/null 2>&1)"
    held_status=$?
  else
    start_held checked
    writer a /dev/null
    end_held checked
  fi
  writer_refused_and_whole
done

# A writer holding the settings by another path is refused as one by the path is, and its settings stay whole:
# through a bind mount of their folder, through a hard link in another folder, and with /etc/cups on an overlay of
# a folder of the disk and a tmpfs (stat gives another device there than the mount table), by the path and through
# a bind mount.
declare -A another_path=(
  [through_a_bind_of_the_folder]=bind [through_a_hard_link]=link
  [on_an_overlay_by_the_path]=overlay [on_an_overlay_through_a_bind_of_the_folder]=overlay_bind
)
for name in "${!another_path[@]}"; do
  how="${another_path[$name]}"
  rm -f /etc/cups/cupsd.conf.before-*
  cp "$work/before.conf" "$conf"
  if [[ "$how" == overlay* ]]; then
    # The settings' folder as it is, in the upper layer on the test's tmpfs; a folder of the disk below it.
    mkdir -p "$work/overlay/upper" "$work/overlay/work" && cp -a /etc/cups/. "$work/overlay/upper/" &&
      mount -t overlay overlay \
        -o "lowerdir=/usr/share/cups/mime,upperdir=$work/overlay/upper,workdir=$work/overlay/work" /etc/cups ||
      fail "$name: no overlay over /etc/cups"
    # The mount table's device of the overlay, mounted last at /etc/cups.
    [ "$(stat -c %Hd:%Ld "$conf")" != "$(findmnt -n -o MAJ:MIN /etc/cups | tail -n 1 | tr -d ' ')" ] ||
      fail "$name: stat gives the overlay's device as the mount table does"
  fi
  path="$conf"
  case "$how" in
    *bind) path="$work/elsewhere/cupsd.conf" && mkdir -p "$work/elsewhere" &&
             mount --bind /etc/cups "$work/elsewhere" ;;
    link) path=/etc/cups/elsewhere/settings && mkdir -p /etc/cups/elsewhere && ln "$conf" "$path" ;;
  esac || fail "$name: no other path to the settings"
  conf="$path" writer w "$work/before.conf"
  out="$("$install" "$build" --yes < /dev/null 2>&1)"
  held_status=$?
  writer_refused_and_whole
  case "$how" in
    *bind) umount "$work/elsewhere" ;;
    link) rm -r /etc/cups/elsewhere ;;
  esac || fail "$name: the other path cannot be removed"
  [[ "$how" != overlay* ]] || { umount /etc/cups && rm -rf "$work/overlay"; } || fail "$name: the overlay stays"
done

# A process of another mount namespace whose /etc/cups is a FUSE folder root may enter (mounted by root with
# allow_other, as a network folder may be) holds its cupsd.conf open for writing: another file, of the settings'
# inode number. The folder answers the file's opening, then never a request for its attributes. The look for
# writers asks nothing of that folder: the run passes it at once (not waiting in the kernel until the folder's
# daemon ends) and writes the settings. The daemon and the holder (SilentFolderHolder.py) are ended by their ids,
# also on a failure.
name=holder_in_a_silent_folder_of_another_namespace
rm -f /etc/cups/cupsd.conf.before-*
cp "$work/before.conf" "$conf"
silent_holder="" silent_daemon="" silent_run=""
# end_silent: the daemon first (what waits on its folder fails then), while it is still the holder's child (its id
# is not another's), then the holder and a run left waiting.
end_silent() {
  [ -z "$silent_daemon" ] || [ "$(ps -o ppid= -p "$silent_daemon" | tr -d ' ')" != "$silent_holder" ] ||
    kill -KILL "$silent_daemon"
  [ -z "$silent_holder" ] || { kill -KILL "$silent_holder"; wait "$silent_holder"; } 2> /dev/null
  [ -z "$silent_run" ] || kill -TERM -- "-$silent_run" 2> /dev/null
  [ -z "$silent_run" ] || wait_for 120 held_ended || echo "$name: the run did not end" >&2
  [ -z "$silent_daemon" ] || wait_for 60 eval '! kill -0 "$silent_daemon" 2> /dev/null' ||
    echo "$name: the silent folder's daemon ($silent_daemon) did not end" >&2
}
trap 'end_silent; stop' EXIT
unshare -m python3 "$source_dir/tests/dkprinter/SilentFolderHolder.py" /etc/cups "$(stat -c %i "$conf")" \
  "$work/silent.ready" < /dev/null > "$work/silent.out" 2>&1 &
silent_holder=$!
wait_for 600 eval '[ -e "$work/silent.ready" ] || ! kill -0 "$silent_holder" 2> /dev/null'
if [ ! -e "$work/silent.ready" ] && grep -q '/dev/fuse\|^mount:' "$work/silent.out"; then
  echo "note: $name skipped, no FUSE folder can be mounted here: $(cat "$work/silent.out")"
else
  read -r silent_daemon held_fd < "$work/silent.ready" || fail "$name: no silent folder: $(cat "$work/silent.out")"
  [ "$(readlink "/proc/$silent_holder/fd/$held_fd")" = "$conf" ] ||
    fail "$name: the holder's file is not shown by the settings' path: $(readlink "/proc/$silent_holder/fd/$held_fd")"
  start_held beside
  silent_run="$held_pid"
  : > "$holds/written"
  rm -f "$holds/beside"
  wait_for 60 held_at written && [ -d "$holds/written.reached" ] ||
    fail "$name: the run did not pass the look for writers within 60 seconds: $(cat "$work/held.out")"
  end_held written
  silent_run=""
  [ "$held_status" = 0 ] && [[ "$out" == *"policy duvrek added"* ]] || fail "$name: it ended with $held_status: $out"
  cmp -s "$conf" "$work/expected.conf" || fail "$name: the settings are not the old ones and the section"
  ! grep -q held "$work/silent.out" || fail "$name: the silent folder was asked: $(cat "$work/silent.out")"
  nothing_beside
fi
end_silent
trap stop EXIT

# The look under load, in one mode: it is the same in both, and two runs of this test making mounts at once would
# wait on each other in the kernel.
if [ "$mode" = plain ]; then
  # Processes that hold much open (DescriptorHolder.py): every descriptor's fdinfo, or their mount table, is long to
  # read. A plain user's (nobody's) could not write the settings: the look reads nothing of them, whatever they hold.
  # Root's are read, each mount table once a look, and the looks together end at their bound (a test hook sets it
  # lower). Each row would take today's machine minutes if the look read all they hold, each descriptor's table again.
  # hold_open [nobody] MODE ARGUMENTS...: a holder started, with a limit of descriptors it raises its own to (READY in
  # ARGUMENTS stands for the file that says it holds, INODE for $inode), returned once it holds; the ids it names join
  # holding. One at a time: holders making mounts at once wait on each other in the kernel, for minutes.
  holding=()
  started_holders=0
  hold_open() {
    local as=() ready="$work/holder.$((++started_holders))" pid ids
    [ "$1" != nobody ] ||
      { as=(setpriv --reuid=65534 --regid=65534 --clear-groups) ready="$work/nobody/holder.$started_holders"; shift; }
    local words=("${@/#READY/$ready}")
    prlimit --nofile=20000:20000 "${as[@]}" /usr/bin/python3 "$source_dir/tests/dkprinter/DescriptorHolder.py" \
      "${words[@]/#INODE/$inode}" < /dev/null > "$ready.out" 2>&1 &
    pid=$!
    holders+=("$pid")
    wait_for 600 eval '[ -e "$ready" ] || ! kill -0 "$pid" 2> /dev/null'
    [ -e "$ready" ] || fail "$name: a holder did not start: $(cat "$ready.out")"
    read -r -a ids < "$ready"
    holding+=("${ids[@]}")
  }
  # run_within SECONDS [ENV...]: start_run, the script ended (and the row failed) where it has not ended within
  # SECONDS; held_status and out as end_held gives them.
  run_within() {
    local seconds="$1"
    shift
    rm -rf "${holds:?}"/*
    start_run "$@"
    wait_for "$seconds" held_ended ||
      { kill -KILL -- "-$held_pid"; fail "$name: the run did not end within $seconds seconds: $(cat "$work/held.out")"
      }
    end_held
  }
  # added_within SECONDS: a run adds the section within SECONDS, and leaves nothing beside the settings.
  added_within() {
    run_within "$1"
    [ "$held_status" = 0 ] && [[ "$out" == *"policy duvrek added"* ]] || fail "$name: it ended with $held_status: $out"
    cmp -s "$conf" "$work/expected.conf" || fail "$name: the settings are not the old ones and the section"
    nothing_beside
    rm -f /etc/cups/cupsd.conf.before-*
    cp "$work/before.conf" "$conf"
  }
  # unchanged_past_the_bound: a run (held_status, out) whose look ended at its bound changed nothing and said so.
  unchanged_past_the_bound() {
    [ "$held_status" = 3 ] &&
      [[ "$out" == *"could not be made: it did not end within $look_bound seconds: it was reading what process "[0-9]* &&
         "$out" == *"nothing changed"* ]] || fail "$name: it ended with $held_status: $out"
    cmp -s "$conf" "$work/before.conf" && [ "$(backups)" = 0 ] || fail "$name: the settings changed: $(ls -a /etc/cups)"
    nothing_beside
  }
  mkdir -m 0700 "$work/nobody" && chown 65534:65534 "$work/nobody" && chmod 0711 "$work" || fail "no folder of nobody's"
  rm -f /etc/cups/cupsd.conf.before-*
  cp "$work/before.conf" "$conf"

  # A plain user's: an epoll of thousands of watches, dup'd to about a thousand descriptors in ten processes; a file
  # of his open for writing with thousands of locks, dup'd to thousands of descriptors; namespaces of his, each with
  # thousands of stacked mounts and descriptors of a file of the settings' inode number.
  declare -A plain_user=(
    [epoll_of_a_plain_user]="epoll 9000 1000 10 READY"
    [locks_of_a_plain_user]="locks $work/nobody/locked 20000 4000 READY"
    [stacked_mounts_of_a_plain_user]="mounts INODE 10000 100 READY user"
  )
  for name in "${!plain_user[@]}"; do
    read -r -a how <<< "${plain_user[$name]}"
    inode="$(stat -c %i "$conf")"
    for _ in $(seq "$([ "${how[0]}" = mounts ] && echo 3 || echo 1)"); do
      hold_open nobody "${how[@]}"
    done
    added_within 60
    end_holders
  done

  # Root's: a namespace of many stacked mounts whose process holds many descriptors of a file of the settings' inode
  # number on a mount of its own; its table is read once a look.
  name=stacked_mounts_of_root
  inode="$(stat -c %i "$conf")"
  hold_open mounts INODE 10000 400 READY
  added_within 60
  end_holders

  # Root's namespaces whose tables together take longer than the looks' bound: the run ends at it, names the process
  # it was reading and changes nothing (exit 3). First with the holders started after the swap (the files swap back:
  # the settings byte for byte as they were), then before the run. Ctrl-C during such a look ends the run at once.
  look_bound=6
  name=look_past_its_bound_after_the_swap
  inode="$(stat -c %i "$conf")"
  start_held swapped VARBOLINTE_TEST_LOOK_SECONDS=$look_bound
  for _ in 1 2 3 4 5; do
    hold_open mounts INODE 20000 20 READY
  done
  released=$SECONDS
  end_held swapped
  [ $((SECONDS - released)) -le $((look_bound + 30)) ] || fail "$name: the run took $((SECONDS - released)) seconds"
  unchanged_past_the_bound
  name=look_past_its_bound
  run_within $((look_bound + 30)) VARBOLINTE_TEST_LOOK_SECONDS=$look_bound
  unchanged_past_the_bound
  # reading_a_holders_table: the step reads the mount table of a holder (as that of one of its threads).
  reading_a_holders_table() {
    local step fd id
    step="$(pgrep -P "$held_pid" -x perl)" || return 1
    for fd in "/proc/$step/fd/"*; do
      for id in "${holding[@]}"; do
        case "$(readlink "$fd" 2> /dev/null)" in /proc/"$id"/mountinfo | /proc/"$id"/task/*/mountinfo) return 0 ;; esac
      done
    done
    return 1
  }
  name=interrupted_in_a_slow_look
  start_held beside
  rm -f "$holds/beside"
  wait_for 120 reading_a_holders_table ||
    fail "$name: the step read no table of the holders (${holding[*]}): $(cat "$work/held.out")"
  kill -INT -- "-$held_pid"
  interrupted=$SECONDS
  end_held
  [ $((SECONDS - interrupted)) -le 10 ] || fail "$name: the run ended $((SECONDS - interrupted)) seconds after Ctrl-C"
  [ "$held_status" = 130 ] && [[ "$out" == *"$conf did not change"* ]] || fail "$name: it ended with $held_status: $out"
  cmp -s "$conf" "$work/before.conf" && [ "$(backups)" = 0 ] || fail "$name: the settings changed: $(ls -a /etc/cups)"
  nothing_beside
  end_holders

  # A writer in a thread with a descriptor table of its own, which shows only under its task, is refused.
  name=writer_in_a_thread_with_a_table_of_its_own
  hold_open thread "$conf" READY
  out="$("$install" "$build" --yes < /dev/null 2>&1)"
  held_status=$?
  [ "$held_status" = 3 ] && [[ "$out" == *"open for writing in process ${holding[0]} (python3)"* ]] ||
    fail "$name: it ended with $held_status: $out"
  cmp -s "$conf" "$work/before.conf" && [ "$(backups)" = 0 ] || fail "$name: the settings changed"
  nothing_beside
  end_holders
fi

# The step that puts the new file in place killed (SIGKILL, as by the out-of-memory killer) before the swap and
# right after it: the words follow the settings as they are, not the mark made before the swap. After it the
# section is in and the service was not told: the old settings' copy and the file swapped out stay, and the words
# say what to run; before it nothing changed and nothing is left beside the settings.
for point in checked swapped; do
  name="step_killed_at_$point"
  rm -f /etc/cups/cupsd.conf.before-*
  cp "$work/before.conf" "$conf"
  before_reloads="$(reloads)"
  start_held "$point"
  step="$(pgrep -P "$held_pid" -x perl)" && kill -KILL "$step" || fail "$name: no step to kill"
  end_held "$point"
  [ "$held_status" = 3 ] && [[ "$out" == *"killed by SIGKILL"*"$conf"* ]] ||
    fail "$name: it ended with $held_status: $out"
  [[ "$out" != *Killed* && "$out" != *"use strict"* ]] || fail "$name: the shell's notice or the step's program: $out"
  [ "$mode" = plain ] || [ "$(reloads)" = "$before_reloads" ] || fail "$name: the service was told"
  if [ "$point" = checked ]; then
    cmp -s "$conf" "$work/before.conf" && [ "$(backups)" = 0 ] || fail "$name: the settings changed: $(ls -a /etc/cups)"
    [[ "$out" == *"could not be written to $conf; nothing changed"* ]] ||
      fail "$name: it does not say that nothing changed: $out"
  else
    cmp -s "$conf" "$work/expected.conf" || fail "$name: the settings are not the old ones and the section"
    [ "$(backups)" = 1 ] && cmp -s /etc/cups/cupsd.conf.before-duvrek-* "$work/before.conf" ||
      fail "$name: the old settings are not kept: $(ls -a /etc/cups)"
    swapped_out="$(find /etc/cups -maxdepth 1 -name 'cupsd.conf.?*' ! -name 'cupsd.conf.before-duvrek-*')"
    [ "$(wc -l <<< "$swapped_out")" = 1 ] && cmp -s "$swapped_out" "$work/before.conf" ||
      fail "$name: the file swapped out is not kept: $(ls -a /etc/cups)"
    [[ "$out" == *"went into $conf"*"$swapped_out"*"was not told to read its settings again: restart"* &&
       "$out" == *"then run this again"* && "$out" != *"nothing changed"* &&
       "$out" == *"same as /etc/cups/cupsd.conf.before-duvrek-"*"delete it (sudo rm $swapped_out)"*"compare it"* ]] ||
      fail "$name: it does not say that the section went in and the service was not told: $out"
    rm -f "$swapped_out"
  fi
  nothing_beside
done

# Without the exchange (a test hook takes it away: as without a call number for it, or on a file system that
# refuses it), the settings are written and the words say how, and what a change made in that moment would lose.
# Without perl's syscall.ph the exchange is still taken (the run reaches the point after the swap).
syscall_ph="$(perl -e 'require "syscall.ph"; print $INC{"syscall.ph"}' 2> /dev/null)"
for name in no_exchange exchange_refused no_syscall_ph; do
  rm -f /etc/cups/cupsd.conf.before-*
  cp "$work/before.conf" "$conf"
  case "$name" in
    no_exchange) out="$(VARBOLINTE_TEST_EXCHANGE=none "$install" "$build" --yes < /dev/null 2>&1)" ;;
    exchange_refused) out="$(VARBOLINTE_TEST_EXCHANGE=refused "$install" "$build" --yes < /dev/null 2>&1)" ;;
    no_syscall_ph)
      [ -n "$syscall_ph" ] || { echo "row $name skipped: this perl has no syscall.ph to hide"; continue; }
      start_held swapped unshare -m sh -c 'mount --bind /dev/null "$0" &&
        ! perl -e "require q(syscall.ph)" 2> /dev/null || { echo "syscall.ph is not hidden"; exit 1; }
        exec "$@"' "$syscall_ph"
      end_held swapped ;;
  esac
  [[ "$out" == *"policy duvrek added"* ]] || fail "$name: it did not write the settings: $out"
  cmp -s "$conf" "$work/expected.conf" || fail "$name: the settings are not the old ones and the section"
  if [ "$name" = no_syscall_ph ]; then
    [[ "$out" != *"without exchanging"* ]] || fail "$name: without syscall.ph the exchange was not taken: $out"
  else
    [[ "$out" == *"written without exchanging the two files in one step"*"would be lost"* ]] ||
      fail "$name: it does not say that the weaker way was taken: $out"
  fi
  nothing_beside
done

# A run interrupted right after the swap, before the service was told: the service does not know the policy. The
# next run has it read its settings (the service's check takes them) and moves the virtual queue; with no virtual
# queue it says what to run.
# forgotten: the old settings read by the service, the virtual queue (if any) under the authenticated policy.
forgotten() {
  local answer end=$((SECONDS + answer_bound))
  cp "$work/before.conf" "$conf" && rm -f /etc/cups/cupsd.conf.before-*
  ! lpstat -v VLDuvrek_test > /dev/null 2>&1 ||
    lpadmin_until_it_answers -p VLDuvrek_test -o printer-op-policy=authenticated ||
    fail "$name: the queue was not moved back"
  kill -HUP "$(cat /run/cups/cupsd.pid)" || fail "$name: the service was not told"
  # Asked of the queue Office, put back where the service still knew the policy.
  until answer="$(LC_ALL=C lpadmin -p Office -o printer-op-policy=duvrek 2>&1)" &&
        lpadmin -p Office -o printer-op-policy=default; [[ "$answer" == *Unknown* ]]; do
    [ "$SECONDS" -lt "$end" ] || fail "$name: the service still knows the policy: $answer"
    sleep 0.1
  done
}
for name in next_run_after_the_swap next_run_after_the_swap_without_a_virtual_queue; do
  [[ "$name" != *without* ]] || lpadmin -x VLDuvrek_test || fail "$name: the virtual queue was not removed"
  forgotten
  start_held swapped
  kill -INT -- "-$held_pid"
  end_held swapped
  [ "$held_status" = 130 ] && cmp -s "$conf" "$work/expected.conf" ||
    fail "$name: the interrupted run ended with $held_status: $out"
  out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "$name: the next run ended with $?: $out"
  cmp -s "$conf" "$work/expected.conf" && [ "$(backups)" = 1 ] || fail "$name: the next run changed the settings"
  if [[ "$name" != *without* ]]; then
    [[ "$out" == *"did not know the policy duvrek"*"reads them again"* ]] || fail "$name: it does not say so: $out"
    [ "$(attribute VLDuvrek_test printer-op-policy)" = duvrek ] || fail "$name: the virtual queue was not moved: $out"
  else
    [[ "$out" == *"must have read its settings since it went in"*"systemctl restart cups"* ]] ||
      fail "$name: it does not say what to run: $out"
    ! lpstat -v 2> /dev/null | grep -q duvrek: || fail "$name: a virtual queue was made: $(lpstat -v)"
    # The virtual queue again, under the policy.
    lpadmin_until_it_answers -p VLDuvrek_test -v 'duvrek:/%23a%40x.cn%23Laser' -P "$ppd" \
      -o printer-op-policy=authenticated -E || fail "no virtual queue"
    out="$("$install" "$build" --yes < /dev/null 2>&1)" &&
      [ "$(attribute VLDuvrek_test printer-op-policy)" = duvrek ] || fail "$name: the virtual queue was not moved: $out"
  fi
  nothing_beside
done

# The script's end removes what it made and nothing else, in a copy of the checkout with a folder named as the
# last group of the user it runs for: as root, and through sudo, where the caller's own folder goes too. The
# stand-ins: id says the caller is not root, sudo runs the command as it is (root here).
last_group="$(id -nG nobody | awk '{print $NF}')"
copy="$work/copy"
mkdir -p "$copy/$last_group" "$work/through-sudo" && touch "$copy/$last_group/kept" &&
  cp -a "$source_dir/scripts" "$copy/" ||
  fail "no copy of the checkout"
printf '#!/bin/sh\n[ "$*" = -u ] && exec echo 65534\nexec /usr/bin/id "$@"\n' > "$work/through-sudo/id" &&
  printf '#!/bin/sh\nexec "$@"\n' > "$work/through-sudo/sudo" && chmod 0755 "$work/through-sudo"/* ||
  fail "no stand-ins"
for name in as_root through_sudo; do
  path="$PATH"
  [ "$name" = as_root ] || path="$work/through-sudo:$PATH"
  out="$(PATH="$path" SUDO_USER=nobody "$copy/scripts/install-printer-backend" "$build" < /dev/null 2>&1)"
  ! getent group lpadmin > /dev/null || [[ "$out" == *"nobody is in no admin group"* ]] ||
    fail "$name: the run did not reach the admin groups: $out"
  [ -e "$copy/$last_group/kept" ] || fail "$name: the folder $last_group of the checkout is gone"
  nothing_beside
done
cp "$work/before.conf" "$conf" && rm -f /etc/cups/cupsd.conf.before-* || fail "no settings of the test's"

# As root with a TMPDIR whose folder another user owns and may rename things in: the script makes nothing there,
# and cupsd.conf gets only the script's text.
name=tmpdir_of_another_user
theirs="$work.theirs"
mkdir -m 0755 "$theirs" && chown 65534:65534 "$theirs" || fail "no folder of another user"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  sh -c 'mkdir "$1/probe" && mv "$1/probe" "$1/moved" && rmdir "$1/moved"' sh "$theirs" ||
  fail "the other user cannot rename things in his folder"
start_held beside TMPDIR="$theirs"
[ -z "$(ls -A "$theirs")" ] || fail "$name: the script made in the other user's folder: $(ls -la "$theirs")"
end_held beside
[ "$held_status" = 0 ] || fail "$name: it ended with $held_status: $out"
cmp -s "$conf" "$work/expected.conf" || fail "$name: the settings are not the old ones and the section"
[ -z "$(ls -A "$theirs")" ] || fail "$name: the script left in the other user's folder: $(ls -la "$theirs")"
nothing_beside
# A /tmp that others may write without its sticky bit: the script refuses before it makes or installs anything.
rm -f /etc/cups/cupsd.conf.before-*
cp "$work/before.conf" "$conf"
rm -f "$(cups-config --serverbin)/backend/duvrek"
chmod 0777 /tmp || fail "/tmp's mode cannot be changed"
out="$("$install" "$build" --yes < /dev/null 2>&1)"
status=$?
chmod 1777 /tmp || fail "/tmp's mode cannot be put back"
[ "$status" = 1 ] && [[ "$out" == *"/tmp is not root's alone"* ]] ||
  fail "with a /tmp others may write it ended with $status: $out"
cmp -s "$conf" "$work/before.conf" && [ "$(backups)" = 0 ] && [ ! -e "$(cups-config --serverbin)/backend/duvrek" ] ||
  fail "with a /tmp others may write something changed"
install -o root -g root -m 0700 "$build/bin/duvrek" "$(cups-config --serverbin)/backend/duvrek" || fail "no backend"

# A section of that name with other text: said to differ and kept without an answer; replaced with --yes, one
# section in its place and the copy kept. Each SED applies to the section built.
declare -A differing=(
  [documents_to_the_admins_too]='s/^\(    Require user @OWNER\)$/\1 @SYSTEM/'
  [no_authentication]='0,/AuthType Default/s//AuthType None/'
  [name_spaced_otherwise]='s/^<Policy duvrek>/<Policy  duvrek>/'
  [name_in_lower_case]='s/^<Policy duvrek>/<policy duvrek>/'
  [a_second_section]='$a <Policy DUVREK>\n  <Limit Send-Document Send-URI>\n    Order deny,allow\n  </Limit>\n</Policy>'
)
# The line of a section appended after the old settings and a blank line.
section_line=$(($(wc -l < "$work/before.conf") + 2))
for name in "${!differing[@]}"; do
  rm -f /etc/cups/cupsd.conf.before-*
  { cat "$work/before.conf"; printf '\n%s\n' "$(sed "${differing[$name]}" <<< "$built")"; } > "$conf"
  [ "$(cat "$conf")" != "$(cat "$work/expected.conf")" ] || fail "$name: the test's section is the one built"
  held="$(cat "$conf")"
  out="$("$install" "$build" < /dev/null 2>&1)"
  status=$?
  [ "$status" = 3 ] || fail "$name: without an answer it ended with $status, not 3: $out"
  [[ "$out" == *"differs"* ]] || fail "$name: it does not say that the section differs: $out"
  # The section declined is in force meanwhile, where it stands.
  [[ "$out" == *"print under the <Policy duvrek> section of $conf as it stands (line"*"$section_line"* ]] &&
    [[ "$out" != *"print nothing"* ]] || fail "$name: it does not say that the section in force prints: $out"
  [ "$(cat "$conf")" = "$held" ] || fail "$name: without an answer the settings changed"
  [ "$(backups)" = 0 ] || fail "$name: without an answer a copy was made"
  before_reloads="$(reloads)"
  out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "$name: with --yes it ended with $?: $out"
  cmp -s "$conf" "$work/expected.conf" ||
    fail "$name: the section was not replaced by the one built: $(diff "$work/expected.conf" "$conf")"
  [ "$(sections)" = 1 ] || fail "$name: $(sections) sections"
  [ "$(backups)" = 1 ] && [ "$(cat /etc/cups/cupsd.conf.before-duvrek-*)" = "$held" ] ||
    fail "$name: the old settings are not kept"
  [ "$mode" = plain ] || [ "$(reloads)" = $((before_reloads + 1)) ] ||
    fail "$name: the service was not told through systemd: $(cat "$work/systemctl.log")"
  [ "$(attribute VLDuvrek_test printer-op-policy)" = duvrek ] || fail "$name: the virtual queue left the policy"
done

# An authenticated policy whose limits are spelled in lower case, as the service takes them: the documents'
# limit of the section written is the owner's, first, and no other names them.
sed -i '/^<Policy authenticated>/,/^<\/Policy>/{s/<Limit Send-Document Send-URI/<limit send-document send-uri/;s/<\/Limit>/<\/limit>/}' \
  "$conf"
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "with limits in lower case it ended with $?: $out"
[ "$(sections)" = 1 ] || fail "with limits in lower case: $(sections) sections"
section="$(sed -n '/^<Policy duvrek>/,/^<\/Policy>/p' "$conf" | sed 's/#.*//')"
first="$(awk 'tolower($1) == "<limit" {found = 1} found {print} found && tolower($1) == "</limit>" {exit}' <<< "$section")"
[ "$(head -n 1 <<< "$first" | tr -s ' ')" = " <Limit Send-Document Send-URI>" ] && grep -qx '    Require user @OWNER' <<< "$first" ||
  fail "with limits in lower case the first limit is not the owner's: $section"
[ "$(grep -ci 'send-document' <<< "$section")" = 1 ] || fail "with limits in lower case another limit names the documents: $section"

# An authenticated policy the script cannot read but the service takes (an operation by its number): it says
# where, and nothing changes; the section in force is named.
sed -i '/^<Policy authenticated>/,/^<\/Policy>/s/<Limit Cancel-Job/<Limit 0x0006 Cancel-Job/' "$conf"
held="$(cat "$conf")"
rm -f /etc/cups/cupsd.conf.before-*
out="$("$install" "$build" --yes < /dev/null 2>&1)"
status=$?
[ "$status" = 3 ] || fail "with an authenticated policy it cannot read it ended with $status, not 3: $out"
[[ "$out" == *"line "*"nothing changed"* ]] || fail "it does not say where and that nothing changed: $out"
[[ "$out" == *"print under the <Policy duvrek> section"* ]] || fail "it does not say that the section in force prints: $out"
[ "$(cat "$conf")" = "$held" ] && [ "$(backups)" = 0 ] || fail "with a policy it cannot read the settings changed"

# Settings the service reads apart (a section after a line longer than it reads at once, or before a NUL), refuses
# as they stand, or may read as nothing (compressed with a long name in the header, which its check takes): said
# why, with the line or the service's own words, and nothing changes. A section in force is named only where the
# service takes the file.
long="#$(printf '%*s' 2046 '' | tr ' ' x)"
at=$(($(wc -l < "$work/before.conf") + 1))
takes="print under the <Policy duvrek> section of $conf as it stands (line $at), which the print service takes"
refuses="the print service refuses $conf as it stands and takes nothing from it until it is mended"
# Each case: why nothing changed|what is in force meanwhile.
declare -A refused=(
  [section_after_a_line_as_long_as_the_service_reads]="line $at: |$takes"
  [section_before_a_nul]="line $at: |$takes"
  [include_the_service_does_not_take]="Unknown directive Include|$refuses"
  [space_after_the_sections_name]="Missing value for <Policy|$refuses"
  [section_left_open]="Unexpected end-of-file|$refuses"
  [section_inside_another_policy]="Missing <Limit ops> directive before <Policy|$refuses"
  [section_after_a_line_twice_as_long_as_the_service_reads]="line $at: 4094 bytes|$refuses"
  [compressed_with_a_long_name_in_its_header]="compressed with gzip|the print service may take nothing from $conf"
)
# settings NAME: the old settings and the case's text.
settings() {
  cat "$work/before.conf"
  case "$1" in
    section_after_a_line_as_long_as_the_service_reads) printf '%s<Policy duvrek>\n' "$long"; tail -n +2 <<< "$built" ;;
    section_before_a_nul) printf '<Policy duvrek>\0text\n'; tail -n +2 <<< "$built" ;;
    include_the_service_does_not_take) echo 'Include /etc/cups/more.conf' ;;
    space_after_the_sections_name) sed '1s/$/  /' <<< "$built" ;;
    section_left_open) sed '$d' <<< "$built" ;;
    section_inside_another_policy) printf '<Policy other>\n%s\n</Policy>\n' "$built" ;;
    section_after_a_line_twice_as_long_as_the_service_reads) printf '%s%s\n%s\n' "$long" "${long//#/x}" "$built" ;;
  esac
}
for name in "${!refused[@]}"; do
  rm -f /etc/cups/cupsd.conf.before-*
  if [[ "$name" == compressed* ]]; then
    settings "" | python3 -c 'import gzip, sys
gzip.GzipFile(filename="x" * 5000, mode="wb", fileobj=sys.stdout.buffer).write(sys.stdin.buffer.read())' > "$conf"
  else
    settings "$name" > "$conf"
  fi
  cp "$conf" "$work/held.conf"
  out="$("$install" "$build" --yes < /dev/null 2>&1)"
  status=$?
  [ "$status" = 3 ] || fail "$name: ended with $status, not 3: $out"
  [[ "$out" == *"${refused[$name]%%|*}"*"nothing changed"* ]] || fail "$name: it does not say why nothing changed: $out"
  [[ "$out" == *"${refused[$name]#*|}"* ]] ||
    fail "$name: it does not say what is in force (${refused[$name]#*|}): $out"
  [[ "${refused[$name]}" == *"$takes" || "$out" != *"which the print service takes"* ]] ||
    fail "$name: it says that the service takes the section: $out"
  [[ "$out" != *"print nothing"* ]] || fail "$name: it says that nothing prints: $out"
  cmp -s "$conf" "$work/held.conf" || fail "$name: the settings changed"
  nothing_beside
done

# A cupsd.conf mounted over from elsewhere (as containers mount it), which no file can be renamed over: the script
# says so, and nothing changed holds: no copy and no new file is left in the folder.
rm -f /etc/cups/cupsd.conf.before-*
cp "$work/before.conf" "$work/mounted.conf" && cp "$work/before.conf" "$conf" && mount --bind "$work/mounted.conf" "$conf" ||
  fail "no mounted settings"
out="$("$install" "$build" --yes < /dev/null 2>&1)"
status=$?
umount "$conf" || fail "the mounted settings cannot be unmounted"
[ "$status" = 3 ] || fail "with mounted settings it ended with $status, not 3: $out"
[[ "$out" == *"could not be written"*"nothing changed"* ]] || fail "with mounted settings it does not say so: $out"
cmp -s "$work/mounted.conf" "$work/before.conf" && cmp -s "$conf" "$work/before.conf" ||
  fail "with mounted settings the settings changed"
[ "$(ls -a /etc/cups | grep -c '^cupsd\.conf.')" = 0 ] || fail "with mounted settings files are left: $(ls -a /etc/cups)"

# CRLF settings: every byte of the user's kept, the section's lines ending as the file's.
sed 's/$/\r/' "$work/before.conf" > "$conf"
{ cat "$conf"; printf '\r\n'; printf '%s\n' "$built" | sed 's/$/\r/'; } > "$work/expected.conf"
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "with CRLF settings it ended with $?: $out"
cmp -s "$conf" "$work/expected.conf" || fail "with CRLF settings: $(cmp "$conf" "$work/expected.conf")"

# A cupsd.conf that is a link stays one: the file it leads to is written, with its owner, group and mode, the old
# one kept beside it. A link that leads to no file (dangling, a loop) changes nothing and says so.
rm -f /etc/cups/cupsd.conf.before-*
mkdir -p /etc/cups/kept
kept_folder="$(stat -c %U:%G:%a /etc/cups/kept)"
cp "$work/before.conf" /etc/cups/kept/cupsd.conf
chgrp lp /etc/cups/kept/cupsd.conf && chmod 0640 /etc/cups/kept/cupsd.conf && ln -sfn kept/cupsd.conf "$conf" ||
  fail "no linked settings"
with_section "$work/before.conf" "$work/before.conf" > "$work/expected.conf"
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "with linked settings it ended with $?: $out"
[ "$(readlink "$conf")" = kept/cupsd.conf ] || fail "the link is gone: $(ls -l "$conf")"
cmp -s /etc/cups/kept/cupsd.conf "$work/expected.conf" ||
  fail "the linked file is not the old settings and the section: $(diff "$work/expected.conf" /etc/cups/kept/cupsd.conf)"
[ "$(stat -c %U:%G:%a /etc/cups/kept/cupsd.conf)" = root:lp:640 ] ||
  fail "the linked file's owner or mode changed: $(stat -c %U:%G:%a /etc/cups/kept/cupsd.conf)"
cmp -s /etc/cups/kept/cupsd.conf.before-duvrek-* "$work/before.conf" || fail "the old file is not kept beside the linked one"
[ "$(ls /etc/cups/kept | grep -c '^cupsd\.conf.')" = 1 ] && [ "$(ls /etc/cups | grep -c '^cupsd\.conf.')" = 0 ] ||
  fail "other files beside the settings: $(ls /etc/cups /etc/cups/kept)"
# The service's check of the file is made elsewhere: the folder it leads to is not taken for a settings folder.
[ "$(stat -c %U:%G:%a /etc/cups/kept)" = "$kept_folder" ] && [ ! -e /etc/cups/kept/ppd ] ||
  fail "the folder the link leads to changed: $(ls -la /etc/cups/kept)"
for link in kept/missing.conf cupsd.conf; do
  ln -sfn "$link" "$conf"
  out="$("$install" "$build" --yes < /dev/null 2>&1)"
  status=$?
  [ "$status" = 3 ] || fail "with a link to $link it ended with $status, not 3: $out"
  [[ "$out" == *"link"*"nothing changed"* ]] || fail "with a link to $link it does not say why: $out"
  [ "$(readlink "$conf")" = "$link" ] && [ ! -e /etc/cups/kept/missing.conf ] ||
    fail "with a link to $link the settings changed"
done
rm "$conf" && cp -p /etc/cups/kept/cupsd.conf "$conf" || fail "no settings of the test's"

# Settings without the authenticated policy: the section comes from the package's default settings.
sed -i '/<Policy authenticated>/,/<\/Policy>/d;/<policy duvrek>/I,/<\/Policy>/d' "$conf"
rm -f /etc/cups/cupsd.conf.before-*
with_section "$conf" /usr/share/cups/cupsd.conf.default > "$work/expected.conf"
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "without the authenticated policy it ended with $?: $out"
cmp -s "$conf" "$work/expected.conf" ||
  fail "the section is not built from the default settings: $(diff "$work/expected.conf" "$conf")"
lpadmin_until_it_answers -p Office -o printer-op-policy=duvrek || fail "the service does not know the policy"

# A first admin group other than root reads the service's root certificate: not ready, and said why.
sed -i 's/^[[:space:]]*SystemGroup.*/SystemGroup lpadmin root/' /etc/cups/cups-files.conf
out="$("$install" "$build" --yes < /dev/null 2>&1)"
status=$?
[ "$status" = 3 ] || fail "with lpadmin the first admin group it ended with $status, not 3: $out"
[[ "$out" == *"root certificate"* ]] || fail "it does not say why the first admin group matters: $out"
[ "$mode" = plain ] && [ -e "$work/systemctl.log" ] && fail "without systemd, systemctl was asked: $(cat "$work/systemctl.log")"
echo PASS
