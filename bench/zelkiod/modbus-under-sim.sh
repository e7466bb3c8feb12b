#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Measures zelkiod's Modbus TCP server under zelkio-sim (the bundled model:
# two digital outputs, 64 coils) in one run:
#  - reading 64 coils, one client: round-trip p50 and p99 through zelkiod
#    against a bare libmodbus server serving a static mapping, and their
#    ratio;
#  - 16 and 64 concurrent clients: aggregate requests per second and the
#    p99 of the slowest client, through zelkiod and the bare server.
#
#   bench/zelkiod/modbus-under-sim.sh [BUILD_DIR] [REQUESTS]
#
# Use a release build for figures: cmake --preset release.
set -eu

build=${1:-build/release}
requests=${2:-20000}
sim="$build/sim/cli/zelkio-sim"
bench="$build/bench/zelkiod"

cmake --build "$build" --target zelkiod zelkio-sim modbus_bare_server modbus_client_bench \
    >/dev/null

scratch=$(mktemp -d)
daemon=""
bare=""
cleanup() {
    [ -n "$daemon" ] && kill "$daemon" 2>/dev/null && wait "$daemon" 2>/dev/null
    [ -n "$bare" ] && kill "$bare" 2>/dev/null && wait "$bare" 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

"$sim" run -- "$build/tools/zelkiod/zelkiod" --foreground --socket "$scratch/zelkiod.sock" \
    --modbus 127.0.0.1:0 --modbus-max-clients 64 2>"$scratch/log" &
daemon=$!
"$bench/modbus_bare_server" 0 >"$scratch/bare" &
bare=$!

# The ports the two servers took.
tries=0
until grep -q 'listening on' "$scratch/log" && [ -s "$scratch/bare" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ]; then
        cat "$scratch/log" >&2
        echo "modbus-under-sim: the servers did not start" >&2
        exit 1
    fi
    sleep 0.05
done
zelkiod_port=$(sed -n 's/.*modbus: listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$scratch/log")
bare_port=$(cat "$scratch/bare")

measure() { # NAME PORT CLIENTS REQUESTS
    printf '%-8s ' "$1"
    "$bench/modbus_client_bench" "$2" "$3" "$4"
}

# The two servers in turn, five times: on a machine that others share a
# single pair's ratio swings; judge by the median.
echo "== read 64 coils, one client, $requests round trips, 5 rounds in turn"
p() { sed -n "s/.* $1 \([0-9]*\) us,.*/\1/p" "$2"; }
for round in 1 2 3 4 5; do
    measure bare "$bare_port" 1 "$requests" | tee "$scratch/bare.1"
    measure zelkiod "$zelkiod_port" 1 "$requests" | tee "$scratch/zelkiod.1"
    echo "$(p p50 "$scratch/bare.1") $(p p50 "$scratch/zelkiod.1") $(p p99 "$scratch/bare.1") $(p p99 "$scratch/zelkiod.1")" \
        >>"$scratch/rounds"
done
median_ratio() { # COLUMN_BARE COLUMN_ZELKIOD
    awk -v b="$1" -v z="$2" '{ printf "%.2f\n", $z / $b }' "$scratch/rounds" | sort -n | sed -n 3p
}
echo "zelkiod / bare, median of 5 rounds: p50 $(median_ratio 1 2)x, p99 $(median_ratio 3 4)x" \
    "(goal: at most 1.2x)"

for clients in 16 64; do
    echo "== $clients concurrent clients, $((requests / clients * 4)) round trips each"
    measure bare "$bare_port" "$clients" $((requests / clients * 4))
    measure zelkiod "$zelkiod_port" "$clients" $((requests / clients * 4))
done
