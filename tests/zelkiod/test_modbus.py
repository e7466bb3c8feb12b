# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: GPL-2.0-or-later

"""zelkiod's Modbus TCP server through clients no one here wrote: mbpoll
and Debian's pymodbus, on a simulated controller of modbus_model.toml.

Each daemon gets a controller of its own (`zelkio-sim serve`) and listens
on port 0; the tests read the port it took from its log line
"modbus: listening on 127.0.0.1:PORT". `zelkio get` joins the same
controller and shows what the driver has. On a cross build the programs
run through the build's emulator, as tests/support/launch.h starts them.
"""

from __future__ import annotations

import grp
import json
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path
from typing import Dict, Iterator, List, Optional, Sequence

import pytest
from pymodbus.client import ModbusTcpClient

from test_daemon import Client as LocalClient

HERE = Path(__file__).parent
MODEL = HERE / "modbus_model.toml"
ANALOG_OUTPUT = "0x41"
WAIT_S = 20.0  # for a start, a readback or an answer on a busy machine

# Modbus exception codes.
ILLEGAL_FUNCTION = 1
ILLEGAL_DATA_ADDRESS = 2
SERVER_BUSY = 6

# The module table of the model, in index order: the k-th of a kind takes
# the k-th slot of its table.
DIGITAL_OUTPUTS = ["DO1", "DO2"]
DIGITAL_INPUTS = ["DI1", "DI2"]
ANALOG_INPUTS = ["AI1"]
ANALOG_OUTPUTS = ["AO1", "AO2"]


def setting(name: str) -> str:
    value = os.environ.get(name)
    if value is None:
        pytest.fail(f"{name} is not set: run these tests through ctest")
    return value


def launch(argv: Sequence[str], env: Dict[str, str]) -> tuple[List[str], Dict[str, str]]:
    """The command and environment that start one of the build's programs
    with `env` set for it: through the emulator on a cross build, where the
    variables travel as its -E options."""
    emulator = setting("ZELKIO_TEST_EMULATOR").split()
    if not emulator:
        return list(argv), {**os.environ, **env}
    options = [word for name, value in env.items() for word in ("-E", f"{name}={value}")]
    return emulator + options + list(argv), dict(os.environ)


class Controller:
    """zelkio-sim serve on the model, in a root of its own."""

    def __init__(self, scratch: Path) -> None:
        command, env = launch(
            [setting("ZELKIO_SIM"), "serve", "--model", str(MODEL), "--root", str(scratch / "root")],
            {},
        )
        self.process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, text=True)
        self.env: Dict[str, str] = {}
        for line in self.process.stdout:
            match = re.match(r"export (\w+)='([^']*)'", line)
            if match:
                self.env[match[1]] = match[2]
            if len(self.env) == 2:
                break
        assert len(self.env) == 2, "zelkio-sim serve did not say how to join it"

    def run(self, argv: Sequence[str]) -> subprocess.CompletedProcess:
        command, env = launch(argv, self.env)
        return subprocess.run(command, env=env, capture_output=True, text=True, timeout=WAIT_S * 3)

    def stop(self) -> None:
        self.process.send_signal(signal.SIGINT)
        self.process.wait(timeout=WAIT_S)


class Daemon:
    """zelkiod serving Modbus on a free port of 127.0.0.1, its log
    collected."""

    def __init__(self, controller: Controller, scratch: Path, options: Sequence[str]) -> None:
        self.socket_path = scratch / "zelkiod.sock"
        config = scratch / "zelkiod.toml"  # not the machine's
        config.write_text("")
        command, env = launch(
            [
                setting("ZELKIOD"),
                "--foreground",
                "--config",
                str(config),
                "--socket",
                str(self.socket_path),
                "--client-group",
                grp.getgrgid(os.getgid()).gr_name,
                "--analog-output-type",
                ANALOG_OUTPUT,
                "--modbus",
                "127.0.0.1:0",
                *options,
            ],
            controller.env,
        )
        self.process = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, text=True)
        self.log: List[str] = []
        self._port_known = threading.Event()
        self.port = 0
        self._reader = threading.Thread(target=self._read_log, daemon=True)
        self._reader.start()
        assert self._port_known.wait(WAIT_S), "zelkiod did not listen:\n" + "".join(self.log)

    def _read_log(self) -> None:
        for line in self.process.stderr:
            self.log.append(line)
            match = re.search(r"modbus: listening on 127\.0\.0\.1:(\d+)", line)
            if match:
                self.port = int(match[1])
                self._port_known.set()

    def client(self, **options) -> ModbusTcpClient:
        client = ModbusTcpClient("127.0.0.1", port=self.port, timeout=WAIT_S, **options)
        assert client.connect()
        return client

    def mbpoll(self, *args: str) -> subprocess.CompletedProcess:
        return subprocess.run(
            ["mbpoll", "-m", "tcp", "-p", str(self.port), "-1", "-o", "10", *args],
            capture_output=True,
            text=True,
            timeout=WAIT_S * 3,
        )

    def stop(self) -> None:
        """SIGTERM: a clean end that removes the socket."""
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(timeout=WAIT_S) == 0, "".join(self.log)
        self._reader.join(WAIT_S)
        assert not self.socket_path.exists()


