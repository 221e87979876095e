# Shared by the test bed's CTest scripts: the run's name and state, and waiting for a line of a log.
# The fixture's setup, its tests and its cleanup are children of one ctest process: its pid names the run.
run="${TESTBED_RUN:-vl$PPID}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
testbed="$here/testbed.sh"
state="${TMPDIR:-/tmp}/testbed-$run"

skip_unless_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: the two-machine test bed needs root for network namespaces (CI runs as root)"
    exit 77
  fi
}

# wait_line LOG REGEX [TENTHS]: true once a line of LOG matches (extended regex), within TENTHS tenths of a
# second (default 200).
wait_line() {
  local log="$1" pattern="$2" tenths="${3:-200}"
  for _ in $(seq "$tenths"); do
    grep -Eq -- "$pattern" "$log" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "no line matching '$pattern' in $log within $tenths tenths; it holds:" >&2
  tail -n 40 "$log" >&2
  return 1
}

# say_to NODE COMMAND: one command line to the client driver of a or b.
say_to() {
  echo "$2" > "$state/$1.in"
}

# mib_per_s BYTES SECONDS
mib_per_s() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
