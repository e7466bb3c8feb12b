// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// Finding the factory partition's character device in the kernel's table of
// MTD partitions.
#ifndef ZELKIO_FACTORY_MTD_TABLE_H
#define ZELKIO_FACTORY_MTD_TABLE_H

#include <cstddef>

#include "core/line_buffer.h"
#include "core/paths.h"

namespace zelkio {

// Room for "/dev/" and the longest device name one table line can hold.
inline constexpr size_t kDevicePathSize = sizeof kDeviceDir - 1 + kLineBufferSize;

// Scans "/proc/mtd" to its end and writes "/dev/<device>" of the last line
// naming the partition "factory" to `path` (kDevicePathSize bytes). 0 on
// success; -ENOENT when no line names it; the negated errno of a failed open
// or read of the table.
int find_factory_device(char (&path)[kDevicePathSize]) noexcept;

}  // namespace zelkio

#endif
