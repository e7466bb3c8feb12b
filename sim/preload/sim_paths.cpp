#include "sim_paths.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zelkio::sim {
namespace {

constexpr const char *kManagedPaths[] = {"/proc/zelk-io", "/dev/mem", "/proc/mtd"};
constexpr const char kMtdPrefix[] = "/dev/mtd";

const char *active_root() noexcept {
    const char *root = std::getenv(kRootVariable);
    return root != nullptr && *root != '\0' ? root : nullptr;
}

// The real open, bypassing this library's own entry point. Resolved with an
// atomic rather than a guarded static, which would need the C++ runtime.
int real_open_readonly(const char *path) noexcept {
    using OpenFn = int (*)(const char *, int, ...);
    static std::atomic<OpenFn> cached{nullptr};
    OpenFn real = cached.load(std::memory_order_acquire);
    if (real == nullptr) {
        real = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
        cached.store(real, std::memory_order_release);
    }
    return real(path, O_RDONLY | O_CLOEXEC);
}

// The errno that deny/<path> in the root asks for, or 0 when none. An empty
// or unreadable number means EACCES.
int denied_errno(const char *root, const char *path) noexcept {
    char deny_path[4096];
    const int n = std::snprintf(deny_path, sizeof deny_path, "%s/%s%s", root, kDenyDir, path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof deny_path) {
        return 0;
    }
    const int saved = errno;
    const int fd = real_open_readonly(deny_path);
    int error = 0;
    if (fd >= 0) {
        char text[16] = {};
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        error = got > 0 ? std::atoi(text) : 0;
        if (error <= 0) {
            error = EACCES;
        }
    }
    errno = saved;
    return error;
}

}  // namespace

bool is_managed_path(const char *path) noexcept {
    if (path == nullptr) {
        return false;
    }
    for (const char *managed : kManagedPaths) {
        if (std::strcmp(path, managed) == 0) {
            return true;
        }
    }
    return std::strncmp(path, kMtdPrefix, sizeof kMtdPrefix - 1) == 0;
}

Route route_path(const char *path, char *out, size_t out_size) noexcept {
    const char *root = is_managed_path(path) ? active_root() : nullptr;
    if (root == nullptr) {
        return Route::kPassThrough;
    }
    if (const int error = denied_errno(root, path); error != 0) {
        errno = error;
        return Route::kRefused;
    }
    const int n = std::snprintf(out, out_size, "%s%s", root, path);
    if (n < 0 || static_cast<size_t>(n) >= out_size) {
        errno = ENAMETOOLONG;
        return Route::kRefused;
    }
    return Route::kRedirected;
}

}  // namespace zelkio::sim
