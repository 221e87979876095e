# Shared by the test bed's CTest scripts: the run's name and state, and waiting for a line of a log.
# The fixture's setup, its tests and its cleanup are children of one ctest process: its pid names the run.
run="${TESTBED_RUN:-vl$PPID}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
testbed="$here/testbed.sh"
state="${TMPDIR:-/tmp}/testbed-$run"
# CTest runs each test in its build folder: what a failure leaves goes there.
kept_below="$PWD"

# A bound for each wait on the programs' work, in tenths of a second: ten minutes. It only ends a hung run: beside
# busy cores a sanitised program, started in a session of its own, may be left without a core for minutes.
patience=6000
# A test's own bound, when it sets road_bound (in tenths of a second) before this file: every wait also ends by
# then (road_end, in tenths since the epoch), so that a hung test ends in its own failure line, its logs kept,
# before ctest's limit, which is set above it.
[ -z "${road_bound:-}" ] || road_end=$(($(date +%s%N) / 100000000 + road_bound))

# deadline_after TENTHS: the time (in tenths of a second) TENTHS from now, or the test's end if that comes first;
# before DEADLINE: true until then. A wait so bounded ends in its time, whatever one look costs.
deadline_after() {
  local end=$(($(date +%s%N) / 100000000 + $1))
  [ -n "${road_end:-}" ] && [ "$road_end" -lt "$end" ] && end=$road_end
  echo "$end"
}
before() { [ "$(($(date +%s%N) / 100000000))" -lt "$1" ]; }

skip_unless_root() {
  if [ "$(id -u)" != 0 ]; then
    echo "SKIPPED: the two-machine test bed needs root for network namespaces (CI runs as root)"
    exit 77
  fi
}

# wait_line LOG REGEX [TENTHS]: true once a line of LOG matches (extended regex), within TENTHS tenths of a
# second by the clock (default $patience: a sanitised program on two cores shared with the rest of the test run may
# wait minutes for one), so that a failing wait ends in its time however slowly the checks run, and says so before
# the test's limit.
wait_line() {
  local log="$1" pattern="$2" tenths="${3:-$patience}"
  local deadline=$(( ${EPOCHREALTIME/./} + tenths * 100000 ))
  [ -z "${road_end:-}" ] || [ "$deadline" -le $((road_end * 100000)) ] || deadline=$((road_end * 100000))
  while :; do
    grep -Eq -- "$pattern" "$log" 2>/dev/null && return 0
    [ "${EPOCHREALTIME/./}" -lt "$deadline" ] || break
    sleep 0.1
  done
  echo "no line matching '$pattern' in $log within $tenths tenths; it holds:" >&2
  tail -n 40 "$log" >&2
  return 1
}

# say_to NODE COMMAND: one command line to the client driver of a or b. Opening the pipe waits for its reader: a
# driver that has died fails the test, with the logs, instead of holding it until the test's limit.
say_to() {
  timeout 60 bash -c 'echo "$1" > "$2"' say_to "$2" "$state/$1.in" ||
    fail "the driver of $1 took no command within 60 s: $2"
}

# mib_per_s BYTES SECONDS
mib_per_s() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }

# keep_logs: after a failure, what shows the fault stays. Every log of the bed's programs is copied below the
# build folder and each sanitizer report in them is printed whole (its stacks come after the first line);
# the bed's folder is marked, so that taking the bed down keeps it.
keep_logs() {
  [ -d "$state" ] || return 0
  touch "$state/keep"
  local kept log
  kept="$kept_below/failed-$(basename "$0" .sh)-$run"
  mkdir -p "$kept" || return 0
  while IFS= read -r -d '' log; do
    cp "$log" "$kept/$(echo "${log#"$state"/}" | tr / -)" 2>/dev/null
    if grep -aqE '^==[0-9]+==(ERROR|WARNING): |^WARNING: ThreadSanitizer|runtime error: ' "$log"; then
      echo "---- sanitizer report in $log ----" >&2
      sed -n -E '/^==[0-9]+==(ERROR|WARNING): |^WARNING: ThreadSanitizer|runtime error: /,$p' "$log" | head -n 600 >&2
    fi
  done < <(find "$state" -maxdepth 4 \( -name '*.log' -o -name error_log -o -name '*.record' \) -type f -print0)
  echo "the logs are kept in $kept; the bed's folder $state stays after it is taken down" >&2
}

fail() {
  echo "FAIL: $*" >&2
  keep_logs
  exit 1
}

# private_cupsd FOLDER NODE LOG SERVICE [FILES]: a print service of the test's own in NODE's namespace on
# FOLDER/cups.sock, with its state, spool and logs in FOLDER and the system's service programs linked into
# FOLDER/bin beside the test's backends (FOLDER/bin/backend). SERVICE is cupsd.conf after its Listen line, FILES
# more lines of cups-files.conf. Stopped with the bed's processes; fails the test when the socket does not come
# within 20 s.
private_cupsd() {
  local cups="$1" node="$2" log="$3" sub
  mkdir -p "$cups"/{state,cache,spool/tmp,log,out,bin/backend}
  chmod 0755 "$cups"
  for sub in cgi-bin daemon driver filter monitor notifier; do
    ln -sfn "/usr/lib/cups/$sub" "$cups/bin/$sub"
  done
  printf 'Listen %s/cups.sock\n%s' "$cups" "$4" > "$cups/cupsd.conf"
  cat > "$cups/cups-files.conf" <<FILES
ServerRoot $cups
StateDir $cups/state
CacheDir $cups/cache
RequestRoot $cups/spool
TempDir $cups/spool/tmp
ErrorLog $cups/log/error_log
AccessLog $cups/log/access_log
PageLog $cups/log/page_log
ServerBin $cups/bin
DataDir /usr/share/cups
${5:-}
FILES
  "$testbed" start "$run" "$node" "$log" /usr/sbin/cupsd -f -c "$cups/cupsd.conf" -s "$cups/cups-files.conf" \
    > /dev/null
  for _ in $(seq 200); do
    [ -S "$cups/cups.sock" ] && return 0
    sleep 0.1
  done
  fail "the print service of $node did not start: $(cat "$cups/log/error_log" 2> /dev/null)"
}

# keeping_backend FOLDER NAME: a backend NAME in the print service of FOLDER that keeps each document it gets
# (FOLDER/out/job<N>.doc) with its copies and options (job<N>.done).
keeping_backend() {
  cat > "$1/bin/backend/$2" <<BACKEND
#!/bin/sh
[ \$# -eq 0 ] && { echo 'direct $2 "Unknown" "Keeping backend"'; exit 0; }
out=$1/out/job\$1
printf '%s\n%s\n' "\$4" "\$5" > "\$out.args"
if [ -n "\$6" ]; then cat "\$6" > "\$out.doc"; else cat > "\$out.doc"; fi
mv "\$out.args" "\$out.done"
BACKEND
  chmod 0700 "$1/bin/backend/$2"
}
