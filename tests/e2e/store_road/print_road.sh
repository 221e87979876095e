#!/usr/bin/env bash
# The printing road through the real windows of two programs (main_road_client): alice on machine a, run by a person
# without root (vlp<run>, bed.sh; an account of the road's own /etc) with that person's home, and bob on machine b.
# Each machine has a print service of its own (a private cupsd with the system's default and authenticated policies
# and the virtual queues' policy built from them by scripts/print-queue-policy, the program's user in its admin
# group): alice's holds the duvrek backend, bob's a queue "Office" whose backend keeps each document it gets.
#
#   1. bob shares Office with alice through the sharing dialog, alice in the direct box; alice's printer page
#      lists it and her install button makes the virtual queue in her print service (DKprinter)
#   2. alice prints a three-page PDF with lp -n 2, as the bed's user: the job folder holds six pictures; bob's queue
#      gets one document of three pages and two copies; the spool record goes 1 -> 2; alice's history lists
#      it printed (the time from lp to the document in bob's queue is printed)
#   3. bob moves alice to the queue box; her next job waits in his print history (the title bar's badge 1)
#      until he presses "进行打印": then it prints and its record turns 2
#   4. a third job bob deletes: its record turns 4 and nothing prints
#
#   print_road.sh MAIN_ROAD_CLIENT            (root only, else it skips; the bed must be up)
#
# The pictures of alice's printer page and bob's print history go to $PRINT_ROAD_SHOTS (default: the state).
set -uo pipefail
TESTBED_RUN="${TESTBED_RUN:-rd$PPID}"
source "$(dirname "$0")/../testbed/common.sh"
skip_unless_root
for tool in /usr/sbin/cupsd lpadmin lp lpstat pdfinfo setpriv /usr/lib/cups/filter/gstoraster \
  /usr/lib/cups/filter/pdftopdf; do
  command -v "$tool" > /dev/null || { echo "SKIPPED: $tool is missing; the printing road needs the print service"; exit 77; }
done
grep -q '<Policy default>' /etc/cups/cupsd.conf 2> /dev/null && grep -q '<Policy authenticated>' /etc/cups/cupsd.conf ||
  { echo "SKIPPED: no default and authenticated policies in /etc/cups/cupsd.conf to give the private print services"; exit 77; }
source "$(dirname "$0")/road_steps.sh"
in_own_etc "$@"
client="$1"
program="$(dirname "$client")"
[ -f "$state/namespaces" ] || fail "the bed is not up (bed.sh up)"
[ -f "$state/print-user" ] || { echo "SKIPPED: the bed has no user of its own for printing"; exit 77; }
road_users
user="$(cat "$state/print-user")"
home_a="$state/home-print"
shots="${PRINT_ROAD_SHOTS:-$state/print-shots}"
mkdir -p "$shots"

stop_clients() {
  local name
  for name in pa pb; do
    [ -f "$state/pid-$name" ] && kill "$(cat "$state/pid-$name")" 2> /dev/null
  done
}
trap 'stop_clients; [ -n "${watcher:-}" ] && kill "$watcher" 2> /dev/null; [ -n "${TESTBED_KEEP_LOGS:-}" ] && cp "$state"/pa.log "$state"/pb.log "$state"/cups-*/log/error_log "$TESTBED_KEEP_LOGS"/ 2> /dev/null' EXIT

# print_service NAME NODE ADMIN_GROUP: a private cupsd for NODE in $state/cups-NAME, socket cups.sock there, with
# the system's default and authenticated policies and the virtual queues' policy as the install script adds it.
print_service() {
  rm -rf "$state/cups-$1"
  private_cupsd "$state/cups-$1" "$2" "$state/cupsd-$1.log" "$(
    printf 'LogLevel info\nBrowsing No\nWebInterface No\nDefaultAuthType Basic\n'
    printf '<Location />\nOrder allow,deny\nAllow localhost\n</Location>\n'
    printf '<Location /admin>\nOrder allow,deny\nAllow localhost\n</Location>\n'
    sed -n '/<Policy default>/,/<\/Policy>/p' /etc/cups/cupsd.conf
    sed -n '/<Policy authenticated>/,/<\/Policy>/p' /etc/cups/cupsd.conf
    "$(dirname "$0")/../../../scripts/print-queue-policy" /etc/cups/cupsd.conf
  )
