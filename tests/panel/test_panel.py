# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""The panel in a real browser against a served controller: what the user
does on the page reaches programs under the simulator, and what programs do
shows on the page."""

import json
import os
import re
import statistics
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path
from typing import Iterator, List

import pytest
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.webelement import WebElement

from conftest import Served, until

# A program's store reaches the page through the driver's cycle (1 ms) and
# the event stream (at most 30 events a second): some tens of
# milliseconds. The bound is judged on the median of several sets, so one
# set that a loaded machine delays does not decide the verdict; each set
# must still show within WAIT_TIMEOUT_S.
LED_BOUND_MS = 100
LED_TRIES = 5


class Panel:
    """The page, through the ids and data attributes it gives for this."""

    def __init__(self, browser, served: Served):
        self.browser = browser
        self.served = served

    def open(self) -> None:
        self.browser.get(self.served.url)
        self.wait_until_live()

    def wait_until_live(self) -> None:
        until(lambda: self.connection() == "live", "the panel shows a live connection")
        until(lambda: self.browser.find_elements(By.CSS_SELECTOR, '[data-module="DI1"][data-row="level"]'),
              "the panel shows DI1's lines")

    def connection(self) -> str:
        return self.browser.find_element(By.ID, "connection").get_attribute("data-state")

    def cell(self, module: str, row: str, line: int) -> WebElement:
        return self.browser.find_element(
            By.CSS_SELECTOR, f'[data-module="{module}"][data-row="{row}"][data-line="{line}"]')

    def level(self, module: str, row: str, line: int) -> int:
        return int(self.cell(module, row, line).get_attribute("data-level"))

    def wire_switch(self, wire: int) -> WebElement:
        return self.browser.find_element(By.CSS_SELECTOR, f'#wires button[data-wire="{wire}"]')

    def switch_wire(self, wire: int, broken: bool) -> None:
        """Presses the wire's switch and waits for the server's state to say so."""
        switch = self.wire_switch(wire)
        assert switch.get_attribute("aria-pressed") == str(not broken).lower()
        switch.click()
        until(lambda: switch.get_attribute("aria-pressed") == str(broken).lower(),
              f"wire {wire} shows broken={broken}")

    def active(self) -> WebElement:
        return self.browser.switch_to.active_element

    def tab_to(self, selector: str, limit: int = 60) -> WebElement:
        """Tabs through the page from its start until the focus is on SELECTOR."""
        self.browser.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
        for _ in range(limit):
            ActionChains(self.browser).send_keys(Keys.TAB).perform()
            if self.browser.execute_script("return document.activeElement.matches(arguments[0])", selector):
                return self.active()
        raise AssertionError(f"{limit} tabs did not reach {selector}")


@pytest.fixture
def panel(browser, served: Served) -> Panel:
    page = Panel(browser, served)
    page.open()
    return page


def requested_urls(browser) -> List[str]:
    """The URLs the page asked for since the last call, from the browser's
    network events."""
    urls = []
    for entry in browser.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message["method"] == "Network.requestWillBeSent":
            urls.append(message["params"]["request"]["url"])
    return urls


def test_page_loads_without_error_or_outside_request(browser, served: Served):
    browser.get_log("browser")
    browser.get_log("performance")
    Panel(browser, served).open()
    # Time for a late failure (a refused stream, a bad event) to be logged.
    time.sleep(0.5)
    console = browser.get_log("browser")
    urls = requested_urls(browser)
    assert [entry for entry in console if entry["level"] in ("SEVERE", "WARNING")] == []
    outside = [url for url in urls if not url.startswith(served.origin + "/")]
    assert outside == [], f"requests that leave {served.origin}"
    paths = {url[len(served.origin):] for url in urls}
    assert {"/", "/panel.js", "/panel.css", "/api/events"} <= paths


def press_with_mouse(panel: Panel, line: int) -> None:
    panel.cell("DI1", "level", line).click()


def press_with_keyboard(key: str):
    """Tabs to DI1's row of line buttons, arrows to LINE and presses KEY."""

    def press(panel: Panel, line: int) -> None:
        button = panel.tab_to('[data-module="DI1"][data-row="level"]')
        for _ in range(32):
            if int(button.get_attribute("data-line")) == line:
                break
            ActionChains(panel.browser).send_keys(Keys.ARROW_RIGHT).perform()
            button = panel.active()
        assert int(button.get_attribute("data-line")) == line
        ActionChains(panel.browser).send_keys(key).perform()

    return press


