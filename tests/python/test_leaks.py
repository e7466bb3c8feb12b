# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Every text the library hands over is freed. Under a sanitizer the leak
check at exit covers the whole run (the tests run with PYTHONMALLOC=malloc
so that it sees Python's own memory too); here, the heap's use must stay
flat across many calls."""

from __future__ import annotations

import ctypes

import pytest

import zelkio

CALLS = 2000
# A leaked answer costs at least one 32-byte heap chunk per call; Python's
# own use settles after the warm-up round.
SLACK_BYTES = CALLS * 32 // 4


class _MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in (
            "arena ordblks smblks hblks hblkhd usmblks fsmblks uordblks fordblks keepcost".split()
        )
    ]


def _heap_in_use() -> int:
    mallinfo2 = ctypes.CDLL(None).mallinfo2
    mallinfo2.restype = _MallInfo2
    info = mallinfo2()
    return info.uordblks + info.hblkhd


def _every_allocating_call() -> None:
    zelkio.get_mux_pad("P9_12")
    zelkio.factory()
    zelkio.stats()


def test_answers_are_freed():
    if _heap_in_use() == 0:
        pytest.skip("the allocator does not report its use (a sanitizer's checks at exit)")
    for _ in range(CALLS // 10):
        _every_allocating_call()
    before = _heap_in_use()
    for _ in range(CALLS):
        _every_allocating_call()
    assert _heap_in_use() - before < SLACK_BYTES
