// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulator's panel. It draws the state that /api/events streams (the
// same JSON as /api/state) and sends what the user switches to the API,
// with the token from the address zelkio-sim printed (#token=...), which
// it keeps in this tab's sessionStorage: a fragment never reaches the
// server, and a page of another origin cannot read it.
//
// The page is built once per set of modules and wires and then only has
// its attributes changed, and only those that differ: focus stays where
// the user left it, and each attribute change is a real change of the
// plant (the browser test times the LEDs by them).
"use strict";

const LINES = 32; // lines of a module's word
const GROUP = 8; // lines per group; a narrow window wraps rows between groups
const TOKEN_KEY = "zelkio-sim-token";
const RECONNECT_MS = 2000; // after the server ended the stream for good
const OUTPUT = "output"; // the kinds of digital module; any other shows its word
const INPUT = "input";
const KIND_LABELS = { [OUTPUT]: "digital output", [INPUT]: "digital input" };
const STATISTICS = [
  ["cycles", "cycles run"],
  ["late", "late cycles"],
  ["skipped", "skipped cycles"],
  ["max_late_us", "worst lateness us"],
  ["p99_late_us", "p99 lateness us"],
  ["changes", "output changes"],
];

const byId = (id) => document.getElementById(id);

let token = takeToken();
let connected = false;
let shape = ""; // the modules and wires the page is built for
let cells = new Map(); // "MODULE/row" -> the row's cells, by line

// ---- small DOM helpers

function element(tag, attributes = {}, ...children) {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    made.setAttribute(name, value);
  }
  made.append(...children);
  return made;
}

function setAttribute(target, name, value) {
  const text = String(value);
  if (target.getAttribute(name) !== text) {
    target.setAttribute(name, text);
  }
}

function setText(target, value) {
  const text = String(value);
  if (target.textContent !== text) {
    target.textContent = text;
  }
}

const hex = (word) => "0x" + (word >>> 0).toString(16).padStart(8, "0");
const bit = (word, line) => ((word >>> line) & 1) === 1;

// ---- talking to the simulator

function takeToken() {
  const found = /(?:^#|&)token=([0-9A-Fa-f]+)/.exec(location.hash);
  if (found) {
    sessionStorage.setItem(TOKEN_KEY, found[1]);
    // Out of the address bar, bookmarks and the history.
    history.replaceState(null, "", location.pathname + location.search);
  }
  return sessionStorage.getItem(TOKEN_KEY) || "";
}

function showMessage(text) {
  const message = byId("message");
  setText(message, text);
  message.hidden = text === "";
}

async function send(path, body) {
  if (!token) {
    showMessage("No token: open the address that zelkio-sim printed (it ends in #token=...).");
    return;
  }
  let reason;
  try {
    const response = await fetch(path, {
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Zelkio-Token": token },
      body: JSON.stringify(body),
    });
    if (response.ok) {
      showMessage("");
      return;
    }
    const error = await response.json().then((reply) => reply.error, () => response.statusText);
    reason = `${response.status} ${error}`;
    if (response.status === 403) {
      reason += " (restarted? open the address that zelkio-sim printed)";
    }
  } catch {
    reason = "no answer from the simulator";
  }
  showMessage(`Refused: ${reason}`);
}

function connect() {
  const events = new EventSource("api/events");
  events.addEventListener("open", () => setConnected(true));
  events.addEventListener("state", (event) => render(JSON.parse(event.data)));
  events.addEventListener("error", () => {
    setConnected(false);
    // The browser retries by itself unless the server refused the stream.
    if (events.readyState === EventSource.CLOSED) {
      setTimeout(connect, RECONNECT_MS);
    }
  });
}

function setConnected(now) {
  connected = now;
  const connection = byId("connection");
  setAttribute(connection, "data-state", now ? "live" : "disconnected");
  setText(connection, now ? "live" : "disconnected, reconnecting");
  for (const control of document.querySelectorAll("main button, main select")) {
    control.disabled = !now;
  }
}

// ---- keyboard: one tab stop per row of line buttons, arrows within it

function roveFocus(event) {
  const buttons = [...event.currentTarget.querySelectorAll("button")];
  const at = buttons.indexOf(document.activeElement);
  const moves = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: buttons.length - 1 };
  if (at < 0 || !(event.key in moves)) {
    return;
  }
  event.preventDefault();
  buttons[Math.max(0, Math.min(buttons.length - 1, moves[event.key]))].focus();
}

