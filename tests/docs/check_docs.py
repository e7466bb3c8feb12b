# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Runs the examples of README.md and docs/*.md and compares their output
with what the documents show, so that an example that stops matching the
programs fails the suite.

    check_docs.py --source DIR --bin DIR... --library-dir DIR

An example is a fenced block holding `$ COMMAND` lines, each followed by
the output the document shows for it. Blocks without a `$ ` line are not
examples. An HTML comment on the line before a block's opening fence
changes how the block is run (several are joined with `;`):

    <!-- docs-test: shape -->
        The numbers in the output vary from run to run: every number
        (decimal, with a fraction or 0x hexadecimal) is compared as "a
        number", and each run of blanks as one blank. The lines and the
        words between the numbers must still match.
    <!-- docs-test: module NAME KEY = VALUE -->
        The block's controller runs the bundled model with `KEY = VALUE`
        added to the module named NAME (a fault the example shows).
    <!-- docs-test: skip REASON -->
        The block is not run; REASON says what it needs that the test
        cannot give (another program changing lines meanwhile, a verdict
        that depends on the machine's load).

How the commands run: `zelkio-sim ...` commands as they are written, each
bringing up its own controller on the bundled model; every other command of
a block on one controller the block shares (`zelkio-sim serve`, bundled
model), started once the controller has settled, that is once every wired
input shows its output's level, so that a `get` after a `set` sees the
wires followed whatever the machine's load. Each command is one `sh -c`
with `$?` set to the previous command's status, in a scratch directory that
holds the source tree's `examples/`, with the build's programs first on
PATH and the source tree's Python bindings on PYTHONPATH.

What is compared: a command's standard output when it exits with status 0,
its standard output followed by its standard error otherwise (the error
message the document shows; a passing `loopback`'s live progress lines on
standard error are not part of its example).
"""

from __future__ import annotations

import argparse
import difflib
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
import tomllib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

COMMAND_TIMEOUT_S = 120
SETTLE_TIMEOUT_S = 20
SERVE_START_TIMEOUT_S = 30

MARKER = re.compile(r"^\s*<!--\s*docs-test:\s*(.*?)\s*-->\s*$")
FENCE = re.compile(r"^(\s*)(```|~~~)")
NUMBER = re.compile(r"0x[0-9a-fA-F]+|\d+(?:\.\d+)?")
BLANKS = re.compile(r"\s+")
EXPORT = re.compile(r"^export (\w+)='(.*)'$")
OPTIONS = ("shape", "module", "skip")


@dataclass
class Example:
    line: int  # of the `$ ` line, 1-based
    command: str
    expected: List[str] = field(default_factory=list)


@dataclass
class Block:
    path: Path
    line: int  # of the opening fence, 1-based
    options: List[str]
    examples: List[Example]

    def where(self, line: Optional[int] = None) -> str:
        return f"{self.path}:{line or self.line}"

    def option(self, name: str) -> Optional[str]:
        """The text after option NAME, '' when it has none, None when absent."""
        for option in self.options:
            word, _, rest = option.partition(" ")
            if word == name:
                return rest.strip()
        return None


def blocks_of(path: Path) -> List[Block]:
    """The blocks of PATH that hold at least one `$ ` command."""
    lines = path.read_text().splitlines()
    found: List[Block] = []
    number = 0
    while number < len(lines):
        opening = FENCE.match(lines[number])
        number += 1
        if not opening:
            continue
        indent, fence = len(opening.group(1)), opening.group(2)
        start = number
        body: List[Tuple[int, str]] = []
        while number < len(lines) and not lines[number].strip().startswith(fence):
            body.append((number + 1, lines[number][indent:].rstrip()))
            number += 1
        number += 1  # the closing fence
        examples: List[Example] = []
        for line_number, text in body:
            if text.startswith("$ "):
                examples.append(Example(line_number, text[2:]))
            elif examples:
                examples[-1].expected.append(text)
        if examples:
            found.append(Block(path, start, options_before(lines, start - 1), examples))
    return found


def options_before(lines: List[str], fence_index: int) -> List[str]:
    """The options of the docs-test comment on the line before the fence."""
    index = fence_index - 1
    while index >= 0 and not lines[index].strip():
        index -= 1
    marker = MARKER.match(lines[index]) if index >= 0 else None
    if not marker:
        return []
    return [option.strip() for option in marker.group(1).split(";") if option.strip()]


def trimmed(lines: List[str]) -> List[str]:
    lines = [line.rstrip() for line in lines]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def shape_of(line: str) -> str:
    return BLANKS.sub(" ", NUMBER.sub("#", line)).strip()


class Runner:
    """Runs the blocks in one scratch directory."""

    def __init__(self, source: Path, bin_dirs: List[str], library_dir: str, scratch: Path):
        self.source = source
        self.scratch = scratch
        self.model = source / "examples" / "default.toml"
        (scratch / "examples").symlink_to(source / "examples")
        self.env = dict(os.environ)
        for name in ("LD_PRELOAD", "ZELKIO_SIM_ROOT", "ZELKIO_SIM_MODEL"):
            self.env.pop(name, None)
        bin_dirs = [str(Path(directory).resolve()) for directory in bin_dirs]
        self.env["PATH"] = os.pathsep.join(bin_dirs + [self.env.get("PATH", "/usr/bin:/bin")])
        self.env["PYTHONPATH"] = str(source / "python")
        self.env["LD_LIBRARY_PATH"] = str(Path(library_dir).resolve())
        self.env["PYTHONDONTWRITEBYTECODE"] = "1"
        # Python's own allocator hides its memory from a sanitizer's leak check
        # at exit, which would then report what it still points to.
        self.env["PYTHONMALLOC"] = "malloc"
        self.blocks_run = 0

    def model_for(self, block: Block, directory: Path) -> Path:
        """The bundled model, or a copy with the block's module key added
        (beside the bundled model's other files, which it names)."""
        change = block.option("module")
        if change is None:
            return self.model
        name, _, assignment = change.partition(" ")
        text = self.model.read_text()
        name_line = re.compile(rf'^name\s*=\s*"{re.escape(name)}"\s*$', re.MULTILINE)
        if not name_line.search(text) or "=" not in assignment:
            raise SystemExit(f"{block.where()}: no module {name} to set {assignment!r} on")
        text = name_line.sub(lambda found: f"{found.group(0)}\n{assignment}", text, count=1)
        model_dir = directory / "model"
        model_dir.mkdir()
        for other in self.model.parent.iterdir():
            (model_dir / other.name).symlink_to(other)
        (model_dir / self.model.name).unlink()
        path = model_dir / self.model.name
        path.write_text(text)
        return path

    def run_block(self, block: Block, directory: Path) -> List[str]:
        """Runs BLOCK's commands; the failures, one text each."""
        failures: List[str] = []
        controller: Optional[Controller] = None
        status = 0
        try:
            for example in block.examples:
                env = self.env
                if not example.command.startswith("zelkio-sim "):
                    if controller is None:
                        controller = Controller(self, self.model_for(block, directory), directory)
                    controller.settle()
                    env = controller.env
                try:
                    done = subprocess.run(
                        ["sh", "-c", f"(exit {status}); {example.command}"],
                        cwd=self.scratch,
                        env=env,
                        capture_output=True,
                        text=True,
                        timeout=COMMAND_TIMEOUT_S,
                    )
                except subprocess.TimeoutExpired:
                    failures.append(
                        f"{block.where(example.line)}: $ {example.command}\n"
                        f"did not end within {COMMAND_TIMEOUT_S} s"
                    )
                    break
                status = done.returncode
                shown = done.stdout + (done.stderr if done.returncode != 0 else "")
                failure = compare(block, example, shown.splitlines())
                if failure:
                    failures.append(failure)
        finally:
            if controller is not None:
                controller.stop()
        self.blocks_run += 1
        return failures


def compare(block: Block, example: Example, actual: List[str]) -> Optional[str]:
    expected, actual = trimmed(example.expected), trimmed(actual)
    if block.option("shape") is not None:
        expected = [shape_of(line) for line in expected]
        actual = [shape_of(line) for line in actual]
    if expected == actual:
        return None
    diff = "\n".join(
        difflib.unified_diff(expected, actual, "documented", "printed", lineterm="")
    )
    return f"{block.where(example.line)}: $ {example.command}\n{diff}"


class Controller:
    """A controller kept up by `zelkio-sim serve` for one block, and what a
    process needs to join it."""

    def __init__(self, runner: Runner, model: Path, directory: Path):
        self.runner = runner
        self.wires = wires_of(model)
        self.process = subprocess.Popen(
            ["zelkio-sim", "serve", "--model", str(model), "--root", str(directory / "root")],
            env=runner.env,
            stdout=subprocess.PIPE,
            text=True,
        )
        self.env = dict(runner.env)
        joined = set()
        deadline = time.monotonic() + SERVE_START_TIMEOUT_S
        while len(joined) < 2 and time.monotonic() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            export = EXPORT.match(line.strip())
            if export:
                self.env[export.group(1)] = export.group(2)
                joined.add(export.group(1))
        if joined != {"LD_PRELOAD", "ZELKIO_SIM_ROOT"}:
            self.stop()
            raise SystemExit("zelkio-sim serve did not print its two export lines")

    def words(self, modules: List[str]) -> Dict[str, int]:
        done = subprocess.run(
            ["zelkio", "get", *modules],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=COMMAND_TIMEOUT_S,
            check=True,
        )
        return dict(zip(modules, (int(word, 16) for word in done.stdout.split())))

    def settle(self) -> None:
        """Waits until every wire's input shows its output's readback level."""
        if not self.wires:
            return
        modules = sorted({wire[0] for wire in self.wires} | {wire[2] for wire in self.wires})
        deadline = time.monotonic() + SETTLE_TIMEOUT_S
        while True:
            words = self.words(modules)
            if all(
                bool(words[inp] >> in_bit & 1) == (bool(words[out] >> out_bit & 1) != inverted)
                for out, out_bit, inp, in_bit, inverted in self.wires
            ):
                return
            if time.monotonic() > deadline:
                raise SystemExit(f"the controller's inputs did not follow within {SETTLE_TIMEOUT_S} s")
            time.sleep(0.01)

    def stop(self) -> None:
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=COMMAND_TIMEOUT_S)
        finally:
            self.process.stdout.close()


def wires_of(model: Path) -> List[Tuple[str, int, str, int, bool]]:
    """The model's wires as (output, bit, input, bit, inverted), modules by name."""
    with open(model, "rb") as file:
        data = tomllib.load(file)
    names = [module.get("name", str(index)) for index, module in enumerate(data.get("module", []))]

    def name(module) -> str:
        return names[module] if isinstance(module, int) else module

    return [
        (
            name(wire["output"]),
            wire["output_bit"],
            name(wire["input"]),
            wire["input_bit"],
            wire.get("inverted", False),
        )
        for wire in data.get("wire", [])
    ]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--bin", action="append", default=[], help="a directory of programs")
    parser.add_argument("--library-dir", required=True)
    args = parser.parse_args()

    documents = [args.source / "README.md", *sorted((args.source / "docs").glob("*.md"))]
    blocks = [block for document in documents for block in blocks_of(document)]
    if not blocks:
        print("no examples found: has the convention changed?", file=sys.stderr)
        return 1
    for block in blocks:
        for option in block.options:
            if option.partition(" ")[0] not in OPTIONS:
                print(f"{block.where()}: unknown docs-test option {option!r}", file=sys.stderr)
                return 1
    failures: List[str] = []
    skipped = 0
    with tempfile.TemporaryDirectory(prefix="zelkio-docs-test.") as scratch_name:
        scratch = Path(scratch_name)
        work = scratch / "cwd"
        work.mkdir()
        runner = Runner(args.source.resolve(), args.bin, args.library_dir, work)
        for number, block in enumerate(blocks):
            if block.option("skip") is not None:
                skipped += 1
                continue
            directory = scratch / f"block{number}"
            directory.mkdir()
            failures += runner.run_block(block, directory)
    for failure in failures:
        print(failure, end="\n\n", file=sys.stderr)
    examples = sum(len(block.examples) for block in blocks)
    print(
        f"{examples} commands in {len(blocks)} blocks: {runner.blocks_run} blocks run, "
        f"{skipped} skipped, {len(failures)} commands differ"
    )
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
