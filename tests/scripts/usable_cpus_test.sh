#!/usr/bin/env bash
# scripts/usable-cpus against made-up cgroup trees: the quota along the process's own path, the smallest on the
# way, rounded up, in v2 and v1 layouts, never above nproc.
set -euo pipefail
script="$(cd "$(dirname "$0")/../.." && pwd)/scripts/usable-cpus"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cores=$(nproc)
min() { if [ "$1" -lt "$2" ]; then echo "$1"; else echo "$2"; fi; }

failed=0
# check NAME EXPECTED: runs the script on $work/NAME/root and $work/NAME/cgroup.
check() {
  local got
  got=$("$script" "$work/$1/root" "$work/$1/cgroup")
  if [ "$got" != "$2" ]; then
    echo "FAILED $1: $got CPUs, expected $2"
    failed=1
  else
    echo "ok $1: $got"
  fi
}
# put CASE FILE TEXT: a file of the case's tree.
put() { mkdir -p "$(dirname "$work/$1/$2")"; printf '%s\n' "$3" >"$work/$1/$2"; }

# v2: the limit of a parent holds its children; a child's own may be lower or higher.
put v2-parent cgroup "0::/machine/box/run"
put v2-parent root/cpu.stat ""
put v2-parent root/machine/cpu.max "max 100000"
put v2-parent root/machine/box/cpu.max "200000 100000"
put v2-parent root/machine/box/run/cpu.max "max 100000"
check v2-parent "$(min 2 "$cores")"

put v2-child-lower cgroup "0::/a/b"
put v2-child-lower root/a/cpu.max "400000 100000"
put v2-child-lower root/a/b/cpu.max "100000 100000"
check v2-child-lower 1

# 1.5 CPUs' worth of time is two CPUs.
put v2-rounded cgroup "0::/a"
put v2-rounded root/a/cpu.max "150000 100000"
check v2-rounded "$(min 2 "$cores")"

# No quota anywhere: nproc.
put v2-none cgroup "0::/a"
put v2-none root/a/cpu.max "max 100000"
check v2-none "$cores"

# In a container with its own cgroup namespace the root itself is the container's cgroup.
put v2-container cgroup "0::/"
put v2-container root/cpu.max "200000 100000"
check v2-container "$(min 2 "$cores")"

# A quota on a cgroup beside the process's own path does not count.
put v2-beside cgroup "0::/a/mine"
put v2-beside root/a/other/cpu.max "100000 100000"
check v2-beside "$cores"

# v1, cpu and cpuacct mounted together; the other controllers' paths do not matter.
put v1-joined cgroup "$(printf '%s\n' '5:memory:/x' '3:cpu,cpuacct:/docker/c1' '0::/')"
put v1-joined root/cpu,cpuacct/cpu.cfs_quota_us "-1"
put v1-joined root/cpu,cpuacct/cpu.cfs_period_us "100000"
put v1-joined root/cpu,cpuacct/docker/cpu.cfs_quota_us "-1"
put v1-joined root/cpu,cpuacct/docker/cpu.cfs_period_us "100000"
put v1-joined root/cpu,cpuacct/docker/c1/cpu.cfs_quota_us "250000"
put v1-joined root/cpu,cpuacct/docker/c1/cpu.cfs_period_us "100000"
check v1-joined "$(min 3 "$cores")"

# v1 with cpu alone, and a container whose root is its own cgroup while the path names it from the host.
put v1-container cgroup "$(printf '%s\n' '2:cpuacct:/docker/c2' '1:cpu:/docker/c2')"
put v1-container root/cpu/cpu.cfs_quota_us "50000"
put v1-container root/cpu/cpu.cfs_period_us "100000"
check v1-container 1

# Hybrid: the v1 cpu controller and the unified hierarchy both answer; the smaller counts.
put hybrid cgroup "$(printf '%s\n' '1:cpu:/' '0::/svc')"
put hybrid root/cpu/cpu.cfs_quota_us "-1"
put hybrid root/cpu/cpu.cfs_period_us "100000"
put hybrid root/unified/svc/cpu.max "200000 100000"
check hybrid "$(min 2 "$cores")"

# No cgroup list at all (not Linux's /proc): nproc.
mkdir -p "$work/none/root"
check none "$cores"

exit "$failed"
