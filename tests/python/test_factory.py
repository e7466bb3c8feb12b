# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""The factory answers: from the test model's record in this process, and
from other flash contents in child processes (the library reads the record
once per process)."""

from __future__ import annotations

import errno
import os
import textwrap

import pytest

import zelkio

FACTORY_KEYS = ["power_pcb", "io_pcb", "system_pcb", "serial_number", "mac"]


def test_answers_of_a_record_that_lacks_some_entries():
    assert zelkio.factory() == {
        "power_pcb": "B7",  # named "POWER pcb": product names ignore letter case
        "io_pcb": None,
        "system_pcb": "A1",
        "serial_number": "PW-0001",
        "mac": None,
    }


def test_every_call_answers_alike():
    assert zelkio.factory() == zelkio.factory()


CONTROLLER = textwrap.dedent(
    """
    [[module]]
    name = "DO1"
    type = "output"
    """
)

# (model: None for the bundled default, expected factory(): a dict or an errno)
FLASH = {
    "the bundled record": (
        None,
        {
            "power_pcb": "B2",
            "io_pcb": "C1",
            "system_pcb": "A4",
            "serial_number": "PW-2024-001842",
            "mac": "70:b3:d5:2e:41:9a",
        },
    ),
    "no factory partition": (
        CONTROLLER + '[[partition]]\nname = "u-boot"\nsize = 0x1000\n',
        dict.fromkeys(FACTORY_KEYS),
    ),
    "no flash table": (CONTROLLER + "[mtd]\npresent = false\n", dict.fromkeys(FACTORY_KEYS)),
    "a record that does not parse": (
        CONTROLLER + '[[partition]]\nname = "factory"\nsize = 0x1000\ntext = "<info><product>"\n',
        errno.EINVAL,
    ),
    "a partition refusing access": (
        CONTROLLER + '[[partition]]\nname = "factory"\nsize = 0x1000\ntext = "x"\ndeny = 13\n',
        errno.EACCES,
    ),
    "a partition failing reads": (
        CONTROLLER
        + '[[partition]]\nname = "factory"\nsize = 0x1000\ntext = "x"\nunreadable = true\n',
        errno.EISDIR,
    ),
}


@pytest.mark.parametrize("model_text, expected", FLASH.values(), ids=FLASH.keys())
def test_factory_under_other_flash(outcomes, model_text, expected):
    outcome, said = outcomes(model_text, ["zelkio.factory()", "told(zelkio.factory)"])
    if isinstance(expected, dict):
        assert outcome == ("ok", expected)
    else:
        assert outcome == ("OSError", expected)
        assert said == ("ok", [f"cannot read the factory record: {os.strerror(expected)}", None])
