// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "zelkio.h"

#include <cstddef>

// Compile-time checks pin the byte layout of ModuleDescriptor in C++, and one function takes the
// size of DriverParam, with zelkio.h included before any standard header.
static_assert(sizeof(ModuleDescriptor) == 32, "the fixed head is 32 bytes");
static_assert(offsetof(ModuleDescriptor, value) == 12, "value at byte 12");
static_assert(offsetof(ModuleDescriptor, readback) == 16, "readback at byte 16");
static_assert(offsetof(ModuleDescriptor, type) == 28, "type at byte 28");

int header_alone_cxx() {
    return static_cast<int>(sizeof(DriverParam));
}
