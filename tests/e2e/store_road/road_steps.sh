# Shared by the roads of this bed (after testbed/common.sh): the time of each step and the steps to a client
# driver on a node, which answers each with a line starting "@@ ".
started=$(date +%s.%N)
last=$started
step() {
  local now
  now=$(date +%s.%N)
  awk -v what="$1" -v now="$now" -v last="$last" -v start="$started" \
    'BEGIN { printf "step %-60s %6.2f s (%.2f s in all)\n", what, now - last, now - start }'
  last=$now
}

# A road's own bound, forty minutes unless it set road_bound before testbed/common.sh, below its ctest limit.
road_end=${road_end:-$(($(date +%s%N) / 100000000 + 24000))}

# sign_in_cause LOG MARK: why a program's sign-in ended without it, in the program's own words: its connection to
# the chat server met the program's own bound (10 s for the connection and its handshake: "fail to connect
# server." in LOG) or it reported a failed sign-in to the web API (login_fail and its code, after line MARK of the
# web record). On starved cores a sound program may meet such a bound; the road's failure line then names it.
sign_in_cause() {
  local said reported
  said="$(grep -a -m3 -F 'fail to connect server.' "$1" 2> /dev/null | cut -c1-160 | tr '\n' ' ')"
  reported="$(tail -n +"$(($2 + 1))" "$state/web.record" 2> /dev/null | grep -a -m3 'login_fail' | cut -c1-200 |
    tr '\n' ' ')"
  [ -n "$said$reported" ] || return 1
  echo "the program met a bound of its own, not the road's, as a sound program may on starved cores:" \
    "${said:+its log says: $said(its connection to the chat server has 10 s for connecting and its handshake) }" \
    "${reported:+the web API heard: $reported}"
}

# not_signed_in WHAT LOG MARK: fails the road, naming the program's own bound when its sign-in met it.
not_signed_in() {
  local cause
  cause="$(sign_in_cause "$2" "$3")"
  fail "$1${cause:+; $cause}"
}

# ask NODE STEP REGEX [TENTHS]: gives a step and waits for an answer line after it that matches (in $answer).
ask() {
  local node="$1" line="$2" pattern="$3" tenths="${4:-$patience}" from end
  from=$(($(wc -l < "$state/$node.log") + 1))
  say_to "$node" "$line"
  end=$(deadline_after "$tenths")
  while before "$end"; do
    answer="$(tail -n +"$from" "$state/$node.log" | grep -E -m1 -- "$pattern")" && return 0
    sleep 0.1
  done
  answer="$(tail -n +"$from" "$state/$node.log" | grep -E -m1 -- "$pattern")" && return 0
  echo "no answer matching '$pattern' to '$line' from $node within $tenths tenths; its log ends:" >&2
  tail -n 30 "$state/$node.log" >&2
  return 1
}

# until_answer NODE STEP REGEX [TENTHS]: gives a step again (once a second) until its answer matches.
until_answer() {
  local node="$1" line="$2" pattern="$3" tenths="${4:-$patience}" end
  end=$(deadline_after "$tenths")
  while before "$end"; do
    ask "$node" "$line" '^@@ ' "$tenths" 2> /dev/null && grep -Eq -- "$pattern" <<< "$answer" && return 0
    sleep 1
  done
  echo "'$line' on $node never answered '$pattern' within $tenths tenths; last: $answer" >&2
  return 1
}

# line_after NODE MARK REGEX [TENTHS]: waits for a line of NODE's log after line MARK that matches.
line_after() {
  local node="$1" mark="$2" pattern="$3" tenths="${4:-$patience}" end
  end=$(deadline_after "$tenths")
  while before "$end"; do
    answer="$(tail -n +"$((mark + 1))" "$state/$node.log" | grep -E -m1 -- "$pattern")" && return 0
    sleep 0.1
  done
  answer="$(tail -n +"$((mark + 1))" "$state/$node.log" | grep -E -m1 -- "$pattern")" && return 0
  echo "no line matching '$pattern' in $node's log within $tenths tenths; it ends:" >&2
  tail -n 30 "$state/$node.log" >&2
  return 1
}

log_lines() { wc -l < "$state/$1.log"; }

# start_driver NAME NODE ADDRESS MACHINE_KEY DRIVER: the client driver in NODE's namespace with a HOME of its
# NAME (the same at every start), steps to $state/NAME.in, answers in $state/NAME.log; its pid (the driver's
# own: ip netns exec and env exec it) in $state/pid-NAME.
start_driver() {
  local name="$1"
  mkdir -p "$state/home-$name" "$state/run-$name"
  chmod 700 "$state/run-$name"
  [ -p "$state/$name.in" ] || mkfifo "$state/$name.in"
  "$testbed" start "$run" "$2" "$state/$name.log" --stdin "$state/$name.in" \
    env -u VARBOLINTE_BROADCAST -u VARBOLINTE_CHAT -u DISPLAY HOME="$state/home-$name" \
    XDG_RUNTIME_DIR="$state/run-$name" QT_QPA_PLATFORM=offscreen VARBOLINTE_BIND="$3" \
    VARBOLINTE_SERVER=10.201.0.1 VARBOLINTE_WEB=http://10.201.0.1:18080/ VARBOLINTE_MACHINE_KEY="$4" \
    "$5" > "$state/pid-$name"
  # A writer kept open, so the driver never sees the end of its input between steps.
  if ! kill -0 "$(cat "$state/writer-$name" 2> /dev/null)" 2> /dev/null; then
    sleep infinity > "$state/$name.in" 2> /dev/null < /dev/null &
    echo $! >> "$state/pids"
    echo $! > "$state/writer-$name"
  fi
}

