# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""examples/loopback.py on a controller of known delays: its medians must
come within one pass period (its resolution) of what the model says, give or
take what a busy machine adds."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import tomllib

import pytest

from conftest import CHILD_TIMEOUT_S, build_setting


def example() -> str:
    return os.path.join(build_setting("ZELKIO_EXAMPLES"), "loopback.py")

# The delays are milliseconds apart, so that a busy machine's scheduling
# cannot make one look like another, or like the two added up.
LOOPBACK_MODEL = """
[driver]
cycle_us = 500
output_delay_us = 20000

[[module]]
name = "DO1"
type = "output"

[[module]]
name = "DI1"
type = "input"

[[wire]]
output = "DO1"
output_bit = 0
input = "DI1"
input_bit = 0
delay_us = 80000

[[wire]]
output = "DO1"
output_bit = 1
input = "DI1"
input_bit = 1
inverted = true
delay_us = 40000
"""
MODEL = tomllib.loads(LOOPBACK_MODEL)
# How far a busy machine may move a median: about 150 us beside a busy loop
# on every processor, 1.7 ms at worst with the suite running beside it (a
# Python poller waits out the slices of the programs it shares a processor
# with); six times that, still well short of the gaps between the delays.
BUSY_MACHINE_US = 10000


@pytest.mark.parametrize(
    "wire, extra", [(0, []), (1, ["--inverted"])], ids=["plain wire", "inverted wire"]
)
def test_medians_within_one_pass_period_of_the_model(run_under, wire, extra):
    modelled = MODEL["wire"][wire]
    done = run_under(
        LOOPBACK_MODEL,
        [example(), f"DO1:{modelled['output_bit']}", f"DI1:{modelled['input_bit']}", "--json",
         "--count", "30", *extra],
    )
    assert done.returncode == 0, done.stderr
    result = json.loads(done.stdout)
    margin = result["pass_period_us"] + BUSY_MACHINE_US
    assert result["samples"] == 30
    assert abs(result["input_latency_us"] - modelled["delay_us"]) <= margin, result
    # The output's report waits for the driver's cycle to pick the change up.
    driver = MODEL["driver"]
    lowest = driver["output_delay_us"] - margin
    highest = driver["output_delay_us"] + driver["cycle_us"] + margin
    assert lowest <= result["output_latency_us"] <= highest, result


# Arguments the example refuses as usage errors (argparse's status 2) before
# it touches a line: the plain wire DO1:0 -> DI1:0 of the test model.
BAD_ARGUMENTS = {
    "count 0": (["DO1:0", "DI1:0", "--count", "0"], "argument --count"),
    "negative count": (["DO1:0", "DI1:0", "--count=-2"], "argument --count"),
    "negative pause": (["DO1:0", "DI1:0", "--pause", "-1"], "argument --pause"),
    "pause NaN": (["DO1:0", "DI1:0", "--pause", "nan"], "argument --pause"),
    "output bit 99": (["DO1:99", "DI1:0"], "argument output"),
    "input bit 32": (["DO1:0", "DI1:32"], "argument input"),
    "line without a bit": (["DO1", "DI1:0"], "argument output"),
}


@pytest.mark.parametrize("args, named", BAD_ARGUMENTS.values(), ids=BAD_ARGUMENTS.keys())
def test_bad_arguments_are_refused_before_a_line_moves(do1, args, named):
    # A child of this process drives this controller's DO1, if anything.
    done = subprocess.run(
        [sys.executable, example(), *args], capture_output=True, text=True,
        timeout=CHILD_TIMEOUT_S,
    )
    assert done.returncode == 2, done.stderr
    assert f"error: {named}" in done.stderr
    assert "Traceback" not in done.stderr
    assert (do1.value, do1.readback) == (0, 0)
