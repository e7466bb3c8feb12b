#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Measures zelkiod's local socket under zelkio-sim with the default model:
# the get round trip, and the set-to-readback time through the daemon
# against a direct store, in one run (zelkiod_local_bench).
#
#   bench/zelkiod/measure-under-sim.sh [BUILD_DIR] [SAMPLES]
#
# Use a release build for figures: cmake --preset release.
set -eu

build=${1:-build/release}
samples=${2:-500}

cmake --build "$build" --target zelkiod zelkiod_local_bench zelkio-sim >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The daemon and the bench on one controller; the daemon ended as systemd
# ends it.
"$build/sim/cli/zelkio-sim" run -- sh -c '
    "$1" --foreground --socket "$2/zelkiod.sock" 2>"$2/zelkiod.log" &
    daemon=$!
    tries=0
    while [ ! -S "$2/zelkiod.sock" ] && [ $tries -lt 3000 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    status=0
    "$3" "$2/zelkiod.sock" "$4" || status=$?
    kill -TERM "$daemon"
    wait "$daemon" || true
    exit "$status"
' sh "$build/tools/zelkiod/zelkiod" "$scratch" "$build/bench/zelkiod/zelkiod_local_bench" "$samples"
