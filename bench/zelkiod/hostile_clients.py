# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""zelkiod against hostile local clients, under zelkio-sim: how long a
bystander waits for `get` (and root for `set`) while clients that never
read are flooded, and what the daemon holds (RSS, its own counters) while
clients that never read send big requests and after they went.

    python3 bench/zelkiod/hostile_clients.py BUILD_DIR [starve|watchers|memory|lockout]...

Root is needed for `lockout` (its clients run as nobody)."""

from __future__ import annotations

import json
import os
import socket
import statistics
import struct
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent.parent / "tests" / "zelkiod"))

import test_daemon  # noqa: E402  (the tests' daemon and client)


def rss_kib(pid: int) -> int:
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def modbus_flood(port: int, per_second: int, stop: threading.Event) -> None:
    """Writes coil 0 (function 5) `per_second` times a second, toggling."""
    sock = socket.create_connection(("127.0.0.1", port))
    level, transaction = 0, 0
    while not stop.is_set():
        start = time.monotonic()
        try:
            for _ in range(per_second // 100):
                transaction = (transaction + 1) & 0xFFFF
                level ^= 1
                pdu = struct.pack(">BHH", 5, 0, 0xFF00 if level else 0)
                sock.sendall(struct.pack(">HHHB", transaction, 0, len(pdu) + 1, 1) + pdu)
                sock.recv(260)
        except OSError:  # closed by zelkiod as idle while it starved
            sock.close()
            sock = socket.create_connection(("127.0.0.1", port))
        time.sleep(max(0.0, 0.01 - (time.monotonic() - start)))
    sock.close()


def waits(daemon: test_daemon.Daemon, seconds: float) -> tuple[list[float], list[float]]:
    """A bystander's get round trips and root's claim-and-set ones."""
    getter = test_daemon.Client(daemon.socket)
    setter = test_daemon.Client(daemon.socket)
    setter.request("claim", lines=["DO2:0"])
    gets, sets = [], []
    end = time.monotonic() + seconds
    i = 0
    while time.monotonic() < end and len(gets) < 10_000:
        start = time.monotonic()
        getter.request("get", lines=["DI1:0"])
        gets.append(time.monotonic() - start)
        start = time.monotonic()
        setter.request("set", values={"DO2:0": i % 2})
        sets.append(time.monotonic() - start)
        i += 1
    getter.close()
    setter.close()
    return gets, sets


def report(name: str, gets: list[float], sets: list[float]) -> None:
    print(f"{name}: get median {statistics.median(gets) * 1e3:.2f} ms max {max(gets) * 1e3:.1f} ms;"
          f" set median {statistics.median(sets) * 1e3:.2f} ms max {max(sets) * 1e3:.1f} ms"
          f" ({len(gets)} rounds)")


def starve(build: Path) -> None:
    """One client watching 5 000 lines, never reading; Modbus writes
    1 000 coils a second."""
    daemon = start(build, ["--modbus", "127.0.0.1:0", "--modbus-write"])
    try:
        port = modbus_port(daemon)
        sleeper = test_daemon.Client(daemon.socket)
        sleeper.send_line(json.dumps({"op": "watch", "lines": ["DO1:0"] * 5000}).encode())
        stop = threading.Event()
        flood = threading.Thread(target=modbus_flood, args=(port, 1000, stop))
        flood.start()
        time.sleep(1)
        report("5000-line watcher, 1000 coil writes/s", *waits(daemon, 10))
        stop.set()
        flood.join()
        sleeper.close()
    finally:
        daemon.kill()


def watchers(build: Path) -> None:
    """400 plain watchers that never read; Modbus writes 1 000 coils a second."""
    daemon = start(build, ["--modbus", "127.0.0.1:0", "--modbus-write"])
    try:
        port = modbus_port(daemon)
        sleepers = []
        for _ in range(400):
            client = test_daemon.Client(daemon.socket)
            client.send_line(b'{"op":"watch"}')
            sleepers.append(client)
        stop = threading.Event()
        flood = threading.Thread(target=modbus_flood, args=(port, 1000, stop))
        flood.start()
        time.sleep(1)
        report("400 watchers, 1000 coil writes/s", *waits(daemon, 10))
        stop.set()
        flood.join()
        for client in sleepers:
            client.close()
    finally:
        daemon.kill()


def memory(build: Path) -> None:
    """500 clients each sending four gets, never reading: of 62 KB (replies
    of about 570 KB, over the bound of one) and of 21 KB (replies of about
    170 KB)."""
    for operands in (10_000, 3_000):
        hog_memory(build, operands)


def hog_memory(build: Path, operands: int) -> None:
    daemon = start(build, [])
    try:
        pid = daemon.pid()
        probe = test_daemon.Client(daemon.socket)
        line = json.dumps({"op": "get", "lines": ["DO1"] * operands}).encode()[:62_000]
        line = line[: line.rindex(b",")] + b"]}\n"
        print(f"memory, {len(line) // 1000} KB gets: RSS at start {rss_kib(pid) // 1024} MiB")
        hogs = []
        for _ in range(500):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(str(daemon.socket))
            sock.setblocking(False)
            data = line * 4
            try:
                while data:
                    data = data[sock.send(data):]
            except BlockingIOError:
                pass
            hogs.append(sock)
        time.sleep(10)
        stats = probe.request("stats")["daemon"]
        print(f"  RSS with 500 hogs {rss_kib(pid) // 1024} MiB; clients {stats['clients']};"
              f" buffers {stats.get('buffer_bytes', '-')} max {stats.get('buffer_bytes_max', '-')}")
        for sock in hogs:
            sock.close()
        time.sleep(5)
        stats = probe.request("stats")["daemon"]
        print(f"  RSS after they closed {rss_kib(pid) // 1024} MiB;"
              f" buffers {stats.get('buffer_bytes', '-')}")
        probe.close()
    finally:
        daemon.kill()


LOCKOUT = """
import socket, sys, time
socks = []
for _ in range(520):
    s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); socks.append(s)
