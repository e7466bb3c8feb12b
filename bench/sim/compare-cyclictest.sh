#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# The simulated driver's I/O-cycle lateness next to cyclictest's (rt-tests),
# like with like: in the same window on the same processor, beside the same
# busy loop, with the same scheduling policy, the same 1 ns timer slack and
# the same scheduler slice, for long enough that the 99th percentile rests
# on 100 cycles or more. (Their own wake-ups meet only where the two 1 ms
# grids come within microseconds.) Repeated; each run prints both 99th
# percentiles and maxima in microseconds, the simulator's skipped cycles and
# cyclictest's missed wake-ups, and the end the minimum, median and maximum
# over the runs of each percentile and of their ratio (the simulator's over
# cyclictest's; the goal is at most 1.5).
#
#   bench/sim/compare-cyclictest.sh [BUILD_DIR [LOADERS [SCHEDULING [RUNS [SECONDS]]]]]
#
# BUILD_DIR (any build with zelkio-sim) defaults to build/release; LOADERS,
# the busy shell loops that load the machine meanwhile, one per processor
# beginning with the measured one, to the number of processors; SCHEDULING
# is "ordinary" (the default, as both run out of the box) or "fifo" (both at
# the lowest real-time priority, which needs the right to use it); RUNS to 5;
# SECONDS, each window, to 12: 12000 cycles of 1 ms, so the 99th percentile
# is the 120th-latest. The simulator is `zelkio-sim serve`, its figures the
# driver's own statistics line.
set -eu

build=${1:-build/release}
loaders=${2:-$(nproc)}
scheduling=${3:-ordinary}
runs=${4:-5}
seconds=${5:-12}
period_us=1000
min_cycles=10000 # the 99th percentile then rests on 100 of them
sim="$build/sim/cli/zelkio-sim"

case $scheduling in
    # cyclictest's -p after --policy would turn the policy into FIFO.
    ordinary) policy="-p 0 --policy=other" realtime=false ;;
    fifo) policy="-p 1 --policy=fifo" realtime=true ;;
    *) echo "scheduling is ordinary or fifo, not $scheduling" >&2; exit 2 ;;
esac
[ $((seconds * 1000000 / period_us)) -ge "$min_cycles" ] ||
    { echo "a window of $seconds s has fewer than $min_cycles cycles" >&2; exit 2; }

for tool in cyclictest taskset python3; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (cyclictest: package rt-tests)" >&2; exit 1; }
done
[ -x "$sim" ] || { echo "no $sim: build the release preset first" >&2; exit 1; }

