#include "control_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "control_protocol.h"

namespace zelkio::sim {
namespace {

namespace proto = zelkio::sim::protocol;

// Control descriptors are looked up by number; a process with more open
// descriptors than this gets EMFILE for the control file.
constexpr int kMaxControlFd = 65536;

// Which descriptor numbers hold a control connection, identified by the
// socket's inode: stdio closes descriptors without passing through here, so
// a slot may be stale, and only a matching fstat proves it current.
struct Slot {
    std::atomic<uint64_t> inode;  // 0 = free
    std::atomic<uint64_t> device;
    std::atomic<int> flags;  // the open flags
};

Slot g_slots[kMaxControlFd];
// Set once the first control descriptor exists: until then write() costs
// one relaxed load.
std::atomic<bool> g_any_control{false};

// One request at a time per connection, so that a reply goes to its writer.
constexpr size_t kLockStripes = 64;
pthread_mutex_t g_write_locks[kLockStripes] = {
#define ZELKIO_LOCK4                                                                 \
    PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, PTHREAD_MUTEX_INITIALIZER, \
        PTHREAD_MUTEX_INITIALIZER
#define ZELKIO_LOCK16 ZELKIO_LOCK4, ZELKIO_LOCK4, ZELKIO_LOCK4, ZELKIO_LOCK4
    ZELKIO_LOCK16,
    ZELKIO_LOCK16,
    ZELKIO_LOCK16,
    ZELKIO_LOCK16,
#undef ZELKIO_LOCK16
#undef ZELKIO_LOCK4
};

class StripeLock {
  public:
    explicit StripeLock(int fd) noexcept
        : mutex_(&g_write_locks[static_cast<size_t>(fd) % kLockStripes]) {
        pthread_mutex_lock(mutex_);
    }
    ~StripeLock() { pthread_mutex_unlock(mutex_); }
    StripeLock(const StripeLock &) = delete;
    StripeLock &operator=(const StripeLock &) = delete;

  private:
    pthread_mutex_t *mutex_;
};

// Waits until `fd` is ready for `events`; for descriptors opened O_NONBLOCK.
int wait_ready(int fd, short events) noexcept {
    pollfd entry{fd, events, 0};
    while (poll(&entry, 1, -1) < 0) {
        if (errno != EINTR) {
            return -errno;
        }
    }
    return 0;
}

// Sends all of `iov`; 0 or a negative errno. `iov` is consumed.
int send_all(int fd, iovec *iov, size_t count) noexcept {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = count;
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const int error = wait_ready(fd, POLLOUT); error != 0) {
                    return error;
                }
                continue;
            }
            return -errno;
        }
        auto left = static_cast<size_t>(sent);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return 0;
}

uint64_t now_ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000U + static_cast<uint64_t>(now.tv_nsec);
}

// The server answers a write within microseconds; asking again for a short
// while costs less than being put to sleep and woken.
constexpr uint64_t kSpinNs = 30000;

// Receives exactly `size` bytes: 0, -EPIPE at end of stream, or a negative
// errno.
int receive_exact(int fd, void *buffer, size_t size) noexcept {
    auto *at = static_cast<char *>(buffer);
    const uint64_t spin_until = now_ns() + kSpinNs;
    while (size > 0) {
        const bool spinning = now_ns() < spin_until;
        const ssize_t got = recv(fd, at, size, spinning ? MSG_DONTWAIT : MSG_WAITALL);
        if (got < 0 && spinning && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            continue;
        }
        if (got == 0) {
            return -EPIPE;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const int error = wait_ready(fd, POLLIN); error != 0) {
                    return error;
                }
                continue;
            }
            return -errno;
        }
        at += got;
        size -= static_cast<size_t>(got);
    }
    return 0;
}

int connect_socket(int dirfd, const char *path, int flags) noexcept {
    const int type = SOCK_STREAM | ((flags & O_CLOEXEC) != 0 ? SOCK_CLOEXEC : 0);
    const int fd = socket(AF_UNIX, type, 0);
    if (fd < 0) {
        return -errno;
    }
    sockaddr_un address{};
    int held = -1;
    int error = proto::socket_address(dirfd, path, &address, &held);
    if (error == 0 &&
        connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // A socket that nobody serves is a driver that is not loaded.
        error = errno == ECONNREFUSED ? -ENOENT : -errno;
    }
    if (held >= 0) {
        close(held);
    }
    if (error != 0) {
        close(fd);
        return error;
    }
    return fd;
}

