# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Fixtures of the bindings' tests.

ctest starts pytest under `zelkio-sim run --model model.toml`, so the tests
share that controller with the library loaded once. A test that needs
another controller (faults at start-up, other tables) runs a child Python
under a controller of its own.
"""

from __future__ import annotations

import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import tomllib
from pathlib import Path
from typing import Any, Callable, Iterator, List, Optional, Sequence, Tuple

import pytest

import zelkio

HERE = Path(__file__).parent
CHILD_TIMEOUT_S = 120


def build_setting(name: str) -> str:
    value = os.environ.get(name)
    if not value:
        pytest.fail(f"{name} is not set: run these tests through ctest")
    return value


@pytest.fixture(scope="session")
def model() -> dict:
    with open(HERE / "model.toml", "rb") as file:
        return tomllib.load(file)


SETTLE_S = 2.0  # generous: the wires take well under a millisecond


def _await(condition: Callable[[], bool], what: str) -> None:
    """Polls `condition` until it holds; fails the test after SETTLE_S."""
    deadline = time.monotonic() + SETTLE_S
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"{what} within {SETTLE_S} s")
        time.sleep(100e-6)


def _settle(do1: zelkio.Module, di1: zelkio.Module, stuck: int) -> None:
    """Waits until DO1's readback shows its value (less the stuck lines,
    which keep their low start level) and DI1's wired lines follow it."""
    _await(lambda: do1.readback == do1.value & ~stuck, "DO1's readback follows its value")
    _await(
        lambda: (di1.value & 0b11) == (do1.readback & 0b11) ^ 0b10,
        "DI1:0 and the inverted DI1:1 follow DO1",
    )


@pytest.fixture
def do1(model: dict) -> Iterator[zelkio.Module]:
    """DO1, left as the model starts it: every line low, the wired inputs
    settled (the inverted one high). The readback follows a set a cycle and
    an output delay later, longer on a busy machine, and so does each wire:
    a line that reads low may still be about to go high. So the test's last
    levels are awaited through readback and wires first; then clearing
    changes each line once, and its arrival is what the next test finds."""
    module = zelkio.module("DO1")
    di1 = zelkio.module("DI1")
    stuck = sum(1 << bit for bit in model["module"][0].get("stuck_bits", []))
    yield module
    _settle(module, di1, stuck)
    for bit in range(32):
        module.set(bit, False)
    _settle(module, di1, stuck)


def await_daemon(daemon: subprocess.Popen, path: Path, timeout: float) -> None:
    """Waits until `daemon` takes connections at `path`: its socket file
    comes to be as it is bound, a moment before it listens."""
    deadline = time.monotonic() + timeout
    while True:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
            try:
                probe.connect(str(path))
                return
            except OSError:
                pass
        if daemon.poll() is not None or time.monotonic() > deadline:
            pytest.fail(f"zelkiod did not come up at {path}: {daemon.stderr.read()}")
        time.sleep(0.01)


RunUnder = Callable[..., subprocess.CompletedProcess]


@pytest.fixture
def run_under() -> Iterator[RunUnder]:
    """Runs `python3 ARGS` (or `program ARGS`) under a controller of
    `model_text`, or the bundled default model when it is None, with `stdin`
    as its standard input. The
    model file lives in a directory of the test's own, removed after it
    (pytest's tmp_path is shared by every session and kept)."""
    scratch = tempfile.TemporaryDirectory(prefix="zelkio-python-test.")

    def run(
        model_text: Optional[str],
        args: Sequence[str],
        stdin: str = "",
        program: str = sys.executable,
    ) -> subprocess.CompletedProcess:
        command = [build_setting("ZELKIO_SIM"), "run"]
        if model_text is not None:
            path = Path(scratch.name) / "model.toml"
            path.write_text(model_text)
            command += ["--model", str(path)]
        command += ["--", program, *args]
        return subprocess.run(
            command, input=stdin, capture_output=True, text=True, timeout=CHILD_TIMEOUT_S
        )

    with scratch:
        yield run


# Evaluates the expressions of the JSON list on standard input in order, in
# one process, and prints how each went: ["ok", result], ["OSError", errno]
# or [exception type, None]. told(call) is what call() raised as OSError: its
# text and filename. (Standard input, as `zelkio-sim run` reads a bracketed
# argument as a list of its own.)
_OUTCOMES = r"""
import json, sys, zelkio
def told(call):
    try:
        call()
    except OSError as error:
        return [str(error), error.filename]
    raise AssertionError("nothing raised")
def outcome(expression):
    try:
        return ["ok", eval(expression, {"zelkio": zelkio, "told": told})]
    except OSError as error:
        return ["OSError", error.errno]
    except Exception as error:
        return [type(error).__name__, None]
print(json.dumps([outcome(expression) for expression in json.load(sys.stdin)]))
"""

Outcome = Tuple[str, Any]


@pytest.fixture
def outcomes(run_under: RunUnder) -> Callable[[Optional[str], Sequence[str]], List[Outcome]]:
    """The outcome of each expression, evaluated in order in a child process
    under a controller of its own."""

    def run(model_text: Optional[str], expressions: Sequence[str]) -> List[Outcome]:
        done = run_under(model_text, ["-c", _OUTCOMES], stdin=json.dumps(list(expressions)))
        assert done.returncode == 0, done.stderr
        return [tuple(item) for item in json.loads(done.stdout.splitlines()[-1])]

    return run