// The row's tab stop is the button last focused (at first its first one).
function keepTabStop(event) {
  for (const button of event.currentTarget.querySelectorAll("button")) {
    button.tabIndex = button === event.target ? 0 : -1;
  }
}

function makeRoving(row) {
  const buttons = row.querySelectorAll("button");
  buttons.forEach((button, index) => {
    button.tabIndex = index === 0 ? 0 : -1;
  });
  if (buttons.length > 0) {
    row.addEventListener("keydown", roveFocus);
    row.addEventListener("focusin", keepTabStop);
  }
}

// ---- building the page for a set of modules and wires

function wiresByInput(wires) {
  const found = new Map();
  for (const wire of wires) {
    found.set(wire.input, wire);
  }
  return found;
}

function groupsOf(makeCell) {
  const groups = [];
  for (let first = 0; first < LINES; first += GROUP) {
    const group = element("span", { class: "group" });
    for (let line = first; line < first + GROUP; ++line) {
      group.append(makeCell(line));
    }
    groups.push(group);
  }
  return groups;
}

function row(module, name, label, makeCell) {
  const lines = element("div", { class: "lines", role: "group", "aria-label": `${module.name} ${label}` });
  const made = [];
  lines.append(...groupsOf((line) => {
    const cell = makeCell(line);
    cell.dataset.module = module.name;
    cell.dataset.row = name;
    cell.dataset.line = line;
    made.push(cell);
    return cell;
  }));
  cells.set(`${module.name}/${name}`, made);
  makeRoving(lines);
  return element("div", { class: "row" }, element("span", { class: "row-label", "aria-hidden": "true" }, label), lines);
}

function numbersRow() {
  const lines = element("div", { class: "lines", "aria-hidden": "true" },
    ...groupsOf((line) => element("span", { class: "cell number" }, String(line))));
  return element("div", { class: "row numbers" }, element("span", { class: "row-label" }, "line"), lines);
}

const led = () => element("span", { class: "led", "aria-hidden": "true" });

function ledCell() {
  return element("span", { class: "cell", role: "img", "data-level": "0" }, led());
}

function inputCell(module, line, wire) {
  if (wire) {
    // The output's module above its line, so that both fit under the LED.
    const [outputModule, outputLine] = wire.output.split(":");
    const caption = element("span", { class: "wire" },
      element("span", {}, outputModule), element("span", {}, (wire.inverted ? "\u00ac" : "") + outputLine));
    return element("span", { class: "cell driven", role: "img", "data-level": "0", "data-wire": wire.index }, led(), caption);
  }
  const button = element("button", { type: "button", class: "cell", "data-level": "0", "aria-pressed": "false" }, led());
  button.addEventListener("click", () => {
    const level = button.dataset.level === "1" ? 0 : 1;
    send("api/input", { module: module.name, line, level });
  });
  return button;
}

function stuckCell(module, line) {
  const button = element("button", { type: "button", class: "cell switch-cell", "aria-pressed": "false",
    "aria-label": `${module.name}:${line} stuck` });
  button.addEventListener("click", () => {
    const on = button.getAttribute("aria-pressed") !== "true";
    send("api/fault", { fault: "stuck", module: module.name, line, on });
  });
  return button;
}

function moduleHeading(module) {
  const kind = KIND_LABELS[module.kind] || "word";
  return element("h3", {},
    element("span", { class: "name" }, module.name || `#${module.index}`),
    element("span", { class: "kind" }, ` ${kind}, index ${module.index}`
      + (module.type === undefined ? "" : `, type ${module.type}`)),
    element("span", { class: "word", "data-module": module.name, "data-row": "word" }, ""));
}

function buildModule(module, inputWires) {
  const section = element("section", { class: "module", "data-module": module.name, "data-kind": module.kind },
    moduleHeading(module));
  if (module.kind === OUTPUT) {
    section.append(numbersRow(),
      row(module, "value", "value", ledCell),
      row(module, "readback", "readback", ledCell),
      row(module, "stuck", "stuck", (line) => stuckCell(module, line)));
  } else if (module.kind === INPUT) {
    section.append(numbersRow(),
      row(module, "level", "level", (line) => inputCell(module, line, inputWires.get(`${module.name}:${line}`))));
  } else {
    section.append(element("p", { class: "analog" }, "value ",
      element("output", { class: "number-value", "data-module": module.name, "data-row": "value" }, "")));
  }
  return section;
}

