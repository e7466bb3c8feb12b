# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""python3 -m zelkio: the module list of a controller without the tools,
byte for byte what `zelkio list` prints; and its one line when it cannot
start."""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile

import pytest

from conftest import build_setting

NAMED = "[table]\nmod_size = 64\n"
# Models whose list `python3 -m zelkio` must print as the tool does.
TABLES = {
    "names wider than the heading": NAMED
    + "[[module]]\nname = 'DO1'\ntype = 'output'\nvalue = 6\n"
    + "[[module]]\nname = 'a-thirty-character-module-name'\ntype = 'input'\nvalue = 0xa5\n"
    + "[[module]]\nname = 'AI1'\ntype = 3\nvalue = 0x800\n",
    "a module without a name among named ones": NAMED
    + "[[module]]\nname = 'DO1'\ntype = 'output'\n[[module]]\ntype = 'input'\nvalue = 1\n",
    "descriptors without names": "[table]\nmod_size = 32\n"
    + "[[module]]\ntype = 'output'\nvalue = 6\n[[module]]\ntype = 0xffffffff\n",
    "names of more bytes than characters": NAMED
    + "[[module]]\nname = 'Ausgang-\u00e4\u00f6\u00fc'\ntype = 'output'\n"
    + "[[module]]\nname = 'x'\ntype = 'input'\n",
}


def test_lists_this_controller_as_the_tool_does():
    # A child of this process joins the same controller.
    python = subprocess.run([sys.executable, "-m", "zelkio"], capture_output=True, timeout=60)
    tool = subprocess.run([build_setting("ZELKIO_TOOL"), "list"], capture_output=True, timeout=60)
    assert (python.returncode, python.stderr) == (0, b"")
    assert python.stdout == tool.stdout


@pytest.mark.parametrize("model_text", TABLES.values(), ids=TABLES.keys())
def test_lists_other_controllers_as_the_tool_does(run_under, model_text):
    python = run_under(model_text, ["-m", "zelkio", "list"])
    tool = run_under(model_text, ["list"], program=build_setting("ZELKIO_TOOL"))
    assert (python.returncode, python.stderr) == (0, "")
    assert python.stdout == tool.stdout
    assert len(python.stdout.splitlines()) == 1 + model_text.count("[[module]]")


def test_names_with_control_characters_are_shown_escaped(run_under):
    model_text = NAMED + (
        "[[module]]\nname = 'DO1'\ntype = 'output'\n"
        '[[module]]\nname = "a\\u001b[31mb\\nc\\\\d\\u007f"\ntype = "input"\n'
    )
    done = run_under(model_text, ["-m", "zelkio"])
    assert (done.returncode, done.stderr) == (0, "")
    # One row each, the column as wide as the escaped name.
    assert done.stdout.splitlines() == [
        "INDEX  NAME                  TYPE                VALUE       READBACK",
        "    0  DO1                   2 digital output    0x00000000  0x00000000",
        "    1  a\\x1b[31mb\\nc\\\\d\\x7f  1 digital input     0x00000000  0x00000000",
    ]


def test_no_driver_is_one_message_and_status_1(run_under):
    done = run_under("[control]\npresent = false\n[[module]]\ntype = 1\n", ["-m", "zelkio"])
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "zelkio: no modules exported by zelk-io\n"


def test_a_refused_mapping_is_one_message_and_status_1(run_under):
    done = run_under("[memory]\ndeny = 13\n[[module]]\ntype = 1\n", ["-m", "zelkio"])
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == "zelkio: failed to init zelk-io: Permission denied\n"


LOADER_MESSAGE = (
    "zelkio needs libZelkIo: libZelkIo.so.2: cannot open shared object file: "
    "No such file or directory"
)


@pytest.mark.parametrize(
    "args, status, last_line",
    [
        (["-m", "zelkio"], 1, LOADER_MESSAGE),
        (["-mzelkio", "list"], 1, LOADER_MESSAGE),
        # An importing program gets the ImportError to handle.
        (["-c", "import zelkio"], 1, "ImportError: " + LOADER_MESSAGE),
    ],
    ids=["python3 -m zelkio", "python3 -mzelkio list", "import zelkio"],
)
def test_without_the_library(args, status, last_line):
    with tempfile.TemporaryDirectory(prefix="zelkio-python-test.") as empty:
        environment = dict(os.environ, LD_LIBRARY_PATH=empty)
        installed = subprocess.run(
            [sys.executable, "-c", "import ctypes; ctypes.CDLL('libZelkIo.so.2')"],
            env=environment, capture_output=True, timeout=60,
        )
        if installed.returncode == 0:
            pytest.skip("a libZelkIo is installed where the loader finds it")
        done = subprocess.run(
            [sys.executable, *args], env=environment, capture_output=True, text=True, timeout=60
        )
    assert (done.returncode, done.stdout) == (status, "")
    assert done.stderr.splitlines()[-1] == last_line
    if args[0] != "-c":
        assert done.stderr == last_line + "\n"
