# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""The module list against the model, lookups, and lines driven through the
model's wires: the descriptor words as the bindings read and write them."""

from __future__ import annotations

import enum
import math
import os
import time

import pytest

import zelkio

TYPE_WORDS = {"input": zelkio.DIGITAL_INPUT, "output": zelkio.DIGITAL_OUTPUT}
FOLLOW_S = 2.0  # generous: the wires take well under a millisecond


def test_init_counts_the_models_modules_on_every_call(model):
    assert zelkio.init() == len(model["module"])
    assert zelkio.init() == len(model["module"])


def test_version_is_the_librarys():
    assert zelkio.version() == f"zelkio-lib {os.environ['ZELKIO_VERSION']}"


def test_module_list_matches_the_model(model):
    listed = zelkio.modules()
    assert [m.index for m in listed] == list(range(len(model["module"])))
    for module, modelled in zip(listed, model["module"]):
        type_word = TYPE_WORDS.get(modelled["type"], modelled["type"])
        assert (module.name, module.type) == (modelled["name"], type_word)
        assert module.is_input == (type_word == zelkio.DIGITAL_INPUT)
        assert module.is_output == (type_word == zelkio.DIGITAL_OUTPUT)
    # Modules that no wire drives and no test sets keep their modelled words.
    for module in listed[2:]:
        modelled = model["module"][module.index]
        assert module.value == modelled["value"], module
        assert module.readback == modelled.get("readback", modelled["value"]), module


@pytest.mark.parametrize(
    "key, index",
    [("DO1", 0), ("DI1", 1), ("AI1", 4), (0, 0), (3, 3)],
    ids=["name DO1", "name DI1", "name of a non-digital module", "index 0", "index 3"],
)
def test_lookup_by_name_and_index_give_the_same_module(key, index):
    found = zelkio.module(key)
    assert found.index == index
    assert found == zelkio.modules()[index]
    assert found.address == zelkio.modules()[index].address


@pytest.mark.parametrize(
    "key, error",
    [
        ("do1", LookupError),  # names are compared exactly
        ("DO9", LookupError),
        ("", LookupError),
        ("DO1\n", LookupError),
        (5, LookupError),  # one past the last
        (-1, LookupError),
        (2**32, LookupError),  # would wrap to index 0 as a C uint32
        ("DO1\0x", ValueError),  # the library would see "DO1"
        (True, TypeError),
        (1.0, TypeError),
        (None, TypeError),
    ],
    ids=lambda v: repr(v),
)
def test_lookup_refusals(key, error):
    with pytest.raises(error):
        zelkio.module(key)


# (output bit, input bit, how the input follows: "same", "opposite" or None)
WIRES = [
    pytest.param(0, 0, "same", id="plain wire"),
    pytest.param(1, 1, "opposite", id="inverted wire"),
    pytest.param(2, 2, None, id="broken wire"),
]


@pytest.mark.parametrize("out_bit, in_bit, follows", WIRES)
def test_lines_through_wires(do1, out_bit, in_bit, follows):
    di1 = zelkio.module("DI1")
    resting = di1.get(in_bit)
    for level in (True, False):
        do1.set(out_bit, level)
        assert bool(do1.value >> out_bit & 1) == level
        do1.wait(out_bit, level, timeout=FOLLOW_S)
        assert do1.get(out_bit) == level
        if follows is None:
            with pytest.raises(TimeoutError):
                di1.wait(in_bit, not resting, timeout=0.1)
            assert di1.get(in_bit) == resting
        else:
            expected = level if follows == "same" else not level
            di1.wait(in_bit, expected, timeout=FOLLOW_S)
            assert di1.get(in_bit) == expected


def test_stuck_output_line_never_reaches_readback(do1):
    di1 = zelkio.module("DI1")
    do1.set(3, True)
    assert do1.value & 1 << 3
    with pytest.raises(TimeoutError):
        do1.wait(3, True, timeout=0.1)
    assert not do1.get(3) and not di1.get(3)
    # A neighbour set afterwards does reach readback, past the stuck line.
    do1.set(0, True)
    do1.wait(0, True, timeout=FOLLOW_S)
    assert do1.readback & 0b1001 == 0b0001


def test_set_keeps_the_other_commanded_lines(do1):
    do1.set(0, True)
    do1.set(4, True)
    do1.set(31, True)
    assert do1.value == 1 << 31 | 1 << 4 | 1
    do1.set(4, False)
    assert do1.value == 1 << 31 | 1
    do1.set(0, True)  # setting a set line changes nothing
    assert do1.value == 1 << 31 | 1


def test_words_are_read_anew_through_one_module_object(do1):
    di1 = zelkio.module("DI1")
    value_before, readback_before = di1.value, do1.readback
    do1.set(0, True)
    do1.wait(0, True, timeout=FOLLOW_S)
    di1.wait(0, True, timeout=FOLLOW_S)
    assert do1.readback == readback_before | 1
    assert di1.value == value_before | 1