function wireRow(wire) {
  const broken = element("button", { type: "button", class: "switch", "aria-pressed": "false",
    "data-wire": wire.index, "aria-label": `wire ${wire.index} broken` }, "broken");
  broken.addEventListener("click", () => {
    send("api/fault", { fault: "broken_wire", wire: wire.index, on: broken.getAttribute("aria-pressed") !== "true" });
  });
  return element("tr", { "data-wire": wire.index },
    element("td", {}, String(wire.index)),
    element("td", {}, wire.output),
    element("td", {}, wire.input + (wire.inverted ? " inverted" : "")),
    element("td", {}, String(wire.delay_us)),
    element("td", {}, broken));
}

function build(state) {
  cells = new Map();
  const inputWires = wiresByInput(state.wires);
  byId("modules").replaceChildren(...state.modules.map((module) => buildModule(module, inputWires)));
  byId("wires").tBodies[0].replaceChildren(...state.wires.map(wireRow));
  setConnected(connected);
}

function shapeOf(state) {
  return JSON.stringify([
    state.modules.map((module) => [module.index, module.name, module.kind, module.type]),
    state.wires.map((wire) => [wire.index, wire.output, wire.input, wire.inverted, wire.delay_us]),
  ]);
}

// ---- drawing a state

function showLevels(module, name, word, describe) {
  for (const [line, cell] of (cells.get(`${module.name}/${name}`) || []).entries()) {
    const high = bit(word, line);
    setAttribute(cell, "data-level", high ? 1 : 0);
    setAttribute(cell, "aria-label", describe(line, high));
    if (cell.tagName === "BUTTON") {
      setAttribute(cell, "aria-pressed", high);
    }
  }
}

function showModule(module) {
  const name = module.name;
  const word = document.querySelector(`.word[data-module="${CSS.escape(name)}"]`);
  if (module.kind === OUTPUT) {
    setText(word, hex(module.value));
    showLevels(module, "value", module.value, (line, high) => `${name}:${line} value ${high ? 1 : 0}`);
    showLevels(module, "readback", module.readback, (line, high) => `${name}:${line} readback ${high ? 1 : 0}`);
    for (const [line, cell] of cells.get(`${name}/stuck`).entries()) {
      setAttribute(cell, "aria-pressed", bit(module.stuck_bits || 0, line));
    }
  } else if (module.kind === INPUT) {
    setText(word, hex(module.value));
    showLevels(module, "level", module.value, (line, high) => `${name}:${line} level ${high ? 1 : 0}`
      + (bit(module.driven_bits || 0, line) ? ", driven by a wire" : ""));
  } else {
    setText(word, hex(module.value));
    const value = document.querySelector(`output[data-module="${CSS.escape(name)}"]`);
    setText(value, module.value);
  }
}

function showWires(wires) {
  for (const wire of wires) {
    const broken = document.querySelector(`button[data-wire="${wire.index}"]`);
    setAttribute(broken, "aria-pressed", wire.broken);
    for (const cell of document.querySelectorAll(`.driven[data-wire="${wire.index}"]`)) {
      cell.classList.toggle("broken", wire.broken);
      setAttribute(cell, "title", `${wire.input} driven by ${wire.output} through wire ${wire.index}`
        + (wire.inverted ? ", inverted" : "") + (wire.broken ? ", broken" : ""));
    }
  }
}

function showDriver(driver) {
  const running = Boolean(driver.running);
  const ioState = byId("io-state");
  setAttribute(ioState, "data-running", running);
  setText(ioState, running ? "running" : "stopped");
  setText(byId("cycle-us"), driver.cycle_us);
  setText(byId("output-delay-us"), driver.output_delay_us);
  const toggle = byId("io-toggle");
  setText(toggle, running ? "Stop the I/O" : "Start the I/O");
  setAttribute(toggle, "data-action", running ? "stop" : "start");
}

