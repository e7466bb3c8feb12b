# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""zelkiod under zelkio-sim, reached through its socket as clients reach it:
claims, the lost-update fault, robustness, access by credentials, hostile
controllers and the end by SIGTERM. Standard library only; started by
ctest with the build's programs in the environment."""

from __future__ import annotations

import itertools
import json
import os
import shutil
import signal
import socket
import stat
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from typing import Any, Dict, List, Optional, Sequence

SIM = os.environ.get("ZELKIO_SIM_PATH", "")
ZELKIOD = os.environ.get("ZELKIOD_PATH", "")
MODELS = Path(os.environ.get("ZELKIOD_TEST_MODELS", Path(__file__).parent))
EMULATOR = os.environ.get("ZELKIO_TEST_EMULATOR", "").split()
MODBUS = os.environ.get("ZELKIOD_MODBUS", "") == "1"

START_TIMEOUT_S = 120  # qemu-arm and the sanitizers start slowly
REPLY_TIMEOUT_S = 60
STOP_TIMEOUT_S = 60
ANALOG_OUTPUT = ["--analog-output-type", "7"]
HIGH_LINES = 0xA5000000  # DO1's lines 24..31 in model.toml


class Daemon:
    """zelkio-sim run -- zelkiod --foreground on a model and a socket of
    its own."""

    def __init__(self, model: str = "model.toml", args: Sequence[str] = (),
                 socket_in: str = "", dir_mode: int = 0o755,
                 dir_owner: int = -1) -> None:
        self.dir = Path(tempfile.mkdtemp(prefix="zelkiod-test-"))
        os.chmod(self.dir, dir_mode)  # 0755: other users reach the socket in it
        os.chown(self.dir, dir_owner, -1)
        self.socket = self.dir / socket_in / "zelkiod.sock"
        config = self.dir / "zelkiod.toml"
        config.write_text("")
        self.argv = EMULATOR + [SIM, "run", "--model", str(MODELS / model), "--",
                                ZELKIOD, "--foreground", "--config", str(config),
                                "--socket", str(self.socket), *args]
        # A group of its own, so that a test that fails can end the
        # simulator and zelkiod together.
        self.process = subprocess.Popen(self.argv, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True,
                                        start_new_session=True)

    def wait_ready(self) -> None:
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"zelkiod ended: {self.process.stderr.read()}")
            if self.socket.exists():
                try:
                    Client(self.socket).close()
                    return
                except OSError:
                    pass
            time.sleep(0.05)
        raise AssertionError("zelkiod did not open its socket")

    def pid(self) -> int:
        """zelkiod's process: the simulator's child."""
        children = []
        for task in Path(f"/proc/{self.process.pid}/task").iterdir():
            children += (task / "children").read_text().split()
        if len(children) != 1:
            raise AssertionError(f"the simulator has children {children}")
        return int(children[0])

    def stop(self) -> subprocess.CompletedProcess:
        """SIGTERM; returns how it ended."""
        self.process.send_signal(signal.SIGTERM)
        out, err = self.process.communicate(timeout=STOP_TIMEOUT_S)
        shutil.rmtree(self.dir, ignore_errors=True)
        return subprocess.CompletedProcess(self.argv, self.process.returncode, out, err)

    def kill(self) -> None:
        """SIGTERM, then SIGKILL to the group if it does not end."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.communicate(timeout=STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.communicate()
        shutil.rmtree(self.dir, ignore_errors=True)


class Client:
    """One connection: requests with ids, replies matched to them, events
    kept aside."""

    def __init__(self, path: Path) -> None:
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(str(path))  # blocking: it waits while the backlog is full
        self.sock.settimeout(REPLY_TIMEOUT_S)
        self.buffer = b""
        self.ids = itertools.count(1)
        self.events: List[dict] = []

    def close(self) -> None:
        self.sock.close()

    def send_line(self, data: bytes) -> None:
        self.sock.sendall(data + b"\n")

    def read_line(self) -> Optional[dict]:
        """The next line as JSON; None at end of file."""
        while b"\n" not in self.buffer:
            try:
                chunk = self.sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def reply(self) -> dict:
        while True:
            line = self.read_line()
            if line is None:
                raise AssertionError("zelkiod closed the connection")
            if "event" in line:
                self.events.append(line)
                continue
            return line

    def request(self, op: str, **fields: Any) -> dict:
        request_id = next(self.ids)
        self.send_line(json.dumps({"id": request_id, "op": op, **fields}).encode())
        reply = self.reply()
        assert reply.get("id") == request_id, reply
        return reply


def ok(reply: dict) -> dict:
    assert reply["ok"], reply
    return reply


class DaemonTest(unittest.TestCase):
    model = "model.toml"
    args: Sequence[str] = ANALOG_OUTPUT

    def setUp(self) -> None:
        self.daemon = Daemon(self.model, self.args)
        self.addCleanup(self.daemon.kill)
        self.daemon.wait_ready()

    def client(self) -> Client:
        client = Client(self.daemon.socket)
        self.addCleanup(client.close)
        return client

    def await_clients(self, probe: Client, count: int) -> None:
        """Until zelkiod counts COUNT clients, the probe among them: it has
        seen the others close and dropped their claims."""
        deadline = time.monotonic() + REPLY_TIMEOUT_S
        while ok(probe.request("stats"))["daemon"]["clients"] > count:
            self.assertLess(time.monotonic(), deadline, "zelkiod still counts closed clients")
            time.sleep(0.01)

    def stop_cleanly(self) -> None:
        ended = self.daemon.stop()
        self.assertEqual(ended.returncode, 0, ended.stderr)
        self.assertFalse(self.daemon.socket.exists())


class ClaimRules(DaemonTest):
    """The rules as clients meet them; each row on fresh clients."""

    ROWS = [
        # name, steps: (client, op, fields, expected error or None)
        ("overlapping", [(0, "claim", {"consumer": "pump", "lines": ["DO1:0", "DO1:1"]}, None),
                         (1, "claim", {"lines": ["DO1:1"]}, "EBUSY")]),
        ("disjoint", [(0, "claim", {"lines": ["DO1:0"]}, None),
                      (1, "claim", {"lines": ["DO1:1"]}, None),
                      (1, "set", {"values": {"DO1:1": 1}}, None)]),
        ("released", [(0, "claim", {"lines": ["DO1:0", "DO1:1"]}, None),
                      (0, "release", {"lines": ["DO1:0"]}, None),
                      (1, "claim", {"lines": ["DO1:0"]}, None),
                      (1, "claim", {"lines": ["DO1:1"]}, "EBUSY")]),
        ("set without a claim", [(0, "set", {"values": {"DO1:0": 1}}, "EPERM")]),
        ("set of a line claimed by another",
         [(0, "claim", {"lines": ["DO1:0"]}, None),
          (1, "set", {"values": {"DO1:0": 1}}, "EPERM")]),
        ("claim of an input", [(0, "claim", {"lines": ["DI1:0"]}, "EINVAL")]),
        ("whole module against one line", [(0, "claim", {"lines": ["DO1:5"]}, None),
                                           (1, "claim", {"lines": ["DO1"]}, "EBUSY")]),
        ("analog output", [(0, "claim", {"lines": ["AO1"]}, None),
                           (0, "set", {"values": {"AO1": 123456}}, None),
                           (1, "claim", {"lines": ["4"]}, "EBUSY"),
                           (0, "claim", {"lines": ["AO1:3"]}, "EINVAL")]),
    ]

    def test_rows(self) -> None:
        probe = self.client()
        for name, steps in self.ROWS:
            with self.subTest(name):
                clients = [self.client(), self.client()]
                for who, op, fields, error in steps:
                    reply = clients[who].request(op, **fields)
                    self.assertEqual(reply.get("error"), error, f"{op} {fields}: {reply}")
                for client in clients:
                    client.close()
                self.await_clients(probe, 1)  # their claims go as zelkiod sees them close

    def test_busy_names_the_holder_and_line(self) -> None:
        pump, mixer = self.client(), self.client()
        ok(pump.request("claim", consumer="pump", lines=["DO1:3"]))
        reply = mixer.request("claim", consumer="mixer", lines=["DO1:2", "DO1"])
        self.assertEqual(reply["error"], "EBUSY")
        self.assertEqual(reply["message"], "DO1:3 is held by pump")

    def test_disconnected_holder_frees_its_lines_and_leaves_their_levels(self) -> None:
        holder, other = self.client(), self.client()
        ok(holder.request("claim", lines=["DO1:6"]))
        ok(holder.request("set", values={"DO1:6": 1}))
        holder.close()
        deadline = time.monotonic() + REPLY_TIMEOUT_S
        while other.request("claim", lines=["DO1:6"]).get("error") == "EBUSY":
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.01)
        shown = ok(other.request("get", lines=["DO1:6"]))["values"][0]
        self.assertEqual(shown["commanded"], 1)


class LostUpdate(DaemonTest):
    """Two clients set different lines of one module 10 000 times each:
    neither loses a change to the other."""

    args = [*ANALOG_OUTPUT, "--period", "250us"]
    SETS = 10_000
    CHECK_EVERY = 100

    def setter(self, bit: int, errors: List[str]) -> None:
        client = Client(self.daemon.socket)
        try:
            ok(client.request("claim", consumer=f"line{bit}", lines=[f"DO1:{bit}"]))
            operand = f"DO1:{bit}"
            for i in range(self.SETS):
                level = (i + 1) % 2
                ok(client.request("set", values={operand: level}))
                if i % self.CHECK_EVERY == 0:
                    shown = ok(client.request("get", lines=[operand]))["values"][0]
                    if shown["commanded"] != level:
                        errors.append(f"{operand} shows {shown} after setting {level}")
            ok(client.request("set", values={operand: 1}))
        except Exception as error:  # reported by the test
            errors.append(f"{bit}: {error!r}")
        finally:
            client.close()

    def test_two_clients_lose_nothing(self) -> None:
        errors: List[str] = []
        threads = [threading.Thread(target=self.setter, args=(bit, errors)) for bit in (1, 2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(errors, [])
        expected = HIGH_LINES | 0b110
        watcher = self.client()
        deadline = time.monotonic() + REPLY_TIMEOUT_S
        while True:
            shown = ok(watcher.request("get", lines=["DO1"]))["values"][0]
            if shown["readback"] == expected or time.monotonic() > deadline:
                break
            time.sleep(0.01)
        self.assertEqual(shown, {"operand": "DO1", "value": expected, "readback": expected})


class Robustness(DaemonTest):
    def test_bad_requests_get_errors_and_the_connection_stays(self) -> None:
        client = self.client()
        rows = [
            (b"not json", "EBADMSG"),
            (b"[1,2]", "EINVAL"),
            (b'{"id":1}', "EINVAL"),
            (b'{"id":1,"op":"fly"}', "EOPNOTSUPP"),
            (b'{"id":1,"op":"get","lines":["DO9"]}', "EINVAL"),
            (b'{"id":1,"op":"get","lines":["DO1:32"]}', "EINVAL"),
            (b'{"id":1,"op":"get","lines":"DO1"}', "EINVAL"),
        ]
        for line, error in rows:
            with self.subTest(line):
                client.send_line(line)
                self.assertEqual(client.reply()["error"], error)
        self.assertEqual(len(ok(client.request("list"))["modules"]), 5)

    def test_a_line_over_64_kib_is_refused_and_closed(self) -> None:
        client, bystander = self.client(), self.client()
        client.send_line(b'{"op":"get","pad":"' + b"x" * (64 * 1024) + b'"}')
        reply = client.read_line()
        self.assertEqual(reply["error"], "EMSGSIZE")
        self.assertIsNone(client.read_line())
        ok(bystander.request("get"))
        # A line of exactly the bound is read.
        other = self.client()
        padding = 64 * 1024 - len(b'{"op":"list","x":""}')
        other.send_line(b'{"op":"list","x":"' + b"y" * padding + b'"}')
        self.assertTrue(other.reply()["ok"])

    def test_a_client_that_never_reads_delays_no_one(self) -> None:
        sleeper, worker = self.client(), self.client()
        sleeper.send_line(b'{"id":1,"op":"watch","lines":["DO1","DO1:0","DI1","DI1:0"]}')
        ok(worker.request("claim", lines=["DO1:0"]))
        round_trips = []
        for i in range(3000):
            start = time.monotonic()
            ok(worker.request("set", values={"DO1:0": i % 2}))
            round_trips.append(time.monotonic() - start)
        stats = ok(worker.request("stats"))["daemon"]
        self.assertGreater(stats["events_dropped"], 0)
        # The worker's typical set waits for one tick, not for the sleeper.
        self.assertLess(statistics.median(round_trips), 0.25)
        self.assertEqual(sleeper.reply()["id"], 1)
        # Read on until the event that says so, however long it takes to
        # come through the backlog.
        seen = []
        while "dropped" not in seen:
            line = sleeper.read_line()
            if line is None:
                break
            seen.append(line["event"])
        self.assertIn("dropped", seen)

    def test_connect_and_disconnect_leak_no_descriptor(self) -> None:
        fd_dir = Path(f"/proc/{self.daemon.pid()}/fd")
        ok(self.client().request("get"))  # whatever the first client opens once
        before = len(list(fd_dir.iterdir()))
        for i in range(1000):
            client = Client(self.daemon.socket)
            if i % 2:
                client.send_line(b'{"op":"watch"}')
            client.close()
        probe = self.client()
        self.await_clients(probe, 2)
        self.assertEqual(len(list(fd_dir.iterdir())), before + 1)  # the probe

    def test_sigterm_ends_cleanly_with_clients_connected(self) -> None:
        client = self.client()
        ok(client.request("claim", lines=["DO1:0"]))
        client.send_line(b'{"op":"watch"}')
        self.stop_cleanly()


def modbus_port(daemon: Daemon) -> int:
    """The port of the log line "modbus: listening on 127.0.0.1:PORT, ..."."""
    for line in daemon.process.stderr:
        if "modbus: listening on" in line:
            return int(line.split("listening on ")[1].split(",")[0].rsplit(":", 1)[1])
    raise AssertionError("zelkiod logged no Modbus port")


def drain(stream: Any) -> None:
    """Reads the rest of zelkiod's log, so that it never waits to write it."""
    threading.Thread(target=stream.read, daemon=True).start()