@pytest.mark.parametrize(
    "line, press",
    [
        pytest.param(4, press_with_mouse, id="click"),
        pytest.param(5, press_with_keyboard(Keys.SPACE), id="space key"),
        pytest.param(6, press_with_keyboard(Keys.ENTER), id="enter key"),
    ],
)
def test_pressing_an_input_changes_what_a_program_reads(panel: Panel, served: Served, line, press):
    operand = f"DI1:{line}"
    assert served.level(operand) == 0
    for level in (1, 0):
        press(panel, line)
        until(lambda: served.level(operand) == level, f"zelkio get {operand} reads {level}")
        until(lambda: panel.level("DI1", "level", line) == level, f"the LED of {operand} shows {level}")


def test_an_input_a_wire_drives_shows_the_wire_and_takes_no_press(panel: Panel):
    for line, output in ((0, "DO1\n0"), (1, "DO1\n\u00ac1")):
        cell = panel.cell("DI1", "level", line)
        assert cell.tag_name != "button"
        assert cell.text == output


# Records every change of DO1's value LEDs with the page's clock, as it
# happens (the wall clock, as Python's time.time() reads it).
WATCH_LEDS = """
window.ledChanges = [];
new MutationObserver((records) => {
  const at = Date.now();
  for (const record of records) {
    const cell = record.target;
    if (cell.dataset.module === "DO1" && cell.dataset.row === "value") {
      window.ledChanges.push({line: Number(cell.dataset.line), level: Number(cell.dataset.level), at});
    }
  }
}).observe(document.getElementById("modules"), {subtree: true, attributes: true, attributeFilter: ["data-level"]});
"""


def test_an_output_a_program_sets_lights_its_led_at_once(panel: Panel, served: Served):
    line = 2
    panel.browser.execute_script(WATCH_LEDS)
    latencies_ms = []
    for level in (1, 0, 1, 0, 1)[:LED_TRIES]:
        seen = len(panel.browser.execute_script("return window.ledChanges"))
        done = served.zelkio("set", f"DO1:{line}={level}")
        exited_ms = time.time() * 1000
        assert done.returncode == 0, done.stderr

        def change():
            changes = panel.browser.execute_script("return window.ledChanges")[seen:]
            return next((c for c in changes if c["line"] == line and c["level"] == level), None)

        lit = until(change, f"the LED of DO1:{line} shows {level}")
        latencies_ms.append(max(0.0, lit["at"] - exited_ms))
    assert statistics.median(latencies_ms) <= LED_BOUND_MS, f"set to LED, ms: {latencies_ms}"


def test_a_wire_broken_from_the_page_makes_loopback_time_out(panel: Panel, served: Served):
    checks = ("DO1:0=DI1:0", "DO1:2=DI1:2")
    panel.switch_wire(0, broken=True)
    try:
        report = served.loopback(*checks)
        broken, whole = report["checks"]
        assert (broken["result"], whole["result"]) == ("fail", "pass"), report
        assert broken["timeouts"] >= 1, report
        assert any(re.fullmatch(r"\d+ timeouts?", failure) for failure in broken["failures"]), report
    finally:
        panel.switch_wire(0, broken=False)
    assert served.loopback(*checks)["result"] == "pass"


@pytest.fixture
def other_origin() -> Iterator[ThreadingHTTPServer]:
    """A web server on another port of this machine: another origin, whose
    page (given as the server's `page`) the browser may also open."""

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):  # pylint: disable=invalid-name
            body = server.page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):  # pylint: disable=arguments-differ
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    yield server
    server.shutdown()
    server.server_close()