" "$(printf 'User lp\nGroup lp\nSystemGroup root %s\nFileDevice No\nSandboxing Relaxed\nPeerCred On' "$3")"
}

# start_client NAME NODE ADDRESS MACHINE_KEY HOME CUPS [USER [CLIENT]]: the driver (CLIENT, default $client) in
# NODE's namespace with that print service, run by USER (default root); steps to $state/NAME.in, answers in
# $state/NAME.log.
start_client() {
  local name="$1" as=()
  [ -n "${7:-}" ] && as=(setpriv "--reuid=$7" "--regid=$7" --init-groups)
  [ -p "$state/$name.in" ] || mkfifo "$state/$name.in"
  # Without a runtime folder of its own the program's pipe lies in its data folder, where the backend looks.
  "$testbed" start "$run" "$2" "$state/$name.log" --stdin "$state/$name.in" \
    "${as[@]}" env -u VARBOLINTE_BROADCAST -u VARBOLINTE_CHAT -u DISPLAY -u XDG_RUNTIME_DIR HOME="$5" \
    QT_QPA_PLATFORM=offscreen VARBOLINTE_BIND="$3" CUPS_SERVER="$6" \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080/ VARBOLINTE_MACHINE_KEY="$4" \
    "${8:-$client}" > "$state/pid-$name"
  sleep infinity > "$state/$name.in" 2> /dev/null < /dev/null &
  echo $! >> "$state/pids"
}

# The records on the web test peer: "<status>:<file path>" of the record of the document (alice's, to bob).
spool_state() {
  "$testbed" exec "$run" a python3 -c '
import json, sys, urllib.parse, urllib.request
form = urllib.parse.urlencode({"email": "alice@example.com"}).encode()
direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
reply = json.load(direct.open("http://10.201.0.1:18080/spool/select/", form, timeout=5))
print(" ".join("%s:%s:%s" % (x.get("status"), x.get("uuid"), x.get("file_path"))
               for x in reply.get("origin", []) if x.get("file_name", "") == sys.argv[1]
               and x.get("accept_email") == "bob@example.com"))' "$1" 2> /dev/null
}
# wait_spool DOCUMENT PATTERN [TENTHS]: the state once it matches the glob pattern (else the last one, false).
wait_spool() {
  local got="" end
  end=$(deadline_after "${3:-$patience}")
  while before "$end"; do
    got="$(spool_state "$1")"
    [[ "$got" == $2 ]] && break
    sleep 0.2
  done
  echo "$got"
  [[ "$got" == $2 ]]
}
# statuses UUID: the statuses the web API was given for the record, in order ("1 2" for added, then printed).
statuses() {
  python3 - "$state/web.record" "$1" <<'PY'
import sys
seen = []
for line in open(sys.argv[1], encoding="utf-8", errors="replace"):
    words = line.rstrip("\n").split(" ")
    if len(words) < 2 or ("uuid=" + sys.argv[2]) not in words:
        continue
    if words[1].strip("/") in ("spool/add", "spool/update"):
        seen += [w[7:] for w in words if w.startswith("status=")]
print(" ".join(seen))
PY
}
# kept N [TENTHS]: the N-th document bob's queue kept (its .done file).
kept() {
  local found="" end
  end=$(deadline_after "${2:-$patience}")
  while before "$end"; do
    found="$(ls "$cups_b/out/" 2> /dev/null | grep '\.done$' | sort -V | sed -n "$1p")"
    [ -n "$found" ] && { echo "$cups_b/out/$found"; return 0; }
    sleep 0.05
  done
  return 1
}
pages_of() { pdfinfo "${1%.done}.doc" 2> /dev/null | sed -n 's/^Pages: *//p'; }
copies_of() { head -n1 "$1"; }

