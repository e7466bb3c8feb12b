# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""python3 -m zelkio: the module list, for a controller without the tools."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

import zelkio


def _kind(module: zelkio.Module) -> str:
    if module.is_input:
        return "digital input"
    if module.is_output:
        return "digital output"
    return "other"


def list_modules() -> int:
    try:
        count = zelkio.init()
    except OSError as error:
        print(f"zelkio: {error.strerror}", file=sys.stderr)
        return 1
    print(f"{zelkio.version()}, {count} modules")
    for module in zelkio.modules():
        name = module.name if module.name is not None else "-"
        print(
            f"{module.index:3d}  {name:<12} {module.type:<3d} {_kind(module):<15}"
            f" value=0x{module.value:08x} readback=0x{module.readback:08x}"
        )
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