class Served:
    """A controller with its zelkiod."""

    def __init__(self, options: Sequence[str]) -> None:
        self._scratch = tempfile.TemporaryDirectory(prefix="zelkiod-modbus-test.")
        scratch = Path(self._scratch.name)
        self.controller = Controller(scratch)
        try:
            self.daemon = Daemon(self.controller, scratch, options)
        except BaseException:
            self.controller.stop()
            raise

    def get(self, *operands: str) -> Dict[str, int]:
        """What `zelkio get` shows: an output's readback, any other module's
        value."""
        done = self.controller.run([setting("ZELKIO_TOOL"), "get", "--json", *operands])
        assert done.returncode == 0, done.stderr
        return {item["operand"]: item.get("value", item.get("level")) for item in json.loads(done.stdout)}

    def wait_for(self, operand: str, expected: int) -> None:
        deadline = time.monotonic() + WAIT_S
        while self.get(operand)[operand] != expected:
            assert time.monotonic() < deadline, f"{operand} never became {expected:#x}"
            time.sleep(0.01)

    def close(self) -> None:
        try:
            self.daemon.stop()
        finally:
            self.controller.stop()
            self._scratch.cleanup()


def serving(options: Sequence[str]) -> Iterator[Served]:
    served = Served(options)
    try:
        yield served
    finally:
        served.close()


@pytest.fixture(scope="module")
def read_only() -> Iterator[Served]:
    yield from serving([])


@pytest.fixture(scope="module")
def writable() -> Iterator[Served]:
    yield from serving(["--modbus-write"])


def bits_of(word: int) -> List[int]:
    return [(word >> line) & 1 for line in range(32)]


def registers_of(word: int) -> List[int]:
    return [word >> 16, word & 0xFFFF]


def tables(served: Served) -> Dict[str, List[int]]:
    """The four tables as `zelkio get` shows the modules behind them."""
    words = served.get(*DIGITAL_OUTPUTS, *DIGITAL_INPUTS, *ANALOG_INPUTS, *ANALOG_OUTPUTS)
    return {
        "coils": [bit for name in DIGITAL_OUTPUTS for bit in bits_of(words[name])],
        "discrete inputs": [bit for name in DIGITAL_INPUTS for bit in bits_of(words[name])],
        "input registers": [r for name in ANALOG_INPUTS for r in registers_of(words[name])],
        "holding registers": [r for name in ANALOG_OUTPUTS for r in registers_of(words[name])],
    }


# mbpoll's data type (-t) of each table.
MBPOLL_TYPES = {"coils": "0", "discrete inputs": "1", "input registers": "3", "holding registers": "4"}


def mbpoll_values(done: subprocess.CompletedProcess) -> List[int]:
    assert done.returncode == 0, done.stdout + done.stderr
    return [int(value) for value in re.findall(r"^\[\d+\]:\s+(-?\d+)", done.stdout, re.M)]


def read_with_pymodbus(client: ModbusTcpClient, table: str, count: int) -> List[int]:
    if table == "coils":
        return client.read_coils(0, count).bits[:count]
    if table == "discrete inputs":
        return client.read_discrete_inputs(0, count).bits[:count]
    if table == "input registers":
        return client.read_input_registers(0, count).registers
    return client.read_holding_registers(0, count).registers


@pytest.mark.parametrize("table", list(MBPOLL_TYPES))
def test_clients_read_what_zelkio_get_shows(read_only: Served, table: str) -> None:
    expected = tables(read_only)[table]
    done = read_only.daemon.mbpoll("-t", MBPOLL_TYPES[table], "-r", "1", "-c", str(len(expected)), "127.0.0.1")
    assert mbpoll_values(done) == expected
    client = read_only.daemon.client()
    try:
        assert [int(v) for v in read_with_pymodbus(client, table, len(expected))] == expected
    finally:
        client.close()