print("ready", flush=True)
sys.stdin.read()
"""


def lockout(build: Path) -> None:
    """520 connections from nobody, then root's get."""
    import subprocess
    daemon = start(build, ["--socket-group", "nogroup"])
    try:
        hogs = subprocess.Popen(
            ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
             sys.executable, "-c", LOCKOUT, str(daemon.socket)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        hogs.stdout.readline()
        time.sleep(1)
        try:
            client = test_daemon.Client(daemon.socket)
            print(f"lockout: root's get answers {client.request('get', lines=['DI1:0'])}")
        except (AssertionError, OSError) as error:
            print(f"lockout: root's get fails: {error!r}")
        hogs.stdin.close()
        hogs.wait()
    finally:
        daemon.kill()


def start(build: Path, args: list[str]) -> test_daemon.Daemon:
    test_daemon.REPLY_TIMEOUT_S = 600
    test_daemon.SIM = str(build / "sim/cli/zelkio-sim")
    test_daemon.ZELKIOD = str(build / "tools/zelkiod/zelkiod")
    daemon = test_daemon.Daemon("model.toml", [*test_daemon.ANALOG_OUTPUT, *args])
    daemon.wait_ready()
    return daemon


def modbus_port(daemon: test_daemon.Daemon) -> int:
    """The port from the log line "modbus: listening on 127.0.0.1:PORT"."""
    deadline = time.monotonic() + 60
    text = ""
    while time.monotonic() < deadline:
        text += os.read(daemon.process.stderr.fileno(), 4096).decode()
        for line in text.splitlines():
            if "modbus: listening on" in line:
                return int(line.split(":")[-1].split(",")[0])
    raise AssertionError("no Modbus port in the log")


def main() -> None:
    build = Path(sys.argv[1]).resolve()
    cases = {"starve": starve, "watchers": watchers, "memory": memory, "lockout": lockout}
    for name in sys.argv[2:] or cases:
        cases[name](build)


if __name__ == "__main__":
    main()
