# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""What the bindings raise: failures that say what failed, as the tools'
messages do, and the arguments refused before the library sees them."""

from __future__ import annotations

import errno
import math
import pickle
import time

import pytest

import zelkio

# (call, errno, exception type, filename, text)
FAILURES = {
    "variable the driver does not name": (
        lambda: zelkio.read_variable("nothere"),
        errno.ENOENT,
        FileNotFoundError,
        "nothere",
        "cannot read variable nothere: No such file or directory",
    ),
    "reply without a number": (
        lambda: zelkio.read_variable("garbled"),
        errno.EINVAL,
        OSError,
        "garbled",
        "cannot read variable garbled: Invalid argument",
    ),
    "variable named in bytes": (
        lambda: zelkio.read_variable(b"nothere"),
        errno.ENOENT,
        FileNotFoundError,
        "nothere",
        "cannot read variable nothere: No such file or directory",
    ),
    "variable with a line feed": (
        lambda: zelkio.write_variable("a\nleak", 1),
        errno.EINVAL,
        OSError,
        "a\nleak",
        "cannot write variable a\\nleak: Invalid argument",
    ),
    "variable with an escape sequence": (
        lambda: zelkio.read_variable("a\x1b[2Jb\\"),
        errno.ENOENT,
        FileNotFoundError,
        "a\x1b[2Jb\\",
        "cannot read variable a\\x1b[2Jb\\\\: No such file or directory",
    ),
    "pad the driver does not name": (
        lambda: zelkio.get_mux_pad("P8_1"),
        errno.ENOENT,
        FileNotFoundError,
        "P8_1",
        "cannot read pad P8_1: No such file or directory",
    ),
    "setting with a line feed": (
        lambda: zelkio.set_mux_pad("P9_12=gp\nio"),
        errno.EINVAL,
        OSError,
        "P9_12",
        "cannot set pad P9_12: Invalid argument",
    ),
    "setting too long": (
        lambda: zelkio.set_mux_pad("P9_12=" + "x" * 2000),
        errno.ENAMETOOLONG,
        OSError,
        "P9_12",
        "cannot set pad P9_12: File name too long",
    ),
}


@pytest.mark.parametrize(
    "call, number, kind, filename, text", FAILURES.values(), ids=FAILURES.keys()
)
def test_failures_say_what_failed(call, number, kind, filename, text):
    with pytest.raises(kind) as raised:
        call()
    error = raised.value
    assert (error.errno, error.filename, str(error)) == (number, filename, text)
    assert error.strerror == text.rsplit(": ", 1)[1]  # the system's own text
    copy = pickle.loads(pickle.dumps(error))  # e.g. from a worker process
    assert (type(copy), copy.errno, copy.filename, str(copy)) == (
        type(error), number, filename, text
    )


# Each call is refused before the library is called, so the driver's state
# stays as it was: a pad and a variable that each call would change if sent.
REFUSED = {
    "variable name of a pad": (lambda: zelkio.write_variable("mux.P9_12", 7), ValueError),
    "variable name of a pad, in bytes": (
        lambda: zelkio.write_variable(b"mux.P9_12", 7),
        ValueError,
    ),
    "query of a pad as a variable": (lambda: zelkio.read_variable("mux.P9_12"), ValueError),
    "variable name with a leading blank": (
        lambda: zelkio.write_variable(" watchdog", 1),
        ValueError,
    ),
    "variable name with a trailing blank": (
        lambda: zelkio.write_variable("watchdog ", 1),
        ValueError,
    ),
    "query name with a trailing tab": (lambda: zelkio.read_variable("watchdog\t"), ValueError),
    "pad with a trailing blank": (lambda: zelkio.get_mux_pad("P9_12 "), ValueError),
    "setting without '='": (lambda: zelkio.set_mux_pad("P9_12"), ValueError),
    "setting without '=', in bytes": (lambda: zelkio.set_mux_pad(b"P9_12"), ValueError),
    "setting with two '='": (lambda: zelkio.set_mux_pad("P9_12=gpio\nleak=1"), ValueError),
    "setting without a pad": (lambda: zelkio.set_mux_pad("=pwm"), ValueError),
    "setting without a mode": (lambda: zelkio.set_mux_pad("P9_12="), ValueError),
    "empty setting": (lambda: zelkio.set_mux_pad(""), ValueError),
    "setting with a blank before the pad": (lambda: zelkio.set_mux_pad(" P9_12=pwm"), ValueError),
    "setting with a blank after the pad": (lambda: zelkio.set_mux_pad("P9_12 =pwm"), ValueError),
    "setting with a blank before the mode": (lambda: zelkio.set_mux_pad("P9_12= pwm"), ValueError),
    "setting with a blank after the mode": (lambda: zelkio.set_mux_pad("P9_12=pwm "), ValueError),
    "setting that is no text": (lambda: zelkio.set_mux_pad(12), TypeError),
    "value that is no number": (lambda: zelkio.write_variable("watchdog", "7"), TypeError),
}


SENTINEL = 12345  # no refused call writes it


def driver_state() -> tuple:
    return zelkio.get_mux_pad("P9_12"), zelkio.read_variable("watchdog")


@pytest.mark.parametrize("call, kind", REFUSED.values(), ids=REFUSED.keys())
def test_refused_before_the_library_is_called(call, kind):
    zelkio.write_variable("watchdog", SENTINEL)
    before = driver_state()
    with pytest.raises(kind):
        call()
    assert driver_state() == before


def test_refusals_quote_the_name_escaped():
    with pytest.raises(ValueError) as raised:
        zelkio.set_mux_pad("P9\x1b[2J")
    assert str(raised.value) == "pad setting 'P9\\x1b[2J' is not PAD=MODE"


@pytest.mark.parametrize(
    "call",
    [
        lambda: zelkio.set_mux_pad("P9_14=pwm"),
        lambda: zelkio.set_mux_pad(b"P9_14=gpio"),
        lambda: zelkio.write_variable("mux", 3),  # only "mux." names a pad
        lambda: zelkio.write_variable("speed.mux.x", 3),
    ],
    ids=["setting", "setting in bytes", "variable named mux", "variable with mux. inside"],
)
def test_names_close_to_the_refused_ones_pass(call):
    call()