work=$(mktemp -d)
pids=""
cleanup() {
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# Threads as the scheduler keeps them (/proc/TID/sched): which of a
# process's threads measures, how it is scheduled, and a slice given to it.
cat >"$work/threads.py" <<'PY'
import ctypes, os, platform, sys

def fields(tid):
    out = {}
    for line in open(f"/proc/{tid}/sched"):
        key, colon, value = line.partition(":")
        if colon:
            out[key.strip()] = value.strip()
    return out

def measuring(pid):
    """The thread besides the main one that wakes most often: the cycle
    thread, cyclictest's timer thread."""
    tids = [int(t) for t in os.listdir(f"/proc/{pid}/task") if int(t) != pid]
    return max(tids, key=lambda t: int(fields(t).get("nr_voluntary_switches", 0)))

def describe(tid):
    f = fields(tid)
    slack = open(f"/proc/{tid}/timerslack_ns").read().strip()
    slice_ns = f"{f['se.slice']} ns" if "se.slice" in f else "none"
    return (f"policy {f.get('policy')}, priority {f.get('prio')}, slice {slice_ns}, "
            f"timer slack {slack} ns")

SCHED_SETATTR = {"x86_64": 314, "aarch64": 274, "armv7l": 380, "i686": 351}

def give_slice(tid, slice_ns):
    """sched_setattr with the policy kept: the request the cycle thread makes."""
    class Attr(ctypes.Structure):
        _fields_ = [("size", ctypes.c_uint32), ("policy", ctypes.c_uint32),
                    ("flags", ctypes.c_uint64), ("nice", ctypes.c_int32),
                    ("priority", ctypes.c_uint32), ("runtime", ctypes.c_uint64),
                    ("deadline", ctypes.c_uint64), ("period", ctypes.c_uint64)]
    keep_policy = 0x08
    attr = Attr(ctypes.sizeof(Attr), 0, keep_policy, os.getpriority(os.PRIO_PROCESS, tid), 0,
                slice_ns, 0, 0)
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.syscall(SCHED_SETATTR[platform.machine()], tid, ctypes.byref(attr), 0) != 0:
        sys.exit(f"sched_setattr: {os.strerror(ctypes.get_errno())}")

command, pid = sys.argv[1], int(sys.argv[2])
if command == "looping" and len(os.listdir(f"/proc/{pid}/task")) < 2:
    sys.exit(1)  # no thread of its own yet
tid = measuring(pid)
if command == "describe":
    print(describe(tid))
elif command == "slice":
    print(fields(tid).get("se.slice", ""))
elif command == "looping":  # past its set-up, waking in its loop
    sys.exit(int(fields(tid).get("nr_voluntary_switches", 0)) < 3)
elif command == "give-slice":
    give_slice(tid, int(sys.argv[3]))
PY
threads() { python3 "$work/threads.py" "$@"; }

# The measured processor is the last this script may use; the busy loops go
# one per processor from it on, round the rest.
cpus=$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0), reverse=True))')
cpu=${cpus%% *}
# shellcheck disable=SC2086 # $cpus is a list
for loader_cpu in $(python3 -c 'import sys; c = sys.argv[2:]
print(*(c[i % len(c)] for i in range(int(sys.argv[1]))))' "$loaders" $cpus); do
    taskset -c "$loader_cpu" sh -c 'while :; do :; done' &
    pids="$pids $!"
done

printf '[driver]\ncycle_us = %s\nrealtime = %s\n' "$period_us" "$realtime" >"$work/model.toml"

# Waits (up to 10 s) until the command succeeds.
await() {
    n=0
    until "$@"; do
        n=$((n + 1))
        [ "$n" -lt 1000 ] || { echo "gave up waiting for: $*" >&2; exit 1; }
        sleep 0.01
    done
}
has_child() { [ -n "$(cat "/proc/$1/task/$1/children" 2>/dev/null)" ]; }

# One run: zelkio-sim serve, then cyclictest on the same processor for the
# window, its timer thread given the cycle thread's slice; the simulator's
# statistics line after it. The cycle thread sets a 1 ns timer slack for
# itself; cyclictest resets its own to the default it inherits, which a
# parent's slack at fork time sets: this shell's, hence the command after
# the echo rather than an exec.
measure() {
    taskset -c "$cpu" "$sim" serve --model "$work/model.toml" --root "$work/root" \
        >"$work/serve.txt" &
    serve=$!
    pids="$pids $serve"
    await grep -q ZELKIO_SIM_ROOT "$work/serve.txt"

    # shellcheck disable=SC2086 # $policy is several words
    sh -c 'echo 1 >/proc/self/timerslack_ns && "$@"; exit $?' cyclictest \
        taskset -c "$cpu" cyclictest -q -D "$seconds" -i "$period_us" $policy -t 1 -a "$cpu" \
        -h 100000 >"$work/cyclictest.$1.txt" &
    parent=$!
    await has_child "$parent"
    cyclictest=$(cat "/proc/$parent/task/$parent/children")
    cyclictest=${cyclictest%% *}
    # cyclictest sets its policy as its thread starts, which resets a slice.
    await threads looping "$cyclictest"
    slice=$(threads slice "$serve")
    if [ -n "$slice" ] && [ "$scheduling" = ordinary ]; then
        threads give-slice "$cyclictest" "$slice"
    fi
    echo "  simulator's cycle thread:  $(threads describe "$serve")"
    echo "  cyclictest's timer thread: $(threads describe "$cyclictest")"
    wait "$parent"

    # shellcheck source=/dev/null # what serve printed: the controller's environment
    (. "$work/serve.txt" && grep '^stat_io:' /proc/zelk-io) >"$work/sim.$1.txt"
    kill "$serve"
    wait "$serve" || true
}

echo "load: $loaders busy loops; processor $cpu; $scheduling scheduling;" \
    "$runs runs of $seconds s"
run=1
while [ "$run" -le "$runs" ]; do
    echo "run $run:"
    measure "$run"
    run=$((run + 1))
done

python3 - "$work" "$runs" "$seconds" "$period_us" "$min_cycles" <<'PY'
import math, statistics, sys
work, runs, seconds, period_us, min_cycles = sys.argv[1], *map(int, sys.argv[2:])

def cyclictest(path):
    counts, overflows, worst = {}, 0, 0
    for line in open(path):
        if line.startswith("# Histogram Overflows:"):
            overflows = int(line.split(":")[1].split()[0])
        elif line.startswith("# Max Latencies:"):
            worst = int(line.split(":")[1].split()[0])
        elif line[:1].isdigit():
            us, n = line.split()[:2]
            counts[int(us)] = int(n)
    total = sum(counts.values()) + overflows
    # The sample of rank ceil(0.99 * total), as the driver takes it.
    wanted, seen, p99 = math.ceil(0.99 * total), 0, worst  # beyond the histogram
    for us in sorted(counts):
        seen += counts[us]
        if seen >= wanted:
            p99 = us
            break
    return total, p99, worst

def simulator(path):
    words = dict(w.split("=") for w in open(path).read().split()[1:])
    return {k: int(v) for k, v in words.items()}

ratios, sim_p99s, cyclic_p99s = [], [], []
print("results:")
for run in range(1, runs + 1):
    total, cyclic_p99, cyclic_max = cyclictest(f"{work}/cyclictest.{run}.txt")
    sim = simulator(f"{work}/sim.{run}.txt")
    missed = max(0, seconds * 1000000 // period_us - total)
    ratio = sim["p99_late_us"] / max(cyclic_p99, 1)
    print(f"  run {run}: simulator {sim['cycles']} cycles, {sim['skipped']} skipped, "
          f"p99 {sim['p99_late_us']} us, max {sim['max_late_us']} us; "
          f"cyclictest {total} wake-ups, about {missed} missed, "
          f"p99 {cyclic_p99} us, max {cyclic_max} us; ratio {ratio:.2f}")
    if min(sim["cycles"], total) < min_cycles:
        print(f"    fewer than {min_cycles} samples: a p99 on fewer than 100 (a longer window?)")
    ratios.append(ratio)
    sim_p99s.append(sim["p99_late_us"])
    cyclic_p99s.append(cyclic_p99)

def spread(values, form):
    return " / ".join(form.format(v) for v in (min(values), statistics.median(values), max(values)))

print("min / median / max over the runs:")
print(f"  simulator p99:  {spread(sim_p99s, '{:.0f}')} us")
print(f"  cyclictest p99: {spread(cyclic_p99s, '{:.0f}')} us")
print(f"  ratio (simulator / cyclictest): {spread(ratios, '{:.2f}')}")
PY
