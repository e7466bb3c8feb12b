# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""Access to the controller's I/O modules and its driver, through libZelkIo.

Every failure the library reports is raised as OSError with the library's
errno, its filename the variable or pad concerned, and a text that says what
failed. A module's value and readback words are read from the driver's
table at each access, its type word once, at the lookup. Like the library,
the module keeps no lock: initialise and shut down from one thread.
"""

from __future__ import annotations

import ctypes
import errno
import sys
from typing import Callable, Dict, List, Optional, Tuple, Union


def _run_as_python_m_zelkio() -> bool:
    """Whether `python3 -m zelkio` is importing this package to find its
    __main__; sys.argv[0] is "-m" meanwhile, and the original command line
    holds the module's name right before the arguments."""
    original = getattr(sys, "orig_argv", [])  # Python 3.10 on
    if sys.argv[:1] != ["-m"] or len(original) < len(sys.argv) + 1:
        return False
    before_arguments = original[: len(original) - len(sys.argv) + 1]
    return before_arguments[-2:] == ["-m", "zelkio"] or before_arguments[-1] == "-mzelkio"


try:
    from . import _lib
except ImportError as error:
    # __main__ runs only once this package is imported: say it in one line there.
    if _run_as_python_m_zelkio():
        sys.exit(str(error))
    raise

from . import _text
from ._client import DEFAULT_SOCKET, Client
from ._layout import DIGITAL_INPUT, DIGITAL_OUTPUT
from ._module import Module

__all__ = [
    "Client",
    "DEFAULT_SOCKET",
    "DIGITAL_INPUT",
    "DIGITAL_OUTPUT",
    "Module",
    "factory",
    "get_mux_pad",
    "init",
    "module",
    "modules",
    "read_variable",
    "set_mux_pad",
    "start_io",
    "stats",
    "stop_io",
    "version",
    "write_variable",
]

_UINT32_LIMIT = 1 << 32
# Blanks (the C locale's white space) around a name would reach the driver
# as part of it; the tool refuses the same.
_BLANKS = b" \t\n\v\f\r"
# The driver takes a variable named "mux.PAD" for the pad's setting.
_PAD_PREFIX = b"mux."


def version() -> str:
    """The library's version text, e.g. "zelkio-lib 2.0.9"."""
    return _text.decode(_lib.zelkio_lib_version())


def init() -> int:
    """The number of modules. OSError when the library found no driver or no
    modules (EIO) or the mapping of the descriptor table was refused (its
    errno, e.g. EACCES or EINVAL). While there are no modules every call
    tries again, so a driver that comes up later is found."""
    count, number = _lib.call(_lib.zelkio_lib_init)
    if count < 0:
        raise _lib.failure(-count, "failed to init zelk-io")
    if count == 0:
        # The library's errno alone ("Input/output error") would not say what
        # is missing; the tools word it the same way.
        problem = "no modules exported by zelk-io"
        raise _lib.told_error(number, problem, strerror=problem)
    return count


def modules() -> List[Module]:
    """Every module, in index order."""
    return [_module_at(index) for index in range(_lib.GetModulesCount())]


def module(key: Union[int, str]) -> Module:
    """The module with index `key` (an int) or the first one named `key` (a
    str, compared exactly). LookupError when there is none."""
    if isinstance(key, bool) or not isinstance(key, (int, str, bytes)):
        raise TypeError(f"module key must be an int or a str, not {type(key).__name__}")
    if isinstance(key, int):
        return _module_at(key)
    name = _text.encode(key)
    kind = _lib.ModuleType()
    address = _lib.GetModuleByName(name, ctypes.byref(kind))
    if not address:
        raise LookupError(f"no module named {key!r}")
    return _module(_lib.GetModuleIndexByName(name), address, kind)


def _module_at(index: int) -> Module:
    kind = _lib.ModuleType()
    address = _lib.GetModule(index, ctypes.byref(kind)) if 0 <= index < _UINT32_LIMIT else None
    if not address:
        raise LookupError(f"no module {index}")
    return _module(index, address, kind)


def _module(index: int, address: int, kind: _lib.ModuleType) -> Module:
    # The library gives an empty name field and descriptors without names
    # alike; the tools show both as no name.
    name = _lib.GetModuleName(index)
    return Module(index, address, _text.decode(name) if name else None, kind.value)


def _command(function: Callable, *args: object, action: str, name: Optional[bytes] = None) -> None:
    sent, number = _lib.call(function, *args)
    if not sent:
        raise _lib.failure(number, action, name)


def _uint32(value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"value must be an int, not {type(value).__name__}")
    if not 0 <= value < _UINT32_LIMIT:
        raise ValueError(f"value {value} is not a 32-bit unsigned number")
    return value


