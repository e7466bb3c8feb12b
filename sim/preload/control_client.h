// The preload's side of the live control file (see control_protocol.h):
// opening it through the server's socket and turning each write() on such a
// descriptor into a request whose answer is the driver's write result.
#ifndef ZELKIO_SIM_PRELOAD_CONTROL_CLIENT_H
#define ZELKIO_SIM_PRELOAD_CONTROL_CLIENT_H

#include <sys/types.h>

#include <cstddef>

namespace zelkio::sim {

// True when `path` (relative to `dirfd` unless absolute) names a socket, that
// is a control file served live. errno is kept.
bool is_live_control(int dirfd, const char *path) noexcept;

// Opens the live control file at `path` with open(2)-style `flags`: a
// connected socket descriptor, or -1 with errno set (ENOENT when no server
// answers, else the server's or the kernel's error). errno is kept on success.
int open_live_control(int dirfd, const char *path, int flags) noexcept;

// The open flags that fopen gives `mode` ("r", "w+t", "re", ...), or -1 with
// errno EINVAL for a mode fopen refuses.
int fopen_flags(const char *mode) noexcept;

// When `fd` is a live control descriptor opened here, carries out the write
// and returns true with its result in `*result` (errno set when it is -1).
// Otherwise returns false and leaves errno alone, so the caller does the
// plain write. A descriptor that stdio closed behind this library's back and
// the kernel handed out again is told apart by its socket inode.
bool write_live_control(int fd, const void *buffer, size_t count, ssize_t *result) noexcept;

}  // namespace zelkio::sim

#endif
