// The wire protocol between the preload and the simulated controller's
// control-file server (sim/control). The control file is a Unix stream
// socket bound at <root>/proc/zelk-io; one connection is one open file.
//
//   client                              server
//   OpenRequest{flags}          ->      (read-only open) the file's text,
//                               <-      then the server shuts down its
//                                       sending side: plain reads see EOF
//   WriteRequest{length} bytes  ->
//                               <-      WriteReply{result, error}
//                               <-      (a query) the reply lines, then the
//                                       sending side is shut down
//
// Opening waits for nothing but the connect: the file's absence is the
// socket's absence. Everything the server sends outside a WriteReply is file
// text, so the plain kernel reads that stdio makes inside libc see exactly
// the driver's bytes and then EOF. Only the preload's own write() frames
// requests; the structures are native endian since both ends run on one host.
//
// Shared by the dependency-free preload and the C++ server: libc only.
#ifndef ZELKIO_SIM_PRELOAD_CONTROL_PROTOCOL_H
#define ZELKIO_SIM_PRELOAD_CONTROL_PROTOCOL_H

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace zelkio::sim::protocol {

inline constexpr uint32_t kOpenMagic = 0x5a494f31;   // "ZIO1"
inline constexpr uint32_t kWriteMagic = 0x5a494f57;  // "ZIOW"
inline constexpr uint32_t kReplyMagic = 0x5a494f52;  // "ZIOR"

// The largest write one request carries; larger writes fail with EINVAL in
// the preload, as a procfs handler with a bounded buffer would refuse them.
inline constexpr uint64_t kMaxWrite = 1U << 20;

struct OpenRequest {
    uint32_t magic;
    int32_t flags;  // the open flags (O_ACCMODE decides what is served)
};

struct WriteRequest {
    uint32_t magic;
    uint32_t reserved;
    uint64_t length;  // bytes that follow
};

struct WriteReply {
    uint32_t magic;
    int32_t error;   // errno when result is -1, else 0
    int64_t result;  // what write() returns
};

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

// Fills `address` for `path` relative to `dirfd` (AT_FDCWD or a directory
// descriptor). A path that does not fit sun_path is reached through
// /proc/self/fd/<n>/<name> with an O_PATH descriptor of its directory,
// returned in `*held` (-1 when none) for the caller to close after the
// bind or connect. Returns 0 or a negative errno.
inline int socket_address(int dirfd, const char *path, sockaddr_un *address, int *held) noexcept {
    *held = -1;
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if ((path[0] == '/' || dirfd == AT_FDCWD) && length < sizeof address->sun_path) {
        std::memcpy(address->sun_path, path, length + 1);
        return 0;
    }
    char dir[4096];
    char name[sizeof address->sun_path];
    if (!split_last_component(path, dir, sizeof dir, name, sizeof name)) {
        return -ENAMETOOLONG;
    }
    const int dir_fd = openat(dirfd, dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) {
        return -errno;
    }
    const int n = std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/%s",
                                dir_fd, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof address->sun_path) {
        close(dir_fd);
        return -ENAMETOOLONG;
    }
    *held = dir_fd;
    return 0;
}

}  // namespace zelkio::sim::protocol

#endif
