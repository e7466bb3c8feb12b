#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# The simulated driver's I/O-cycle lateness next to cyclictest's (rt-tests),
# measured in the same window, under the same load, with the same
# scheduling and the same timer slack: the 99th percentile and the maximum
# of each, in microseconds, the cycles each missed, and the ratio of the
# percentiles (the simulator's over cyclictest's; the goal is at most 1.5).
#
#   bench/sim/compare-cyclictest.sh [BUILD_DIR [LOADERS [SCHEDULING]]]
#
# BUILD_DIR defaults to build/release; LOADERS (busy shell loops that load
# the machine meanwhile) to the number of processors; SCHEDULING is
# "ordinary" (the default, as both run out of the box) or "fifo" (both at
# the lowest real-time priority, which needs the right to use it).
# cyclictest pins its thread to processor 0; the cycle thread goes where the
# scheduler puts it. With two identical cyclictest threads on processors 0
# and 1 the ratio of their percentiles alone ranges over 0.7-3 on a shared
# host: judge by several runs.
set -eu

build=${1:-build/release}
loaders=${2:-$(nproc)}
scheduling=${3:-ordinary}
bench="$build/bench/sim/sim_io_cycle_bench"
window=3  # seconds: the benchmark's own window
period_us=1000

case $scheduling in
    # cyclictest's -p after --policy would turn the policy into FIFO.
    ordinary) policy="-p 0 --policy=other" realtime=0 ;;
    fifo) policy="-p 1 --policy=fifo" realtime=1 ;;
    *) echo "scheduling is ordinary or fifo, not $scheduling" >&2; exit 2 ;;
esac

command -v cyclictest >/dev/null || { echo "cyclictest (package rt-tests) is needed" >&2; exit 1; }
[ -x "$bench" ] || { echo "no $bench: build the release preset first" >&2; exit 1; }

work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

i=0
while [ "$i" -lt "$loaders" ]; do
    sh -c 'while :; do :; done' &
    pids="$pids $!"
    i=$((i + 1))
done

# The cycle thread sets a 1 ns timer slack for itself. cyclictest resets its
# own to the default it inherits, which a parent's slack at fork time sets:
# this shell's, hence the command after the echo rather than an exec.
# shellcheck disable=SC2086 # $policy is several words
sh -c 'echo 1 >/proc/self/timerslack_ns && "$@"; exit $?' cyclictest \
    cyclictest -q -D "$window" -i "$period_us" $policy -t 1 -h 100000 >"$work/cyclictest.txt" &
cyclictest_pid=$!
"$bench" --benchmark_filter="BM_IoCycleIdle/$realtime" --benchmark_format=json >"$work/sim.json"
wait "$cyclictest_pid"

python3 - "$work/cyclictest.txt" "$work/sim.json" "$loaders" "$scheduling" "$window" "$period_us" <<'PY'
import json, math, sys
cyclic_file, sim_file, loaders, scheduling = sys.argv[1:5]
window_s, period_us = int(sys.argv[5]), int(sys.argv[6])
counts, overflows, cyclic_max = {}, 0, 0
for line in open(cyclic_file):
    if line.startswith("# Histogram Overflows:"):
        overflows = int(line.split(":")[1].split()[0])
    elif line.startswith("# Max Latencies:"):
        cyclic_max = int(line.split(":")[1].split()[0])
    elif line[:1].isdigit():
        us, n = line.split()[:2]
        counts[int(us)] = int(n)
total = sum(counts.values()) + overflows
# The sample of rank ceil(0.99 * total), as the benchmark takes it.
wanted = math.ceil(0.99 * total)
seen, cyclic_p99 = 0, None
for us in sorted(counts):
    seen += counts[us]
    if seen >= wanted:
        cyclic_p99 = us
        break
if cyclic_p99 is None:
    cyclic_p99 = cyclic_max  # beyond the histogram
missed = max(0, window_s * 1000000 // period_us - total)
sim = json.load(open(sim_file))["benchmarks"][0]
sim_p99 = sim["p99_late_us"]
print(f"load: {loaders} busy loops; window {window_s} s; {scheduling} scheduling")
print(f"cyclictest: {total} wake-ups, about {missed} missed, "
      f"p99 {cyclic_p99} us, max {cyclic_max} us")
print(f"simulator:  {int(sim['cycles'])} cycles, {int(sim['skipped'])} skipped, "
      f"p99 {sim_p99:.0f} us, max {sim['max_late_us']:.0f} us")
print(f"ratio (simulator / cyclictest): {sim_p99 / max(cyclic_p99, 1):.2f}")
PY
