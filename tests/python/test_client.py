# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""zelkio.Client against a zelkiod of this module's own, on the session's
controller: what it reads is what the library reads, the claim rules as
clients meet them, change events, and the daemon's refusals as OSError.

The daemon builds each output store from the word it stored last, so these
tests change outputs only through it and put them back through it."""

from __future__ import annotations

import errno
import os
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Iterator, List

import pytest

import zelkio
from conftest import await_daemon

# Bounds on waits for the daemon and the wires, not measures.
START_TIMEOUT_S = 30.0
FOLLOW_TIMEOUT_S = 5.0


@pytest.fixture(scope="module")
def socket_path() -> Iterator[str]:
    """A zelkiod on this session's controller, listening in a directory of
    its own; ended with SIGTERM, as systemd ends it."""
    daemon_path = os.environ.get("ZELKIOD")
    if not daemon_path:
        pytest.skip("zelkiod is not built")
    with tempfile.TemporaryDirectory(prefix="zelkio-client-test.") as scratch:
        path = str(Path(scratch) / "zelkiod.sock")
        daemon = subprocess.Popen(
            [daemon_path, "--foreground", "--socket", path],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE,
            text=True,
        )
        try:
            await_daemon(daemon, Path(path), START_TIMEOUT_S)
            yield path
        finally:
            daemon.send_signal(signal.SIGTERM)
            daemon.communicate(timeout=START_TIMEOUT_S)


@pytest.fixture
def connect(socket_path: str) -> Iterator[Callable[[], zelkio.Client]]:
    """New clients, closed after the test."""
    clients: List[zelkio.Client] = []

    def make() -> zelkio.Client:
        clients.append(zelkio.Client(socket_path, timeout=START_TIMEOUT_S))
        return clients[-1]

    yield make
    for client in clients:
        client.close()


def level(client: zelkio.Client, line: str) -> int:
    return client.get([line])["values"][0]["level"]


def await_level(client: zelkio.Client, line: str, wanted: int) -> None:
    deadline = time.monotonic() + FOLLOW_TIMEOUT_S
    while level(client, line) != wanted:
        assert time.monotonic() < deadline, f"{line} did not become {wanted}"
        time.sleep(0.001)


@pytest.fixture
def driven(connect: Callable[[], zelkio.Client]) -> Iterator[zelkio.Client]:
    """A client holding DO1:0, whose wire leads to DI1:0; the line low again
    afterwards, with the input following."""
    client = connect()
    client.claim(["DO1:0"], consumer="test")
    yield client
    client.set({"DO1:0": 0})
    await_level(client, "DI1:0", 0)


def test_list_and_get_show_what_the_library_shows(connect: Callable[[], zelkio.Client]) -> None:
    client = connect()
    listed = [(m["index"], m["name"], m["type"]) for m in client.list()]
    assert listed == [(m.index, m.name, m.type) for m in zelkio.modules()]
    kinds = {m["name"]: m["kind"] for m in client.list()}
    assert kinds["DO1"] == "digital output" and kinds["DI1"] == "digital input"

    reply = client.get(["DI2", "DI2:0", "DI2:1", "AI1", "DO2:4"])
    values = reply["values"]
    assert [value["operand"] for value in values] == ["DI2", "DI2:0", "DI2:1", "AI1", "DO2:4"]
    assert values[0]["value"] == zelkio.module("DI2").value == 0xA5
    assert (values[1]["level"], values[2]["level"]) == (1, 0)
    assert values[3]["value"] == zelkio.module("AI1").value
    assert values[4]["level"] == zelkio.module("DO2").get(4), "an output line: its readback"
    assert isinstance(reply["sequence"], int) and isinstance(reply["time_us"], int)
    everything = client.get()["values"]
    assert len(everything) == len(zelkio.modules())


@pytest.mark.parametrize(
    "label, first, second, first_goes, second_gets",
    [
        ("overlapping", ["DO2:0", "DO2:1"], ["DO2:1", "DO2:2"], "stays", errno.EBUSY),
        ("disjoint", ["DO2:0", "DO2:1"], ["DO2:2", "DO2:3"], "stays", None),
        ("released", ["DO2:0", "DO2:1"], ["DO2:1"], "releases", None),
        ("disconnected holder", ["DO2:0"], ["DO2:0"], "disconnects", None),
        ("a whole module", ["DO2:5"], ["DO2"], "stays", errno.EBUSY),
    ],
)
def test_claim_rules(
    connect: Callable[[], zelkio.Client],
    label: str,
    first: List[str],
    second: List[str],
    first_goes: str,
    second_gets: int,
) -> None:
    holder, other = connect(), connect()
    assert holder.claim(first, consumer="pump") == first
    if first_goes == "releases":
        holder.release()
    elif first_goes == "disconnects":
        holder.close()
    if second_gets is None:
        assert other.claim(second, consumer="mixer") == second, label
        return
    with pytest.raises(OSError) as refused:
        other.claim(second, consumer="mixer")
    assert refused.value.errno == second_gets, label
    assert "pump" in str(refused.value), label
    # All or nothing: the line the holder lacks was not taken either.
    free = [line for line in second if line not in first and ":" in line]
    if free:
        assert holder.claim(free) == free, label


def test_set_needs_a_claim_and_reaches_the_output(
    connect: Callable[[], zelkio.Client], driven: zelkio.Client
) -> None:
    with pytest.raises(OSError) as unclaimed:
        connect().set({"DO1:0": 1})
    assert unclaimed.value.errno == errno.EPERM

    sequence = driven.set({"DO1:0": 1})
    assert isinstance(sequence, int)
    assert zelkio.module("DO1").value & 1, "stored when set answered"
    await_level(driven, "DO1:0", 1)
    await_level(driven, "DI1:0", 1)
    assert zelkio.module("DI1").get(0)


def test_watch_yields_the_changes(
    connect: Callable[[], zelkio.Client], driven: zelkio.Client
) -> None:
    watcher = connect()
    watch = watcher.watch(["DI1:0"])
    assert watch.values == [{"operand": "DI1:0", "level": 0}]
    driven.set({"DO1:0": 1})
    event = next(watch)
    assert event["event"] == "change"
    assert (event["operand"], event["level"]) == ("DI1:0", 1)
    assert event["sequence"] > watch.sequence
    assert abs(event["time_us"] / 1e6 - time.monotonic()) < START_TIMEOUT_S, "monotonic"
    # Requests between events keep their replies apart from the events.
    driven.set({"DO1:0": 0})
    assert watcher.get(["DI2:0"])["values"] == [{"operand": "DI2:0", "level": 1}]
    assert next(watch)["level"] == 0
    watcher.unwatch()


@pytest.mark.parametrize(
    "label, op, members, number",
    [
        ("unknown request", "blink", {}, errno.EOPNOTSUPP),
        ("unknown module", "get", {"lines": ["NOPE"]}, errno.EINVAL),
        ("bit 32", "get", {"lines": ["DI1:32"]}, errno.EINVAL),
        ("claim of an input", "claim", {"lines": ["DI1:0"]}, errno.EINVAL),
    ],
)
def test_refusals_are_oserror_and_the_connection_stays(
    connect: Callable[[], zelkio.Client], label: str, op: str, members: dict, number: int
) -> None:
    client = connect()
    with pytest.raises(OSError) as refused:
        client.request(op, **members)
    assert refused.value.errno == number, label
    assert str(refused.value), "the daemon's message"
    assert client.list(), "still usable"


def test_driver_commands_and_stats(connect: Callable[[], zelkio.Client]) -> None:
    client = connect()
    stats = client.stats()
    assert {"clients", "requests", "events_dropped"} <= set(stats["daemon"])
    if os.geteuid() != 0:
        with pytest.raises(PermissionError):
            client.var("cycle_time")
        return
    assert client.var("cycle_time") == zelkio.read_variable("cycle_time")
    assert client.mux("P9_12") == zelkio.get_mux_pad("P9_12")
    assert client.var("watchdog", 9) is None
    assert zelkio.read_variable("watchdog") == 9
    client.var("watchdog", 0)
    with pytest.raises(FileNotFoundError):
        client.var("no_such_variable")


def test_with_closes_and_ends_the_claims(socket_path: str) -> None:
    with zelkio.Client(socket_path) as first:
        first.claim(["DO2:6"], consumer="brief")
    with pytest.raises(OSError):
        first.list()
    with zelkio.Client(socket_path) as second:
        assert second.claim(["DO2:6"]) == ["DO2:6"]


def test_no_daemon_is_file_not_found(tmp_path: Path) -> None:
    with pytest.raises(FileNotFoundError):
        zelkio.Client(str(tmp_path / "none.sock"))


def test_a_connection_turned_away_says_why(tmp_path: Path) -> None:
    """zelkiod turns a connection away (too many of one user, say) with an
    error line without an id, and closes it, maybe before the request
    went: the client raises ConnectionRefusedError with the reason."""
    path = str(tmp_path / "zelkiod.sock")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    refusal = (b'{"ok":false,"error":"EAGAIN","message":"too many connections of uid 65534'
               b' (at most 32); try again later"}\n')

    def turn_away() -> None:
        connection, _ = listener.accept()
        connection.sendall(refusal)
        connection.close()

    thread = threading.Thread(target=turn_away)
    thread.start()
    with zelkio.Client(path, timeout=START_TIMEOUT_S) as client:
        thread.join()  # closed before the request: its write fails
        with pytest.raises(ConnectionRefusedError) as refused:
            client.list()
    listener.close()
    assert refused.value.errno == errno.EAGAIN
    assert str(refused.value).endswith(
        "ended the connection: too many connections of uid 65534 (at most 32); try again later")
