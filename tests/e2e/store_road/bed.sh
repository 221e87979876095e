#!/usr/bin/env bash
# The bed that the store-house, watchdog, updater and printing roads share: the namespaces of the two-machine
# test bed, the test peers on p with the demo seed, whose store house "Studio store" (alice's) has its store there
# too. The web API records every request in web.record and publishes what publish/publish.json says when it is
# there. The printing road's person without root, vlp<run> (home-print below the state), is named here, and a
# second one, vla<run> (home-attack), who tries to print in the first one's name: names and uids of this run's own
# (the uids of the block that tests/support/private-etc gives the bed's hub namespace), so that two runs on one
# machine never share or remove each other's (their names in print-user and attack-user; made-user lists each with
# its uid and home). They are no accounts of the machine: each road that needs them makes them in a private /etc of
# its own (road_steps.sh: road_users), and down removes what they left in the temp folder.
#
#   bed.sh up TESTPEERS     the namespaces and the test peers
#   bed.sh down             ends what was started here (by pid) and takes the namespaces down
#
# Its state is ${TMPDIR:-/tmp}/testbed-$TESTBED_RUN (default rd<ctest's pid>, shared by the roads of one run).
set -uo pipefail
TESTBED_RUN="${TESTBED_RUN:-rd$PPID}"
# Its waits end by fifteen minutes, below the test's limit.
road_bound=9000
source "$(dirname "$0")/../testbed/common.sh"
roads="$(cd "$(dirname "$0")" && pwd)"
skip_unless_root

# road_user PREFIX HOME RECORD UID: PREFIX<run> with UID and HOME below the state, its home its own, its name in
# RECORD.
road_user() {
  local name home="$state/$2"
  name="$1$(echo "$run" | tr 'A-Z' 'a-z')"
  mkdir -p "$home" && chown "$4:$4" "$home" && chmod 0700 "$home" || fail "no home for $name"
  echo "$name $4 $home" >> "$state/made-user"
  echo "$name" > "$state/$3"
}

case "${1:-}" in
  up)
    testpeers="$2"
    # Each step says when it is done: a set-up that runs out of time shows where it stood (making namespaces
    # waits for the kernel, which is slow while other namespaces are taken down).
    "$testbed" down "$run" 2> /dev/null
    "$testbed" up "$run" || fail "the namespaces"
    echo "bed: namespaces up $(date +%T)"
    mkdir -p "$state/store-tree" "$state/publish"
    python3 - "$roads/../../peers/demo-seed.json" "$state/seed.json" "$state/store-tree" <<'PY' || fail "the seed"
import json, sys
seed = json.load(open(sys.argv[1], encoding="utf-8"))
# The store of alice's store house answers on the test peers' own address (port 9765).
for house in seed["store_houses"]:
    if house["owner"] == "alice@example.com":
        house["store"] = {"peer_id": "STORE-STUDIO-0001", "tree": sys.argv[3], "ips": "10.201.0.1"}
json.dump(seed, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY
    "$testbed" start "$run" p "$state/peers.log" "$testpeers" --seed "$state/seed.json" --address 10.201.0.1 \
      --store-address 10.201.0.1 --store-record "$state/store.record" --web-record "$state/web.record" \
      --web-publish "$state/publish/publish.json" > /dev/null
    wait_line "$state/peers.log" '^testpeers: ready on' || fail "the test peers"
    echo "bed: test peers ready $(date +%T)"
    rm -f "$state/made-user"
    first_uid="$("$roads/../../support/private-etc" --first-uid "/run/netns/${run}hub")" ||
      fail "no uids for the print users"
    road_user vlp home-print print-user "$first_uid"
    road_user vla home-attack attack-user $((first_uid + 1))
    echo "bed: print users $(cat "$state/print-user" "$state/attack-user" 2> /dev/null | xargs) $(date +%T)"
    ;;
  down)
    # What the bed's users left, once no process of theirs is left.
    made="$(cat "$state/made-user" 2> /dev/null)"
    "$testbed" down "$run"
    left=""
    while read -r user uid _; do
      [ -n "$uid" ] || continue
      # Its processes were told to end with the bed's.
      for _ in $(seq 100); do
        [ -n "$(ps -o pid= -u "$uid" 2> /dev/null)" ] || break
        sleep 0.1
      done
      [ -z "$(ps -o pid= -u "$uid" 2> /dev/null)" ] || continue
      # What the user owns directly in the system's temp folder (the program's runtime-<user> among it). No link
      # followed, no other file system entered.
      temps=(/tmp)
      [ "${TMPDIR:-/tmp}" = /tmp ] || temps+=("$TMPDIR")
      for temp in "${temps[@]}"; do
        find "$temp" -mindepth 1 -maxdepth 1 -uid "$uid" -exec rm -rf --one-file-system -- {} + 2> /dev/null
        [ -z "$(find "$temp" -mindepth 1 -maxdepth 1 -uid "$uid" 2> /dev/null)" ] || left="$left $user:$temp"
      done
    done <<< "$made"
    [ -z "$left" ] || fail "what the road's users own in the temp folder is left:$left"
    ;;
  *)
    echo "usage: bed.sh up TESTPEERS | down" >&2
    exit 2
    ;;
esac