class CoilFlood:
    """A Modbus client writing coils 0..7 (DO1's lines 0..7) one at a time,
    each answered before the next, on a thread of its own: changes that
    come however fast the local server serves. `levels` holds the level
    each coil was written last."""

    def __init__(self, port: int) -> None:
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=REPLY_TIMEOUT_S)
        self.levels = [0] * 8
        self.writes = 0
        self.stopping = threading.Event()
        self.error: Optional[BaseException] = None
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self) -> None:
        try:
            while not self.stopping.is_set():
                coil = self.writes % 8
                level = (self.writes // 8 + coil) % 2
                pdu = struct.pack(">BHH", 5, coil, 0xFF00 if level else 0)
                self.sock.sendall(struct.pack(">HHHB", self.writes & 0xFFFF, 0, len(pdu) + 1, 1)
                                  + pdu)
                answer = self.sock.recv(260)
                if answer[7:] != pdu:
                    raise AssertionError(f"coil write answered {answer!r}")
                self.levels[coil] = level
                self.writes += 1
        except BaseException as error:  # reported by stop()
            self.error = error

    def stop(self) -> List[int]:
        self.stopping.set()
        self.thread.join()
        self.sock.close()
        if self.error is not None:
            raise self.error
        return self.levels


class HostileClients(DaemonTest):
    """Clients that never read, that send big requests or that open many
    connections delay and lock out no other client, and what zelkiod holds
    for them all is bounded."""

    args = [*ANALOG_OUTPUT, "--modbus", "127.0.0.1:0", "--modbus-write",
            "--client-memory", "1", "--max-clients-per-user", "4", "--socket-group", "nogroup"]
    LINES = [f"DO1:{line}" for line in range(8)]
    # Far above a turn of the server (a few ms, in a debug build), far
    # below what a flooded watcher cost each other client before its events
    # were coalesced (1.2 s and growing, in a release build).
    WAIT_S = 0.4

    def setUp(self) -> None:
        if not MODBUS:
            if os.environ.get("CI") == "true":
                self.fail("zelkiod was built without Modbus TCP, which floods these tests")
            self.skipTest("zelkiod was built without Modbus TCP")
        super().setUp()
        self.port = modbus_port(self.daemon)
        drain(self.daemon.process.stderr)

    def stats(self, client: Client) -> Dict[str, int]:
        return ok(client.request("stats"))["daemon"]

    def wait_for(self, client: Client, done: Any) -> Dict[str, int]:
        """The daemon's counters, once `done` says they are as awaited."""
        deadline = time.monotonic() + REPLY_TIMEOUT_S
        while not done(stats := self.stats(client)):
            self.assertLess(time.monotonic(), deadline, stats)
            time.sleep(0.01)
        return stats

    def test_flooded_watchers_that_never_read_delay_no_one_and_then_see_the_latest(self) -> None:
        sleeper = self.client()
        sleeper.send_line(json.dumps({"id": 1, "op": "watch",
                                      "lines": self.LINES * 625}).encode())  # 5 000 lines
        for _ in range(50):
            self.client().send_line(b'{"op":"watch"}')
        bystander = self.client()
        flood = CoilFlood(self.port)
        try:
            self.wait_for(bystander,
                          lambda s: s["events_dropped"] > 1000 and flood.writes > 1000)
            waits = []
            for _ in range(10):
                start = time.monotonic()
                ok(bystander.request("get", lines=["DI1:0"]))
                waits.append(time.monotonic() - start)
        finally:
            levels = flood.stop()
        self.assertLess(statistics.median(waits), self.WAIT_S, waits)
        # Once it reads, the watcher's last word on each line is its level now.
        deadline = time.monotonic() + REPLY_TIMEOUT_S
        while True:
            shown = ok(bystander.request("get", lines=self.LINES))["values"]
            if [v["level"] for v in shown] == levels:
                break  # the readbacks followed the last writes
            self.assertLess(time.monotonic(), deadline, shown)
            time.sleep(0.01)
        watched = sleeper.reply()
        self.assertEqual(watched["id"], 1)
        last = {v["operand"]: v for v in watched["values"]}
        dropped = 0  # what it missed is counted, before the events that follow
        while dropped == 0 or any(last[v["operand"]] != v for v in shown):
            event = sleeper.read_line()
            self.assertIsNotNone(event, "zelkiod closed the watcher")
            if event["event"] == "dropped":
                dropped += event["count"]
            else:
                last[event["operand"]] = {k: event[k] for k in ("operand", "level", "commanded")}

    def test_what_all_clients_hold_is_bounded_and_given_back(self) -> None:
        probe = self.client()
        # Gets of 3 000 modules each, never read: their replies, about
        # 170 KB, are within the bound of one, not of what 40 may hold.
        line = json.dumps({"op": "get", "lines": ["DO1"] * 3000}).encode() + b"\n"
        hogs = []
        for _ in range(40):
            hog = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            hog.connect(str(self.daemon.socket))
            hog.setblocking(False)
            data = line * 4
            try:
                while data:
                    data = data[hog.send(data):]
            except BlockingIOError:
                pass  # zelkiod reads no more of it
            hogs.append(hog)
        # Some are told that zelkiod holds too much (ENOBUFS) and closed.
        stats = self.wait_for(probe, lambda s: s["errors"] > 0)
        ok(probe.request("get", lines=["DI1:0"]))
        allowance, shared = 64 * 1024, 1 << 20
        self.assertLessEqual(stats["buffer_bytes_max"], shared + (len(hogs) + 1) * allowance)
        for hog in hogs:
            hog.close()
        stats = self.wait_for(probe, lambda s: s["clients"] == 1)
        self.assertLess(stats["buffer_bytes"], 16 * 1024, "given back")

    def test_one_user_cannot_take_every_connection(self) -> None:
        """As nobody when the test runs as root, whose connection then still
        works; else as the test's own user."""
        as_nobody = os.geteuid() == 0
        replies = crowd(self, 10, **({"user": "nobody", "group": "nogroup"} if as_nobody else {}))
        self.assertEqual([r.get("id") for r in replies], [1] * 4 + [None] * 6)
        for refusal in replies[4:]:
            self.assertEqual(refusal["error"], "EAGAIN")
            self.assertIn("too many connections of uid", refusal["message"])
        if as_nobody:
            ok(self.client().request("get", lines=["DI1:0"]))
            self.assertEqual(self.stats(self.client())["refused"], 6)


CROWD = """
import json, socket, sys
socks, replies = [], []
for _ in range(int(sys.argv[2])):
    s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); socks.append(s)
    try:
        s.sendall(b'{"id":1,"op":"get","lines":["DI1:0"]}\\n')
    except OSError:
        pass  # turned away before the request went; the reason waits
    replies.append(json.loads(s.makefile().readline()))
print(json.dumps(replies), flush=True)
sys.stdin.read()  # the connections stay until the test is done
"""


def crowd(test: DaemonTest, count: int, **credentials: Any) -> List[dict]:
    """`count` connections from a process of `credentials` (Popen's user,
    group, extra_groups; none: the test's own), each sending a get: the
    first line each got. They stay open until the test ends."""
    process = subprocess.Popen(
        ["/usr/bin/python3", "-c", CROWD, str(test.daemon.socket), str(count)],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
        **({"extra_groups": []} if credentials else {}) | credentials)
    test.addCleanup(process.wait)
    test.addCleanup(process.stdin.close)
    return json.loads(process.stdout.readline())


class ReservedConnections(DaemonTest):
    """Many users together cannot take the connections kept for root and
    the client group (here: daemon's group)."""

    args = [*ANALOG_OUTPUT, "--socket-group", "nogroup", "--client-group", "daemon",
            "--max-clients-per-user", "1000"]
    KEPT = 512 - 64

    def setUp(self) -> None:
        if os.geteuid() != 0:
            self.skipTest("needs root: the crowd runs as nobody")
        super().setUp()

    def test_the_last_connections_are_kept_for_root_and_the_client_group(self) -> None:
        replies = crowd(self, self.KEPT + 2, user="nobody", group="nogroup")
        self.assertEqual([r.get("id") for r in replies], [1] * self.KEPT + [None] * 2)
        self.assertIn("kept for root and the client group", replies[-1]["message"])
        member = crowd(self, 2, user="daemon", group="daemon", extra_groups=["nogroup"])
        self.assertEqual([r.get("id") for r in member], [1, 1])
        ok(self.client().request("get", lines=["DI1:0"]))


class Credentials(DaemonTest):
    """A client as nobody: it may connect (the socket's group is its
    group) and read, but claims and driver commands are root's and the
    configured groups'."""

    args = [*ANALOG_OUTPUT, "--socket-group", "nogroup", "--client-group", "root"]
    SCRIPT = """
import json, socket, sys
s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); f = s.makefile("rw")
for line in sys.stdin:
    f.write(line); f.flush(); print(f.readline(), end="")
"""
    REQUESTS = [
        ("list", {}, None),
        ("get", {"lines": ["DI1:0", "AI1"]}, None),
        ("watch", {"lines": ["DI1"]}, None),
        ("stats", {}, None),
        ("claim", {"lines": ["DO1:0"]}, "EACCES"),
        ("set", {"values": {"DO1:0": 1}}, "EACCES"),
        ("release", {}, "EACCES"),
        ("io", {"action": "stop"}, "EACCES"),
        ("var", {"name": "cycle_time"}, "EACCES"),
        ("mux", {"pad": "P9_12"}, "EACCES"),
    ]

    def setUp(self) -> None:
        if os.geteuid() != 0:
            self.skipTest("needs root: the client runs as nobody through setpriv")
        if shutil.which("setpriv") is None:
            self.skipTest("needs setpriv (util-linux)")
        super().setUp()

    def as_nobody(self, requests: List[dict]) -> List[dict]:
        lines = "".join(json.dumps(r) + "\n" for r in requests)
        done = subprocess.run(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             "/usr/bin/python3", "-c", self.SCRIPT, str(self.daemon.socket)],
            input=lines, capture_output=True, text=True, timeout=REPLY_TIMEOUT_S)
        self.assertEqual(done.returncode, 0, done.stderr)
        return [json.loads(line) for line in done.stdout.splitlines()]

    def test_reading_allowed_claims_and_driver_commands_refused(self) -> None:
        replies = self.as_nobody([{"id": i, "op": op, **fields}
                                  for i, (op, fields, _) in enumerate(self.REQUESTS)])
        for (op, _, error), reply in zip(self.REQUESTS, replies, strict=True):
            with self.subTest(op):
                self.assertEqual(reply.get("error"), error, reply)
        # Root may claim what nobody could not.
        ok(self.client().request("claim", lines=["DO1:0"]))


