#!/bin/sh
# The simulated driver's I/O-cycle lateness next to cyclictest's (rt-tests),
# measured in the same window, under the same load, with the same
# scheduling (ordinary, as both run by default): the 99th percentile of
# each, in microseconds, and their ratio (the simulator's over
# cyclictest's; the goal is at most 1.5).
#
#   bench/sim/compare-cyclictest.sh [BUILD_DIR [LOADERS]]
#
# BUILD_DIR defaults to build/release; LOADERS (busy shell loops that load
# the machine meanwhile) to the number of processors.
set -eu

build=${1:-build/release}
loaders=${2:-$(nproc)}
bench="$build/bench/sim/sim_io_cycle_bench"
window=3  # seconds: the benchmark's own window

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

cyclictest -q -D "$window" -i 1000 --policy=other -p 0 -t 1 -h 100000 >"$work/cyclictest.txt" &
cyclictest_pid=$!
"$bench" --benchmark_filter='BM_IoCycleIdle/0' --benchmark_format=json >"$work/sim.json"
wait "$cyclictest_pid"

python3 - "$work/cyclictest.txt" "$work/sim.json" "$loaders" <<'PY'
import json, math, sys
counts, overflows = {}, 0
for line in open(sys.argv[1]):
    if line.startswith("# Histogram Overflows:"):
        overflows = int(line.split(":")[1].split()[0])
    elif line[:1].isdigit():
        us, n = line.split()[:2]
        counts[int(us)] = int(n)
total = sum(counts.values()) + overflows
wanted = math.ceil(0.99 * total)
seen, cyclic_p99 = 0, None
for us in sorted(counts):
    seen += counts[us]
    if seen >= wanted:
        cyclic_p99 = us
        break
if cyclic_p99 is None:
    cyclic_p99 = 100000  # beyond the histogram: at least this
sim = json.load(open(sys.argv[2]))["benchmarks"][0]
sim_p99 = sim["p99_late_us"]
print(f"load: {sys.argv[3]} busy loops; window {3} s; ordinary scheduling")
print(f"cyclictest: {total} wake-ups, p99 {cyclic_p99} us")
print(f"simulator:  {int(sim['cycles'])} cycles, {int(sim['skipped'])} skipped, "
      f"p99 {sim_p99:.0f} us, max {sim['max_late_us']:.0f} us")
print(f"ratio (simulator / cyclictest): {sim_p99 / max(cyclic_p99, 1):.2f}")
PY
