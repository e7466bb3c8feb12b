# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""A client of zelkiod, the service that owns the controller's I/O: its
requests over the daemon's Unix socket, one JSON object a line each way,
with nothing but the standard library."""

from __future__ import annotations

import collections
import errno
import json
import socket
from typing import Any, Deque, Dict, Iterable, Iterator, List, Mapping, Optional

from ._lib import told_error

DEFAULT_SOCKET = "/run/zelkio/zelkiod.sock"

# The daemon bounds every line it reads and writes to this.
_MAX_LINE_BYTES = 64 * 1024
_READ_CHUNK = 4096


def _refusal(reply: Mapping[str, Any]) -> OSError:
    """The OSError for a refused request: the errno its error name names
    (EIO for a name this system does not know), the daemon's message as its
    text."""
    name = reply.get("error")
    number = getattr(errno, name, errno.EIO) if isinstance(name, str) else errno.EIO
    return told_error(number, str(reply.get("message", name or "refused")))


def _is_refusal(message: Mapping[str, Any]) -> bool:
    """An error without an id: the daemon turned the connection away (too
    many connections, say) or ends it."""
    return "id" not in message and message.get("ok") is False


def _lines(lines: Optional[Iterable[str]]) -> Dict[str, Any]:
    """The "lines" member of a request; none for every module or line."""
    return {} if lines is None else {"lines": list(lines)}


class Client:
    """A connection to zelkiod. Every request waits for its reply and
    returns the reply's members ("ok" and "id" taken out); a refusal is
    raised as OSError with the errno the reply names (PermissionError for
    EACCES, OSError with errno EBUSY for a line another client holds) and
    the daemon's message as its text. A connection that ends, or a reply
    that is not the protocol, raises ConnectionError; one that the daemon
    turns away or ends with a reason (too many connections from this
    user, say), ConnectionRefusedError with its message.

    The claims of a connection end when it is closed: `close()`, or the end
    of a `with` block. Outputs keep their levels.
    """

    def __init__(self, path: str = DEFAULT_SOCKET, timeout: Optional[float] = None) -> None:
        """Connects to the daemon at `path`; `timeout` bounds each wait for
        the daemon, in seconds (socket.timeout, a TimeoutError, after it)."""
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.settimeout(timeout)
        try:
            self._socket.connect(path)
        except OSError:
            self._socket.close()
            raise
        self.path = path
        self._received = b""
        self._events: Deque[Dict[str, Any]] = collections.deque()
        self._next_id = 1

    def close(self) -> None:
        """Closes the connection; the daemon drops its claims."""
        self._socket.close()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    # ---- the requests ---------------------------------------------------

    def list(self) -> List[Dict[str, Any]]:
        """Every module: {"index", "name", "kind", "type"}."""
        return self.request("list")["modules"]

    def get(self, lines: Optional[Iterable[str]] = None) -> Dict[str, Any]:
        """The levels of lines ("DI1:0") and the words of modules ("DO1"),
        or of every module, from one snapshot: {"values": [{"operand",
        "level"} or {"operand", "value", "readback"}...], "sequence",
        "time_us"}."""
        return self.request("get", **_lines(lines))

    def claim(self, lines: Iterable[str], consumer: Optional[str] = None) -> List[str]:
        """Claims output lines for this connection, all or none; the lines
        claimed. OSError EBUSY, naming the holder, when another client
        holds one of them. `consumer` names this client to the others."""
        members: Dict[str, Any] = {"lines": list(lines)}
        if consumer is not None:
            members["consumer"] = consumer
        return self.request("claim", **members)["lines"]

    def set(self, values: Mapping[str, int]) -> int:
        """Sets claimed lines ({"DO1:0": 1}) and analog words ({"AO1": 1234});
        returns once they are stored, with the sequence number of the
        snapshot that follows."""
        return self.request("set", values=dict(values))["sequence"]

    def release(self, lines: Optional[Iterable[str]] = None) -> List[str]:
        """Releases the given lines, or every line this connection holds;
        the lines released."""
        return self.request("release", **_lines(lines))["lines"]

    def watch(self, lines: Optional[Iterable[str]] = None) -> "Watch":
        """Watches the lines and words, or every module, replacing what
        this connection watched before. The Watch holds the present
        `values` and iterates over the change events as they come."""
        return Watch(self, self.request("watch", **_lines(lines)))

    def unwatch(self) -> None:
        """Ends every watch of this connection."""
        self.request("unwatch")

    def stats(self) -> Dict[str, Any]:
        """The driver's statistics lines and the daemon's counters."""
        return self.request("stats")

    def io(self, action: str) -> None:
        """Starts ("start") or stops ("stop") the driver's I/O cycle."""
        self.request("io", action=action)

    def var(self, name: str, value: Optional[int] = None) -> Optional[int]:
        """Reads a driver variable, or writes it when `value` is given."""
        if value is None:
            return self.request("var", name=name)["value"]
        self.request("var", name=name, value=value)
        return None

    def mux(self, pad: str, setting: Optional[str] = None) -> Optional[str]:
        """Reads a pad's multiplexer setting, or sets it."""
        if setting is None:
            return self.request("mux", pad=pad)["setting"]
        self.request("mux", pad=pad, setting=setting)
        return None

    def request(self, op: str, **members: Any) -> Dict[str, Any]:
        """Any request by its name and members; its reply's members."""
        request_id = self._next_id
        self._next_id += 1
        line = json.dumps({"id": request_id, "op": op, **members}, separators=(",", ":"))
        self._send(line.encode() + b"\n")
        while True:
            message = self._read_message()
            if "event" in message:
                self._events.append(message)
                continue
            if _is_refusal(message):
                raise self._refused(message)
            if message.get("id") != request_id or not isinstance(message.get("ok"), bool):
                raise ConnectionError(f"zelkiod at {self.path} answered what was not asked")
            if not message["ok"]:
                raise _refusal(message)
            return {k: v for k, v in message.items() if k not in ("id", "ok")}

    def next_event(self) -> Dict[str, Any]:
        """The next event of a watch, waiting for it: {"event": "change",
        "operand", "level" or "value" and "readback", "sequence",
        "time_us"} (monotonic microseconds), or {"event": "dropped",
        "count"} after events this client did not read in time."""
        while not self._events:
            message = self._read_message()
            if "event" in message:
                self._events.append(message)
        return self._events.popleft()

    # ---- the line protocol ----------------------------------------------

    def _send(self, data: bytes) -> None:
        try:
            self._socket.sendall(data)
        except OSError:
            # Turned away before the request went: the reason may be waiting.
            try:
                message = self._read_message()
            except OSError:
                message = None
            if message is not None and _is_refusal(message):
                raise self._refused(message) from None
            raise

    def _refused(self, message: Mapping[str, Any]) -> ConnectionRefusedError:
        name = message.get("error")
        number = getattr(errno, name, errno.EIO) if isinstance(name, str) else errno.EIO
        text = str(message.get("message", name or "refused"))
        return ConnectionRefusedError(number, f"zelkiod at {self.path} ended the connection: {text}")

    def _read_message(self) -> Dict[str, Any]:
        try:
            message = json.loads(self._read_line())
        except ValueError:
            message = None
        if not isinstance(message, dict):
            raise ConnectionError(f"zelkiod at {self.path} sent a line that is not a JSON object")
        return message

    def _read_line(self) -> bytes:
        while True:
            end = self._received.find(b"\n")
            if end >= 0:
                line = self._received[:end]
                self._received = self._received[end + 1 :]
                return line
            if len(self._received) > _MAX_LINE_BYTES:
                raise ConnectionError(f"zelkiod at {self.path} sent a line over 64 KiB")
            chunk = self._socket.recv(_READ_CHUNK)
            if not chunk:
                raise ConnectionError(f"zelkiod at {self.path} closed the connection")
            self._received += chunk


class Watch:
    """What `Client.watch` started: the words and levels when it started
    (`values`, `sequence`, as `get` gives them) and, iterated, each event
    as it comes. Other requests may be made between events."""

    def __init__(self, client: Client, reply: Mapping[str, Any]) -> None:
        self._client = client
        self.values: List[Dict[str, Any]] = reply["values"]
        self.sequence: int = reply["sequence"]

    def __iter__(self) -> Iterator[Dict[str, Any]]:
        return self

    def __next__(self) -> Dict[str, Any]:
        return self._client.next_event()
