#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Measures zelkio loopback under zelkio-sim on 64 wired lines: the pass
# period and CPU with 1, 4, 16 and 64 checks against a bare usleep(100) loop
# in the same run (the tool's run code, instrumented), then the tool itself
# with 64 checks.
#
#   bench/zelkio/measure-under-sim.sh [BUILD_DIR] [SECONDS]
#
# Use a release build for figures: cmake --preset release.
set -eu

build=${1:-build/release}
seconds=${2:-5}
sim="$build/sim/cli/zelkio-sim"

cmake --build "$build" --target zelkio zelkio_loopback_bench zelkio-sim >/dev/null

model=$(mktemp --suffix=.toml)
trap 'rm -f "$model"' EXIT
{
    printf '[driver]\ncycle_us = 1000\noutput_delay_us = 300\n'
    for m in DO1 DI1 DO2 DI2; do
        case $m in DO*) type=output ;; *) type=input ;; esac
        printf '[[module]]\nname = "%s"\ntype = "%s"\n' "$m" "$type"
    done
    for pair in 1 2; do
        bit=0
        while [ $bit -lt 32 ]; do
            printf '[[wire]]\noutput = "DO%s"\noutput_bit = %s\ninput = "DI%s"\ninput_bit = %s\ndelay_us = 200\n' \
                "$pair" "$bit" "$pair" "$bit"
            bit=$((bit + 1))
        done
    done
} >"$model"

checks=""
for pair in 1 2; do
    bit=0
    while [ $bit -lt 32 ]; do
        checks="$checks DO$pair:$bit=DI$pair:$bit"
        bit=$((bit + 1))
    done
done

echo "== pass period and CPU, ${seconds} s each (default timer slack set to 1 ns as zelkio does)"
# shellcheck disable=SC2086
"$sim" run --model "$model" -- "$build/bench/zelkio/zelkio_loopback_bench" "$seconds" $checks

echo "== zelkio loopback itself, 64 checks"
# shellcheck disable=SC2086
"$sim" run --model "$model" -- "$build/tools/zelkio/zelkio" loopback $checks \
    --duration "$seconds" --quiet --json |
    sed -n 's/.*"pass_period_us":{"p50":\([0-9]*\),"p99":\([0-9]*\)}.*"result":"\([a-z]*\)"}$/pass period p50 \1 us, p99 \2 us; result \3/p'
