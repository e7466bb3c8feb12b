// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// How both sides of the control file address its socket by path: bind on
// the server's side, connect on the preload's. A Unix socket's address holds
// a short path only, and a simulator's root may lie deeper than that. And
// how a preload connection's own name (messages.h) is read back: by the
// preload after exec, by the server for a connection whose first bytes are
// raw ones, written before its open went out.
//
// libc only, and header-only like messages.h, for the same reason.
#ifndef ZELKIO_SIM_PROTOCOL_SOCKET_ADDRESS_H
#define ZELKIO_SIM_PROTOCOL_SOCKET_ADDRESS_H

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "messages.h"

namespace zelkio::sim::protocol {

// The directory part ("." when there is none) and the last component of
// `path`; false when either does not fit or the name is empty.
inline bool split_last_component(const char *path, char *dir, size_t dir_size, char *name,
                                 size_t name_size) noexcept {
    const char *slash = std::strrchr(path, '/');
    const char *base = slash == nullptr ? path : slash + 1;
    const char *dir_text = slash == nullptr ? "." : path;
    size_t dir_length = 1;
    if (slash != nullptr && slash != path) {
        dir_length = static_cast<size_t>(slash - path);
    }
    const size_t name_length = std::strlen(base);
    if (dir_length >= dir_size || name_length >= name_size || name_length == 0) {
        return false;
    }
    std::memcpy(dir, dir_text, dir_length);
    dir[dir_length] = '\0';
    std::memcpy(name, base, name_length + 1);
    return true;
}

// Fills `address` for the absolute `path`. A path that does not fit
// sun_path is reached through /proc/self/fd/<n>/<name> with an O_PATH
// descriptor of its directory, returned in `*held` (-1 when none) for the
// caller to close after the bind or connect. Returns 0 or a negative errno.
inline int socket_address(const char *path, sockaddr_un *address, int *held) noexcept {
    *held = -1;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length < sizeof address->sun_path) {
        std::memcpy(address->sun_path, path, length + 1);
        return 0;
    }
    char dir[4096];
    char name[sizeof address->sun_path];
    if (!split_last_component(path, dir, sizeof dir, name, sizeof name)) {
        return -ENAMETOOLONG;
    }
    const int dir_fd = ::openat(AT_FDCWD, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        return -errno;
    }
    const int n = std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/%s",
                                dir_fd, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof address->sun_path) {
        ::close(dir_fd);
        return -ENAMETOOLONG;
    }
    *held = dir_fd;
    return 0;
}

// The mode and flags that a preload connection's name spells, from the
// address getsockname() or getpeername() gave; false for any other name.
inline bool parse_client_name(const sockaddr_un &address, socklen_t length, Mode *mode,
                              int *flags) noexcept {
    if (length <= offsetof(sockaddr_un, sun_path) + 1 || length > sizeof address ||
        address.sun_path[0] != '\0') {
        return false;
    }
    char name[sizeof address.sun_path];
    const size_t size = length - offsetof(sockaddr_un, sun_path) - 1;
    std::memcpy(name, address.sun_path + 1, size);
    name[size] = '\0';
    constexpr size_t kPrefix = sizeof kClientNamePrefix - 1;
    unsigned parsed_mode = 0;
    unsigned parsed_flags = 0;
    if (std::strncmp(name, kClientNamePrefix, kPrefix) != 0 ||
        std::sscanf(name + kPrefix, "%u.%x.", &parsed_mode, &parsed_flags) != 2) {
        return false;
    }
    *mode = static_cast<Mode>(parsed_mode);
    *flags = static_cast<int>(parsed_flags);
    return true;
}

}  // namespace zelkio::sim::protocol

#endif
