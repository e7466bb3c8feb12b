#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: MIT

"""Toggles an output line that is wired back to an input line and measures,
as quorb does for one check, how long the output takes to report its new
level and how long the input then takes to follow.

    zelkio-sim run -- python3 examples/loopback.py DO1:0 DI1:0 --count 50

A line is MODULE:BIT, the module by name or index. Prints the median
latencies and the pass period, the measurement's resolution: a latency is
measured to the poll that sees the change, one short sleep and one read
apart.
"""

from __future__ import annotations

import argparse
import json
import math
import statistics
import sys
import time
from typing import List, NamedTuple, Tuple

import zelkio

POLL_S = 100e-6  # sleep between polls, as quorb's
INPUT_TIMEOUT_S = 2.0  # quorb's limit for the input to follow
OUTPUT_TIMEOUT_S = 1.0
CALIBRATION_PASSES = 200


# A descriptor word holds the levels of 32 lines.
LINES_PER_MODULE = 32

Line = Tuple[zelkio.Module, int]


class LineArgument(NamedTuple):
    text: str
    module: str
    bit: int


def line_argument(text: str) -> LineArgument:
    """MODULE:BIT, checked as far as it can be before the library is loaded."""
    module, _, bit = text.rpartition(":")
    if not module or not bit.isdigit():
        raise argparse.ArgumentTypeError(f"{text!r} is not MODULE:BIT")
    if int(bit) >= LINES_PER_MODULE:
        raise argparse.ArgumentTypeError(f"{text!r}: the bit is not in 0..{LINES_PER_MODULE - 1}")
    return LineArgument(text, module, int(bit))


def positive_count(text: str) -> int:
    count = int(text) if text.isdigit() else 0
    if count < 1:
        raise argparse.ArgumentTypeError(f"{text!r} is not a count of at least 1")
    return count


def seconds(text: str) -> float:
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0 <= value < math.inf:  # False for NaN too
        raise argparse.ArgumentTypeError(f"{text!r} is not a finite number of seconds >= 0")
    return value


def resolve(line: LineArgument) -> Line:
    module = line.module
    try:
        return zelkio.module(int(module) if module.isdigit() else module), line.bit
    except LookupError:
        raise argparse.ArgumentTypeError(f"no module {module!r}") from None


def pass_period(module: zelkio.Module, bit: int) -> float:
    """The median time one poll takes: a read of the line and the sleep."""
    periods = []
    for _ in range(CALIBRATION_PASSES):
        start = time.monotonic()
        module.get(bit)
        time.sleep(POLL_S)
        periods.append(time.monotonic() - start)
    return statistics.median(periods)


def measure(
    output: Line,
    input_: Line,
    inverted: bool,
    count: int,
    pause: float,
) -> Tuple[List[float], List[float]]:
    (out, out_bit), (inp, in_bit) = output, input_
    output_latencies, input_latencies = [], []
    level = out.get(out_bit)
    for _ in range(count):
        level = not level
        out.set(out_bit, level)
        output_latencies.append(out.wait(out_bit, level, OUTPUT_TIMEOUT_S, POLL_S))
        # Timed from the poll that saw the output change, as quorb times it.
        input_latencies.append(inp.wait(in_bit, level != inverted, INPUT_TIMEOUT_S, POLL_S))
        time.sleep(pause)
    return output_latencies, input_latencies


def microseconds(seconds: float) -> int:
    return round(seconds * 1e6)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("output", type=line_argument, help="output line, MODULE:BIT")
    parser.add_argument("input", type=line_argument, help="input line it is wired to, MODULE:BIT")
    parser.add_argument("--inverted", action="store_true", help="the input shows the opposite")
    parser.add_argument("--count", type=positive_count, default=20, help="toggles (default 20)")
    parser.add_argument("--pause", type=seconds, default=0.01, help="seconds between toggles")
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    # Every argument is checked here, before an output line is touched.
    args = parser.parse_args()
    try:
        zelkio.init()
        output, input_ = resolve(args.output), resolve(args.input)
    except (OSError, argparse.ArgumentTypeError) as error:
        parser.exit(1, f"loopback: {error}\n")
    if not output[0].is_output or not input_[0].is_input:
        parser.exit(1, "loopback: give a digital output line, then a digital input line\n")
    try:
        outputs, inputs = measure(output, input_, args.inverted, args.count, args.pause)
    except TimeoutError as error:
        parser.exit(1, f"loopback: {error}\n")
    result = {
        "samples": args.count,
        "output_latency_us": microseconds(statistics.median(outputs)),
        "input_latency_us": microseconds(statistics.median(inputs)),
        "pass_period_us": microseconds(pass_period(*input_)),
    }
    if args.json:
        print(json.dumps(result))
    else:
        print(
            f"{args.output.text} -> {args.input.text}: {result['samples']} toggles,"
            f" median output latency {result['output_latency_us']} us, median input latency"
            f" {result['input_latency_us']} us (pass period {result['pass_period_us']} us)"
        )
    return 0


if __name__ == "__main__":
    sys.exit(main())
