# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""examples/loopback.py on a controller of known delays: its medians must
come within one pass period (its resolution) of what the model says, give or
take what a busy machine adds."""

from __future__ import annotations

import json
import os
import tomllib

import pytest

from conftest import build_setting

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
    script = os.path.join(build_setting("ZELKIO_EXAMPLES"), "loopback.py")
    modelled = MODEL["wire"][wire]
    done = run_under(
        LOOPBACK_MODEL,
        [script, f"DO1:{modelled['output_bit']}", f"DI1:{modelled['input_bit']}", "--json",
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
