# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""Texts between Python and the library: names as the library takes them,
and as text output and messages show them."""

from __future__ import annotations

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
# own. The rule is the C tools': printable ASCII and printable UTF-8 stay as
# they are; a backslash is \\, a line feed \n, a tab \t, a carriage return
# \r, and every other control byte, DEL, a C1 control and a byte that is not
# UTF-8 is \xHH.
_NAMED = {"\\": "\\\\", "\n": "\\n", "\t": "\\t", "\r": "\\r"}


def _escape_char(char: str) -> str:
    if char in _NAMED:
        return _NAMED[char]
    code = ord(char)
    if 0xDC80 <= code <= 0xDCFF:  # a byte that is not UTF-8, kept by surrogateescape
        return "\\x%02x" % (code - 0xDC00)
    if code < 0x20 or 0x7F <= code <= 0x9F:
        return "".join("\\x%02x" % byte for byte in char.encode("utf-8"))
    return char


def escaped(data: bytes) -> bytes:
    """`data` with what a terminal would act on escaped (``\\x1b``, ``\\n``,
    ``\\\\``); printable characters as they are."""
    return "".join(map(_escape_char, data.decode(*_ENCODING))).encode("utf-8")


def shown(text: Text) -> str:
    """`text`, a name, as a message quotes it: escaped as :func:`escaped` does."""
    return decode(escaped(text if isinstance(text, bytes) else text.encode(*_ENCODING)))


def quoted(text: Text) -> str:
    """`text` shown as :func:`shown` does, in quotes."""
    return f"'{shown(text)}'"
