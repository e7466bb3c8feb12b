# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""One I/O module, seen through its descriptor in the library's mapping."""

from __future__ import annotations

import ctypes
import time
from typing import Optional

from . import _layout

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


def _mask(bit: int) -> int:
    if isinstance(bit, bool) or not isinstance(bit, int):
        raise TypeError(f"bit number must be an int, not {type(bit).__name__}")
    if not 0 <= bit < _BITS:
        raise ValueError(f"bit number {bit} is not in 0..{_BITS - 1}")
    return 1 << bit


class Module:
    """A module of the controller: its index, name and type, and its live
    ``value`` and ``readback`` words. Get one from :func:`zelkio.module` or
    :func:`zelkio.modules`."""

    __slots__ = ("_index", "_name", "_address", "_type", "_value", "_readback")

    def __init__(self, index: int, address: int, name: Optional[str]) -> None:
        self._index = index
        self._name = name
        self._address = address
        self._type = _word(address, _layout.TYPE_OFFSET)
        self._value = _word(address, _layout.VALUE_OFFSET)
        self._readback = _word(address, _layout.READBACK_OFFSET)

    @property
    def index(self) -> int:
        return self._index

    @property
    def name(self) -> Optional[str]:
        """The module's name; None when the driver's descriptors carry none."""
        return self._name

    @property
    def address(self) -> int:
        """Address of the descriptor in the library's mapping."""
        return self._address

    @property
    def type(self) -> int:
        """The descriptor's type word (1 digital input, 2 digital output)."""
        return self._type.value

    @property
    def is_input(self) -> bool:
        return self.type == _layout.DIGITAL_INPUT

    @property
    def is_output(self) -> bool:
        return self.type == _layout.DIGITAL_OUTPUT

    @property
    def value(self) -> int:
        """The ``value`` word, read anew: an input's levels, an output's commanded ones."""
        return self._value.value

    @property
    def readback(self) -> int:
        """The ``readback`` word, read anew: an output's levels as the driver applied them."""
        return self._readback.value

    def set(self, bit: int, level: bool) -> None:
        """Commands output line `bit` to `level` with one load and one store
        of the ``value`` word; the other lines keep their commanded levels.
        The driver picks the change up at its next cycle (see :meth:`wait`)."""
        mask = _mask(bit)
        if not self.is_output:
            raise TypeError(f"{self!r} is not a digital output")
        word = self._value.value
        self._value.value = word | mask if level else word & ~mask

    def get(self, bit: int) -> bool:
        """The level of line `bit`: an output's ``readback`` bit, an input's ``value`` bit."""
        mask = _mask(bit)
        return bool(self._level_word().value & mask)

    def wait(self, bit: int, level: bool, timeout: float = 1.0, poll: float = 100e-6) -> float:
        """Polls every `poll` seconds until :meth:`get` of `bit` shows
        `level`; returns the seconds that took, measured to the poll that saw
        it. Raises TimeoutError when `timeout` seconds pass first."""
        mask = _mask(bit)
        word = self._level_word()
        wanted = mask if level else 0
        start = time.monotonic()
        while True:
            now = time.monotonic()
            if word.value & mask == wanted:
                return now - start
            if now - start > timeout:
                raise TimeoutError(
                    f"{self._label()} line {bit} did not show {int(bool(level))} "
                    f"within {timeout} s"
                )
            time.sleep(poll)

    def _level_word(self) -> ctypes.c_uint32:
        if self.is_output:
            return self._readback
        if self.is_input:
            return self._value
        raise TypeError(f"{self!r} is neither a digital input nor a digital output")

    def _label(self) -> str:
        return self._name if self._name is not None else f"module {self._index}"

    def __repr__(self) -> str:
        return f"Module(index={self._index}, name={self._name!r}, type={self.type})"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Module) and other._address == self._address

    def __hash__(self) -> int:
        return hash(self._address)
