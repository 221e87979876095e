#!/usr/bin/env bash
# The bed that the store-house, watchdog and updater roads share: the namespaces of the two-machine test bed,
# the test peers on p with the demo seed, whose store house "Studio store" (alice's) has its store there too.
# The web API records every request in web.record and publishes what publish/publish.json says when it is there.
#
#   bed.sh up TESTPEERS     the namespaces and the test peers
#   bed.sh down             ends what was started here (by pid) and takes the namespaces down
#
# Its state is ${TMPDIR:-/tmp}/testbed-$TESTBED_RUN (default rd<ctest's pid>, shared by the roads of one run).
set -uo pipefail
TESTBED_RUN="${TESTBED_RUN:-rd$PPID}"
source "$(dirname "$0")/../testbed/common.sh"
roads="$(cd "$(dirname "$0")" && pwd)"
skip_unless_root

case "${1:-}" in
  up)
    testpeers="$2"
    "$testbed" down "$run" 2> /dev/null
    "$testbed" up "$run" || fail "the namespaces"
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
    ;;
  down)
    "$testbed" down "$run"
    ;;
  *)
    echo "usage: bed.sh up TESTPEERS | down" >&2
    exit 2
    ;;
esac
