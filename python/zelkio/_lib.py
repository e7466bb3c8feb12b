# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""The library's C interface through ctypes: prototypes, error numbers and
the release of the texts it hands over."""

from __future__ import annotations

import ctypes
import os
from typing import Callable, Dict, Optional, Tuple

from ._text import Text, decode, shown

SONAME = "libZelkIo.so.2"

# By SONAME, so the loader's search applies: LD_LIBRARY_PATH, the installed
# library, and the simulator's preload alike.
try:
    lib = ctypes.CDLL(SONAME, use_errno=True)
except OSError as error:
    raise ImportError(f"zelkio needs libZelkIo: {error}") from None
# The library's texts come from malloc as the process resolves it; free must
# be resolved the same way (a preloaded allocator, a sanitizer's, replaces
# libc's own), hence the process's global scope rather than libc's handle.
_process = ctypes.CDLL(None, use_errno=True)

ModuleType = ctypes.c_uint32
_TypePlace = ctypes.POINTER(ModuleType)


def _prototype(library: ctypes.CDLL, name: str, restype: object, *argtypes: object) -> Callable:
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = argtypes
    return function


# Texts the library allocates are declared c_void_p, not c_char_p: ctypes
# would copy a c_char_p result and lose the pointer that must be freed.
zelkio_lib_init = _prototype(lib, "zelkio_lib_init", ctypes.c_int32)
zelkio_lib_version = _prototype(lib, "zelkio_lib_version", ctypes.c_char_p)
GetModulesCount = _prototype(lib, "GetModulesCount", ctypes.c_int32)
GetModule = _prototype(lib, "GetModule", ctypes.c_void_p, ctypes.c_uint32, _TypePlace)
GetModuleName = _prototype(lib, "GetModuleName", ctypes.c_char_p, ctypes.c_uint32)
GetModuleByName = _prototype(lib, "GetModuleByName", ctypes.c_void_p, ctypes.c_char_p, _TypePlace)
GetModuleIndexByName = _prototype(lib, "GetModuleIndexByName", ctypes.c_int32, ctypes.c_char_p)
StartIO = _prototype(lib, "StartIO", ctypes.c_int)
StopIO = _prototype(lib, "StopIO", ctypes.c_int)
SetMuxPad = _prototype(lib, "SetMuxPad", ctypes.c_int, ctypes.c_char_p)
WriteVariable = _prototype(lib, "WriteVariable", ctypes.c_int, ctypes.c_char_p, ctypes.c_uint32)
ReadVariable = _prototype(
    lib, "ReadVariable", ctypes.c_int, ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint32)
)
GetMuxPad = _prototype(lib, "GetMuxPad", ctypes.c_void_p, ctypes.c_char_p)
zelkio_show_stats = _prototype(lib, "zelkio_show_stats", ctypes.c_int, ctypes.c_void_p)
GetPowerPCBRevision = _prototype(lib, "GetPowerPCBRevision", ctypes.c_void_p)
GetIOPCBRevision = _prototype(lib, "GetIOPCBRevision", ctypes.c_void_p)
GetSystemPCBRevision = _prototype(lib, "GetSystemPCBRevision", ctypes.c_void_p)
GetSerialNumber = _prototype(lib, "GetSerialNumber", ctypes.c_void_p)
GetFactoryMAC = _prototype(lib, "GetFactoryMAC", ctypes.c_void_p)

free = _prototype(_process, "free", None, ctypes.c_void_p)
open_memstream = _prototype(
    _process,
    "open_memstream",
    ctypes.c_void_p,
    ctypes.POINTER(ctypes.c_void_p),
    ctypes.POINTER(ctypes.c_size_t),
)
fclose = _prototype(_process, "fclose", ctypes.c_int, ctypes.c_void_p)


def call(function: Callable, *args: object) -> Tuple[object, int]:
    """Calls `function` and returns its result with the errno it left."""
    ctypes.set_errno(0)
    result = function(*args)
    return result, ctypes.get_errno()


class _Told:
    """Mixin of the OSError subclasses raised here: their text is the message
    as the tools print it, which says what failed."""

    message = ""

    def __str__(self) -> str:
        return self.message

    def __reduce__(self) -> Tuple[Callable, Tuple[object, ...]]:
        return told_error, (self.errno, self.message, self.strerror, self.filename)


# One per subclass Python picks for an errno (FileNotFoundError for ENOENT),
# made on first use.
_told_types: Dict[type, type] = {}


def _told_type(number: int) -> type:
    system_type = type(OSError(number, ""))
    told = _told_types.get(system_type)
    if told is None:
        told = type(system_type.__name__, (_Told, system_type), {"__module__": __name__})
        _told_types[system_type] = told
    return told


def told_error(
    number: int, message: str, strerror: Optional[str] = None, filename: Optional[str] = None
) -> OSError:
    """OSError(`number`), of the subclass Python picks for it, whose text is
    `message`; `strerror` is the system's text unless given."""
    reason = strerror if strerror is not None else os.strerror(number)
    error = _told_type(number)(number, reason, filename)
    error.message = message
    return error


def failure(number: int, action: str, name: Optional[Text] = None) -> OSError:
    """The OSError for a failure the library reported with `number` while
    doing `action` on `name` (a variable or pad), worded as the tools word
    it: "cannot read variable speed: No such file or directory". Its
    filename is the name."""
    what = f"{action} {shown(name)}" if name is not None else action
    filename = decode(name) if isinstance(name, bytes) else name
    return told_error(number, f"{what}: {os.strerror(number)}", filename=filename)


def take_text(address: Optional[int]) -> str:
    """The text at `address`, which the library allocated, freed once copied."""
    try:
        return decode(ctypes.string_at(address))
    finally:
        free(address)
