# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""Texts between Python and the library: names as the library takes them,
and as text output and messages show them."""

from __future__ import annotations

import re
from typing import Union

Text = Union[str, bytes]

# Bytes the driver hands over are not always UTF-8; they come back unchanged.
_ENCODING = ("utf-8", "surrogateescape")


def encode(text: Text) -> bytes:
    """`text` as the library takes it: bytes with no NUL, which would end it early."""
    if isinstance(text, str):
        data = text.encode(*_ENCODING)
    elif isinstance(text, bytes):
        data = text
    else:
        raise TypeError(f"expected str or bytes, not {type(text).__name__}")
    if b"\0" in data:
        raise ValueError("embedded null byte")
    return data


def decode(data: bytes) -> str:
    return data.decode(*_ENCODING)


# A name could move the cursor, recolour the terminal or start a row of its
# own: control bytes and DEL are shown as C escapes, and the backslash too so
# that an escape cannot be forged. The C tools show names the same way.
_ESCAPES = {byte: b"\\x%02x" % byte for byte in [*range(0x20), 0x7F]}
_ESCAPES.update(
    {0x07: rb"\a", 0x08: rb"\b", 0x09: rb"\t", 0x0A: rb"\n", 0x0B: rb"\v", 0x0C: rb"\f",
     0x0D: rb"\r", 0x5C: rb"\\"}
)
_UNSAFE = re.compile(rb"[\x00-\x1f\x7f\\]")


def escaped(data: bytes) -> bytes:
    """`data` with its control bytes, DEL and backslashes escaped (``\\x1b``,
    ``\\n``, ``\\\\``); every other byte as it is."""
    return _UNSAFE.sub(lambda match: _ESCAPES[match[0][0]], data)


def shown(text: Text) -> str:
    """`text`, a name, as a message quotes it: escaped as :func:`escaped` does."""
    return decode(escaped(text if isinstance(text, bytes) else text.encode(*_ENCODING)))


def quoted(text: Text) -> str:
    """`text` shown as :func:`shown` does, in quotes."""
    return f"'{shown(text)}'"
