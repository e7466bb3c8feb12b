# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""zelkiod and zelkio.Client() on their default socket under the simulator:
they meet in the session's controller, in its root, whatever the machine
runs on its own socket. A module of its own, so that no other daemon of
these tests serves the controller meanwhile."""

from __future__ import annotations

import os
import signal
import subprocess
from pathlib import Path

import pytest

import zelkio
from conftest import await_daemon

# A bound on the daemon's start, not a measure.
START_TIMEOUT_S = 30.0


def test_the_default_socket_is_the_controllers_own() -> None:
    daemon_path = os.environ.get("ZELKIOD")
    if not daemon_path:
        pytest.skip("zelkiod is not built")
    in_root = Path(os.environ["ZELKIO_SIM_ROOT"]) / zelkio.DEFAULT_SOCKET.lstrip("/")
    daemon = subprocess.Popen([daemon_path, "--foreground"], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    try:
        await_daemon(daemon, in_root, START_TIMEOUT_S)
        assert Path(zelkio.DEFAULT_SOCKET).is_socket()
        with zelkio.Client(timeout=START_TIMEOUT_S) as client:
            names = [module["name"] for module in client.list()]
        assert names[:2] == ["DO1", "DI1"]
    finally:
        daemon.send_signal(signal.SIGTERM)
        _, err = daemon.communicate(timeout=START_TIMEOUT_S)
    assert daemon.returncode == 0, err
    assert not in_root.exists()
    with pytest.raises(FileNotFoundError):
        zelkio.Client()
