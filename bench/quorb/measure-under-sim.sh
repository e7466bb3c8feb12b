#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Measures quorb under zelkio-sim with the default model and four checks:
# the loop's pass period and reported latencies (quorb_pass_period, the same
# loop code instrumented), then the CPU that quorb itself uses.
#
#   bench/quorb/measure-under-sim.sh [BUILD_DIR] [SECONDS]
#
# Use a release build for figures: cmake --preset release -B build/release.
set -eu

build=${1:-build/release}
seconds=${2:-5}
sim="$build/sim/cli/zelkio-sim"
checks="DO1:0=DI1:0 DO1:1=DI1:1 DO1:3=DI1:-3 DO2:0=DI2:1"

cmake --build "$build" --target quorb quorb_pass_period zelkio-sim >/dev/null

echo "== loop (default model: output delay 300 us + 0..1000 us cycle;"
echo "   wires 200, 250, 300 (inverted), 600 us)"
# shellcheck disable=SC2086
"$sim" run -- "$build/bench/quorb/quorb_pass_period" "$seconds" $checks

echo "== quorb itself"
out=$(mktemp)
# shellcheck disable=SC2086
"$sim" run -- "$build/tools/quorb/quorb" $checks >"$out" &
sim_pid=$!
sleep 1
quorb_pid=$(cat /proc/"$sim_pid"/task/*/children 2>/dev/null | tr ' ' '\n' | grep -m1 .)
ticks() { awk '{ print $14 + $15 }' /proc/"$quorb_pid"/stat; }
switches() { awk '/^voluntary_ctxt_switches/ { print $2 }' /proc/"$quorb_pid"/status; }
t0=$(ticks)
s0=$(switches)
sleep "$seconds"
t1=$(ticks)
s1=$(switches)
kill -INT "$sim_pid"
wait "$sim_pid" || true
hz=$(getconf CLK_TCK)
awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$seconds" -v n="$((s1 - s0))" 'BEGIN {
    printf "cpu: %.1f %% of a core\n", 100 * t / hz / s
    printf "sleeps: %d a second (mean pass period %.0f us)\n", n / s, 1e6 * s / n
}'
printf 'status lines: %s in about %s s\n' "$(tr -cd '\n' <"$out" | wc -c)" "$((seconds + 1))"
rm -f "$out"