# lp_as TITLE: alice's application prints the three-page PDF twice on the virtual queue, as the bed's user.
lp_as() {
  setpriv --reuid="$user" --regid="$user" --init-groups env -i PATH=/usr/bin:/bin HOME="$home_a" \
    lp -h "$cups_a/cups.sock" -d "$queue" -n 2 -t "$1" "$pdf"
}

# The print services: alice's with the backend as the install script leaves it, bob's with his queue.
print_service a a "$user"
cups_a="$state/cups-a"
install -o root -g root -m 0700 "$program/duvrek" "$cups_a/bin/backend/duvrek" || fail "no duvrek backend"
print_service b b root
cups_b="$state/cups-b"
keeping_backend "$cups_b" vlkeep
lpadmin -h "$cups_b/cups.sock" -p Office -v vlkeep:/office -m raw -E 2> "$state/lpadmin.err" ||
  fail "no queue on bob's print service: $(cat "$state/lpadmin.err")"
step "the two print services"

# The document: three A4 pages, printed under three titles (of this run: the web test peer keeps its records).
stamp=$(date +%H%M%S)
one="road-one-$stamp" two="road-two-$stamp" three="road-three-$stamp"
pdf="$home_a/three.pdf"
three_page_pdf "$pdf" || fail "the PDF"
chown "$user:$user" "$pdf"

# Alice's program runs as the person without root: where the build lies below a folder others cannot enter (a
# checkout in root's home), she gets the program folder's files in a folder of the bed (linked when the file system
# allows it). Her program finds its libraries, DKprinter and the printer templates beside itself.
client_a="$client"
if ! setpriv --reuid="$user" --regid="$user" --init-groups test -x "$client"; then
  copy="$state/program-print"
  rm -rf "$copy" && mkdir -p "$copy" || fail "no folder for alice's program"
  for entry in "$program"/*; do
    case "$(basename "$entry")" in *_bench|vl_test_pch_*|bare_qt_start) continue ;; esac
    cp -al "$entry" "$copy"/ 2> /dev/null || cp -a "$entry" "$copy"/ || fail "copying $entry for alice's program"
  done
  chmod -R a+rX "$copy"
  client_a="$copy/$(basename "$client")"
  setpriv --reuid="$user" --regid="$user" --init-groups test -x "$client_a" || fail "$user cannot run $client_a"
fi
start_client pa a 10.201.0.2 0000A11CE000A11C "$home_a" "$cups_a/cups.sock" "$user" "$client_a"
start_client pb b 10.201.0.3 0000B0B00000B0B0 "$state/home-printb" "$cups_b/cups.sock"
wait_line "$state/pa.log" '^@@ ready' "$patience" || fail "alice's program did not start (as $user)"
wait_line "$state/pb.log" '^@@ ready' "$patience" || fail "bob's program did not start"
web_mark=$(wc -l < "$state/web.record" 2> /dev/null || echo 0)
ask pa "login alice@example.com alice123" '^@@ login ' "$patience" || fail "alice's login window"
[ "$answer" = "@@ login 1" ] || not_signed_in "alice was not signed in: $answer" "$state/pa.log" "$web_mark"
ask pb "login bob@example.com bob123" '^@@ login ' "$patience" || fail "bob's login window"
[ "$answer" = "@@ login 1" ] || not_signed_in "bob was not signed in: $answer" "$state/pb.log" "$web_mark"
step "alice (as $user) and bob signed in"

# 1. Bob shares Office with alice, direct; alice installs it.
until_answer pb printers '(^| |;)own\|Office\|' || fail "bob's printer page does not list Office"
ask pb "shareprinter Office alice@example.com direct" '^@@ shareprinter ' "$patience" || fail "bob's sharing dialog"
[ "$answer" = "@@ shareprinter ok alice@example.com/" ] || fail "the sharing dialog: $answer"
step "1. bob shared Office with alice (direct box)"
ask pa "install bob@example.com Office" '^@@ install ' "$patience" || fail "alice's install button"
[[ "$answer" == "@@ install ok VLDuvrek#bob@example.com#Office" ]] || fail "the install: $answer"
installed_at=$(date +%s)
queue="$(lpstat -h "$cups_a/cups.sock" -v 2> /dev/null | sed -n 's/^device for \([^:]*\): duvrek:.*/\1/p' | head -n1)"
[ -n "$queue" ] || fail "no virtual queue in alice's print service: $(lpstat -h "$cups_a/cups.sock" -v 2>&1)"
# Alice's program may write only below her home.
ask pa "shotpage $home_a/printer-page.png" '^@@ shotpage ' || fail "a picture of alice's printer page"
[ "$answer" = "@@ shotpage saved" ] || fail "no picture of alice's printer page: $answer"
cp "$home_a/printer-page.png" "$shots/a-printer-page.png"
step "1. alice installed bob's printer (queue $queue)"

