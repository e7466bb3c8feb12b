# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""Access to the controller's I/O modules and its driver, through libZelkIo.

Every failure the library reports is raised as OSError with the library's
errno. Descriptor words are read from the driver's table at each access;
nothing is cached. Like the library, the module keeps no lock: initialise
and shut down from one thread.
"""

from __future__ import annotations

import ctypes
import errno
from typing import Callable, Dict, List, Optional, Union

from . import _lib
from ._layout import DIGITAL_INPUT, DIGITAL_OUTPUT
from ._module import Module

__all__ = [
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


def version() -> str:
    """The library's version text, e.g. "zelkio-lib 2.0.9"."""
    return _lib.decode(_lib.zelkio_lib_version())


def init() -> int:
    """The number of modules. OSError when the library found no driver or no
    modules (EIO) or the mapping of the descriptor table was refused (its
    errno, e.g. EACCES or EINVAL). While there are no modules every call
    tries again, so a driver that comes up later is found."""
    count, number = _lib.call(_lib.zelkio_lib_init)
    if count < 0:
        raise _lib.os_error(-count)
    if count == 0:
        # The library's errno alone ("Input/output error") would not say what
        # is missing; the tools word it the same way.
        raise OSError(number, "no modules exported by zelk-io")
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
    name = _lib.encode(key)
    kind = _lib.ModuleType()
    address = _lib.GetModuleByName(name, ctypes.byref(kind))
    if not address:
        raise LookupError(f"no module named {key!r}")
    return Module(_lib.GetModuleIndexByName(name), address, _lib.decode(name))


def _module_at(index: int) -> Module:
    kind = _lib.ModuleType()
    address = _lib.GetModule(index, ctypes.byref(kind)) if 0 <= index < _UINT32_LIMIT else None
    if not address:
        raise LookupError(f"no module {index}")
    name = _lib.GetModuleName(index)
    return Module(index, address, _lib.decode(name) if name is not None else None)


def _command(function: Callable, *args: object) -> None:
    sent, number = _lib.call(function, *args)
    if not sent:
        raise _lib.os_error(number)


def _uint32(value: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"value must be an int, not {type(value).__name__}")
    if not 0 <= value < _UINT32_LIMIT:
        raise ValueError(f"value {value} is not a 32-bit unsigned number")
    return value


def start_io() -> None:
    """Resumes the driver's I/O processing."""
    _command(_lib.StartIO)


def stop_io() -> None:
    """Halts the driver's I/O processing."""
    _command(_lib.StopIO)


def set_mux_pad(setting: str) -> None:
    """Sets a pin-multiplexer pad: `setting` is "PAD=MODE", e.g. "P9_12=gpio"."""
    _command(_lib.SetMuxPad, _lib.encode(setting))


def get_mux_pad(pad: str) -> str:
    """The pad's current setting. OSError(ENOENT) when the driver does not name it."""
    setting, number = _lib.call(_lib.GetMuxPad, _lib.encode(pad))
    if not setting:
        raise _lib.os_error(number)
    return _lib.take_text(setting)


def write_variable(name: str, value: int) -> None:
    """Writes the driver variable `name` (a 32-bit unsigned value)."""
    _command(_lib.WriteVariable, _lib.encode(name), _uint32(value))


def read_variable(name: str) -> int:
    """The driver variable's value. OSError(ENOENT) when the driver did not
    name it, OSError(EINVAL) when its reply held no number."""
    value = ctypes.c_uint32()
    _command(_lib.ReadVariable, _lib.encode(name), ctypes.byref(value))
    return value.value


def stats() -> str:
    """The driver's statistics lines, each with its line feed."""
    buffer = ctypes.c_void_p()
    size = ctypes.c_size_t()
    stream, number = _lib.call(_lib.open_memstream, ctypes.byref(buffer), ctypes.byref(size))
    if not stream:
        raise _lib.os_error(number)
    try:
        result, number = _lib.call(_lib.zelkio_show_stats, stream)
    finally:
        _lib.fclose(stream)  # sets buffer and size to what was written
        text = ctypes.string_at(buffer.value, size.value) if buffer.value else b""
        _lib.free(buffer.value)
    if result != 0:
        raise _lib.os_error(number)
    return _lib.decode(text)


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
    raise _lib.os_error(number)


def factory() -> Dict[str, Optional[str]]:
    """The factory record's answers: power_pcb, io_pcb and system_pcb
    (revisions), serial_number and mac, each None where the controller has
    no factory record or the record lacks it. OSError for a record that
    cannot be read or does not parse (e.g. EINVAL)."""
    return {key: _factory_answer(query) for key, query in _FACTORY_QUERIES.items()}