def test_wait_returns_at_once_when_the_line_shows_the_level():
    di2 = zelkio.module("DI2")  # 0xa5: line 0 high, line 1 low
    assert di2.wait(0, True, timeout=0.0) == pytest.approx(0.0, abs=0.05)
    with pytest.raises(TimeoutError):
        di2.wait(1, True, timeout=0.0)


NAN = float("nan")

# (module, call, exception)
LINE_REFUSALS = {
    # An input's value word is the driver's.
    "set on an input": ("DI1", lambda m: m.set(0, True), TypeError),
    "set on an analog module": ("AI1", lambda m: m.set(0, True), TypeError),
    "get on an analog module": ("AI1", lambda m: m.get(0), TypeError),
    "wait on an analog module": ("AI1", lambda m: m.wait(0, True, timeout=0.0), TypeError),
    "bit 32": ("DO1", lambda m: m.set(32, True), ValueError),
    "bit -1": ("DO1", lambda m: m.set(-1, True), ValueError),
    "get bit 32": ("DI1", lambda m: m.get(32), ValueError),
    "get bit -1": ("DI1", lambda m: m.get(-1), ValueError),
    "bit as text": ("DI1", lambda m: m.get("0"), TypeError),
    "bit as a bool": ("DO1", lambda m: m.set(True, True), TypeError),
    "bit as a float": ("DO1", lambda m: m.set(1.0, True), TypeError),
    # Any object would do as a truth value; only levels are taken.
    "level as text": ("DO1", lambda m: m.set(0, "0"), TypeError),
    "level None": ("DO1", lambda m: m.set(0, None), TypeError),
    "level as a float": ("DO1", lambda m: m.set(0, 1.0), TypeError),
    "level 2": ("DO1", lambda m: m.set(0, 2), ValueError),
    "level -1": ("DO1", lambda m: m.set(0, -1), ValueError),
    "set on an input with a bad level": ("DI1", lambda m: m.set(0, 2), ValueError),
    "wait for level as text": ("DI1", lambda m: m.wait(0, "1", timeout=0.0), TypeError),
    "wait for level 2": ("DI1", lambda m: m.wait(0, 2, timeout=0.0), ValueError),
    "timeout NaN": ("DI1", lambda m: m.wait(0, True, timeout=NAN), ValueError),
    "timeout negative": ("DI1", lambda m: m.wait(0, True, timeout=-1.0), ValueError),
    "timeout as text": ("DI1", lambda m: m.wait(0, True, timeout="1"), TypeError),
    "poll NaN": ("DI1", lambda m: m.wait(0, True, timeout=0.1, poll=NAN), ValueError),
    "poll negative": ("DI1", lambda m: m.wait(0, True, timeout=0.1, poll=-1e-6), ValueError),
    "poll infinite": ("DI1", lambda m: m.wait(0, True, timeout=0.1, poll=math.inf), ValueError),
}


@pytest.mark.parametrize("name, call, error", LINE_REFUSALS.values(), ids=LINE_REFUSALS.keys())
def test_line_refusals_leave_the_words_alone(name, call, error):
    module = zelkio.module(name)
    words = (module.value, module.readback)
    with pytest.raises(error):
        call(module)
    assert (module.value, module.readback) == words


class Line(enum.IntEnum):
    FOUR = 4


@pytest.mark.parametrize(
    "bit, high, low",
    [(4, True, False), (4, 1, 0), (Line.FOUR, True, False), (4, Line.FOUR // 4, 0)],
    ids=["bools", "0 and 1", "an int subclass as bit", "an int subclass as level"],
)
def test_levels_and_bits_that_set_takes(do1, bit, high, low):
    do1.set(bit, high)
    assert do1.value == 1 << 4
    do1.wait(bit, high, timeout=FOLLOW_S)
    assert do1.get(bit) is True
    do1.set(bit, low)
    assert do1.value == 0
    do1.wait(bit, low, timeout=FOLLOW_S)
    assert do1.get(bit) is False


def test_wait_never_sleeps_past_its_deadline():
    di2 = zelkio.module("DI2")  # line 1 low, nothing drives it
    start = time.monotonic()
    with pytest.raises(TimeoutError):
        di2.wait(1, True, timeout=0.1, poll=1e9)
    assert time.monotonic() - start < 5.0  # 0.1 s and scheduling; a poll's sleep would be years


def test_wait_without_a_deadline_returns_when_the_line_shows_the_level():
    di2 = zelkio.module("DI2")  # line 0 high
    assert di2.wait(0, True, timeout=math.inf, poll=0.0) == pytest.approx(0.0, abs=0.05)