class ClientGroupMember(Credentials):
    """The same client, its group now the client group: it may claim."""

    args = [*ANALOG_OUTPUT, "--socket-group", "nogroup", "--client-group", "nogroup"]

    def test_reading_allowed_claims_and_driver_commands_refused(self) -> None:
        replies = self.as_nobody([{"id": 1, "op": "claim", "lines": ["DO1:0"]},
                                  {"id": 2, "op": "set", "values": {"DO1:0": 1}},
                                  {"id": 3, "op": "io", "action": "stop"}])
        self.assertEqual([r.get("error") for r in replies], [None, None, "EACCES"])


class HostileController(DaemonTest):
    """A driver that refuses every command and answers no query: each
    driver request gets an error reply and zelkiod goes on serving."""

    model = "hostile.toml"
    args = ()

    def test_driver_failures_are_error_replies(self) -> None:
        client = self.client()
        for op, fields in (("io", {"action": "start"}), ("var", {"name": "cycle_time"}),
                           ("var", {"name": "cycle_time", "value": 3}),
                           ("mux", {"pad": "P9_12"}), ("mux", {"pad": "P9_12", "setting": "x"})):
            with self.subTest(op=op, fields=fields):
                reply = client.request(op, **fields)
                self.assertFalse(reply["ok"], reply)
                self.assertTrue(reply["error"].startswith("E"), reply)
                self.assertIn("cannot", reply["message"])
        ok(client.request("claim", lines=["DO1:0"]))
        ok(client.request("set", values={"DO1:0": 1}))
        self.assertEqual(ok(client.request("get", lines=["DO1:0"]))["values"][0]["commanded"], 1)
        self.stop_cleanly()


