// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Which paths the simulator manages (core/paths.h: the driver's files and
// zelkiod's socket directory), how a path a program gives is resolved to
// one of them, and where they live in the simulator's root.
#ifndef ZELKIO_SIM_PRELOAD_SIM_PATHS_H
#define ZELKIO_SIM_PRELOAD_SIM_PATHS_H

#include <cstddef>

namespace zelkio::sim {

// Environment variable naming the simulator's root directory.
inline constexpr const char kRootVariable[] = "ZELKIO_SIM_ROOT";
// Inside the root, deny/<path> holds an errno number: opening <path> then
// fails with it, whoever the caller is (root included).
inline constexpr const char kDenyDir[] = "deny";
// Room for any path the preload builds.
inline constexpr size_t kPathBufferSize = 4096;

// True for "/proc/zelk-io", "/dev/mem", "/proc/mtd" and "/dev/mtd*", spelt
// exactly so.
bool is_managed_path(const char *path) noexcept;

// True for a managed directory ("/run/zelkio") and every path in it, spelt
// exactly so.
bool is_in_managed_directory(const char *path) noexcept;

// The managed path that `path` (relative to `dirfd`, AT_FDCWD or a
// directory descriptor, unless absolute) names once resolved as the kernel
// resolves it: repeated slashes, "." and "..", the current directory, and
// symlinks, the last one only when `follow_last`. A path in a managed
// directory is one when it names the directory ("/var/run/zelkio/x", with
// /var/run a link to /run), or when its last component is a link to it; a
// link to the directory further up the path is not followed there. What
// lies inside a managed directory is the root's and is taken as written.
// False, errno kept, for every other path.
bool managed_target(int dirfd, const char *path, bool follow_last, char *out,
                    size_t out_size) noexcept;

// True when `redirected`, a path route_path() gave, stands for one of the
// driver's character devices ("/dev/mem", "/dev/mtd*").
bool stands_for_device(const char *redirected) noexcept;

// kInDirectory: redirected into a managed directory, whose entries programs
// make, change and remove as in any directory (the driver's files they
// cannot bring into being).
enum class Route { kPassThrough, kRedirected, kInDirectory, kRefused };

struct RouteOptions {
    bool follow_last = true;  // O_NOFOLLOW, AT_SYMLINK_NOFOLLOW: false
    bool deny = true;         // deny/ applies (opens and access checks)
};

// Where a call on `path` goes: kRedirected (a managed file) or kInDirectory
// with root + managed path in `out` for a managed path under an active
// root; kRefused, errno set, for a managed path that deny/ refuses or that
// does not fit; kPassThrough otherwise, errno kept. A redirected path is
// absolute.
Route route_path(int dirfd, const char *path, RouteOptions options, char *out,
                 size_t out_size) noexcept;

}  // namespace zelkio::sim

#endif
