// Which paths the simulator manages and where they live in its root.
#ifndef ZELKIO_SIM_PRELOAD_SIM_PATHS_H
#define ZELKIO_SIM_PRELOAD_SIM_PATHS_H

#include <cstddef>

namespace zelkio::sim {

// Environment variable naming the simulator's root directory.
inline constexpr const char kRootVariable[] = "ZELKIO_SIM_ROOT";
// Inside the root, deny/<path> holds an errno number: opening <path> then
// fails with it, whoever the caller is (root included).
inline constexpr const char kDenyDir[] = "deny";

// True for "/proc/zelk-io", "/dev/mem", "/proc/mtd" and "/dev/mtd*".
bool is_managed_path(const char *path) noexcept;

enum class Route { kPassThrough, kRedirected, kRefused };

// Where an open of `path` goes: kRedirected with root + path in `out` for a
// managed path under an active root; kRefused, errno set, for a managed path
// that deny/ refuses or that does not fit; kPassThrough otherwise (errno kept).
Route route_path(const char *path, char *out, size_t out_size) noexcept;

}  // namespace zelkio::sim

#endif
