# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""zelkiod under zelkio-sim against lines a stranger may send: nesting at
and beyond the bound, ids a reply could not repeat as sent, NUL inside
names, and the forms of release. Standard library only; started by ctest
with the build's programs in the environment (see test_daemon.py)."""

from __future__ import annotations

import sys
import unittest
from typing import Any, Dict, List, Tuple

from test_daemon import SIM, ZELKIOD, DaemonTest, ok

TOO_DEEP = {"id": None, "ok": False, "error": "EINVAL",
            "message": "a request nests at most 16 levels of objects and arrays"}
BAD_ID = {"id": None, "ok": False, "error": "EINVAL",
          "message": "id must be a string or a whole number from -9223372036854775808 to "
                     "18446744073709551615"}


def nested(levels: int) -> bytes:
    return b"[" * levels + b"]" * levels


def fields(reply: Dict[str, Any], expected: Dict[str, Any]) -> Dict[str, Any]:
    """The fields of `reply` that `expected` names."""
    return {name: reply.get(name) for name in expected}


class HostileLines(DaemonTest):
    """Each line gets its reply on one connection, which stays usable."""

    ROWS: List[Tuple[str, bytes, Dict[str, Any]]] = [
        ("an id 15000 deep", b'{"id":' + nested(15000) + b"}", TOO_DEEP),
        ("a request 15000 deep", nested(15000), TOO_DEEP),
        ("lines one level beyond the bound",
         b'{"id":1,"op":"get","lines":' + nested(16) + b"}", TOO_DEEP),
        ("an unknown field at the bound",
         b'{"id":1,"op":"get","lines":["DI1:0"],"x":' + nested(15) + b"}",
         {"id": 1, "ok": True}),
        ("an id of 30 digits", b'{"id":123456789012345678901234567890,"op":"list"}', BAD_ID),
        ("a fractional id", b'{"id":2.5,"op":"list"}', BAD_ID),
        ("an object id", b'{"id":{"n":1},"op":"list"}', BAD_ID),
        ("the largest id", b'{"id":18446744073709551615,"op":"list"}',
         {"id": 18446744073709551615, "ok": True}),
        ("the smallest id", b'{"id":-9223372036854775808,"op":"list"}',
         {"id": -9223372036854775808, "ok": True}),
        ("a NUL in an operand", b'{"id":3,"op":"get","lines":["DO1\\u0000zz"]}',
         {"id": 3, "ok": False, "error": "EINVAL",
          "message": "an operand must not hold a NUL character"}),
        ("a NUL in the op", b'{"id":4,"op":"list\\u0000"}',
         {"id": 4, "ok": False, "error": "EINVAL", "message": "op must not hold a NUL character"}),
    ]

    def test_rows(self) -> None:
        client = self.client()
        for name, line, expected in self.ROWS:
            with self.subTest(name):
                client.send_line(line)
                self.assertEqual(fields(client.reply(), expected), expected)
        self.assertEqual(len(ok(client.request("list"))["modules"]), 5)

    def test_an_operand_cut_at_nul_sets_nothing(self) -> None:
        client = self.client()
        ok(client.request("claim", lines=["DO1"]))
        before = ok(client.request("get", lines=["DO1"]))["values"][0]["value"]
        for values in ({"DO1\u0000zz": 1}, {"DO1:0\u0000": 1}):
            with self.subTest(values):
                reply = client.request("set", values=values)
                self.assertEqual(reply["error"], "EINVAL", reply)
        self.assertEqual(ok(client.request("get", lines=["DO1"]))["values"][0]["value"], before)
        reply = client.request("claim", consumer="pump\u0000", lines=["DO2"])
        self.assertEqual(reply["error"], "EINVAL", reply)


class ReleaseForms(DaemonTest):
    """release lists what it let go: the lines given, or without lines every
    line the client held; an empty list lets go of nothing."""

    def test_release_without_lines_lists_every_line_held(self) -> None:
        holder, other = self.client(), self.client()
        ok(holder.request("claim", lines=["AO1", "DO1:3", "DO2", "DO1:0"]))
        self.assertEqual(ok(holder.request("release"))["lines"], ["DO1:0", "DO1:3", "DO2", "AO1"])
        self.assertEqual(ok(holder.request("release"))["lines"], [])
        ok(other.request("claim", lines=["DO1", "DO2", "AO1"]))

    def test_an_empty_list_releases_nothing(self) -> None:
        holder, other = self.client(), self.client()
        ok(holder.request("claim", lines=["DO1:5"]))
        self.assertEqual(ok(holder.request("release", lines=[]))["lines"], [])
        self.assertEqual(other.request("claim", lines=["DO1:5"]).get("error"), "EBUSY")
        self.assertEqual(ok(holder.request("release", lines=["DO1:5", "DO2"]))["lines"],
                         ["DO1:5", "DO2"])
        ok(other.request("claim", lines=["DO1:5"]))


if __name__ == "__main__":
    if not SIM or not ZELKIOD:
        sys.exit("run through ctest: ZELKIO_SIM_PATH and ZELKIOD_PATH are not set")
    unittest.main()