function showStatistics(statistics) {
  const list = byId("statistics");
  if (list.children.length === 0) {
    for (const [key, label] of STATISTICS) {
      list.append(element("div", {}, element("dt", {}, label), element("dd", { id: `stat-${key}` }, "")));
    }
  }
  for (const [key] of STATISTICS) {
    setText(byId(`stat-${key}`), statistics[key] ?? "-");
  }
}

function fileSwitch(file, fault, label, body) {
  const button = element("button", { type: "button", class: "switch", "aria-pressed": "false",
    "data-file": file, "data-fault": fault, "aria-label": `${file} ${label}` }, label);
  button.addEventListener("click", () => {
    send("api/fault", { fault, file, ...body(button.getAttribute("aria-pressed") !== "true") });
  });
  return button;
}

function fileRow(file, canBeAbsent) {
  const refused = fileSwitch(file, "refused_file", "refused",
    (on) => ({ errno: on ? Number(byId("refuse-errno").value) : 0 }));
  const absent = canBeAbsent ? fileSwitch(file, "absent_file", "absent", (on) => ({ on })) : "";
  return element("tr", { "data-file": file },
    element("th", { scope: "row" }, element("code", {}, file)),
    element("td", {}, refused), element("td", {}, absent));
}

// The files are the simulator's to name (the partitions' devices among them).
function showFiles(refused, absent) {
  const body = byId("files").tBodies[0];
  const files = Object.keys(refused);
  if (body.dataset.files !== JSON.stringify(files)) {
    body.replaceChildren(...files.map((file) => fileRow(file, file in absent)));
    body.dataset.files = JSON.stringify(files);
    setConnected(connected);
  }
  for (const button of body.querySelectorAll("button")) {
    const file = button.dataset.file;
    if (button.dataset.fault === "refused_file") {
      setAttribute(button, "aria-pressed", refused[file] !== 0);
      setAttribute(button, "title", refused[file] !== 0 ? `open fails with errno ${refused[file]}` : "opens");
    } else {
      setAttribute(button, "aria-pressed", Boolean(absent[file]));
    }
  }
}

function showFaults(faults) {
  showFiles(faults.refused_file || {}, faults.absent_file || {});
  const failing = faults.failing_write || 0;
  setAttribute(byId("failing-write"), "aria-pressed", failing !== 0);
  setAttribute(byId("failing-write"), "title", failing !== 0 ? `writes fail with errno ${failing}` : "writes succeed");
  setAttribute(byId("silent-query"), "aria-pressed", Boolean(faults.silent_query));
}

function showCommands(commands) {
  setText(byId("commands-total"), commands.total ?? 0);
  setText(byId("commands-failed"), commands.failed ?? 0);
  const list = byId("commands");
  const recent = commands.recent || [];
  const items = recent.map((command) => element("li", { "data-result": command.result === "ok" ? "ok" : "refused" },
    element("code", {}, command.text), ` ${command.result}`));
  if (JSON.stringify(recent) !== list.dataset.shown) {
    list.replaceChildren(...items);
    list.dataset.shown = JSON.stringify(recent);
  }
}

function render(state) {
  const now = shapeOf(state);
  if (now !== shape) {
    build(state);
    shape = now;
  }
  state.modules.forEach(showModule);
  showWires(state.wires);
  showDriver(state.driver || {});
  showStatistics(state.statistics || {});
  showFaults(state.faults || {});
  showCommands(state.commands || {});
}

// ---- the controls that are there from the start

function wireControls() {
  byId("io-toggle").addEventListener("click", (event) => {
    send("api/io", { action: event.currentTarget.dataset.action || "stop" });
  });
  byId("failing-write").addEventListener("click", (event) => {
    const on = event.currentTarget.getAttribute("aria-pressed") !== "true";
    send("api/fault", { fault: "failing_write", errno: on ? Number(byId("write-errno").value) : 0 });
  });
  byId("silent-query").addEventListener("click", (event) => {
    send("api/fault", { fault: "silent_query", on: event.currentTarget.getAttribute("aria-pressed") !== "true" });
  });
  window.addEventListener("hashchange", () => {
    token = takeToken();
  });
}

wireControls();
setConnected(false);
setText(byId("connection"), "connecting");
if (!token) {
  showMessage("No token: open the address that zelkio-sim printed (it ends in #token=...); until then the panel only shows.");
}
connect();
