#!/usr/bin/env bash
# The chat-room test peer's npm packages, which only the tests need: scripts/install-deps warns when they cannot be
# fetched (what is missing, room chat unavailable, how to fetch them later) with status 3, and says in one line when
# they arrive; scripts/run builds and starts the program without them and stops on any other failure of
# install-deps; scripts/test stops without them, saying why, before it builds. The scripts run in a copy of the
# tree with stand-ins for the Debian package tools, npm, cmake and the program.
set -uo pipefail
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
fail() {
  echo "FAILED $1"
  failed=1
}

# A tree of its own: the scripts under test, stand-ins for the rest.
tree="$work/tree"
bin="$work/bin"
mkdir -p "$tree/scripts" "$tree/tests/peers/chatroom" "$tree/build/release/bin" "$bin"
cp "$source_root/scripts/install-deps" "$source_root/scripts/run" "$source_root/scripts/test" "$tree/scripts/"
# stand_in PATH TEXT: an executable shell script that first notes its call in $work/called.
stand_in() {
  printf '#!/usr/bin/env bash\necho "%s $*" >>"%s"\n%s\n' "$(basename "$1")" "$work/called" "$2" >"$1"
  chmod +x "$1"
}
stand_in "$bin/dpkg-query" 'echo "install ok installed"'
stand_in "$bin/apt-get" 'exit 0'
stand_in "$bin/sudo" 'exit 0'
stand_in "$bin/node" 'exit 0'
stand_in "$bin/cmake" 'exit 0'
# npm: "config get" answers; "install" does what $NPM_DOES says: fail at once as a registry out of reach does, or
# bring the packages.
stand_in "$bin/npm" '
if [ "$1" = config ]; then echo "http://registry.invalid/"; exit 0; fi
if [ "$NPM_DOES" = fail ]; then echo "npm error code ENOTFOUND" >&2; exit 1; fi
mkdir -p node_modules/pomelo && echo "{ \"version\": \"2.2.7\" }" >node_modules/pomelo/package.json'
for script in start-print-service install-printer-backend; do
  stand_in "$tree/scripts/$script" 'exit 0'
done
# The test peers' stand-in: a process that scripts/run ends by its id when it ends.
stand_in "$tree/scripts/start-test-peers" 'sleep 300 >/dev/null 2>&1 </dev/null & echo $!'
stand_in "$tree/scripts/start-chatroom-peer" 'exit 1'
stand_in "$tree/build/release/bin/Varbolinte" 'exit 0'
export PATH="$bin:$PATH"

# install_deps NPM_DOES: runs install-deps with the packages gone; sets status, out and err.
install_deps() {
  rm -rf "$tree/tests/peers/chatroom/node_modules" "$work/called"
  NPM_DOES=$1 "$tree/scripts/install-deps" >"$work/out" 2>"$work/err"
  status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
}

install_deps fail
if [ "$status" -ne 3 ]; then
  fail "install-deps without the registry: status $status, expected 3; $err"
elif [[ $err != *"Pomelo"* || $err != *"room chat is unavailable"* || $err != *"run scripts/install-deps again"* ]]; then
  fail "install-deps without the registry does not say what is missing, what it costs and how to fetch it: $err"
else
  echo "ok install-deps without the registry"
fi

install_deps bring
arrived=$(grep -c "have arrived" <<<"$out")
if [ "$status" -ne 0 ] || [ "$arrived" -ne 1 ] || [ -n "$err" ]; then
  fail "install-deps with the registry: status $status, $arrived lines saying the packages arrived; $out $err"
else
  echo "ok install-deps with the registry: $(grep "have arrived" <<<"$out")"
fi
NPM_DOES=fail "$tree/scripts/install-deps" >"$work/out" 2>&1
status=$?
if [ "$status" -ne 0 ] || grep -q "have arrived\|missing" "$work/out"; then
  fail "install-deps with the packages there: status $status; $(cat "$work/out")"
else
  echo "ok install-deps with the packages there"
fi

# scripts/run by what install-deps answers: the program starts without the chat-room packages (3), not after
# another failure.
for case in "0 starts" "3 starts" "1 stops" "100 stops"; do
  read -r deps expected <<<"$case"
  stand_in "$tree/scripts/install-deps" "exit $deps"
  rm -f "$work/called"
  "$tree/scripts/run" >"$work/out" 2>&1
  status=$?
  if grep -q "^Varbolinte" "$work/called"; then got=starts; else got=stops; fi
  if [ "$got" != "$expected" ]; then
    fail "scripts/run after install-deps' status $deps: the program $got (status $status); $(cat "$work/out")"
  elif [ "$expected" = stops ] && [ "$status" -ne "$deps" ]; then
    fail "scripts/run after install-deps' status $deps ends with $status"
  else
    echo "ok scripts/run after install-deps' status $deps: the program $got"
  fi
done

# scripts/test without them: stops before it builds, saying why.
stand_in "$tree/scripts/install-deps" 'exit 3'
stand_in "$tree/scripts/closed-to-others" 'exit 0'
rm -f "$work/called"
"$tree/scripts/test" >"$work/out" 2>&1
status=$?
if [ "$status" -eq 0 ] || grep -q "^cmake" "$work/called"; then
  fail "scripts/test without the chat-room packages: status $status, built: $(cat "$work/called")"
elif ! grep -q "the tests need the chat-room test peer" "$work/out"; then
  fail "scripts/test without the chat-room packages does not say why: $(cat "$work/out")"
else
  echo "ok scripts/test without the chat-room packages"
fi

exit "$failed"
