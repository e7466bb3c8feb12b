# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Driver commands and queries through the control file of the test model:
round trips, the statistics, and the names the library refuses."""

from __future__ import annotations

import errno

import pytest

import zelkio

STATS_PREFIXES = ("gpio:", "stm32:", "stat_io:", "legend:")


@pytest.mark.parametrize(
    "name, value",
    [
        ("watchdog", 1),
        ("speed", 7),  # a variable the model does not have yet
        ("speed", 0),
        ("speed", 0xFFFFFFFF),
    ],
    ids=["existing", "new", "zero", "all bits"],
)
def test_variable_round_trip(name, value):
    zelkio.write_variable(name, value)
    assert zelkio.read_variable(name) == value


def test_read_variable_of_the_model(model):
    assert zelkio.read_variable("cycle_time") == model["variables"]["cycle_time"]


@pytest.mark.parametrize(
    "name, number",
    [("no_such_variable", errno.ENOENT), ("garbled", errno.EINVAL)],
    ids=["not named in the reply", "reply without a number"],
)
def test_read_variable_failures(name, number):
    with pytest.raises(OSError) as raised:
        zelkio.read_variable(name)
    assert raised.value.errno == number


@pytest.mark.parametrize(
    "value, error",
    [(-1, ValueError), (2**32, ValueError), ("7", TypeError), (1.5, TypeError)],
    ids=repr,
)
def test_write_variable_refuses_values_that_are_no_uint32(value, error):
    with pytest.raises(error):
        zelkio.write_variable("watchdog", value)


def test_mux_round_trip():
    assert zelkio.get_mux_pad("P9_12") == "gpio"
    zelkio.set_mux_pad("P9_14=pwm")
    assert zelkio.get_mux_pad("P9_14") == "pwm"
    zelkio.set_mux_pad("P9_14=gpio")
    assert zelkio.get_mux_pad("P9_14") == "gpio"


def test_mux_pad_answers():
    assert zelkio.get_mux_pad("P9_99") == ""  # the driver's empty setting is an answer
    with pytest.raises(OSError) as raised:
        zelkio.get_mux_pad("P8_1")
    assert raised.value.errno == errno.ENOENT


def test_stats_are_the_statistics_lines_only():
    lines = zelkio.stats().splitlines(keepends=True)
    assert lines, "no statistics"
    assert all(line.endswith("\n") for line in lines)
    assert all(line.startswith(STATS_PREFIXES) for line in lines), lines
    assert {line.split(":")[0] + ":" for line in lines} == set(STATS_PREFIXES)
    assert "legend: from the test model\n" in lines


def test_stop_and_start_io_hold_and_release_the_outputs(do1):
    zelkio.stop_io()
    try:
        assert "stm32: state=stopped" in zelkio.stats()
        do1.set(0, True)
        with pytest.raises(TimeoutError):
            do1.wait(0, True, timeout=0.1)
    finally:
        zelkio.start_io()
    assert "stm32: state=running" in zelkio.stats()
    do1.wait(0, True, timeout=2.0)


LONG_NAME = "x" * 2000  # a command longer than the library's 1023-byte buffer

REFUSED_NAMES = {
    "variable name with a line feed": (lambda: zelkio.write_variable("a\nleak", 1), errno.EINVAL),
    "query name with a line feed": (lambda: zelkio.read_variable("watchdog\nleak"), errno.EINVAL),
    "pad with a line feed": (lambda: zelkio.get_mux_pad("P9_12\nleak"), errno.EINVAL),
    "setting with a line feed": (lambda: zelkio.set_mux_pad("P9_12=gpio\nleak"), errno.EINVAL),
    # The driver splits a line at its first '=': "leak=1=?" would be a write.
    "variable name with '='": (lambda: zelkio.write_variable("leak=1", 5), errno.EINVAL),
    "query name with '='": (lambda: zelkio.read_variable("leak=1"), errno.EINVAL),
    "pad with '='": (lambda: zelkio.get_mux_pad("leak=1"), errno.EINVAL),
    "empty variable name": (lambda: zelkio.write_variable("", 1), errno.EINVAL),
    "empty query name": (lambda: zelkio.read_variable(""), errno.EINVAL),
    "empty pad": (lambda: zelkio.get_mux_pad(""), errno.EINVAL),
    "long variable name": (lambda: zelkio.write_variable(LONG_NAME, 1), errno.ENAMETOOLONG),
    "long query name": (lambda: zelkio.read_variable(LONG_NAME), errno.ENAMETOOLONG),
    "long pad": (lambda: zelkio.get_mux_pad(LONG_NAME), errno.ENAMETOOLONG),
    "long setting": (lambda: zelkio.set_mux_pad(LONG_NAME + "=gpio"), errno.ENAMETOOLONG),
}


@pytest.mark.parametrize("call, number", REFUSED_NAMES.values(), ids=REFUSED_NAMES.keys())
def test_names_the_library_refuses_send_nothing(call, number):
    with pytest.raises(OSError) as raised:
        call()
    assert raised.value.errno == number
    assert raised.value.strerror
    # Sent as a line, the part after the line feed would have created "leak".
    with pytest.raises(OSError) as unknown:
        zelkio.read_variable("leak")
    assert unknown.value.errno == errno.ENOENT


@pytest.mark.parametrize(
    "call",
    [
        lambda: zelkio.write_variable("watchdog\0x", 1),
        lambda: zelkio.read_variable("watchdog\0x"),
        lambda: zelkio.get_mux_pad("P9_12\0x"),
        lambda: zelkio.set_mux_pad("P9_12=gpio\0x"),
    ],
    ids=["write_variable", "read_variable", "get_mux_pad", "set_mux_pad"],
)
def test_texts_with_a_nul_are_refused_before_the_library_sees_them(call):
    # C would see the text cut at the NUL and act on another name.
    with pytest.raises(ValueError):
        call()


def test_texts_may_be_bytes_too():
    zelkio.write_variable(b"watchdog", 1)
    assert zelkio.read_variable(b"watchdog") == 1
    assert zelkio.get_mux_pad(b"P9_12") == "gpio"
