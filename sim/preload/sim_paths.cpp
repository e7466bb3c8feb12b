// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "sim_paths.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/paths.h"

namespace zelkio::sim {
namespace {

// A symlink chain longer than this is not followed to a managed path; the
// kernel's own limit lies far beyond any real use.
constexpr int kMaxLinks = 8;

const char *active_root() noexcept {
    const char *root = std::getenv(kRootVariable);
    return root != nullptr && *root != '\0' ? root : nullptr;
}

// The last component of a managed path is one of a few names: anything else
// cannot be one, whatever directory it is in.
bool managed_name(const char *name) noexcept {
    for (const char *managed : kManagedFiles) {
        if (std::strcmp(name, std::strrchr(managed, '/') + 1) == 0) {
            return true;
        }
    }
    const char *mtd = std::strrchr(kMtdDevicePrefix, '/') + 1;
    return std::strncmp(name, mtd, std::strlen(mtd)) == 0;
}

// Appends `text` to the NUL-terminated `out`; false when it does not fit.
bool append(char *out, size_t out_size, const char *text, size_t length) noexcept {
    const size_t used = std::strlen(out);
    if (used + length >= out_size) {
        return false;
    }
    std::memcpy(out + used, text, length);
    out[used + length] = '\0';
    return true;
}

// The absolute name of the directory that relative paths under `dirfd`
// start from.
bool base_directory(int dirfd, char *out, size_t out_size) noexcept {
    if (dirfd == AT_FDCWD) {
        return getcwd(out, out_size) != nullptr;
    }
    char link[64];
    (void)std::snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, out, out_size - 1);
    if (n <= 0 || out[0] != '/') {
        return false;
    }
    out[n] = '\0';
    return true;
}

// `path`'s directory part as an absolute path, not yet resolved.
bool directory_of(int dirfd, const char *path, const char *last, char *out,
                  size_t out_size) noexcept {
    out[0] = '\0';
    if (path[0] != '/' && !base_directory(dirfd, out, out_size)) {
        return false;
    }
    return append(out, out_size, "/", 1) &&
           append(out, out_size, path, static_cast<size_t>(last - path));
}

// True when one of `path`'s components is the last one of a managed
// directory's ("zelkio"): a path that can lead into one without a symlink.
bool names_managed_directory(const char *path) noexcept {
    for (const char *directory : kManagedDirectories) {
        const char *name = std::strrchr(directory, '/') + 1;
        const size_t length = std::strlen(name);
        for (const char *at = std::strstr(path, name); at != nullptr;
             at = std::strstr(at + 1, name)) {
            if ((at == path || at[-1] == '/') && (at[length] == '\0' || at[length] == '/')) {
                return true;
            }
        }
    }
    return false;
}

// Drops the last component of the canonical `path` ("" stands for "/").
void drop_last_component(char *path) noexcept {
    char *slash = std::strrchr(path, '/');
    if (slash != nullptr) {
        *slash = '\0';
    }
}

// `path` (absolute) as the kernel resolves it, in `out`: "." and ".."
// taken, and symlinks followed (the last component's only when
// `follow_last`) up to a managed directory. What lies inside one is the
// simulated controller's, not the host's: taken as written. False when a
// link chain is too long or the result does not fit.
bool canonical_path(const char *path, bool follow_last, char *out, size_t out_size) noexcept {
    char pending[kPathBufferSize];
    if (std::snprintf(pending, sizeof pending, "%s", path) >= static_cast<int>(sizeof pending)) {
        return false;
    }
    out[0] = '\0';
    bool inside = false;
    int links = 0;
    for (const char *at = pending; *at != '\0';) {
        while (*at == '/') {
            ++at;
        }
        const char *end = std::strchr(at, '/');
        const size_t length = end == nullptr ? std::strlen(at) : static_cast<size_t>(end - at);
        const char *rest = at + length;
        while (*rest == '/') {
            ++rest;
        }
        if (length == 0 || (length == 1 && at[0] == '.')) {
            at = rest;
            continue;
        }
        if (length == 2 && at[0] == '.' && at[1] == '.') {
            drop_last_component(out);
            inside = inside && is_in_managed_directory(out);
            at = rest;
            continue;
        }
        if (!append(out, out_size, "/", 1) || !append(out, out_size, at, length)) {
            return false;
        }
        inside = inside || is_in_managed_directory(out);
        char target[kPathBufferSize];
        const ssize_t n = inside || (*rest == '\0' && !follow_last)
                              ? -1
                              : readlinkat(AT_FDCWD, out, target, sizeof target - 1);
        if (n <= 0) {
            at = rest;
            continue;
        }
        // A link: its target, then what followed it, resolved afresh from
        // the root for an absolute target, else from the link's directory.
        target[n] = '\0';
        if (++links > kMaxLinks) {
            return false;
        }
        drop_last_component(out);
        if (target[0] == '/') {
            out[0] = '\0';
        }
        char next[kPathBufferSize];
        const int made = std::snprintf(next, sizeof next, "%s/%s", target, rest);
        if (made < 0 || static_cast<size_t>(made) >= sizeof next) {
            return false;
        }
        std::memcpy(pending, next, static_cast<size_t>(made) + 1);
        at = pending;
    }
    if (out[0] == '\0') {
        return append(out, out_size, "/", 1);
    }
    return true;
}

// The canonical path of a `path` that names a managed directory's last
// component (see names_managed_directory), when it is managed itself or
// lies in a managed directory.
bool managed_by_directory(int dirfd, const char *path, bool follow_last, char *out,
                          size_t out_size) noexcept {
    char absolute[kPathBufferSize];
    absolute[0] = '\0';
    if (path[0] != '/' && !base_directory(dirfd, absolute, sizeof absolute)) {
        return false;
    }
    return append(absolute, sizeof absolute, "/", 1) &&
           append(absolute, sizeof absolute, path, std::strlen(path)) &&
           canonical_path(absolute, follow_last, out, out_size) &&
           (is_in_managed_directory(out) || is_managed_path(out));
}

bool resolve(int dirfd, const char *path, bool follow_last, char *out, size_t out_size,
             int links) noexcept {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    if (names_managed_directory(path)) {
        return managed_by_directory(dirfd, path, follow_last, out, out_size);
    }
    const char *slash = std::strrchr(path, '/');
    const char *last = slash == nullptr ? path : slash + 1;
    if (*last == '\0') {
        return false;  // a trailing slash names a directory
    }
    char directory[kPathBufferSize];
    const bool located = directory_of(dirfd, path, last, directory, sizeof directory);
    if (located && managed_name(last)) {
        char canonical[PATH_MAX];
        if (realpath(directory, canonical) != nullptr) {
            out[0] = '\0';
            const bool fits = (std::strcmp(canonical, "/") == 0 ||
                               append(out, out_size, canonical, std::strlen(canonical))) &&
                              append(out, out_size, "/", 1) &&
                              append(out, out_size, last, std::strlen(last));
            if (fits && is_managed_path(out)) {
                return true;
            }
        }
    }
    if (!follow_last || links >= kMaxLinks || !located) {
        return false;
    }
    char target[kPathBufferSize];
    const ssize_t n = readlinkat(dirfd, path, target, sizeof target - 1);
    if (n <= 0) {
        return false;
    }
    target[n] = '\0';
    if (target[0] == '/') {
        return resolve(AT_FDCWD, target, true, out, out_size, links + 1);
    }
    // A relative target is relative to the link's own directory.
    return append(directory, sizeof directory, "/", 1) &&
           append(directory, sizeof directory, target, static_cast<size_t>(n)) &&
           resolve(AT_FDCWD, directory, true, out, out_size, links + 1);
}

// The errno that deny/<path> in the root asks for, or 0 when none. An empty
// or unreadable number means EACCES.
int denied_errno(const char *root, const char *path) noexcept {
    char deny_path[kPathBufferSize];
    const int n = std::snprintf(deny_path, sizeof deny_path, "%s/%s%s", root, kDenyDir, path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof deny_path) {
        return 0;
    }
    // A plain file in the root: the system call itself, not an entry point.
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, deny_path, O_RDONLY | O_CLOEXEC));
    if (fd < 0) {
        return 0;
    }
    char text[16] = {};
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    const int error = got > 0 ? std::atoi(text) : 0;
    return error > 0 ? error : EACCES;
}

}  // namespace

