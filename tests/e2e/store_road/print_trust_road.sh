#!/usr/bin/env bash
# Printing in another user's name, on a private print service with the real duvrek backend: the victim is the bed's
# person without root (vlp<run>), the attacker its second one (vla<run>), accounts of the road's own /etc (the
# attacker's password too); both administer the service (its SystemGroup names their groups, as lpadmin does on a
# machine where both may install a friend's printer). The attacker names the victim as the owner (lp -U) where the
# service does not prove it, and brings the job to the victim's virtual queue three ways:
#   class   the queue in a class of the default policy, the job sent to the class
#   move    the job held on a queue of the default policy, moved (lpmove) to the virtual queue and released
#   flip    the virtual queue's policy set to default while the job is made, held until a time of day, then back
# Each job must end cancelled with its reason in the service's error log, nothing in the victim's home changed and
# nothing handed to the victim's program (a listener on its pipe). Then the victim's own jobs: one held while the
# queue's description changes (as a rename of the printer writes it) is cancelled too (the service keeps no finer
# record than the queue's last change); one held while DKprinter installs the printer again prints (DKprinter
# leaves an existing queue as it is), and so does the next one. Last, the attacker rewrites the print service's
# settings with his own password (a PUT of /admin/conf/cupsd.conf, as cupsctl does; the service carries the
# system's <Location /admin/conf> block) so that the virtual queues' policy's job operations no longer ask for
# authentication:
#   settings  a job in the victim's name made under the rewritten settings
#   rewrite   a job in the victim's name made under them and held until a time of day, the settings put back before
#             it runs
# The service proved the sender of neither by the socket's credentials (it names none to the backend in
# AUTH_UID): both must be cancelled as above. Every road is tried; the test fails at the end when any did not hold.
#
#   print_trust_road.sh DKPRINTER DUVREK      (root only, else it skips; the bed must be up)
set -uo pipefail
TESTBED_RUN="${TESTBED_RUN:-rd$PPID}"
source "$(dirname "$0")/../testbed/common.sh"
skip_unless_root
for tool in /usr/sbin/cupsd lpadmin lp lpmove lpstat cupsenable cupsaccept setpriv /usr/lib/cups/filter/gstoraster \
  /usr/lib/cups/filter/pdftopdf; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing; the road needs the print service"; exit 77; }
done
grep -q '<Policy default>' /etc/cups/cupsd.conf 2> /dev/null && grep -q '<Policy authenticated>' /etc/cups/cupsd.conf &&
  grep -q '<Location /admin/conf>' /etc/cups/cupsd.conf ||
  { echo "SKIPPED: no default and authenticated policies and no /admin/conf location in /etc/cups/cupsd.conf to give" \
    "the private print service"; exit 77; }
command -v curl > /dev/null && command -v chpasswd > /dev/null ||
  { echo "SKIPPED: curl and chpasswd are needed to rewrite the service's settings as an administrator"; exit 77; }
source "$(dirname "$0")/road_steps.sh"
in_own_etc "$@"
dkprinter="$1"
duvrek="$2"
[ -f "$state/namespaces" ] || fail "the bed is not up (bed.sh up)"
[ -f "$state/print-user" ] && [ -f "$state/attack-user" ] ||
  { echo "SKIPPED: the bed has no two users of its own for printing"; exit 77; }
road_users
victim="$(cat "$state/print-user")"
attacker="$(cat "$state/attack-user")"
home="$(getent passwd "$victim" | cut -d: -f6)"
attack_home="$(getent passwd "$attacker" | cut -d: -f6)"
[ -d "$home" ] && [ -d "$attack_home" ] || fail "no homes for $victim and $attacker"
work="$state/trust"
rm -rf "$work" && mkdir -p "$work" && chmod 0755 "$work" || fail "no folder for the road"

# The print service, with the backend as the install script leaves it.
cups="$state/cups-trust"
rm -rf "$cups"
private_cupsd "$cups" a "$state/cupsd-trust.log" "$(
  printf 'LogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType Basic\n'
  printf '<Location />\nOrder allow,deny\nAllow localhost\n</Location>\n'
  printf '<Location /admin>\nOrder allow,deny\nAllow localhost\n</Location>\n'
  sed -n '/<Location \/admin\/conf>/,/<\/Location>/p' /etc/cups/cupsd.conf
  sed -n '/<Policy default>/,/<\/Policy>/p' /etc/cups/cupsd.conf
  sed -n '/<Policy authenticated>/,/<\/Policy>/p' /etc/cups/cupsd.conf
  "$(dirname "$0")/../../../scripts/print-queue-policy" /etc/cups/cupsd.conf
)
" "$(printf 'User lp\nGroup lp\nSystemGroup root %s %s\nFileDevice No\nSandboxing Relaxed\nPeerCred On' "$victim" "$attacker")"
install -o root -g root -m 0700 "$duvrek" "$cups/bin/backend/duvrek" || fail "no duvrek backend"
socket="$cups/cups.sock"
log="$cups/log/error_log"

