// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: LGPL-2.1-or-later

// The controller's fixed paths and names, defined once for the library, the
// simulator's preload and its server alike.
#ifndef ZELKIO_CORE_PATHS_H
#define ZELKIO_CORE_PATHS_H

#include <array>
#include <cstddef>

namespace zelkio {
namespace paths_detail {

// `a` followed by `b`, as one NUL-terminated array made at compile time.
template <size_t A, size_t B>
constexpr std::array<char, A + B - 1> joined(const char (&a)[A], const char (&b)[B]) {
    std::array<char, A + B - 1> text{};
    for (size_t i = 0; i + 1 < A; ++i) {
        text[i] = a[i];
    }
    for (size_t i = 0; i < B; ++i) {
        text[A - 1 + i] = b[i];
    }
    return text;
}

}  // namespace paths_detail

inline constexpr const char kControlPath[] = "/proc/zelk-io";
inline constexpr const char kMemoryPath[] = "/dev/mem";
inline constexpr const char kMtdTablePath[] = "/proc/mtd";
inline constexpr const char kDeviceDir[] = "/dev/";
// Every MTD character device ("/dev/mtd0", "/dev/mtd1"...) begins with it.
inline constexpr const char kMtdDevicePrefix[] = "/dev/mtd";
inline constexpr const char kFactoryPartition[] = "factory";

// zelkiod's socket directory, made at run time (/run is a tmpfs), and its
// default socket in it, which zelkio and zelkiod take unless told otherwise.
inline constexpr const char kDaemonDir[] = "/run/zelkio";
inline constexpr auto kDaemonSocketText = paths_detail::joined(kDaemonDir, "/zelkiod.sock");
inline constexpr const char *kDaemonSocket = kDaemonSocketText.data();

// The files a simulator stands in for: these, and every path that begins
// with kMtdDevicePrefix.
inline constexpr const char *kManagedFiles[] = {kControlPath, kMemoryPath, kMtdTablePath};
// The directories a simulator stands in for as a whole: each one and
// everything in it belongs to the simulated controller.
inline constexpr const char *kManagedDirectories[] = {kDaemonDir};

}  // namespace zelkio

#endif