def _name(text: _text.Text, what: str) -> bytes:
    """`text` as the library takes it, refused with blanks at either end."""
    data = _text.encode(text)
    if data.strip(_BLANKS) != data:
        raise ValueError(f"{what} {_text.quoted(data)} begins or ends with a blank")
    return data


def _variable(name: _text.Text) -> bytes:
    data = _name(name, "variable name")
    if data.startswith(_PAD_PREFIX):
        raise ValueError(
            f"variable name {_text.quoted(data)} names a pad: use set_mux_pad or get_mux_pad"
        )
    return data


def _pad_setting(setting: _text.Text) -> Tuple[bytes, bytes]:
    """The whole setting and its pad, refused unless it is PAD=MODE with one
    '=': the driver ignores a setting without one."""
    data = _text.encode(setting)
    pad, _, mode = data.partition(b"=")
    if data.count(b"=") != 1 or not pad or not mode:
        raise ValueError(f"pad setting {_text.quoted(data)} is not PAD=MODE")
    _name(pad, "pad")
    _name(mode, "mode")
    return data, pad


def start_io() -> None:
    """Resumes the driver's I/O processing."""
    _command(_lib.StartIO, action="cannot start the I/O")


def stop_io() -> None:
    """Halts the driver's I/O processing."""
    _command(_lib.StopIO, action="cannot stop the I/O")


def set_mux_pad(setting: str) -> None:
    """Sets a pin-multiplexer pad: `setting` is "PAD=MODE", e.g. "P9_12=gpio".
    ValueError for any other form, or blanks around the pad or the mode."""
    data, pad = _pad_setting(setting)
    _command(_lib.SetMuxPad, data, action="cannot set pad", name=pad)


def get_mux_pad(pad: str) -> str:
    """The pad's current setting. OSError(ENOENT) when the driver does not name it."""
    data = _name(pad, "pad")
    setting, number = _lib.call(_lib.GetMuxPad, data)
    if not setting:
        raise _lib.failure(number, "cannot read pad", data)
    return _lib.take_text(setting)


def write_variable(name: str, value: int) -> None:
    """Writes the driver variable `name` (a 32-bit unsigned value). ValueError
    for a name that begins with "mux." (a pad's) or with or ends in a blank."""
    data = _variable(name)
    _command(_lib.WriteVariable, data, _uint32(value), action="cannot write variable", name=data)


def read_variable(name: str) -> int:
    """The driver variable's value. OSError(ENOENT) when the driver did not
    name it, OSError(EINVAL) when its reply held no number; ValueError for
    the names write_variable refuses."""
    data = _variable(name)
    value = ctypes.c_uint32()
    _command(_lib.ReadVariable, data, ctypes.byref(value), action="cannot read variable", name=data)
    return value.value


_STATS_FAILED = "cannot read the statistics"


def stats() -> str:
    """The driver's statistics lines, each with its line feed."""
    buffer = ctypes.c_void_p()
    size = ctypes.c_size_t()
    stream, number = _lib.call(_lib.open_memstream, ctypes.byref(buffer), ctypes.byref(size))
    if not stream:
        raise _lib.failure(number, _STATS_FAILED)
    try:
        result, number = _lib.call(_lib.zelkio_show_stats, stream)
    finally:
        _lib.fclose(stream)  # sets buffer and size to what was written
        text = ctypes.string_at(buffer.value, size.value) if buffer.value else b""
        _lib.free(buffer.value)
    if result != 0:
        raise _lib.failure(number, _STATS_FAILED)
    return _text.decode(text)


_FACTORY_QUERIES = {
    "power_pcb": _lib.GetPowerPCBRevision,
    "io_pcb": _lib.GetIOPCBRevision,
    "system_pcb": _lib.GetSystemPCBRevision,
    "serial_number": _lib.GetSerialNumber,
    "mac": _lib.GetFactoryMAC,
}


def _factory_answer(query: Callable) -> Optional[str]:
    answer, number = _lib.call(query)
    if answer:
        return _lib.take_text(answer)
    # ENOENT: no factory record, or the record does not hold the entry.
    if number == errno.ENOENT:
        return None
    raise _lib.failure(number, "cannot read the factory record")


def factory() -> Dict[str, Optional[str]]:
    """The factory record's answers: power_pcb, io_pcb and system_pcb
    (revisions), serial_number and mac, each None where the controller has
    no factory record or the record lacks it. OSError for a record that
    cannot be read or does not parse (e.g. EINVAL)."""
    return {key: _factory_answer(query) for key, query in _FACTORY_QUERIES.items()}