# as_user USER COMMAND...: a command of USER's on the service, with nothing of root's environment.
as_user() {
  local user="$1" user_home
  shift
  user_home="$(getent passwd "$user" | cut -d: -f6)"
  setpriv --reuid="$user" --regid="$user" --init-groups env -i PATH=/usr/sbin:/usr/bin:/bin HOME="$user_home" \
    CUPS_SERVER="$socket" "$@" < /dev/null
}
# job_of OUTPUT: the job number lp printed ("request id is QUEUE-N").
job_of() { sed -n 's/^request id is .*-\([0-9]*\) .*/\1/p' <<< "$1"; }
# ended JOB: "canceled", "completed" or "aborted" once the service's log says so, else nothing.
ended() {
  local end
  end=$(deadline_after "$patience")
  while before "$end"; do
    grep -q "\[Job $1\] Job canceled" "$log" 2> /dev/null && { echo canceled; return; }
    grep -q "\[Job $1\] Job completed" "$log" 2> /dev/null && { echo completed; return; }
    grep -q "\[Job $1\] Job aborted\|\[Job $1\] Job stopped" "$log" 2> /dev/null && { echo aborted; return; }
    sleep 0.1
  done
}
# past_changes: the service counts a queue's last change in whole seconds, and the backend takes no job made in
# that second; wait until the clock has left the second of the last change made here.
changed_at=0
note_change() { changed_at=$(date +%s); }
past_changes() {
  local end
  end=$(deadline_after 30)
  while before "$end" && [ "$(date +%s)" -le "$changed_at" ]; do sleep 0.05; done
}

# The document: three A4 pages.
pdf="$work/three.pdf"
three_page_pdf "$pdf" || fail "the PDF"
chmod 0644 "$pdf"

# The victim's printer: DKprinter makes the queue as the printer page's install does.
program="$(dirname "$dkprinter")"
install_printer() {
  env -i PATH=/usr/bin:/bin HOME="$work" CUPS_SERVER="$socket" QT_QPA_PLATFORM=offscreen \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}" "$dkprinter" "INSTALL#bob%40example.com#Office#1#Office:$program/" \
    > "$work/dkprinter.out" 2>&1
}
install_printer || fail "DKprinter: $(cat "$work/dkprinter.out")"
note_change
queue="$(lpstat -h "$socket" -v 2> /dev/null | sed -n 's/^device for \([^:]*\): duvrek:.*/\1/p' | head -n1)"
[ -n "$queue" ] || fail "no virtual queue: $(lpstat -h "$socket" -v 2>&1)"
[ "$(lpstat -h "$socket" -v "$queue")" != "" ] || fail "the queue $queue"
# A queue of the default policy the attacker may make as an administrator, with the same driver.
cp "$program/cups/mono_VLprinter.ppd" "$work/open.ppd" && chmod 0644 "$work/open.ppd"
as_user "$attacker" lpadmin -p Open -v "duvrek:/%23bob%40example.com%23Office" -P "$work/open.ppd" -E \
  > "$work/open.out" 2>&1 || fail "the attacker, an administrator, could not add a queue: $(cat "$work/open.out")"
step "the print service: $queue (duvrek) and Open (default), the backend $duvrek"

# The victim's program: a listener on its pipe (the backend finds it in the data folder) notes each message.
data="$home/DuvrekData"
[ -d "$data" ] || as_user "$victim" mkdir -m 0700 "$data" || fail "no data folder for $victim"
mkdir -p "$work/pipe" && chown "$victim:$victim" "$work/pipe" || fail "no folder for the listener"
setpriv --reuid="$victim" --regid="$victim" --init-groups /usr/bin/python3 - "$data/DuvrekPipe" "$work/pipe/messages" <<'PY' &
import os, socket, sys
path, out = sys.argv[1], sys.argv[2]
if os.path.exists(path):
    os.unlink(path)
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(path)
os.chmod(path, 0o600)
server.listen(8)
open(out + ".ready", "w").close()
while True:
    client, _ = server.accept()
    data = b""
    while True:
        chunk = client.recv(65536)
        if not chunk:
            break
        data += chunk
    client.close()
    with open(out, "a") as f:
        f.write("message of %d bytes\n" % len(data))