// Tells the server what the open is for; 0 or a negative errno.
int request_open(int fd, int flags) noexcept {
    proto::OpenRequest request{proto::kOpenMagic, flags};
    iovec iov{&request, sizeof request};
    const int error = send_all(fd, &iov, 1);
    return error == -EPIPE || error == -ECONNRESET ? -ENOENT : error;  // the server went away
}

int register_descriptor(int fd, int flags) noexcept {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return -errno;
    }
    if (fd >= kMaxControlFd) {
        return -EMFILE;
    }
    Slot &slot = g_slots[fd];
    slot.flags.store(flags, std::memory_order_relaxed);
    slot.device.store(status.st_dev, std::memory_order_relaxed);
    slot.inode.store(status.st_ino, std::memory_order_release);
    g_any_control.store(true, std::memory_order_release);
    return 0;
}

// The open flags of `fd` when it is a current control descriptor, else -1.
// A stale slot is freed.
int control_flags(int fd) noexcept {
    if (!g_any_control.load(std::memory_order_relaxed) || fd < 0 || fd >= kMaxControlFd) {
        return -1;
    }
    Slot &slot = g_slots[fd];
    uint64_t inode = slot.inode.load(std::memory_order_acquire);
    if (inode == 0) {
        return -1;
    }
    struct stat status {};
    const bool current = fstat(fd, &status) == 0 && S_ISSOCK(status.st_mode) &&
                         status.st_ino == inode &&
                         status.st_dev == slot.device.load(std::memory_order_relaxed);
    if (!current) {
        slot.inode.compare_exchange_strong(inode, 0, std::memory_order_acq_rel);
        return -1;
    }
    return slot.flags.load(std::memory_order_relaxed);
}

ssize_t exchange_write(int fd, const void *buffer, size_t count) noexcept {
    if (count > proto::kMaxWrite) {
        errno = EINVAL;
        return -1;
    }
    proto::WriteRequest request{proto::kWriteMagic, 0, count};
    iovec iov[2] = {{&request, sizeof request}, {const_cast<void *>(buffer), count}};
    const StripeLock lock(fd);
    int error = send_all(fd, iov, count > 0 ? 2 : 1);
    proto::WriteReply reply{};
    if (error == 0) {
        error = receive_exact(fd, &reply, sizeof reply);
    }
    if (error == 0 && reply.magic != proto::kReplyMagic) {
        error = -EIO;
    }
    if (error != 0) {
        errno = -error;
        return -1;
    }
    if (reply.result < 0) {
        errno = reply.error;
        return -1;
    }
    return static_cast<ssize_t>(reply.result);
}

}  // namespace

bool is_live_control(int dirfd, const char *path) noexcept {
    const int saved = errno;
    struct stat status {};
    const bool socket = fstatat(dirfd, path, &status, 0) == 0 && S_ISSOCK(status.st_mode);
    errno = saved;
    return socket;
}

int open_live_control(int dirfd, const char *path, int flags) noexcept {
    const int saved = errno;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        errno = EEXIST;
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0) {
        errno = ENOTDIR;
        return -1;
    }
    const int fd = connect_socket(dirfd, path, flags);
    if (fd < 0) {
        errno = -fd;
        return -1;
    }
    int error = request_open(fd, flags);
    if (error == 0) {
        error = register_descriptor(fd, flags);
    }
    if (error == 0 && (flags & O_NONBLOCK) != 0 &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        error = -errno;
    }
    if (error != 0) {
        close(fd);
        errno = -error;
        return -1;
    }
    errno = saved;
    return fd;
}

int fopen_flags(const char *mode) noexcept {
    int flags = 0;
    switch (mode[0]) {
        case 'r':
            flags = O_RDONLY;
            break;
        case 'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            break;
        case 'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            break;
        default:
            errno = EINVAL;
            return -1;
    }
    // glibc looks at no more than the first few mode characters.
    for (const char *c = mode + 1; *c != '\0' && *c != ',' && c < mode + 7; ++c) {
        if (*c == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        } else if (*c == 'e') {
            flags |= O_CLOEXEC;
        } else if (*c == 'x') {
            flags |= O_EXCL;
        }
    }
    return flags;
}

bool write_live_control(int fd, const void *buffer, size_t count, ssize_t *result) noexcept {
    const int saved = errno;
    const int flags = control_flags(fd);
    errno = saved;
    if (flags < 0) {
        return false;
    }
    if ((flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        *result = -1;
        return true;
    }
    *result = exchange_write(fd, buffer, count);
    if (*result >= 0) {
        errno = saved;
    }
    return true;
}

}  // namespace zelkio::sim
