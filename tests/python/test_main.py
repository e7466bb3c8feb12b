# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""python3 -m zelkio: the module list of a controller without the tools."""

from __future__ import annotations

import re
import subprocess
import sys

import zelkio

ROW = re.compile(
    r"\s*(\d+)  (\S+) +(\d+) +(digital input|digital output|other) +"
    r"value=0x([0-9a-f]{8}) readback=0x([0-9a-f]{8})"
)
KINDS = {zelkio.DIGITAL_INPUT: "digital input", zelkio.DIGITAL_OUTPUT: "digital output"}


def parse_rows(output: str) -> list:
    head, *rows = output.splitlines()
    matched = [ROW.fullmatch(row) for row in rows]
    assert all(matched), rows
    return head, [
        (int(m[1]), m[2], int(m[3]), m[4], int(m[5], 16), int(m[6], 16)) for m in matched
    ]


def test_lists_this_controllers_modules():
    # A child of this process joins the same controller.
    done = subprocess.run(
        [sys.executable, "-m", "zelkio"], capture_output=True, text=True, timeout=60
    )
    assert done.returncode == 0, done.stderr
    head, rows = parse_rows(done.stdout)
    assert head == f"{zelkio.version()}, {zelkio.init()} modules"
    assert rows == [
        (m.index, m.name, m.type, KINDS.get(m.type, "other"), m.value, m.readback)
        for m in zelkio.modules()
    ]


def test_modules_without_names_show_a_dash(run_under):
    done = run_under(
        "[table]\nmod_size = 32\n[[module]]\ntype = 'output'\nvalue = 6\n", ["-m", "zelkio", "list"]
    )
    assert done.returncode == 0, done.stderr
    _, rows = parse_rows(done.stdout)
    assert rows == [(0, "-", 2, "digital output", 6, 6)]


def test_no_driver_is_one_message_and_status_1(run_under):
    done = run_under("[control]\npresent = false\n[[module]]\ntype = 1\n", ["-m", "zelkio"])
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "zelkio: no modules exported by zelk-io\n"