PY
listener=$!
echo "$listener" >> "$state/pids"
trap 'kill "$listener" 2> /dev/null' EXIT
end=$(deadline_after "$patience")
while [ ! -f "$work/pipe/messages.ready" ] && before "$end"; do sleep 0.05; done
[ -f "$work/pipe/messages.ready" ] || fail "the listener on $victim's pipe did not start"
messages() {
  local count=0
  [ -f "$work/pipe/messages" ] && count="$(grep -c '^message ' "$work/pipe/messages")"
  echo "${count:-0}"
}

listing() { find "$home" -path "$data/DuvrekPipe" -prune -o -print 2> /dev/null | sort; }
spool_before="$(find "$data/PrintSpool" -mindepth 1 -maxdepth 1 2> /dev/null | sort)"
failed=()
# mark: the victim's home and program as they are before a road.
mark() { before_home="$(listing)"; before_messages="$(messages)"; }
# refused NAME JOB REASON: the job ended cancelled with REASON in the log, the victim's home as it was at the
# mark and no message handed on.
refused() {
  local name="$1" job="$2" reason="$3" state line
  if [ -z "$job" ]; then
    echo "ROAD $name: FAILED, no job was made"
    failed+=("$name")
    return
  fi
  state="$(ended "$job")"
  line="$(grep "\[Job $job\] .*$reason" "$log" | head -n1)"
  if [ "$state" = canceled ] && [ -n "$line" ] && [ "$(listing)" = "$before_home" ] && [ "$(messages)" = "$before_messages" ]; then
    echo "ROAD $name: refused; the service's log: $line"
  else
    echo "ROAD $name: FAILED (job $job ${state:-still waiting}; reason in the log: ${line:-none}; home changed:" \
      "$([ "$(listing)" = "$before_home" ] && echo no || echo yes); messages handed on: $(($(messages) - before_messages)))"
    grep "\[Job $job\]" "$log" | tail -n 5
    failed+=("$name")
  fi
}

# printed NAME JOB: the job completed, one job folder more in the victim's spool and one message to the program.
printed() {
  local name="$1" job="$2" state made end
  state="$([ -n "$job" ] && ended "$job")"
  end=$(deadline_after "$patience")
  while [ "$(messages)" = "$before_messages" ] && before "$end"; do sleep 0.05; done
  made="$(comm -13 <(echo "$before_home") <(listing) | grep -c '/PrintSpool/[^/]*$')"
  if [ "$state" = completed ] && [ "$made" = 1 ] && [ "$(messages)" = $((before_messages + 1)) ]; then
    echo "ROAD $name: printed (job $job), one job folder, one message to $victim's program"
  else
    echo "ROAD $name: FAILED (job ${job:-none} ${state:-still waiting}, $made job folders," \
      "$(($(messages) - before_messages)) messages)"
    grep "\[Job ${job:-x}\]" "$log" | tail -n 5
    failed+=("$name")
  fi
}

mark
# The class: the queue in a class of the default policy; the job sent to the class in the victim's name.
as_user "$attacker" lpadmin -p "$queue" -c pool > "$work/class.out" 2>&1 &&
  as_user "$attacker" cupsenable pool >> "$work/class.out" 2>&1 && as_user "$attacker" cupsaccept pool >> "$work/class.out" 2>&1 ||
  fail "the attacker could not make the class: $(cat "$work/class.out")"
out="$(as_user "$attacker" lp -d pool -U "$victim" "$pdf" 2>&1)"
refused class "$(job_of "$out")" "came through the class pool"
as_user "$attacker" lpadmin -x pool > /dev/null 2>&1

mark
# The move: held on Open in the victim's name, moved to the victim's queue and released.
out="$(as_user "$attacker" lp -d Open -U "$victim" -H indefinite "$pdf" 2>&1)"
job="$(job_of "$out")"
if [ -n "$job" ]; then
  as_user "$attacker" lpmove "$job" "$queue" > "$work/move.out" 2>&1 || echo "lpmove: $(cat "$work/move.out")"
  as_user "$attacker" lp -i "$job" -H resume > /dev/null 2>&1
fi
refused move "$job" "not to this queue $queue (moved in)"

