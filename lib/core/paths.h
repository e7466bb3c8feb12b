// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The controller's fixed paths and names, defined once for the library, the
// simulator's preload and its server alike.
#ifndef ZELKIO_CORE_PATHS_H
#define ZELKIO_CORE_PATHS_H

namespace zelkio {

inline constexpr const char kControlPath[] = "/proc/zelk-io";
inline constexpr const char kMemoryPath[] = "/dev/mem";
inline constexpr const char kMtdTablePath[] = "/proc/mtd";
inline constexpr const char kDeviceDir[] = "/dev/";
// Every MTD character device ("/dev/mtd0", "/dev/mtd1"...) begins with it.
inline constexpr const char kMtdDevicePrefix[] = "/dev/mtd";
inline constexpr const char kFactoryPartition[] = "factory";

// The files a simulator stands in for: these, and every path that begins
// with kMtdDevicePrefix.
inline constexpr const char *kManagedFiles[] = {kControlPath, kMemoryPath, kMtdTablePath};

}  // namespace zelkio

#endif