def test_quick_start_shows_the_first_output_modules_coils(read_only: Served) -> None:
    done = read_only.daemon.mbpoll("-t", "0", "-r", "1", "-c", "8", "127.0.0.1")
    assert mbpoll_values(done) == bits_of(read_only.get("DO1")["DO1"])[:8]
    # DO2's initial word, and the lines past the first module, tell the
    # slots apart.
    done = read_only.daemon.mbpoll("-t", "0", "-r", "33", "-c", "3", "127.0.0.1")
    assert mbpoll_values(done) == [1, 0, 1]


def exception_of(response) -> Optional[int]:
    return response.exception_code if response.isError() else None


def test_read_only_refuses_every_write(read_only: Served) -> None:
    client = read_only.daemon.client()
    try:
        assert exception_of(client.write_coil(0, True)) == ILLEGAL_FUNCTION
        assert exception_of(client.write_coils(0, [True, False])) == ILLEGAL_FUNCTION
        assert exception_of(client.write_register(0, 7)) == ILLEGAL_FUNCTION
        assert exception_of(client.write_registers(0, [7, 8])) == ILLEGAL_FUNCTION
    finally:
        client.close()
    done = read_only.daemon.mbpoll("-t", "0", "-r", "1", "127.0.0.1", "1")
    assert done.returncode != 0
    assert "Illegal function" in done.stdout + done.stderr
    assert read_only.get("DO1")["DO1"] == 0


@pytest.mark.parametrize(
    "table, address, count",
    [("coils", 64, 1), ("coils", 60, 8), ("discrete inputs", 64, 1), ("input registers", 1, 2),
     ("holding registers", 4, 1)],
)
def test_addresses_outside_the_map(read_only: Served, table: str, address: int, count: int) -> None:
    client = read_only.daemon.client()
    try:
        read = {
            "coils": client.read_coils,
            "discrete inputs": client.read_discrete_inputs,
            "input registers": client.read_input_registers,
            "holding registers": client.read_holding_registers,
        }[table]
        assert exception_of(read(address, count)) == ILLEGAL_DATA_ADDRESS
    finally:
        client.close()


def test_written_coils_and_registers_reach_the_outputs(writable: Served) -> None:
    client = writable.daemon.client()
    try:
        assert not client.write_coil(1, True).isError()
        assert not client.write_coils(33, [True, True]).isError()
        assert not client.write_registers(0, registers_of(0xCAFE0001)).isError()
        assert not client.write_register(3, 0x1234).isError()
    finally:
        client.close()
    writable.wait_for("DO1", 0x2)
    writable.wait_for("DI1:1", 1)  # the wire carried it
    writable.wait_for("DO2", 0x80000007)
    assert writable.get("AO1", "AO2") == {"AO1": 0xCAFE0001, "AO2": 0x80001234}

    done = writable.daemon.mbpoll("-t", "0", "-r", "1", "127.0.0.1", "1", "0", "1")
    assert done.returncode == 0, done.stdout + done.stderr
    writable.wait_for("DO1", 0x5)
    done = writable.daemon.mbpoll("-t", "4", "-r", "3", "127.0.0.1", "43981", "1")
    assert done.returncode == 0, done.stdout + done.stderr
    assert writable.get("AO2")["AO2"] == 0xABCD0001
    done = writable.daemon.mbpoll("-t", "0", "-r", "1", "-c", "3", "127.0.0.1")
    assert mbpoll_values(done) == [1, 0, 1]


def test_lines_a_local_client_holds_are_busy(writable: Served) -> None:
    local = LocalClient(writable.daemon.socket_path)
    client = writable.daemon.client()
    try:
        assert local.request("claim", consumer="pump", lines=["DO1:5", "AO1"])["ok"]
        assert exception_of(client.write_coil(5, True)) == SERVER_BUSY
        assert exception_of(client.write_coils(4, [True, True])) == SERVER_BUSY
        assert exception_of(client.write_register(1, 9)) == SERVER_BUSY
        assert not client.write_coil(6, True).isError()  # not held
        assert writable.get("DO1:5")["DO1:5"] == 0
        local.close()  # the claims end with the connection
        deadline = time.monotonic() + WAIT_S
        while exception_of(client.write_coil(5, True)) == SERVER_BUSY:
            assert time.monotonic() < deadline, "the claim outlived its client"
            time.sleep(0.01)
        writable.wait_for("DO1:5", 1)
    finally:
        client.close()


