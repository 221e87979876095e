#!/usr/bin/env bash
# scripts/closed-to-others against made-up folder trees: the first folder on the way to a clone that a user other
# than root cannot enter is named (the clone itself too, and a link's real folder), and a tree that user enters
# whole is passed; then scripts/test stops on such a clone before it installs or builds anything, naming that
# folder and what to do. Root only (it looks with another user's rights); skipped otherwise.
set -uo pipefail
source_root="$(cd "$(dirname "$0")/../.." && pwd)"
script="$source_root/scripts/closed-to-others"
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the check looks with another user's rights"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
if ! "$script" "$work" >/dev/null; then
  echo "the test's own folder $work is closed to others ($("$script" "$work")); set TMPDIR to a folder they enter"
  exit 77
fi

failed=0
# check CASE TARGET EXPECTED: the script on $work/CASE/TARGET; EXPECTED is the folder it names below $work/CASE,
# or "" when it names none.
check() {
  local got status expected=""
  [ -n "$3" ] && expected="$work/$1/$3"
  got=$("$script" "$work/$1/$2")
  status=$?
  if [ -z "$expected" ] && { [ "$status" -ne 0 ] || [ -n "$got" ]; }; then
    echo "FAILED $1: named '$got' (status $status), expected none"
    failed=1
  elif [ -n "$expected" ] && { [ "$status" -ne 1 ] || [ "$got" != "$expected" ]; }; then
    echo "FAILED $1: named '$got' (status $status), expected $expected"
    failed=1
  else
    echo "ok $1: ${got:-open}"
  fi
}
# tree CASE PATH MODE...: the folders of PATH below $work/CASE, each with its mode in turn.
tree() {
  local case=$1 path=$2 at part
  shift 2
  at="$work/$case"
  mkdir -p "$at"
  local parts=()
  IFS=/ read -r -a parts <<<"$path"
  for part in "${parts[@]}"; do
    at="$at/$part"
    mkdir -p "$at"
    chmod "$1" "$at"
    shift
  done
}

tree open "a/b/clone" 0755 0755 0755
check open a/b/clone ""

# A mktemp -d folder (0700) or root's home on the way.
tree closed-top "a/b/clone" 0700 0755 0755
check closed-top a/b/clone a

tree closed-middle "a/b/clone" 0755 0700 0755
check closed-middle a/b/clone a/b

tree closed-clone "a/clone" 0755 0700
check closed-clone a/clone a/clone

# Passing through needs no listing, and a reading without passing is not enough.
tree search-only "a/clone" 0711 0755
check search-only a/clone ""
tree read-only "a/clone" 0754 0755
check read-only a/clone a

# The user's group passes where others do not.
tree group "a/clone" 0750 0755
chgrp "$(id -g nobody)" "$work/group/a"
check group a/clone ""

# The way goes by the real folders: a link into a closed one names that one.
tree link "a/b/clone" 0700 0755 0755
ln -s a/b "$work/link/shortcut"
check link shortcut/clone a

# scripts/test on a clone below a closed folder: stops at once, naming it, before it installs or builds.
tree test "closed/clone/scripts" 0700 0755 0755
cp "$source_root/scripts/test" "$source_root/scripts/closed-to-others" "$work/test/closed/clone/scripts/"
mkdir -p "$work/test/bin"
for tool in cmake ctest apt-get; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/test/called" >"$work/test/bin/$tool"
  chmod +x "$work/test/bin/$tool"
done
printf '#!/bin/sh\necho "install-deps" >>"%s"\n' "$work/test/called" >"$work/test/closed/clone/scripts/install-deps"
chmod +x "$work/test/closed/clone/scripts/install-deps"
said=$(PATH="$work/test/bin:$PATH" "$work/test/closed/clone/scripts/test" 2>&1)
status=$?
if [ "$status" -eq 0 ] || [ -e "$work/test/called" ]; then
  echo "FAILED scripts/test: status $status, and it went on: $(cat "$work/test/called" 2>/dev/null)"
  failed=1
elif [[ $said != *"$work/test/closed"* || $said != *"chmod o+x"* || $said != *"Clone it"* ]]; then
  echo "FAILED scripts/test: its message names neither the folder nor what to do: $said"
  failed=1
else
  echo "ok scripts/test: $said"
fi

exit "$failed"
