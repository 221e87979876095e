#!/usr/bin/env bash
# scripts/run makes sure the print service runs. Its helper, in a mount and network namespace of this test (the
# print service's folders and its socket are the test's own there): as root it starts cupsd as the package
# installs it and says so in one line, then finds it running; without root it says what to run and fails.
#   StartPrintServiceTest.sh START_PRINT_SERVICE        (root only, else it skips)
set -uo pipefail
start="$1"
fail() { echo "FAILED: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: needs root (a namespace with a print service of its own)"; exit 77; }
[ -x /usr/sbin/cupsd ] && command -v lpstat > /dev/null || { echo "SKIPPED: cupsd is not installed"; exit 77; }
# Where systemd runs, the helper would start the machine's own service.
[ -d /run/systemd/system ] && { echo "SKIPPED: systemd runs here"; exit 77; }

if [ "${1:-}" != --inside ]; then
  exec unshare -m -n bash "$0" --inside "$start"
fi
start="$2"
mount --make-rprivate /
ip link set lo up
source "$(dirname "$0")/PrivatePrintFolders.sh"
private_print_folders || fail "no private print service folders"
# The service of this namespace alone, ended by its id.
stop() {
  local pid
  for pid in $(ps -o pid= -C cupsd); do
    [ "$(readlink "/proc/$pid/ns/net")" = "$(readlink /proc/self/ns/net)" ] && kill "$pid" 2> /dev/null
  done
}
trap stop EXIT

LC_ALL=C lpstat -r 2>&1 | grep -qx 'scheduler is not running' || fail "a print service runs before the test"

# Without root: what to run, and a failure.
out="$(setpriv --reuid=nobody --regid=nogroup --clear-groups env PATH=/usr/bin:/bin "$start" 2>&1)" &&
  fail "without root it reported success: $out"
[[ "$out" == *"sudo scripts/start-print-service"* ]] || fail "without root it does not say what to run: $out"
LC_ALL=C lpstat -r 2>&1 | grep -qx 'scheduler is not running' || fail "without root a service was started"

# As root: started, one line.
out="$("$start" 2>&1)" || fail "as root: $out"
[ "$(printf '%s\n' "$out" | wc -l)" = 1 ] || fail "more than one line: $out"
[[ "$out" == "print service: cupsd was not running; started it ("*")" ]] || fail "the line: $out"
LC_ALL=C lpstat -r 2>&1 | grep -qx 'scheduler is running' || fail "no service after the start"

# Again: nothing to do.
out="$("$start" 2>&1)" || fail "the second run: $out"
[ "$out" = "print service: cupsd already runs" ] || fail "the second run: $out"
echo PASS
