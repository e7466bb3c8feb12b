# SPDX-FileCopyrightText: 2026 The ZelkIo developers
#
# SPDX-License-Identifier: LGPL-2.1-or-later

"""Where the words of a module descriptor lie, as include/zelkio.h lays out
``ModuleDescriptor``, and the type words the bindings interpret.

Kept free of imports so that the layout test can load this file on its own,
even where the library itself cannot be loaded (a cross build).
"""

# Every word of the descriptor is a 32-bit unsigned integer.
VALUE_OFFSET = 12
VALUE_SIZE = 4
READBACK_OFFSET = 16
READBACK_SIZE = 4
TYPE_OFFSET = 28
TYPE_SIZE = 4

DIGITAL_INPUT = 1
DIGITAL_OUTPUT = 2
