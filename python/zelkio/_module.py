# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""One I/O module, seen through its descriptor in the library's mapping."""

from __future__ import annotations

import ctypes
import math
import numbers
import time
from typing import Optional

from . import _layout
from ._text import shown

_BITS = 32
# The descriptor words as the header sizes them.
_WORD_SIZES = {_layout.VALUE_SIZE, _layout.READBACK_SIZE, _layout.TYPE_SIZE}
if _WORD_SIZES != {ctypes.sizeof(ctypes.c_uint32)}:
    raise ImportError("descriptor words are not 32-bit: the layout does not match these bindings")


def _word(address: int, offset: int) -> ctypes.c_uint32:
    # A view on the mapped word, not a copy: every .value is one 32-bit load
    # and every assignment one 32-bit store, as the driver changes the words
    # at any time.
    return ctypes.c_uint32.from_address(address + offset)


def _bit_number(bit: int) -> int:
    """`bit` as a plain int: only ints (not bools) from 0 to 31 are bit numbers."""
    if isinstance(bit, bool) or not isinstance(bit, int):
        raise TypeError(f"bit number must be an int, not {type(bit).__name__}")
    if not 0 <= bit < _BITS:
        raise ValueError(f"bit number {bit} is not in 0..{_BITS - 1}")
    return int(bit)


def _level(level: bool) -> bool:
    """`level` as a bool: only booleans and the integers 0 and 1 are levels."""
    if isinstance(level, bool):
        return level
    if not isinstance(level, int):
        raise TypeError(f"level must be a bool, 0 or 1, not {type(level).__name__}")
    if level not in (0, 1):
        raise ValueError(f"level {level} is not 0 or 1")
    return bool(level)


def _seconds(what: str, seconds: float, finite: bool) -> float:
    if isinstance(seconds, bool) or not isinstance(seconds, numbers.Real):
        raise TypeError(f"{what} must be a number of seconds, not {type(seconds).__name__}")
    if math.isnan(seconds) or seconds < 0 or (finite and math.isinf(seconds)):
        raise ValueError(f"{what} {seconds} is not a {'finite ' if finite else ''}number >= 0")
    return float(seconds)


class Module:
    """A module of the controller: its index, name and type, and its live
    ``value`` and ``readback`` words. Get one from :func:`zelkio.module` or
    :func:`zelkio.modules`."""

    __slots__ = ("_index", "_name", "_address", "_type", "_value", "_readback", "_line", "_drive")

    def __init__(self, index: int, address: int, name: Optional[str], type_word: int) -> None:
        self._index = index
        self._name = name
        self._address = address
        # The driver writes the type word once, when it builds its table, and
        # the library hands it out with the address; so it is taken once here,
        # as a C program takes it from GetModule, and with it the words that
        # get and set use.
        self._type = type_word
        self._value = _word(address, _layout.VALUE_OFFSET)
        self._readback = _word(address, _layout.READBACK_OFFSET)
        # The word a line's level is read from, and the word set drives; None
        # where the module's kind has none.
        levels = {_layout.DIGITAL_OUTPUT: self._readback, _layout.DIGITAL_INPUT: self._value}
        self._line = levels.get(type_word)
        self._drive = self._value if self.is_output else None

    @property
    def index(self) -> int:
        return self._index

    @property
    def name(self) -> Optional[str]:
        """The module's name; None when its descriptor carries none."""
        return self._name

    @property
    def address(self) -> int:
        """Address of the descriptor in the library's mapping."""
        return self._address

    @property
    def type(self) -> int:
        """The descriptor's type word (1 digital input, 2 digital output)."""
        return self._type

    @property
    def is_input(self) -> bool:
        return self._type == _layout.DIGITAL_INPUT

    @property
    def is_output(self) -> bool:
        return self._type == _layout.DIGITAL_OUTPUT

    @property
    def value(self) -> int:
        """The ``value`` word, read anew: an input's levels, an output's commanded ones."""
        return self._value.value

    @property
    def readback(self) -> int:
        """The ``readback`` word, read anew: an output's levels as the driver applied them."""
        return self._readback.value

    # get and set are what a polling loop calls: a plain int bit, a bool level
    # and a module of the right kind pass inline; anything else is checked in
    # full, then, when it passes, made plain and taken inline.

    def set(self, bit: int, level: bool) -> None:
        """Commands output line `bit` to `level` (a bool, 0 or 1) with one load
        and one store of the ``value`` word; the other lines keep their
        commanded levels. The driver picks the change up at its next cycle
        (see :meth:`wait`)."""
        word = self._drive
        if type(bit) is int and 0 <= bit < _BITS and type(level) is bool and word is not None:
            if level:
                word.value |= 1 << bit
            else:
                word.value &= ~(1 << bit)
            return
        bit, level = _bit_number(bit), _level(level)
        if word is None:
            raise TypeError(f"{self!r} is not a digital output")
        self.set(bit, level)

    def get(self, bit: int) -> bool:
        """The level of line `bit`: an output's ``readback`` bit, an input's ``value`` bit."""
        word = self._line
        if type(bit) is int and 0 <= bit < _BITS and word is not None:
            return word.value & 1 << bit != 0
        bit = _bit_number(bit)
        self._line_word()
        return self.get(bit)

    def wait(self, bit: int, level: bool, timeout: float = 1.0, poll: float = 100e-6) -> float:
        """Polls every `poll` seconds until :meth:`get` of `bit` shows
        `level`; returns the seconds that took, measured to the poll that saw
        it. Raises TimeoutError when `timeout` seconds pass first; no sleep
        runs past the deadline, whatever `poll` is."""
        mask = 1 << _bit_number(bit)
        wanted = mask if _level(level) else 0
        timeout = _seconds("timeout", timeout, finite=False)
        poll = _seconds("poll", poll, finite=True)
        word = self._line_word()
        start = time.monotonic()
        deadline = start + timeout
        while True:
            now = time.monotonic()
            if word.value & mask == wanted:
                return now - start
            if now >= deadline:
                raise TimeoutError(
                    f"{self._label()} line {bit} did not show {int(wanted != 0)} "
                    f"within {timeout} s"
                )
            time.sleep(min(poll, deadline - now))

    def _line_word(self) -> ctypes.c_uint32:
        word = self._line
        if word is None:
            raise TypeError(f"{self!r} is neither a digital input nor a digital output")
        return word

    def _label(self) -> str:
        return shown(self._name) if self._name is not None else f"module {self._index}"

    def __repr__(self) -> str:
        return f"Module(index={self._index}, name={self._name!r}, type={self._type})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Module) and other._address == self._address

    def __hash__(self) -> int:
        return hash(self._address)
