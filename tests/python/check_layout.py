# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Checks the descriptor layout the Python bindings assume against the
header's, as printed by descriptor_layout (built for the target and run
under its emulator in a cross build).

    check_layout.py LAYOUT.py -- COMMAND...

Loads LAYOUT.py on its own, not the package, so that it runs with the
host's Python whatever the target.
"""

from __future__ import annotations

import importlib.util
import subprocess
import sys
from typing import Dict


def assumed(path: str) -> Dict[str, int]:
    spec = importlib.util.spec_from_file_location("layout", path)
    layout = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(layout)
    return {
        name: value
        for name, value in vars(layout).items()
        if name.isupper() and isinstance(value, int)
    }


def measured(command: list) -> Dict[str, int]:
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return {name: int(number) for name, number in (line.split() for line in output.splitlines())}


def main(argv: list) -> int:
    if len(argv) < 4 or argv[2] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    python_side, header_side = assumed(argv[1]), measured(argv[3:])
    if python_side == header_side:
        print(f"{len(header_side)} layout numbers agree")
        return 0
    for name in sorted(python_side.keys() | header_side.keys()):
        if python_side.get(name) != header_side.get(name):
            print(
                f"{name}: bindings {python_side.get(name)}, header {header_side.get(name)}",
                file=sys.stderr,
            )
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
