#!/bin/sh

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

# Measures the Python bindings' Module.get and Module.set beside raw ctypes
# access to the same words, under zelkio-sim with the default model.
#
#   bench/python/measure-under-sim.sh [BUILD_DIR]
#
# Run it from the source tree; any build with the simulator will do, as the
# bindings are plain Python.
set -eu

build=${1:-build/release}
python=${PYTHON:-/usr/bin/python3}

cmake --build "$build" --target ZelkIo zelkio-sim >/dev/null
PYTHONPATH=python LD_LIBRARY_PATH="$build/lib" \
  exec "$build/sim/cli/zelkio-sim" run -- "$python" bench/python/module_access.py