# 2. A job as any application prints it. A watcher notes the pictures made in each job folder (inotify: the
# program takes the folder away within moments of the last one).
spool_a="$home_a/DuvrekData/PrintSpool"
[ -d "$spool_a" ] || setpriv --reuid="$user" --regid="$user" --init-groups mkdir -m 0700 "$spool_a" ||
  fail "no print spool folder for $user"
rm -f "$state/job-pictures"
python3 - "$spool_a" "$state/job-pictures" <<'PY' &
import ctypes, os, struct, sys
spool, out = sys.argv[1], sys.argv[2]
IN_CREATE, IN_MOVED_TO, IN_ISDIR = 0x100, 0x80, 0x40000000
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
watches = {libc.inotify_add_watch(fd, spool.encode(), IN_CREATE | IN_MOVED_TO): None}
pictures = {}
def note():
    with open(out + ".new", "w") as f:
        f.write("".join("%s %d\n" % (job, len(names)) for job, names in sorted(pictures.items())))
    os.replace(out + ".new", out)
note()
while True:
    data = os.read(fd, 65536)
    at = 0
    while at < len(data):
        wd, mask, _, size = struct.unpack_from("iIII", data, at)
        name = data[at + 16:at + 16 + size].rstrip(b"\0").decode()
        at += 16 + size
        job = watches.get(wd)
        if job is None and mask & IN_ISDIR:
            watches[libc.inotify_add_watch(fd, os.path.join(spool, name).encode(), IN_CREATE | IN_MOVED_TO)] = name
            pictures[name] = set()
            try:
                pictures[name].update(f for f in os.listdir(os.path.join(spool, name)) if f.endswith(".bmp"))
            except OSError:
                pass
            note()
        elif job is not None and name.endswith(".bmp"):
            pictures[job].add(name)
            note()
PY
watcher=$!
echo "$watcher" >> "$state/pids"
end=$(deadline_after "$patience")
while [ ! -f "$state/job-pictures" ] && before "$end"; do sleep 0.05; done
[ -f "$state/job-pictures" ] || fail "the watcher of the job folders did not start"
# The backend takes no job made in the second of the queue's last change (the service counts whole seconds).
end=$(deadline_after 30)
while [ "$(date +%s)" -le "$installed_at" ] && before "$end"; do sleep 0.05; done
lp_start=$(date +%s.%N)
lp_as "$one" > "$state/lp.out" 2>&1 || fail "lp as $user: $(cat "$state/lp.out")"
doc="$(kept 1)" || fail "bob's queue kept nothing: $(tail -n 5 "$cups_a/log/error_log" "$cups_b/log/error_log" 2> /dev/null)"
lp_end=$(date +%s.%N)
echo "lp to the document in bob's queue: $(awk -v a="$lp_start" -v b="$lp_end" 'BEGIN { printf "%.2f", b - a }') s"
[ "$(pages_of "$doc")" = 3 ] || fail "pages of the document: '$(pages_of "$doc")'"
[ "$(copies_of "$doc")" = 2 ] || fail "copies of the document: '$(copies_of "$doc")'"
[ -z "$(kept 2 1)" ] || fail "bob's queue got the job as more than one document"
pictures="$(awk '{ print $2 }' "$state/job-pictures" 2> /dev/null | tail -n1)"
[ "$pictures" = 6 ] || fail "the job folder on alice's machine held '$pictures' pictures, not 6"
record="$(wait_spool "$one" '2:*')" || fail "the spool record is not printed: '$record'"
echo "the document in bob's queue to its record printed: $(awk -v a="$lp_end" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }') s"
uuid="$(echo "$record" | cut -d: -f2)"
[ "$(statuses "$uuid")" = "1 2" ] || fail "the record's statuses: '$(statuses "$uuid")'"
step "2. one document of three pages and two copies in bob's queue; the record went 1 -> 2"
until_answer pa history "# (.*;)?$one\\|打印成功\\|" || fail "alice's history does not list $one printed"
step "2. alice's history lists it printed"