bool is_managed_path(const char *path) noexcept {
    if (path == nullptr) {
        return false;
    }
    for (const char *managed : kManagedFiles) {
        if (std::strcmp(path, managed) == 0) {
            return true;
        }
    }
    return std::strncmp(path, kMtdDevicePrefix, sizeof kMtdDevicePrefix - 1) == 0 &&
           std::strchr(path + sizeof kMtdDevicePrefix - 1, '/') == nullptr;
}

bool is_in_managed_directory(const char *path) noexcept {
    for (const char *directory : kManagedDirectories) {
        const size_t length = std::strlen(directory);
        if (std::strncmp(path, directory, length) == 0 &&
            (path[length] == '\0' || path[length] == '/')) {
            return true;
        }
    }
    return false;
}

bool managed_target(int dirfd, const char *path, bool follow_last, char *out,
                    size_t out_size) noexcept {
    const int saved = errno;
    const bool managed = is_managed_path(path)
                             ? std::snprintf(out, out_size, "%s", path) < static_cast<int>(out_size)
                             : resolve(dirfd, path, follow_last, out, out_size, 0);
    errno = saved;
    return managed;
}

bool stands_for_device(const char *redirected) noexcept {
    const char *root = active_root();
    if (root == nullptr) {
        return false;
    }
    const size_t length = std::strlen(root);
    if (std::strncmp(redirected, root, length) != 0) {
        return false;
    }
    const char *managed = redirected + length;
    return std::strcmp(managed, kMemoryPath) == 0 ||
           std::strncmp(managed, kMtdDevicePrefix, sizeof kMtdDevicePrefix - 1) == 0;
}

Route route_path(int dirfd, const char *path, RouteOptions options, char *out,
                 size_t out_size) noexcept {
    // The environment is read only for a managed path: the simulator's own
    // threads stat their files while a test may be setting the variable.
    char managed[kPathBufferSize];
    if (!managed_target(dirfd, path, options.follow_last, managed, sizeof managed)) {
        return Route::kPassThrough;
    }
    const char *root = active_root();
    if (root == nullptr) {
        return Route::kPassThrough;
    }
    if (options.deny) {
        const int saved = errno;
        const int error = denied_errno(root, managed);
        errno = saved;
        if (error != 0) {
            errno = error;
            return Route::kRefused;
        }
    }
    const int n = std::snprintf(out, out_size, "%s%s", root, managed);
    if (n < 0 || static_cast<size_t>(n) >= out_size) {
        errno = ENAMETOOLONG;
        return Route::kRefused;
    }
    return is_in_managed_directory(managed) ? Route::kInDirectory : Route::kRedirected;
}

}  // namespace zelkio::sim
