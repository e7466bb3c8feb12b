# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""What Module.get and Module.set cost beside raw ctypes access to the
same descriptor words, measured side by side in one process.

    bench/python/measure-under-sim.sh [BUILD_DIR]

The raw access is what a program would write without the bindings: a
function that loads (or loads and stores) a ``c_uint32.from_address`` view
of the word, with no checks. The bare statement, without the call, is shown
too. Each figure is the median over REPEATS rounds of NUMBER calls, in
nanoseconds per call.
"""

from __future__ import annotations

import ctypes
import statistics
import sys
import timeit
from typing import Callable, Dict, Tuple

import zelkio
from zelkio import _layout

REPEATS = 15
NUMBER = 200_000
BIT = 5


def per_call_ns(statement: str, namespace: Dict[str, object]) -> float:
    rounds = timeit.repeat(statement, globals=namespace, repeat=REPEATS, number=NUMBER)
    return statistics.median(rounds) / NUMBER * 1e9


def word(module: zelkio.Module, offset: int) -> ctypes.c_uint32:
    return ctypes.c_uint32.from_address(module.address + offset)


def raw_access(module: zelkio.Module) -> Tuple[Callable, Callable]:
    """A raw get and set of `module`'s lines, as the bindings do them."""
    readback = word(module, _layout.READBACK_OFFSET)
    value = word(module, _layout.VALUE_OFFSET)

    def raw_get(bit: int) -> bool:
        return readback.value & 1 << bit != 0

    def raw_set(bit: int, level: bool) -> None:
        if level:
            value.value |= 1 << bit
        else:
            value.value &= ~(1 << bit)

    return raw_get, raw_set


def main() -> int:
    zelkio.init()
    output = next(m for m in zelkio.modules() if m.is_output)
    input_ = next(m for m in zelkio.modules() if m.is_input)
    raw_get, raw_set = raw_access(output)
    namespace = {
        "output": output,
        "input_": input_,
        "raw_get": raw_get,
        "raw_set": raw_set,
        "readback": word(output, _layout.READBACK_OFFSET),
        "mask": 1 << BIT,
    }
    # (label, statement, the raw statement it is compared with)
    cases = [
        ("bare load, no call", "readback.value & mask", None),
        ("raw get", f"raw_get({BIT})", None),
        ("Module.get of an output", f"output.get({BIT})", f"raw_get({BIT})"),
        ("Module.get of an input", f"input_.get({BIT})", f"raw_get({BIT})"),
        ("raw set high", f"raw_set({BIT}, True)", None),
        ("Module.set high", f"output.set({BIT}, True)", f"raw_set({BIT}, True)"),
        ("raw set low", f"raw_set({BIT}, False)", None),
        ("Module.set low", f"output.set({BIT}, False)", f"raw_set({BIT}, False)"),
    ]
    print(f"python {sys.version.split()[0]}, {zelkio.version()}; median of {REPEATS} x {NUMBER}")
    costs: Dict[str, float] = {}
    for label, statement, raw in cases:
        costs[statement] = per_call_ns(statement, namespace)
        ratio = f"  {costs[statement] / costs[raw]:4.2f}x raw" if raw else ""
        print(f"{label:<26} {costs[statement]:7.1f} ns{ratio}")
    output.set(BIT, False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