# stop_pid PID WHAT [TENTHS]: SIGTERM to that process, which must end within TENTHS tenths of a second.
stop_pid() {
  kill -TERM "$1" 2> /dev/null
  until_gone "$1" "${3:-$patience}" || fail "$2 did not end on SIGTERM within ${3:-$patience} tenths"
}

# tx_bytes NODE: what NODE has sent on its link so far.
tx_bytes() { ip -n "${run}$1" -s -j link show eth0 | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["stats64"]["tx"]["bytes"])'; }

# home_pids HOME NAME: the pids of processes named NAME (executable's base name) whose HOME is HOME; the roads'
# homes are their own, so these are processes this road started, or that the programs it started started.
home_pids() {
  local exe p
  while IFS= read -r exe; do
    p="${exe#/proc/}"
    p="${p%/exe}"
    tr '\0' '\n' < "/proc/$p/environ" 2> /dev/null | grep -qxF "HOME=$1" && echo "$p"
  done < <(find /proc -mindepth 2 -maxdepth 2 -name exe -lname "*/$2" 2> /dev/null)
}

# until_pid HOME NAME [TENTHS]: waits for one such process; its pid in $found.
until_pid() {
  local end
  end=$(deadline_after "${3:-$patience}")
  while before "$end"; do
    found="$(home_pids "$1" "$2" | head -n1)"
    [ -n "$found" ] && return 0
    sleep 0.1
  done
  return 1
}

# until_gone PID [TENTHS]
until_gone() {
  local end
  end=$(deadline_after "${2:-$patience}")
  while before "$end"; do
    kill -0 "$1" 2> /dev/null || return 0
    sleep 0.1
  done
  return 1
}

# end_home HOME NAME...: ends (by pid) what still runs of those programs in that home.
end_home() {
  local home="$1" name p
  shift
  for name in "$@"; do
    for p in $(home_pids "$home" "$name"); do kill -KILL "$p" 2> /dev/null; done
  done
}

# program_copy FOLDER: a writable copy of the build's program folder (the folder of the driver): the program,
# its watchdog and updater, their libraries and data folders.
program_copy() {
  local built
  built="$(dirname "$client")"
  rm -rf "$1"
  mkdir -p "$1"
  cp -a "$built"/Varbolinte "$built"/Varbolinte_Watch_start "$built"/Varbolinte_UpDate* "$built"/*.so "$1"/ ||
    return 1
  for d in cups wav; do [ -d "$built/$d" ] && cp -a "$built/$d" "$1"/; done
  return 0
}

# three_page_pdf FILE: a PDF of three A4 pages, each with its number.
three_page_pdf() {
  python3 - "$1" <<'PY'
import sys
objects = ["<< /Type /Catalog /Pages 2 0 R >>",
           "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"]
for page in range(3):
    text = "BT /F1 48 Tf 72 720 Td (Page %d) Tj ET" % (page + 1)
    objects.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents %d 0 R "
                   "/Resources << /Font << /F1 9 0 R >> >> >>" % (4 + 2 * page))
    objects.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
objects.append("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")
out = b"%PDF-1.4\n"
offsets = []
for i, body in enumerate(objects):
    offsets.append(len(out))
    out += ("%d 0 obj\n%s\nendobj\n" % (i + 1, body)).encode()
xref = len(out)
out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)).encode()
out += "".join("%010d 00000 n \n" % o for o in offsets).encode()
out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)).encode()
open(sys.argv[1], "wb").write(out)
PY
}

# A web request that alice's program makes only while she is signed in (her web user id is 1001).
signed_in_request='^POST /*account/my_issue .*uid=1001( |$)'

# in_own_etc ARG...: the road again with its arguments, in a mount namespace of its own whose /etc is private
# (tests/support/private-etc), unless it runs in one already; for a road that needs the bed's users (road_users).
in_own_etc() {
  [ "$(findmnt -n -o SOURCE /etc)" = vl_etc ] ||
    exec "$(dirname "${BASH_SOURCE[0]}")/../../support/private-etc" bash "$0" "$@"
}

# road_users: the bed's users (made-user, bed.sh: NAME UID HOME), each with a group of its name and id, made in the
# road's private /etc (in_own_etc), where the print services and programs it starts see them. A same-named
# account there is the copy of one of the machine's: it goes first, there only.
road_users() {
  local name uid home said
  [ "$(findmnt -n -o SOURCE /etc)" = vl_etc ] || fail "road_users outside a private /etc"
  while read -r name uid home; do
    userdel "$name" 2> /dev/null
    groupdel "$name" 2> /dev/null
    said="$(groupadd --gid "$uid" "$name" 2>&1 && useradd --uid "$uid" --gid "$uid" --no-create-home \
      --home-dir "$home" --shell /bin/sh --comment "varbolinte printing road" "$name" 2>&1)" ||
      fail "no user $name in the road's own /etc: $said"
  done < "$state/made-user"
}