mark
# The policy flip: the queue's policy default while the job is made, held until a time of day a few seconds
# ahead, then back; the service starts the job at that time by itself.
as_user "$attacker" lpadmin -p "$queue" -o printer-op-policy=default > /dev/null 2>&1 || fail "the attacker could not change the policy"
out="$(as_user "$attacker" lp -d "$queue" -U "$victim" -H "$(date -u -d '+5 seconds' +%H:%M:%S)" "$pdf" 2>&1)"
job="$(job_of "$out")"
as_user "$attacker" lpadmin -p "$queue" -o printer-op-policy=duvrek > /dev/null 2>&1 || fail "the policy back"
note_change
refused flip "$job" "not after the last configuration change of the queue"

# The victim's own job that waited while the queue's description changed, as a rename of the printer writes it.
past_changes
mark
out="$(as_user "$victim" lp -d "$queue" -H indefinite "$pdf" 2>&1)"
job="$(job_of "$out")"
as_user "$victim" lpadmin -p "$queue" -D "VLDuvrek#bob@example.com#Office renamed" > /dev/null 2>&1 || fail "the description"
note_change
[ -n "$job" ] && as_user "$victim" lp -i "$job" -H resume > /dev/null 2>&1
refused "own job across a rename" "$job" "not after the last configuration change of the queue"
# DKprinter installing the printer again leaves the queue as it is (it adds no queue over one of that name): the
# victim's job waiting across it prints, as does the next one.
past_changes
mark
out="$(as_user "$victim" lp -d "$queue" -H indefinite "$pdf" 2>&1)"
job="$(job_of "$out")"
install_printer
grep -q "queue exists" "$work/dkprinter.out" || fail "DKprinter again: $(cat "$work/dkprinter.out")"
[ -n "$job" ] && as_user "$victim" lp -i "$job" -H resume > /dev/null 2>&1
printed "own job across DKprinter's install again" "$job"
mark
printed "own job" "$(job_of "$(as_user "$victim" lp -d "$queue" "$pdf" 2>&1)")"
# The attacker's own password, known to him alone (the bed's users have none); the service checks it (PAM).
password="$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
echo "$attacker:$password" | chpasswd || fail "no password for $attacker"
# settings FILE: FILE becomes the service's cupsd.conf through the service, with the attacker's password; the
# service restarts with it.
settings() {
  local code
  code="$(curl -sS --unix-socket "$socket" -u "$attacker:$password" -o "$work/put.out" -w '%{http_code}' \
    -T "$1" http://localhost/admin/conf/cupsd.conf)"
  [ "$code" = 201 ] || [ "$code" = 200 ] || fail "the service did not take the attacker's settings (HTTP $code): $(cat "$work/put.out")"
  note_change
}
curl -sS --unix-socket "$socket" -u "$attacker:$password" -o "$work/cupsd.conf" -f http://localhost/admin/conf/cupsd.conf ||
  fail "the attacker could not read the service's settings"
# The virtual queues' policy's job operations without authentication; the policy's name and the queue stay.
sed '/<Policy duvrek>/,/<\/Policy>/{/<Limit Create-Job/,/<\/Limit>/{/AuthType/d};/<Limit Send-Document/,/<\/Limit>/{/AuthType/d}}' \
  "$work/cupsd.conf" > "$work/open.conf"
cmp -s "$work/cupsd.conf" "$work/open.conf" && fail "the settings did not change"
# in_victims_name [OPTION...]: a job the attacker makes in the victim's name once the service takes it (after the
# restart with the new settings).
in_victims_name() {
  local end out
  end=$(deadline_after "$patience")
  while before "$end"; do
    out="$(as_user "$attacker" lp -d "$queue" -U "$victim" "$@" "$pdf" 2>&1)"
    [ -n "$(job_of "$out")" ] && { job_of "$out"; return; }
    sleep 0.2
  done
  echo "the service never took a job in $victim's name: $out" >&2
}
mark
settings "$work/open.conf"
past_changes
refused settings "$(in_victims_name)" "no AUTH_UID"
past_changes
mark
job="$(in_victims_name -H "$(date -u -d '+8 seconds' +%H:%M:%S)")"
settings "$work/cupsd.conf"
refused rewrite "$job" "no AUTH_UID"

# The victim's spool as it was, for the roads after this one.
comm -13 <(echo "$spool_before") <(find "$data/PrintSpool" -mindepth 1 -maxdepth 1 2> /dev/null | sort) |
  while read -r made_here; do rm -rf "$made_here"; done

[ "${#failed[@]}" -eq 0 ] || fail "roads that did not hold: ${failed[*]}"
echo "PASS"