def closed_at_once(connection: socket.socket) -> bool:
    connection.settimeout(WAIT_S)
    try:
        return connection.recv(1) == b""
    except ConnectionResetError:
        return True


def test_clients_off_the_allow_list_are_closed() -> None:
    for served in serving(["--modbus-allow", "127.0.0.1/32"]):
        outsider = socket.create_connection(("127.0.0.1", served.daemon.port), timeout=WAIT_S,
                                            source_address=("127.0.0.2", 0))
        try:
            assert closed_at_once(outsider)
        finally:
            outsider.close()
        insider = served.daemon.client(source_address=("127.0.0.1", 0))
        try:
            assert insider.read_coils(0, 8).bits == bits_of(served.get("DO1")["DO1"])[:8]
        finally:
            insider.close()
        assert any("not on the allow list" in line for line in served.daemon.log)


def read_many(served: Served, expected: Dict[str, List[int]], reads: int,
              failures: List[str], stop: Optional[threading.Event] = None) -> None:
    """Reads coils and input registers `reads` times, and on until `stop`
    is set; reports anything but the expected answers in `failures`."""
    client = served.daemon.client()
    try:
        done = 0
        while done < reads or (stop is not None and not stop.is_set()):
            coils = client.read_coils(0, 64)
            registers = client.read_input_registers(0, 2)
            if coils.isError() or coils.bits != expected["coils"] or registers.isError() \
                    or registers.registers != expected["input registers"]:
                failures.append(f"{coils} {registers}")
                return
            done += 1
    except Exception as error:  # noqa: BLE001 - a thread reports what went wrong
        failures.append(repr(error))
    finally:
        client.close()


def test_sixteen_clients_at_once() -> None:
    """As many as zelkiod serves by default, on a daemon of their own so
    that no connection of another test is still counted."""
    for served in serving([]):
        expected = tables(served)
        failures: List[str] = []
        clients = [threading.Thread(target=read_many, args=(served, expected, 50, failures))
                   for _ in range(16)]
        for client in clients:
            client.start()
        for client in clients:
            client.join()
        assert failures == []


def test_one_client_breaking_frames_leaves_the_others_their_answers(read_only: Served) -> None:
    expected = tables(read_only)
    failures: List[str] = []
    stop = threading.Event()
    readers = [threading.Thread(target=read_many, args=(read_only, expected, 20, failures, stop))
               for _ in range(4)]
    for reader in readers:
        reader.start()
    try:
        garbage = socket.create_connection(("127.0.0.1", read_only.daemon.port), timeout=WAIT_S)
        garbage.sendall(b"GET / HTTP/1.1\r\nHost: plc\r\n\r\n")
        assert closed_at_once(garbage)
        garbage.close()
        for _ in range(8):  # half a read of coils, then gone
            broken = socket.create_connection(("127.0.0.1", read_only.daemon.port),
                                              timeout=WAIT_S)
            broken.sendall(bytes([0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x01, 0x01]))
            broken.close()
    finally:
        stop.set()
        for reader in readers:
            reader.join()
    assert failures == []
    done = read_only.daemon.mbpoll("-t", "0", "-r", "1", "-c", "64", "127.0.0.1")
    assert mbpoll_values(done) == expected["coils"]


def received(connection: socket.socket, size: int) -> bytes:
    data = b""
    while len(data) < size:
        chunk = connection.recv(size - len(data))
        assert chunk, f"closed after {data.hex(' ')}"
        data += chunk
    return data


@pytest.mark.parametrize("function", [0x07, 0x2B, 0x80, 0x81, 0xFF])
def test_functions_not_served_get_exception_01_with_the_high_bit_set(
        read_only: Served, function: int) -> None:
    """An exception's function byte is the request's with its high bit set:
    one that has it already keeps it (0x80 is answered 0x80, not 0x00)."""
    with socket.create_connection(("127.0.0.1", read_only.daemon.port), timeout=WAIT_S) as raw:
        # Transaction 0x1234, protocol 0, length 3, unit 0x11, the function, a byte.
        raw.sendall(bytes([0x12, 0x34, 0x00, 0x00, 0x00, 0x03, 0x11, function, 0x00]))
        answer = received(raw, 9)
    assert answer == bytes([0x12, 0x34, 0x00, 0x00, 0x00, 0x03, 0x11, function | 0x80,
                            ILLEGAL_FUNCTION]), answer.hex(" ")