# 3. Alice moves to the queue box: bob's client holds her next job until he prints it.
ask pb "shareprinter Office alice@example.com queue" '^@@ shareprinter ' "$patience" ||
  fail "bob's sharing dialog again"
[ "$answer" = "@@ shareprinter ok /alice@example.com" ] || fail "the sharing dialog: $answer"
step "3. bob moved alice to the queue box"
lp_as "$two" > "$state/lp.out" 2>&1 || fail "lp as $user: $(cat "$state/lp.out")"
record="$(wait_spool "$two" '1:*:?*')" || fail "bob's client did not hold the job: '$record'"
until_answer pb history "^@@ history (.*;)?$two\\|3\\|[^|]*\\|[^|]*\\|[^|]*\\|进行打印\\|删除任务" ||
  fail "bob's history does not list $two waiting"
ask pb badge '^@@ badge ' || fail "the title bar's badge"
[ "$answer" = "@@ badge 1" ] || fail "the title bar's badge: $answer"
ask pb "shotpage $shots/b-print-history.png" '^@@ shotpage ' || fail "a picture of bob's print history"
[ "$answer" = "@@ shotpage saved" ] || fail "no picture of bob's print history: $answer"
[ -z "$(kept 2 1)" ] || fail "the held job printed before bob pressed 进行打印"
step "3. bob's history holds $two (badge 1)"
ask pb "held print $two" '^@@ held ' || fail "进行打印"
[ "$answer" = "@@ held print $two pressed" ] || fail "进行打印: $answer"
doc="$(kept 2)" || fail "the held job did not print: $(tail -n 5 "$cups_b/log/error_log" 2> /dev/null)"
[ "$(pages_of "$doc")" = 3 ] || fail "pages of the held job: '$(pages_of "$doc")'"
[ "$(copies_of "$doc")" = 2 ] || fail "copies of the held job: '$(copies_of "$doc")'"
record="$(wait_spool "$two" '2:*')" || fail "the held job's record is not printed: '$record'"
step "3. 进行打印: the held job printed, its record turned 2"

# 4. A third job bob deletes.
lp_as "$three" > "$state/lp.out" 2>&1 || fail "lp as $user: $(cat "$state/lp.out")"
record="$(wait_spool "$three" '1:*:?*')" || fail "bob's client did not hold the third job: '$record'"
until_answer pb history "^@@ history (.*;)?$three\\|" || fail "bob's history does not list $three"
ask pb "held delete $three" '^@@ held ' || fail "删除任务"
[ "$answer" = "@@ held delete $three pressed" ] || fail "删除任务: $answer"
record="$(wait_spool "$three" '4:*')" || fail "the deleted job's record is not 4: '$record'"
until_answer pb badge '^@@ badge 0$' || fail "the badge after the deletion: $answer"
[ -z "$(kept 3 1)" ] || fail "the deleted job printed"
[ -z "$(lpstat -h "$cups_b/cups.sock" -o 2> /dev/null)" ] || fail "bob's queue holds a job"
step "4. bob deleted the third job: its record turned 4, nothing printed"

stop_clients
echo "PASS"
