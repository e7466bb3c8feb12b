# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""The first factory queries of a process from many Python threads at once:
ctypes lets go of the interpreter lock, so the threads enter the library's
one-time load together. Each round is a child process of its own, as the
record is loaded once per process."""

from __future__ import annotations

import errno
import json
import textwrap

import pytest

THREADS = 32
ROUNDS = 6

# Every thread waits at the barrier, then calls zelkio.factory(); the child
# prints each thread's outcome: ["ok", answers] or ["OSError", errno].
_FIRST_QUERIES = textwrap.dedent(
    f"""
    import json, threading, zelkio
    barrier = threading.Barrier({THREADS})
    outcomes = [None] * {THREADS}
    def query(index):
        barrier.wait()
        try:
            outcomes[index] = ["ok", zelkio.factory()]
        except OSError as error:
            outcomes[index] = ["OSError", error.errno]
    threads = [threading.Thread(target=query, args=(i,)) for i in range({THREADS})]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(json.dumps(outcomes))
    """
)

CONTROLLER = '[[module]]\nname = "DO1"\ntype = "output"\n'
PARSE_MESSAGE = "getdoc: error: document not parsed successfully."

# (model: None for the bundled default, every thread's outcome, times the
# parse message appears)
RECORDS = {
    "a valid record": (
        None,
        [
            "ok",
            {
                "power_pcb": "B2",
                "io_pcb": "C1",
                "system_pcb": "A4",
                "serial_number": "PW-2024-001842",
                "mac": "70:b3:d5:2e:41:9a",
            },
        ],
        0,
    ),
    "a record that does not parse": (
        CONTROLLER + '[[partition]]\nname = "factory"\nsize = 0x1000\ntext = "<info><product>"\n',
        ["OSError", errno.EINVAL],
        1,
    ),
}


@pytest.mark.parametrize("model_text, outcome, messages", RECORDS.values(), ids=RECORDS.keys())
def test_first_queries_from_many_threads_load_once(run_under, model_text, outcome, messages):
    for _ in range(ROUNDS):
        done = run_under(model_text, ["-c", _FIRST_QUERIES])
        assert done.returncode == 0, done.stderr
        assert json.loads(done.stdout.splitlines()[-1]) == [outcome] * THREADS
        assert done.stderr.count(PARSE_MESSAGE) == messages, done.stderr
