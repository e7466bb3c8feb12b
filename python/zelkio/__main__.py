# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""python3 -m zelkio: the module list, for a controller without the tools,
as `zelkio list` prints it."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import zelkio
from zelkio import _text

NO_NAME = b"-"
NAME_HEADING = b"NAME"


def _kind(module: zelkio.Module) -> str:
    if module.is_input:
        return "digital input"
    if module.is_output:
        return "digital output"
    return "other"


def _shown_name(module: zelkio.Module) -> bytes:
    # Bytes, as the driver holds the name: the columns are as wide as
    # `zelkio list` makes them, in bytes, and the name's bytes pass unchanged.
    if module.name is None:
        return NO_NAME
    return _text.escaped(_text.encode(module.name))


def module_table(modules: List[zelkio.Module]) -> bytes:
    """The rows of `zelkio list`, the name column as wide as its longest name."""
    names = [_shown_name(module) for module in modules]
    width = max([len(NAME_HEADING), *map(len, names)])
    heading = (b"INDEX", width, NAME_HEADING, b"TYPE", b"VALUE", b"READBACK")
    lines = [b"%5s  %-*s  %-18s  %-10s  %s\n" % heading]
    for module, name in zip(modules, names):
        kind = f"{module.type} {_kind(module)}".encode()
        lines.append(
            b"%5u  %-*s  %-18s  0x%08x  0x%08x\n"
            % (module.index, width, name, kind, module.value, module.readback)
        )
    return b"".join(lines)


def list_modules() -> int:
    try:
        zelkio.init()
    except OSError as error:
        print(f"zelkio: {error}", file=sys.stderr)
        return 1
    sys.stdout.buffer.write(module_table(zelkio.modules()))
    return 0


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m zelkio", description="Lists the controller's I/O modules."
    )
    parser.add_argument("command", nargs="?", choices=["list"], default="list")
    parser.parse_args(argv)
    return list_modules()


if __name__ == "__main__":
    sys.exit(main())
