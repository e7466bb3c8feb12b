# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""Controllers that fail or differ at start-up, each in a child process of
its own: the library initialises once per process when it is loaded."""

from __future__ import annotations

import errno
import textwrap

import pytest

MODULES = textwrap.dedent(
    """
    [[module]]
    name = "DO1"
    type = "output"

    [[module]]
    name = "DI1"
    type = "input"
    """
)

# Each case: a model and, in order, the expressions evaluated under it with
# their outcomes: ("ok", result), ("OSError", errno) or (exception type, None).
CONTROLLERS = {
    "no driver": (
        "[control]\npresent = false\n" + MODULES,
        [
            ("zelkio.init()", ("OSError", errno.EIO)),
            ("zelkio.init()", ("OSError", errno.EIO)),  # tried again, still nothing
            ("zelkio.modules()", ("ok", [])),
            ("zelkio.module(0)", ("LookupError", None)),
            ("zelkio.start_io()", ("OSError", errno.ENOENT)),
            ("zelkio.write_variable('watchdog', 1)", ("OSError", errno.ENOENT)),
            ("zelkio.stats()", ("OSError", errno.ENOENT)),
            ("told(zelkio.stats)",
             ("ok", ["cannot read the statistics: No such file or directory", None])),
            ("told(zelkio.init)", ("ok", ["no modules exported by zelk-io", None])),
            # Last: the simulator lets a query's open create the absent file.
            ("zelkio.read_variable('watchdog')", ("OSError", errno.ENOENT)),
        ],
    ),
    "driver with no modules": (
        "[parameters]\nmod_count = 0\n" + MODULES,
        [("zelkio.init()", ("OSError", errno.EIO)), ("zelkio.modules()", ("ok", []))],
    ),
    "mapping refused: base not page-aligned": (
        "[parameters]\nbase = 0x10010\n" + MODULES,
        [
            ("zelkio.init()", ("OSError", errno.EINVAL)),
            ("zelkio.init()", ("OSError", errno.EINVAL)),  # never retried
            ("zelkio.module('DO1')", ("LookupError", None)),
            # The control channel does not depend on the mapping.
            ("zelkio.write_variable('speed', 3)", ("ok", None)),
            ("zelkio.read_variable('speed')", ("ok", 3)),
        ],
    ),
    "mapping refused: size 0": (
        "[parameters]\nsize = 0\n" + MODULES,
        [("zelkio.init()", ("OSError", errno.EINVAL))],
    ),
    "/dev/mem refusing access": (
        "[memory]\ndeny = 13\n" + MODULES,
        [
            ("zelkio.init()", ("OSError", errno.EACCES)),
            ("told(zelkio.init)", ("ok", ["failed to init zelk-io: Permission denied", None])),
            ("zelkio.modules()", ("ok", [])),
        ],
    ),
    "no /dev/mem": (
        "[memory]\npresent = false\n" + MODULES,
        [("zelkio.init()", ("OSError", errno.ENOENT))],
    ),
    "control writes failing": (
        "[control]\nwrite_error = 5\n" + MODULES,
        [
            ("zelkio.init()", ("ok", 2)),  # reading the parameters still works
            ("zelkio.start_io()", ("OSError", errno.EIO)),
            ("told(zelkio.start_io)", ("ok", ["cannot start the I/O: Input/output error", None])),
            ("zelkio.stop_io()", ("OSError", errno.EIO)),
            ("told(zelkio.stop_io)", ("ok", ["cannot stop the I/O: Input/output error", None])),
            ("zelkio.write_variable('watchdog', 1)", ("OSError", errno.EIO)),
            ("zelkio.set_mux_pad('P9_12=gpio')", ("OSError", errno.EIO)),
            ("zelkio.read_variable('watchdog')", ("OSError", errno.EIO)),
            ("zelkio.get_mux_pad('P9_12')", ("OSError", errno.EIO)),
        ],
    ),
    "driver not answering queries": (
        "[control]\nreplies = 'none'\n[variables]\nwatchdog = 3\n" + MODULES,
        [
            ("zelkio.read_variable('watchdog')", ("OSError", errno.ENOENT)),
            ("zelkio.get_mux_pad('P9_12')", ("OSError", errno.ENOENT)),
        ],
    ),
    "descriptors without names": (
        "[table]\nmod_size = 32\n"
        "[[module]]\ntype = 'output'\n[[module]]\ntype = 'input'\n[[module]]\ntype = 7\n",
        [
            ("zelkio.init()", ("ok", 3)),
            ("[(m.index, m.name, m.type) for m in zelkio.modules()]",
             ("ok", [[0, None, 2], [1, None, 1], [2, None, 7]])),
            ("zelkio.module(1).is_input", ("ok", True)),
            ("zelkio.module('DO1')", ("LookupError", None)),
        ],
    ),
    "a module without a name among named ones": (
        "[table]\nmod_size = 64\n"
        "[[module]]\nname = 'DO1'\ntype = 'output'\n[[module]]\ntype = 'input'\n",
        [
            ("[(m.index, m.name) for m in zelkio.modules()]", ("ok", [[0, "DO1"], [1, None]])),
            ("zelkio.module(1).name", ("ok", None)),
        ],
    ),
}


@pytest.mark.parametrize("model_text, expected", CONTROLLERS.values(), ids=CONTROLLERS.keys())
def test_controller(outcomes, model_text, expected):
    expressions = [expression for expression, _ in expected]
    got = outcomes(model_text, expressions)
    assert list(zip(expressions, got)) == expected
