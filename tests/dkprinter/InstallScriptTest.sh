#!/usr/bin/env bash
# scripts/install-printer-backend as root, in a mount and network namespace of this test (the print service's
# folders, its backends and its socket are the test's own there), on a running service whose settings lack the
# virtual queues' policy and that has a virtual queue of the authenticated policy beside a queue of its own.
# Without --yes and without a terminal it changes nothing and says so (exit 3). With --yes it adds the policy's
# section, the text scripts/print-queue-policy builds from the service's authenticated policy, keeps the old file
# beside it, has the service read its settings and moves the virtual queue to the policy; the other queue keeps
# its own. Run again it changes nothing: no second section, no second copy, no change to the queue. Settings with
# no authenticated policy get the section built from the package's default settings. A first admin group other
# than root (whose members could rewrite the settings with the service's root certificate) is reported (exit 3).
#   InstallScriptTest.sh SOURCE_DIR BUILD_DIR        (root only, else it skips)
set -uo pipefail
fail() { echo "FAILED: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root (a namespace with a print service of its own)"; exit 77; }
[ -x /usr/sbin/cupsd ] && command -v lpstat > /dev/null && command -v ipptool > /dev/null ||
  { echo "SKIPPED: cupsd or ipptool is not installed"; exit 77; }
# Where systemd runs, the script would tell the machine's own service to read its settings.
[ -d /run/systemd/system ] && { echo "SKIPPED: systemd runs here"; exit 77; }
grep -q '<Policy authenticated>' /etc/cups/cupsd.conf 2> /dev/null ||
  { echo "SKIPPED: no authenticated policy in /etc/cups/cupsd.conf"; exit 77; }

if [ "${3:-}" != --inside ]; then
  exec unshare -m -n bash "$0" "$1" "$2" --inside
fi
source_dir="$1"
build="$2"
[ -x "$build/bin/duvrek" ] || fail "$build/bin/duvrek is not built"
mount --make-rprivate /
ip link set lo up
source "$source_dir/tests/e2e/PrivatePrintFolders.sh"
private_print_folders "$(cups-config --serverbin)/backend" || fail "no private print service folders"
# The service of this namespace alone, ended by its id.
stop() {
  local pid
  for pid in $(ps -o pid= -C cupsd); do
    [ "$(readlink "/proc/$pid/ns/net")" = "$(readlink /proc/self/ns/net)" ] && kill "$pid" 2> /dev/null
  done
  rm -rf "$work"
}
work="$(mktemp -d)"
trap stop EXIT
conf=/etc/cups/cupsd.conf
install="$source_dir/scripts/install-printer-backend"

"$source_dir/scripts/start-print-service" > /dev/null || fail "no print service"
rm -f /etc/cups/cupsd.conf.before-*
grep -q '<Policy duvrek>' "$conf" && fail "the machine's settings hold the policy already; the test needs them without"
ppd="$build/bin/cups/mono_VLprinter.ppd"
# A queue of the backend needs the backend in place.
install -o root -g root -m 0700 "$build/bin/duvrek" "$(cups-config --serverbin)/backend/duvrek" || fail "no backend"
lpadmin -p VLDuvrek_test -v 'duvrek:/%23a%40x.cn%23Laser' -P "$ppd" -o printer-op-policy=authenticated -E ||
  fail "no virtual queue"
lpadmin -p Office -v file:///dev/null -m raw -E 2> /dev/null || fail "no queue Office"

# attribute QUEUE NAME: the queue's attribute as the service says it now.
attribute() {
  printf '{\nOPERATION Get-Printer-Attributes\nGROUP operation-attributes-tag\n%s\n%s\n%s\n%s\nSTATUS successful-ok\nDISPLAY %s\n}\n' \
    'ATTR charset attributes-charset utf-8' 'ATTR naturalLanguage attributes-natural-language en' \
    'ATTR uri printer-uri $uri' "ATTR keyword requested-attributes $2" "$2" > "$work/get.test"
  ipptool -t "ipp://localhost/printers/$1" "$work/get.test" | sed -n "s/^ *$2 ([^)]*) = //p"
}
backups() { find /etc/cups -maxdepth 1 -name 'cupsd.conf.before-duvrek-*' | wc -l; }
# with_section FILE FROM: FILE as it was, then the section print-queue-policy builds from FROM.
with_section() { cat "$1"; printf '\n%s\n' "$("$source_dir/scripts/print-queue-policy" "$2")"; }
cp -p "$conf" "$work/before.conf"
before="$(cat "$conf")"
with_section "$work/before.conf" "$work/before.conf" > "$work/expected.conf"

# Not asked at a terminal and no --yes: nothing changes.
out="$("$install" "$build" < /dev/null 2>&1)"
status=$?
[ "$status" = 3 ] || fail "without an answer it ended with $status, not 3: $out"
[[ "$out" == *"nothing changed"* ]] || fail "it does not say that nothing changed: $out"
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

# Again: nothing to do, the queue not changed (a change would cancel its waiting jobs).
changed="$(attribute VLDuvrek_test printer-config-change-time)"
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "the second run ended with $?: $out"
cmp -s "$conf" "$work/expected.conf" || fail "the second run changed the settings"
[ "$(backups)" = 1 ] || fail "the second run made another copy"
[ "$(attribute VLDuvrek_test printer-config-change-time)" = "$changed" ] || fail "the second run changed the queue"

# Settings without the authenticated policy: the section comes from the package's default settings.
sed -i '/<Policy authenticated>/,/<\/Policy>/d;/<Policy duvrek>/,/<\/Policy>/d' "$conf"
rm -f /etc/cups/cupsd.conf.before-*
with_section "$conf" /usr/share/cups/cupsd.conf.default > "$work/expected.conf"
out="$("$install" "$build" --yes < /dev/null 2>&1)" || fail "without the authenticated policy it ended with $?: $out"
cmp -s "$conf" "$work/expected.conf" ||
  fail "the section is not built from the default settings: $(diff "$work/expected.conf" "$conf")"
lpadmin -p Office -o printer-op-policy=duvrek || fail "the service does not know the policy"

# A first admin group other than root reads the service's root certificate: not ready, and said why.
sed -i 's/^[[:space:]]*SystemGroup.*/SystemGroup lpadmin root/' /etc/cups/cups-files.conf
out="$("$install" "$build" --yes < /dev/null 2>&1)"
status=$?
[ "$status" = 3 ] || fail "with lpadmin the first admin group it ended with $status, not 3: $out"
[[ "$out" == *"root certificate"* ]] || fail "it does not say why the first admin group matters: $out"
echo PASS