class SocketDirectory(unittest.TestCase):
    """zelkiod runs as root: only a directory that no one else can change
    may hold its socket, else one who could swaps the socket for a link."""

    def test_a_missing_socket_directory_is_made(self) -> None:
        # As its socket directory after a boot, when zelkiod runs by hand; in a
        # sticky directory as in any other.
        for mode in (0o755, 0o1777):
            with self.subTest(mode=oct(mode)):
                daemon = Daemon(socket_in="run", dir_mode=mode)
                self.addCleanup(daemon.kill)
                daemon.wait_ready()
                self.assertEqual(stat.S_IMODE(daemon.socket.parent.stat().st_mode), 0o755)
                self.assertEqual(stat.S_IMODE(daemon.socket.lstat().st_mode), 0o660)
                client = Client(daemon.socket)
                ok(client.request("list"))
                client.close()
                self.assertEqual(daemon.stop().returncode, 0)

    def test_a_sticky_socket_directory_serves(self) -> None:
        # As /tmp: others may make names there, but not swap zelkiod's.
        daemon = Daemon(dir_mode=0o1777)
        self.addCleanup(daemon.kill)
        daemon.wait_ready()
        client = Client(daemon.socket)
        ok(client.request("list"))
        client.close()
        self.assertEqual(daemon.stop().returncode, 0)

    def refused(self, why: str, **where: Any) -> None:
        """zelkiod ends with status 2 and `why` about its directory, and
        makes no socket."""
        daemon = Daemon(**where)
        self.addCleanup(daemon.kill)
        _, err = daemon.process.communicate(timeout=START_TIMEOUT_S)
        self.assertEqual(daemon.process.returncode, 2, err)
        self.assertIn(f"zelkiod: {daemon.dir}{why}\n", err)
        self.assertFalse(daemon.socket.exists())
        if daemon.socket.parent != daemon.dir:
            self.assertFalse(daemon.socket.parent.exists(), "made no directory")

    def test_a_directory_others_can_write_is_refused(self) -> None:
        for mode, socket_in in itertools.product((0o777, 0o775, 0o757), ("", "run")):
            with self.subTest(mode=oct(mode), socket_in=socket_in):
                self.refused(f" is writable by others (mode 0{mode:o}) and not sticky",
                             dir_mode=mode, socket_in=socket_in)

    def test_a_directory_of_another_user_is_refused(self) -> None:
        if os.geteuid() != 0:
            self.skipTest("giving a directory to another user needs root")
        self.refused(" belongs to uid 65534: only root may own it", dir_owner=65534)


