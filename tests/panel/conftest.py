# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""The panel's browser test: a `zelkio-sim serve --http` with this folder's
model, headless Chromium driven by Selenium, and the zelkio tool joining the
served controller as any program would.

ctest names the programs in the environment: ZELKIO_SIM, ZELKIO_TOOL,
ZELKIO_LIBRARY_DIR, and ZELKIO_PANEL_SCREENSHOT for the picture the run
leaves for the README."""

import json
import os
import queue
import re
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Callable, Dict, Iterator, List, Optional, TypeVar

import pytest

# As configuring the build found them (tests/panel/CMakeLists.txt).
CHROMIUM = os.environ.get("ZELKIO_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("ZELKIO_CHROMEDRIVER", "/usr/bin/chromedriver")
MODEL = Path(__file__).with_name("model.toml")

START_TIMEOUT_S = 30  # serve under a sanitizer on a loaded machine
COMMAND_TIMEOUT_S = 30
WAIT_TIMEOUT_S = 10  # for anything the page or the plant should do "at once"
POLL_S = 0.01

EXPORT = re.compile(r"^export (\w+)='(.*)'$")
PANEL = re.compile(r"^panel: (http://[^/\s]+)/#token=([0-9A-Fa-f]+)$")
JOIN_VARIABLES = ("LD_PRELOAD", "ZELKIO_SIM_ROOT", "ZELKIO_SIM_MODEL")

T = TypeVar("T")


def until(found: Callable[[], Optional[T]], what: str, timeout_s: float = WAIT_TIMEOUT_S) -> T:
    """What FOUND returns once it is true (an element, a list that is not
    empty), polled; fails naming WHAT."""
    deadline = time.monotonic() + timeout_s
    while True:
        result = found()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"{what}: not within {timeout_s} s")
        time.sleep(POLL_S)


def program_environment() -> Dict[str, str]:
    """The environment without any controller's join variables."""
    env = {name: value for name, value in os.environ.items() if name not in JOIN_VARIABLES}
    env["LD_LIBRARY_PATH"] = os.environ["ZELKIO_LIBRARY_DIR"]
    return env


class Served:
    """A controller kept up by `zelkio-sim serve --http`, and what a program
    needs to join it."""

    def __init__(self, root: Path, http: str = "127.0.0.1:0"):
        self.lines: "queue.Queue[str]" = queue.Queue()
        self.output: List[str] = []
        self.process = subprocess.Popen(
            [os.environ["ZELKIO_SIM"], "serve", "--model", str(MODEL), "--root", str(root), "--http", http],
            env=program_environment(),
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
        )
        # Read to the end, so that serve never blocks on a full pipe.
        threading.Thread(target=self.read_output, daemon=True).start()
        self.env = program_environment()
        self.origin = ""
        self.token = ""
        try:
            self.wait_for_start()
        except BaseException:
            self.stop()
            raise

    def read_output(self) -> None:
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))

    def wait_for_start(self) -> None:
        deadline = time.monotonic() + START_TIMEOUT_S
        joined = set()
        while len(joined) < 2 or not self.origin:
            try:
                line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError(
                    "zelkio-sim serve --http did not print its export and panel lines:\n"
                    + "\n".join(self.output)
                ) from None
            self.output.append(line)
            export, panel = EXPORT.match(line), PANEL.match(line)
            if export:
                self.env[export.group(1)] = export.group(2)
                joined.add(export.group(1))
            elif panel:
                self.origin, self.token = panel.groups()

    @property
    def url(self) -> str:
        return f"{self.origin}/#token={self.token}"

    @property
    def port(self) -> int:
        return int(self.origin.rsplit(":", 1)[1])

    def zelkio(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(
            [os.environ["ZELKIO_TOOL"], *args],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=COMMAND_TIMEOUT_S,
            check=False,
        )

    def level(self, line: str) -> int:
        """The level of MOD:BIT as a program under the simulator reads it."""
        done = self.zelkio("get", line)
        assert done.returncode == 0, done.stderr
        return int(done.stdout)

    def loopback(self, *checks: str) -> dict:
        done = self.zelkio("loopback", *checks, "--count", "1", "--json", "--quiet")
        assert done.returncode in (0, 3), done.stderr
        return json.loads(done.stdout)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=COMMAND_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


@pytest.fixture
def scratch() -> Iterator[Path]:
    with tempfile.TemporaryDirectory(prefix="zelkio-panel-") as directory:
        yield Path(directory)


@pytest.fixture(scope="module")
def served() -> Iterator[Served]:
    with tempfile.TemporaryDirectory(prefix="zelkio-panel-") as directory:
        controller = Served(Path(directory) / "root")
        yield controller
        controller.stop()


@pytest.fixture(scope="module")
def browser():
    # pylint: disable=import-outside-toplevel
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in (
        "--headless=new",
        "--no-sandbox",  # as root, and in containers without user namespaces
        "--disable-gpu",
        "--disable-dev-shm-usage",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-extensions",
        "--no-first-run",
        "--force-device-scale-factor=1",
        "--window-size=1280,900",
    ):
        options.add_argument(argument)
    # The console, and the network requests as the developer tools see them.
    options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
    # Chromium must not join the simulated controller.
    service = Service(CHROMEDRIVER, env=program_environment())
    driver = webdriver.Chrome(service=service, options=options)
    yield driver
    driver.quit()