# Even with the token, which it should never have, another origin's page
# cannot change an input: the request with the token's header needs the
# server's leave (a preflight), the plain one carries no token, and both
# carry the page's own Origin.
OTHER_PAGE = """<!DOCTYPE html><title>other</title><script>
const body = JSON.stringify({module: "DI1", line: 7, level: 1});
Promise.allSettled([
  fetch(%(target)s, {method: "POST", body,
                     headers: {"Content-Type": "application/json", "X-Zelkio-Token": %(token)s}}),
  fetch(%(target)s, {method: "POST", mode: "no-cors", body, headers: {"Content-Type": "text/plain"}}),
]).then(() => { document.title = "done"; });
</script>"""


def test_a_page_of_another_origin_cannot_drive_the_plant(browser, served: Served, other_origin):
    other_origin.page = OTHER_PAGE % {"target": json.dumps(served.origin + "/api/input"),
                                      "token": json.dumps(served.token)}
    browser.get(f"http://127.0.0.1:{other_origin.server_address[1]}/")
    until(lambda: browser.title == "done", "the other page's requests end")
    assert served.level("DI1:7") == 0


def test_the_panel_fits_a_window_at_200_percent_zoom(panel: Panel):
    # 200 % zoom of a 1280-pixel window: 640 CSS pixels, each two pixels.
    panel.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                  {"width": 640, "height": 900, "deviceScaleFactor": 2, "mobile": False})
    try:
        overflowing = panel.browser.execute_script("""
            const wide = (e) => e.scrollWidth > e.clientWidth;
            return [document.documentElement, ...document.querySelectorAll(".module, .panels > section")]
                .filter(wide).map((e) => e.id || e.dataset.module);""")
        assert overflowing == []
    finally:
        panel.browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


def test_the_panel_shows_a_restart_and_follows_the_new_controller(browser, scratch: Path):
    first = Served(scratch / "first")
    try:
        panel = Panel(browser, first)
        panel.open()
    finally:
        first.stop()
    until(lambda: panel.connection() == "disconnected", "the panel shows the lost connection")
    assert not panel.cell("DI1", "level", 4).is_enabled()
    second = Served(scratch / "second", http=f"127.0.0.1:{first.port}")
    try:
        panel.served = second
        panel.wait_until_live()
        assert panel.cell("DI1", "level", 4).is_enabled()
        assert second.zelkio("set", "DO1:3=1").returncode == 0
        until(lambda: panel.level("DO1", "value", 3) == 1, "the LED of DO1:3 lights on the new controller")
    finally:
        second.stop()


def test_screenshot(panel: Panel, served: Served):
    """The picture of the panel for the README, with a little going on: two
    outputs set, an input pressed, a wire broken and an output line stuck
    (commanded high, its readback low)."""
    stuck = panel.cell("DO1", "stuck", 7)
    stuck.click()
    until(lambda: stuck.get_attribute("aria-pressed") == "true", "DO1:7 shows stuck")
    assert served.zelkio("set", "DO1:0=1", "DO1:2=1", "--verify").returncode == 0
    assert served.zelkio("set", "DO1:7=1").returncode == 0
    assert served.zelkio("io", "start").returncode == 0
    panel.cell("DI1", "level", 5).click()
    panel.switch_wire(3, broken=True)
    for module, row, line in (("DI1", "level", 5), ("DI1", "level", 2), ("DO1", "value", 7)):
        until(lambda: panel.level(module, row, line) == 1, f"the LED of {module}:{line} {row} shows 1")
    browser = panel.browser
    height = browser.execute_script("return document.documentElement.scrollHeight")
    # The whole page in one picture, as a 1280-pixel-wide window shows it.
    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                            {"width": 1280, "height": height, "deviceScaleFactor": 1, "mobile": False})
    path = Path(os.environ["ZELKIO_PANEL_SCREENSHOT"])
    path.parent.mkdir(parents=True, exist_ok=True)
    try:
        browser.execute_script("document.activeElement.blur(); window.scrollTo(0, 0);")
        assert browser.save_screenshot(str(path))
    finally:
        browser.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})
        panel.switch_wire(3, broken=False)
        stuck.click()
        until(lambda: stuck.get_attribute("aria-pressed") == "false", "DO1:7 shows free")