class RefusedMapping(unittest.TestCase):
    def test_nothing_to_serve_ends_with_a_message(self) -> None:
        daemon = Daemon("refused.toml")
        self.addCleanup(daemon.kill)
        _, err = daemon.process.communicate(timeout=START_TIMEOUT_S)
        self.assertEqual(daemon.process.returncode, 1, err)
        self.assertIn("zelkiod: ", err)
        self.assertFalse(daemon.socket.exists())


class UnwrittenOutput(unittest.TestCase):
    """Output that cannot be written (a full disk) ends zelkiod with status 1
    and says why, as zelkio and zelkio-sim do."""

    def test_rows(self) -> None:
        work = Path(tempfile.mkdtemp(prefix="zelkiod-test-"))
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        config = work / "zelkiod.toml"
        config.write_text("")
        for args in (["--help"], ["--version"], ["--config", str(config), "--print-config"]):
            with self.subTest(args), open("/dev/full", "w", encoding="utf-8") as full:
                ended = subprocess.run(EMULATOR + [ZELKIOD, *args], stdout=full,
                                       stderr=subprocess.PIPE, text=True,
                                       timeout=START_TIMEOUT_S, check=False)
                self.assertEqual(ended.returncode, 1, ended.stderr)
                self.assertEqual(ended.stderr, "zelkiod: write error: No space left on device\n")


if __name__ == "__main__":
    if not SIM or not ZELKIOD:
        sys.exit("run through ctest: ZELKIO_SIM_PATH and ZELKIOD_PATH are not set")
    unittest.main()
