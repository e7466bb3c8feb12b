# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Runs tests of this build while another controller's zelkiod serves on
the machine's default socket, and fails when any of them reached it or
failed: a simulated controller is a world of its own.

    default_socket_decoy.py --ctest CTEST --build DIR --tests REGEX --zelkiod PATH

The default socket is the one zelkiod takes when told nothing
(`--print-config`). The machine's own is left alone: the run takes a private
mount namespace (unshare, as root) with a fresh tmpfs on the socket's
parent directory (/run), and the stand-in daemon listens there. It answers
every line as a zelkiod that refuses it, and notes who connected. Without
a mount namespace of its own the run is skipped, or fails when CI=true.
"""

from __future__ import annotations

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import tomllib
from typing import List

SKIPPED = 77
IN_NAMESPACE = "ZELKIO_DECOY_NAMESPACE"


class Decoy:
    """A zelkiod of another controller: every request is refused with a
    message naming the decoy, and every connection is noted."""

    def __init__(self, path: str) -> None:
        self.connections: List[str] = []
        self._lock = threading.Lock()
        self._server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._server.bind(path)
        self._server.listen(64)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self) -> None:
        while True:
            try:
                connection, _ = self._server.accept()
            except OSError:
                return
            peer = connection.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12)
            pid = int.from_bytes(peer[:4], sys.byteorder)
            with self._lock:
                self.connections.append(process_line(pid))
            threading.Thread(target=self._answer, args=(connection,), daemon=True).start()

    @staticmethod
    def _answer(connection: socket.socket) -> None:
        with connection, connection.makefile("rwb") as stream:
            for line in stream:
                try:
                    request_id = json.loads(line).get("id")
                except (ValueError, AttributeError):
                    request_id = None
                reply = {"id": request_id, "ok": False, "error": "EACCES",
                         "message": "the decoy zelkiod on the machine's default socket"}
                stream.write(json.dumps(reply).encode() + b"\n")
                stream.flush()

    def seen(self) -> List[str]:
        with self._lock:
            return list(self.connections)


def process_line(pid: int) -> str:
    """The command line of process `pid`, for the failure message."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            words = f.read().split(b"\0")
        return f"pid {pid}: " + " ".join(w.decode(errors="replace") for w in words if w)
    except OSError:
        return f"pid {pid}"


def not_possible(reason: str) -> int:
    if os.environ.get("CI") == "true":
        print(f"FAIL: {reason}; CI must run this test", file=sys.stderr)
        return 1
    print(f"skipped: {reason}")
    return SKIPPED


def enter_namespace() -> int:
    """Runs this script again in a private mount namespace."""
    unshare = shutil.which("unshare")
    if unshare is None or os.geteuid() != 0:
        return not_possible("a private mount namespace needs root and unshare (util-linux)")
    probe = subprocess.run([unshare, "--mount", "--propagation", "private", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return not_possible("unshare --mount is refused here: " + probe.stderr.strip())
    env = dict(os.environ, **{IN_NAMESPACE: "1"})
    return subprocess.run([unshare, "--mount", "--propagation", "private", sys.executable,
                           *sys.argv], env=env).returncode


def default_socket(zelkiod: str) -> str:
    """Where zelkiod listens unless told otherwise (through the build's
    emulator, for a cross build)."""
    emulator = os.environ.get("ZELKIO_TEST_EMULATOR", "").split()
    with tempfile.NamedTemporaryFile(suffix=".toml") as empty:
        shown = subprocess.run([*emulator, zelkiod, "--config", empty.name, "--print-config"],
                               check=True, capture_output=True, text=True).stdout
    return tomllib.loads(shown)["socket"]


def run_beside_decoy(args: argparse.Namespace) -> int:
    path = default_socket(args.zelkiod)
    directory = os.path.dirname(path)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "zelkio-decoy",
                    os.path.dirname(directory)], check=True)
    os.mkdir(directory, 0o755)
    decoy = Decoy(path)
    # ctest keeps its logs in the directory it is given: a scratch one that
    # names the build, so that the run around this one keeps its own.
    with tempfile.TemporaryDirectory() as scratch:
        with open(os.path.join(scratch, "CTestTestfile.cmake"), "w") as f:
            f.write(f'subdirs("{args.build}")\n')
        tests = subprocess.run([args.ctest, "--test-dir", scratch, "--output-on-failure",
                                "--no-tests=error",
                                "-j", "2", "-R", args.tests])
    seen = decoy.seen()
    for connection in seen:
        print(f"FAIL: the decoy on {path} was reached by {connection}",
              file=sys.stderr)
    if tests.returncode != 0:
        print("FAIL: tests failed beside the decoy", file=sys.stderr)
    return 1 if seen or tests.returncode != 0 else 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--ctest", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--tests", required=True, help="a ctest -R expression")
    parser.add_argument("--zelkiod", required=True)
    args = parser.parse_args()
    if os.environ.get(IN_NAMESPACE) != "1":
        return enter_namespace()
    return run_beside_decoy(args)


if __name__ == "__main__":
    sys.exit(main())
