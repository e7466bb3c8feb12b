// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "control_client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "protocol/messages.h"
#include "protocol/socket_address.h"
#include "sim_paths.h"

namespace zelkio::sim {
namespace {

namespace proto = zelkio::sim::protocol;

constexpr char kControlPath[] = "/proc/zelk-io";

// Control descriptors are looked up by number; a process with more open
// descriptors than this gets EMFILE for the control file.
constexpr int kMaxControlFd = 65536;

// Which descriptor numbers hold a control connection, identified by the
// socket's inode: libc closes descriptors without passing through here (and
// so may stdio), so a slot may be stale, and only a matching inode proves it
// current.
struct Slot {
    std::atomic<uint64_t> inode;  // 0 = free
    std::atomic<uint64_t> device;
    std::atomic<int> flags;  // the open flags
    std::atomic<uint32_t> mode;
    // g_sharing when the connection was made here; any other value: another
    // process may hold it too (it was made before a fork, or inherited).
    std::atomic<uint32_t> sharing;
    // Its open has not gone out yet: it goes with the first exchange.
    std::atomic<bool> open_pending;
    // A stdio stream reads it: its writes ask for the reply lines ahead.
    std::atomic<bool> reads_ahead;
    // Another descriptor of this process may hold the connection too.
    std::atomic<bool> duplicated;
};

Slot g_slots[kMaxControlFd];
// Set once the first control descriptor exists: until then a read or write
// costs one relaxed load.
std::atomic<bool> g_any_control{false};
std::atomic<uint32_t> g_sequence{0};
// Moves on whenever this process forks or spawns, so that a connection made
// before is known to be shared with another process. Never 0, the value of
// inherited connections.
std::atomic<uint32_t> g_sharing{1};

// One exchange at a time per connection, so that an answer goes to its
// asker; connections are told apart by their inode.
constexpr size_t kLockStripes = 64;
pthread_mutex_t g_locks[kLockStripes] = {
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

void reset_locks() noexcept {
    for (pthread_mutex_t &mutex : g_locks) {
        pthread_mutex_init(&mutex, nullptr);
    }
}

uint64_t now_ns() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000U + static_cast<uint64_t>(now.tv_nsec);
}

// The longest an exchange waits for the server (docs/sim-model.md): a
// server that is stopped or stuck gives EIO after this, not a hang.
constexpr uint64_t kAnswerLimitNs = 5000000000U;
// Once the server has let an exchange of this process wait out the whole
// bound, it counts as stopped: later exchanges wait only this long, until
// it answers again. A program's call then gives up after about one bound,
// however many opens, reads and writes it makes (the library's load-time
// initialisation and the call itself are two); a running server answers
// in well under this.
constexpr uint64_t kStoppedServerWaitNs = kAnswerLimitNs / 10;
std::atomic<bool> g_server_stopped{false};

// The deadline (of now_ns()) of an exchange that begins now.
uint64_t answer_deadline() noexcept {
    return now_ns() + (g_server_stopped.load(std::memory_order_relaxed) ? kStoppedServerWaitNs
                                                                        : kAnswerLimitNs);
}

// What the server's last exchange showed: an answer, or none within the
// deadline.
void note_server_answered(bool answered) noexcept {
    g_server_stopped.store(!answered, std::memory_order_relaxed);
}

// How long a process waits between tries for a connection that another
// process is exchanging on.
constexpr timespec kShareRetry{0, 100000};

// One exchange at a time per connection: among this process's threads by
// the connection's stripe mutex, and, when the connection may be shared with
// another process (a fork, an exec), among processes by a record lock on the
// socket, which the kernel drops if its holder dies. Waiting for a stopped
// holder ends at the deadline. Whether it is shared is decided under the
// mutex, so that note_shared() sees every exchange begun before it end.
class ConnectionLock {
  public:
    ConnectionLock(int fd, uint64_t inode, uint64_t deadline) noexcept
        : mutex_(&g_locks[inode % kLockStripes]) {
        pthread_mutex_lock(mutex_);
        shared_ = g_slots[fd].sharing.load(std::memory_order_relaxed) !=
                  g_sharing.load(std::memory_order_relaxed);
        if (shared_) {
            fd_ = fd;
            error_ = lock_record(F_WRLCK, deadline);
        }
    }
    ~ConnectionLock() {
        if (fd_ >= 0 && error_ == 0) {
            (void)lock_record(F_UNLCK, 0);
        }
        pthread_mutex_unlock(mutex_);
    }
    ConnectionLock(const ConnectionLock &) = delete;
    ConnectionLock &operator=(const ConnectionLock &) = delete;

    // 0, or -ETIMEDOUT when another process held the connection too long.
    int error() const { return error_; }
    bool shared() const { return shared_; }

  private:
    int lock_record(short type, uint64_t deadline) const noexcept {
        struct flock record {};
        record.l_type = type;
        record.l_whence = SEEK_SET;
        while (fcntl(fd_, F_SETLK, &record) != 0) {
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
                return -errno;
            }
            if (now_ns() >= deadline) {
                return -ETIMEDOUT;
            }
            nanosleep(&kShareRetry, nullptr);
        }
        return 0;
    }

    pthread_mutex_t *mutex_;
    int fd_ = -1;
    bool shared_ = false;
    int error_ = 0;
};

// What a stream's write brought ahead of its reads, per connection (by
// inode), read and changed only under the connection's lock. A connection
// shared with another process never reads ahead: note_shared() gives the
// bytes back to the server first. Entries of streams closed without
// passing through the stream are never freed; once all are taken, streams
// simply read from the server.
struct ReadAhead {
    std::atomic<uint64_t> inode;  // 0 = free
    int fd;                       // the descriptor it came on
    uint32_t begin;
    uint32_t end;
    bool at_end;  // the file ends after `end`
    char bytes[proto::kReadAhead];
};

constexpr size_t kReadAheads = 16;
ReadAhead g_read_aheads[kReadAheads];

ReadAhead *find_read_ahead(uint64_t inode) noexcept {
    for (ReadAhead &entry : g_read_aheads) {
        if (entry.inode.load(std::memory_order_acquire) == inode) {
            return &entry;
        }
    }
    return nullptr;
}

ReadAhead *claim_read_ahead(uint64_t inode) noexcept {
    for (ReadAhead &entry : g_read_aheads) {
        uint64_t free = 0;
        if (entry.inode.compare_exchange_strong(free, inode, std::memory_order_acq_rel)) {
            return &entry;
        }
    }
    return nullptr;
}

void release_read_ahead(ReadAhead *entry) noexcept {
    if (entry != nullptr) {
        entry->inode.store(0, std::memory_order_release);
    }
}

uint32_t unread_of(const ReadAhead *entry) noexcept {
    return entry != nullptr ? entry->end - entry->begin : 0;
}

// Waits until `fd` is ready for `events`, at most until `deadline` (of
// now_ns()); 0, -ETIMEDOUT or a negative errno.
int wait_ready(int fd, short events, uint64_t deadline) noexcept {
    for (;;) {
        const uint64_t now = now_ns();
        if (now >= deadline) {
            return -ETIMEDOUT;
        }
        pollfd entry{fd, events, 0};
        const auto wait_ms = static_cast<int>((deadline - now + 999999U) / 1000000U);
        const int ready = poll(&entry, 1, wait_ms);
        if (ready > 0) {
            return 0;
        }
        if (ready < 0 && errno != EINTR) {
            return -errno;
        }
    }
}

// After a send or receive failed with errno: 0 to try again (interrupted,
// or the socket now ready for `events`), else a negative errno.
int after_failure(int fd, short events, uint64_t deadline) noexcept {
    if (errno == EINTR) {
        return 0;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return wait_ready(fd, events, deadline);
    }
    return -errno;
}

// Moves `iov` (of `count` entries) past `bytes` bytes.
void consume(iovec *&iov, size_t &count, size_t bytes) noexcept {
    while (count > 0 && bytes >= iov->iov_len) {
        bytes -= iov->iov_len;
        ++iov;
        --count;
    }
    if (count > 0) {
        iov->iov_base = static_cast<char *>(iov->iov_base) + bytes;
        iov->iov_len -= bytes;
    }
}

// Sends all of `iov` by `deadline`; 0 or a negative errno. `iov` is consumed.
int send_all(int fd, iovec *iov, size_t count, uint64_t deadline) noexcept {
    while (count > 0) {
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = count;
        const ssize_t sent = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (const int error = after_failure(fd, POLLOUT, deadline); error != 0) {
                return error;
            }
            continue;
        }
        consume(iov, count, static_cast<size_t>(sent));
    }
    return 0;
}

// An answer that comes within a few microseconds costs less asked for again
// than slept for; one that does not is slept for at once. How long answers
// took lately (a moving average over about eight) decides which.
constexpr uint64_t kSpinLimitNs = 20000;
std::atomic<uint64_t> g_answer_ns{0};

uint64_t spin_budget_ns() noexcept {
    const uint64_t typical = g_answer_ns.load(std::memory_order_relaxed);
    return typical <= kSpinLimitNs / 2 ? 2 * typical : 0;
}

void note_answer_time(uint64_t took_ns) noexcept {
    const uint64_t typical = g_answer_ns.load(std::memory_order_relaxed);
    const uint64_t capped = std::min<uint64_t>(took_ns, 8 * kSpinLimitNs);
    g_answer_ns.store(typical - typical / 8 + capped / 8, std::memory_order_relaxed);
}

// Receives by `deadline` at least `minimum` bytes into `iov`, and whatever
// else has arrived that it has room for: the count, -EPIPE at end of stream,
// or a negative errno. `answer`: the server has yet to answer, so the first
// bytes may be asked for again a while, and how long they took counts.
ssize_t receive_at_least(int fd, iovec *iov, size_t count, size_t minimum, uint64_t deadline,
                         bool answer) noexcept {
    const uint64_t start = answer ? now_ns() : 0;
    const uint64_t spin_until = answer ? start + spin_budget_ns() : 0;
    bool first = answer;
    size_t total = 0;
    while (total < minimum) {
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = count;
        const ssize_t got = recvmsg(fd, &message, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && first &&
            now_ns() < spin_until) {
            continue;
        }
        if (got == 0) {
            return -EPIPE;
        }
        if (got < 0) {
            if (const int error = after_failure(fd, POLLIN, deadline); error != 0) {
                return error;
            }
            continue;
        }
        if (first) {
            note_answer_time(now_ns() - start);
            note_server_answered(true);
            first = false;
        }
        total += static_cast<size_t>(got);
        consume(iov, count, static_cast<size_t>(got));
    }
    return static_cast<ssize_t>(total);
}

// Receives exactly `size` bytes by `deadline`: 0, -EPIPE at end of stream,
// or a negative errno.
int receive_exact(int fd, void *buffer, size_t size, uint64_t deadline) noexcept {
    iovec iov{buffer, size};
    const ssize_t got = receive_at_least(fd, &iov, 1, size, deadline, false);
    return got < 0 ? static_cast<int>(got) : 0;
}

// Receives the Reply to the frame just sent and, in the same call when they
// have arrived with it, up to `room` bytes that follow it into `extra` (the
// server sends nothing more than what the Reply announces): their count, or
// a negative errno.
ssize_t receive_reply(int fd, proto::Reply &reply, void *extra, size_t room,
                      uint64_t deadline) noexcept {
    iovec iov[2] = {{&reply, sizeof reply}, {extra, room}};
    const ssize_t got =
        receive_at_least(fd, iov, extra != nullptr ? 2 : 1, sizeof reply, deadline, true);
    return got < 0 ? got : got - static_cast<ssize_t>(sizeof reply);
}

// This process's id, asked once: each fork's child asks again.
std::atomic<pid_t> g_pid{0};

pid_t own_pid() noexcept {
    pid_t pid = g_pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = getpid();
        g_pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

// Names the connection "\0zelkio-sim-control.<mode>.<flags>.<pid>.<n>"; a
// connection left unnamed (a name still taken by a dead process's socket)
// still works, it is only not known again after exec.
void name_connection(int fd, int flags, proto::Mode mode) noexcept {
    for (int attempt = 0; attempt < 4; ++attempt) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int n = std::snprintf(
            address.sun_path + 1, sizeof address.sun_path - 1, "%s%u.%x.%d.%u",
            proto::kClientNamePrefix, static_cast<unsigned>(mode), static_cast<unsigned>(flags),
            static_cast<int>(own_pid()), g_sequence.fetch_add(1, std::memory_order_relaxed));
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
        if (bind(fd, reinterpret_cast<const sockaddr *>(&address), length) == 0 ||
            errno != EADDRINUSE) {
            return;
        }
    }
}

// The mode and flags a connection's name spells, when it is one of ours.
bool parse_connection_name(int fd, proto::Mode *mode, int *flags) noexcept {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    return getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
           proto::parse_client_name(address, length, mode, flags);
}

// Connects `fd` to `address` by `deadline`: 0 or a negative errno. A
// server that does not accept (stopped) fills its listen queue, and a
// blocking connect to a full queue waits for ever: the wait is bounded by a
// send timeout for the connect alone, and wakes as soon as the server takes
// a connection off the queue.
int connect_by(int fd, const sockaddr_un &address, uint64_t deadline) noexcept {
    int error = 0;
    for (;;) {
        const uint64_t now = now_ns();
        if (now >= deadline) {
            error = -ETIMEDOUT;
            break;
        }
        const uint64_t left_us = (deadline - now) / 1000U + 1;
        timeval limit{};
        limit.tv_sec = static_cast<decltype(limit.tv_sec)>(left_us / 1000000U);
        limit.tv_usec = static_cast<decltype(limit.tv_usec)>(left_us % 1000000U);
        if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
            error = -errno;
            break;
        }
        if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
            break;
        }
        if (errno != EINTR && errno != EAGAIN) {
            error = -errno;
            break;
        }
    }
    const timeval none{};
    (void)setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return error;
}

int connect_socket(const char *path, int flags, proto::Mode mode) noexcept {
    const int type = SOCK_STREAM | ((flags & O_CLOEXEC) != 0 ? SOCK_CLOEXEC : 0);
    const int fd = socket(AF_UNIX, type, 0);
    if (fd < 0) {
        return -errno;
    }
    name_connection(fd, flags, mode);
    sockaddr_un address{};
    int held = -1;
    int error = proto::socket_address(path, &address, &held);
    if (error == 0) {
        error = connect_by(fd, address, answer_deadline());
    }
    if (error == -ECONNREFUSED) {
        error = -ENOENT;  // a socket that nobody serves is a driver that is not loaded
    } else if (error == -ETIMEDOUT) {
        note_server_answered(false);
        error = -EIO;  // as an exchange that the server lets wait out the bound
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

proto::FrameHeader frame_header(proto::FrameKind kind, uint64_t length) noexcept {
    proto::FrameHeader header{};
    std::memcpy(header.marker, proto::kFrameMarker, sizeof header.marker);
    header.kind = static_cast<uint32_t>(kind);
    header.length = length;
    return header;
}

// The open frame: what the open is for.
struct OpenFrame {
    proto::FrameHeader header;
    proto::OpenRequest request;
};

OpenFrame open_frame(int flags, proto::Mode mode) noexcept {
    return {frame_header(proto::FrameKind::kOpen, sizeof(proto::OpenRequest)),
            {proto::kOpenMagic, flags, static_cast<uint32_t>(mode), 0}};
}

// The server streams the file's text to readers that are not framed: they
// tell it so at once. Framed writers tell it with their first exchange.
bool opens_at_once(int flags, proto::Mode mode) noexcept {
    return mode != proto::Mode::kFramed || (flags & O_ACCMODE) == O_RDONLY;
}

// Tells the server what the open is for; 0 or a negative errno.
int request_open(int fd, int flags, proto::Mode mode) noexcept {
    OpenFrame frame = open_frame(flags, mode);
    iovec iov{&frame, sizeof frame};
    const int error = send_all(fd, &iov, 1, answer_deadline());
    return error == -EPIPE || error == -ECONNRESET ? -ENOENT : error;  // the server went away
}

void clear_slot(int fd) noexcept {
    if (fd >= 0 && fd < kMaxControlFd) {
        g_slots[fd].inode.store(0, std::memory_order_release);
    }
}

// What identifies the file behind a descriptor.
struct Identity {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool socket = false;
};

// The system call itself: the stat family's entry points are this
// library's own, and show a control descriptor as a regular file.
bool identify(int fd, Identity *identity) noexcept {
    struct statx status {};
    if (syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &status) != 0) {
        return false;
    }
    identity->device = makedev(status.stx_dev_major, status.stx_dev_minor);
    identity->inode = status.stx_ino;
    identity->socket = S_ISSOCK(status.stx_mode);
    return true;
}

// `sharing`: g_sharing for a connection made here, 0 for an inherited one.
int register_descriptor(int fd, int flags, proto::Mode mode, uint32_t sharing) noexcept {
    Identity status;
    if (!identify(fd, &status)) {
        return -errno;
    }
    if (fd >= kMaxControlFd) {
        return -EMFILE;
    }
    Slot &slot = g_slots[fd];
    slot.flags.store(flags, std::memory_order_relaxed);
    slot.mode.store(static_cast<uint32_t>(mode), std::memory_order_relaxed);
    slot.device.store(status.device, std::memory_order_relaxed);
    slot.sharing.store(sharing, std::memory_order_relaxed);
    slot.open_pending.store(!opens_at_once(flags, mode), std::memory_order_relaxed);
    slot.reads_ahead.store(false, std::memory_order_relaxed);
    slot.duplicated.store(false, std::memory_order_relaxed);
    // A socket's inode is its own while it is open: an entry with it is
    // one a closed connection left.
    release_read_ahead(find_read_ahead(status.inode));
    slot.inode.store(status.inode, std::memory_order_release);
    g_any_control.store(true, std::memory_order_release);
    return 0;
}

// The inode of `fd` when its slot is current, else 0 (a stale slot is
// freed).
uint64_t current_inode(int fd) noexcept {
    if (!g_any_control.load(std::memory_order_relaxed) || fd < 0 || fd >= kMaxControlFd) {
        return 0;
    }
    Slot &slot = g_slots[fd];
    uint64_t inode = slot.inode.load(std::memory_order_acquire);
    if (inode == 0) {
        return 0;
    }
    Identity status;
    const bool current = identify(fd, &status) && status.socket && status.inode == inode &&
                         status.device == slot.device.load(std::memory_order_relaxed);
    if (!current) {
        slot.inode.compare_exchange_strong(inode, 0, std::memory_order_acq_rel);
        return 0;
    }
    return inode;
}

// One frame for the server; for a read the file bytes that follow its Reply
// go to `into`.
struct Request {
    proto::FrameKind kind = proto::FrameKind::kRead;
    const void *payload = nullptr;  // kWrite: the bytes written
    uint64_t length = 0;            // kWrite: their count; kRead: the most wanted
    void *into = nullptr;           // kRead
    int64_t offset = 0;             // kSeek
    int whence = SEEK_SET;          // kSeek
    int gone_error = EIO;           // the error once the server has gone away
};

// Serves a read from what a write brought ahead; -1 when the server must
// be asked.
ssize_t read_from_ahead(ReadAhead *ahead, const Request &request) noexcept {
    if (ahead == nullptr || request.kind != proto::FrameKind::kRead) {
        return -1;
    }
    if (ahead->begin == ahead->end) {
        return ahead->at_end ? 0 : -1;
    }
    const auto count = static_cast<uint32_t>(std::min<uint64_t>(request.length, unread_of(ahead)));
    std::memcpy(request.into, ahead->bytes + ahead->begin, count);
    ahead->begin += count;
    return count;
}

// Sends the frame (the open first when it is pending) and takes its Reply
// Where the bytes that follow a Reply go: a read's into the caller's buffer,
// a read-ahead into its entry.
struct Following {
    char *into = nullptr;
    size_t room = 0;
};

Following following(const Request &request, ReadAhead *ahead) noexcept {
    if (request.kind == proto::FrameKind::kRead) {
        return {static_cast<char *>(request.into), static_cast<size_t>(request.length)};
    }
    return ahead != nullptr ? Following{ahead->bytes, sizeof ahead->bytes} : Following{};
}

// How many bytes follow `reply`, or -EIO for more than were asked for.
ssize_t announced(const Request &request, const proto::FrameHeader &header,
                  const proto::Reply &reply) noexcept {
    if (request.kind == proto::FrameKind::kRead) {
        if (reply.result <= 0) {
            return 0;
        }
        return static_cast<uint64_t>(reply.result) <= request.length
                   ? static_cast<ssize_t>(reply.result)
                   : -EIO;
    }
    if (reply.ahead == proto::kNotReadAhead || header.read_ahead == 0) {
        return 0;
    }
    return reply.ahead <= header.read_ahead ? static_cast<ssize_t>(reply.ahead) : -EIO;
}

// Sends the frame (the open first when it is pending) and takes its Reply
// and the bytes that follow it; 0 or a negative errno. The lock is held.
int send_and_receive(int fd, const Request &request, proto::FrameHeader &header, ReadAhead *ahead,
                     proto::Reply &reply, uint64_t deadline) noexcept {
    Slot &slot = g_slots[fd];
    OpenFrame open =
        open_frame(slot.flags.load(std::memory_order_relaxed),
                   static_cast<proto::Mode>(slot.mode.load(std::memory_order_relaxed)));
    const bool open_pending = slot.open_pending.load(std::memory_order_relaxed);
    // A write's length is bounded by kMaxWrite, so it fits a size_t.
    iovec iov[3] = {{&open, sizeof open},
                    {&header, sizeof header},
                    {const_cast<void *>(request.payload), static_cast<size_t>(request.length)}};
    const bool payload = request.kind == proto::FrameKind::kWrite && request.length > 0;
    const int sent = send_all(fd, iov + (open_pending ? 0 : 1),
                              (open_pending ? 2 : 1) + (payload ? 1 : 0), deadline);
    if (sent != 0) {
        return sent;
    }
    slot.open_pending.store(false, std::memory_order_relaxed);
    const Following to = following(request, ahead);
    const ssize_t arrived = receive_reply(fd, reply, to.into, to.room, deadline);
    if (arrived < 0) {
        return static_cast<int>(arrived);
    }
    const ssize_t expected = announced(request, header, reply);
    if (expected < 0 || arrived > expected) {
        return -EIO;
    }
    if (ahead != nullptr) {
        ahead->begin = 0;
        ahead->end = static_cast<uint32_t>(expected);
        ahead->at_end = reply.ahead < header.read_ahead;
    }
    return arrived < expected ? receive_exact(fd, to.into + arrived,
                                              static_cast<size_t>(expected - arrived), deadline)
                              : 0;
}

// One request and its Reply, or a read served from what a write brought
// ahead. Returns the result (write(), read() or lseek()'s), errno set when it
// is -1.
ssize_t exchange(int fd, uint64_t inode, const Request &request) noexcept {
    const uint64_t deadline = answer_deadline();
    const ConnectionLock lock(fd, inode, deadline);
    if (lock.error() != 0) {
        errno = lock.error() == -ETIMEDOUT ? EIO : -lock.error();
        return -1;
    }
    ReadAhead *ahead = find_read_ahead(inode);
    if (const ssize_t served = read_from_ahead(ahead, request); served >= 0) {
        return served;
    }
    proto::FrameHeader header = frame_header(request.kind, request.length);
    header.unread = unread_of(ahead);
    header.offset = request.offset;
    header.whence = static_cast<uint32_t>(request.whence);
    const bool wants_ahead = request.kind == proto::FrameKind::kWrite && !lock.shared() &&
                             g_slots[fd].reads_ahead.load(std::memory_order_relaxed);
    if (wants_ahead && ahead == nullptr) {
        ahead = claim_read_ahead(inode);
    }
    if (!wants_ahead || ahead == nullptr) {
        release_read_ahead(ahead);  // its bytes are given back with this frame
        ahead = nullptr;
    } else {
        header.read_ahead = proto::kReadAhead;
        ahead->fd = fd;
        ahead->begin = ahead->end = 0;
        ahead->at_end = false;
    }
    proto::Reply reply{};
    int error = send_and_receive(fd, request, header, ahead, reply, deadline);
    if (ahead != nullptr && (error != 0 || reply.ahead == proto::kNotReadAhead)) {
        release_read_ahead(ahead);
    }
    if (error == -ETIMEDOUT) {
        // A late answer would be taken for the next request's: the
        // connection is given up, as if the server had gone away.
        shutdown(fd, SHUT_RDWR);
        note_server_answered(false);
        error = -EIO;
    }
    if (error == -EPIPE || error == -ECONNRESET) {
        error = -request.gone_error;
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

// exchange(), with errno kept when it succeeds.
ssize_t exchange_keeping_errno(int fd, uint64_t inode, const Request &request) noexcept {
    const int saved = errno;
    const ssize_t result = exchange(fd, inode, request);
    if (result >= 0) {
        errno = saved;
    }
    return result;
}

// Hands what the connection read ahead back to the server (a seek that
// stays where it is) and frees the entry.
void give_back(int fd, uint64_t inode) noexcept {
    Request request;
    request.kind = proto::FrameKind::kSeek;
    request.whence = SEEK_CUR;
    (void)exchange(fd, inode, request);
}

// A read on a read-only descriptor: the text the server sent at the open,
// as it arrives (a non-blocking descriptor gets EAGAIN while none has).
ssize_t receive_text(int fd, void *buffer, size_t count) noexcept {
    const uint64_t deadline = answer_deadline();
    for (;;) {
        const ssize_t got = recv(fd, buffer, count, MSG_DONTWAIT);
        if (got > 0) {
            note_server_answered(true);
        }
        if (got >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ||
            (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0) {
            return got;
        }
        if (const int error = wait_ready(fd, POLLIN, deadline); error != 0) {
            if (error == -ETIMEDOUT) {
                shutdown(fd, SHUT_RDWR);
                note_server_answered(false);
            }
            errno = error == -ETIMEDOUT ? EIO : -error;
            return -1;
        }
    }
}

// Before a connection is shared with another process: what it read ahead
// goes back to the server, which the other process reads from.
void give_back_for_sharing(ReadAhead &entry) noexcept {
    const uint64_t inode = entry.inode.load(std::memory_order_acquire);
    if (inode == 0) {
        return;
    }
    int fd = -1;
    {
        pthread_mutex_t *mutex = &g_locks[inode % kLockStripes];
        pthread_mutex_lock(mutex);
        if (entry.inode.load(std::memory_order_relaxed) == inode) {
            fd = unread_of(&entry) > 0 ? entry.fd : -1;
            if (fd < 0) {
                release_read_ahead(&entry);
            }
        }
        pthread_mutex_unlock(mutex);
    }
    if (fd >= 0 && current_inode(fd) == inode) {
        give_back(fd, inode);
    } else if (fd >= 0) {
        release_read_ahead(&entry);  // its descriptor is gone
    }
}

// What descriptor `fd`, whose slot holds `inode` (0: none), is.
ControlDescriptor described(int fd, uint64_t inode) noexcept {
    ControlDescriptor descriptor;
    descriptor.inode = inode;
    if (inode != 0) {
        const Slot &slot = g_slots[fd];
        descriptor.live = true;
        descriptor.flags = slot.flags.load(std::memory_order_relaxed);
        descriptor.framed = slot.mode.load(std::memory_order_relaxed) ==
                            static_cast<uint32_t>(proto::Mode::kFramed);
    }
    return descriptor;
}

// The stream functions of control_stream(): the cookie is the descriptor.
int cookie_fd(void *cookie) noexcept {
    return static_cast<int>(reinterpret_cast<intptr_t>(cookie));
}

// A stream owns its descriptor, so its slot is taken as it stands, with no
// check that it is still current: closing the descriptor under the stream
// breaks it, as it breaks any stream.
ControlDescriptor stream_descriptor(int fd) noexcept {
    return fd >= 0 && fd < kMaxControlFd
               ? described(fd, g_slots[fd].inode.load(std::memory_order_acquire))
               : ControlDescriptor{};
}

ssize_t stream_read(void *cookie, char *buffer, size_t size) noexcept {
    const int fd = cookie_fd(cookie);
    return control_read(fd, stream_descriptor(fd), buffer, size);
}

ssize_t stream_write(void *cookie, const char *buffer, size_t size) noexcept {
    const int fd = cookie_fd(cookie);
    return control_write(fd, stream_descriptor(fd), buffer, size);
}

int stream_seek(void *cookie, off64_t *offset, int whence) noexcept {
    const int fd = cookie_fd(cookie);
    const off64_t position = control_seek(fd, stream_descriptor(fd), *offset, whence);
    if (position < 0) {
        return -1;
    }
    *offset = position;
    return 0;
}

// Before a stream's descriptor closes: what its writes read ahead goes back
// to the server when another descriptor of the connection may read on.
void settle_read_ahead(int fd) noexcept {
    const uint64_t inode = stream_descriptor(fd).inode;
    if (inode == 0 || find_read_ahead(inode) == nullptr) {
        return;
    }
    const int saved = errno;
    if (g_slots[fd].duplicated.load(std::memory_order_relaxed)) {
        give_back(fd, inode);
    } else {
        const ConnectionLock lock(fd, inode, answer_deadline());
        release_read_ahead(find_read_ahead(inode));
    }
    errno = saved;
}

int stream_close(void *cookie) noexcept {
    const int fd = cookie_fd(cookie);
    settle_read_ahead(fd);
    clear_slot(fd);
    return close(fd);
}

// A read-only descriptor has the file's text streamed at its open: it starts
// over on a connection of its own, put in its place (its other duplicates
// read on where they were). Only the start can be sought; what was read so
// far is not known.
off64_t restart_text(int fd, off64_t offset, int whence) noexcept {
    if (whence != SEEK_SET || offset != 0) {
        errno = ESPIPE;
        return -1;
    }
    char path[kPathBufferSize];
    const int saved = errno;
    if (control_socket_path(path, sizeof path) != 0) {
        errno = EIO;
        return -1;
    }
    const Slot &slot = g_slots[fd];
    const int status = fcntl(fd, F_GETFL);
    const int flags = (slot.flags.load(std::memory_order_relaxed) & ~O_NONBLOCK) |
                      (status >= 0 ? status & O_NONBLOCK : 0);
    const auto mode = static_cast<proto::Mode>(slot.mode.load(std::memory_order_relaxed));
    const int fresh = open_live_control(path, flags, mode);
    if (fresh < 0) {
        return -1;
    }
    const int close_on_exec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 ? O_CLOEXEC : 0;
    // The system call itself: dup3 is this library's own entry point.
    int error = syscall(SYS_dup3, fresh, fd, close_on_exec) < 0 ? errno : 0;
    if (error == 0) {
        error = -register_descriptor(fd, flags, mode, g_sharing.load(std::memory_order_relaxed));
    }
    clear_slot(fresh);
    close(fresh);
    if (error != 0) {
        errno = error;
        return -1;
    }
    errno = saved;
    return 0;
}

// The fopen mode that stands for `flags`.
const char *stream_mode(int flags) noexcept {
    const bool append = (flags & O_APPEND) != 0;
    switch (flags & O_ACCMODE) {
        case O_RDONLY:
            return "r";
        case O_WRONLY:
            return append ? "a" : "w";
        default:
            return append ? "a+" : (flags & O_TRUNC) != 0 ? "w+" : "r+";
    }
}

}  // namespace

bool is_live_control(const char *path) noexcept {
    const int saved = errno;
    // The system call itself: the stat entry points are this library's own.
    struct statx status {};
    const bool socket =
        syscall(SYS_statx, AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &status) == 0 &&
        S_ISSOCK(status.stx_mode);
    errno = saved;
    return socket;
}

int open_live_control(const char *path, int flags, proto::Mode mode) noexcept {
    const int saved = errno;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0) {
        errno = EEXIST;
        return -1;
    }
    if ((flags & O_DIRECTORY) != 0) {
        errno = ENOTDIR;
        return -1;
    }
    const int fd = connect_socket(path, flags, mode);
    if (fd < 0) {
        errno = -fd;
        return -1;
    }
    int error = opens_at_once(flags, mode) ? request_open(fd, flags, mode) : 0;
    if (error == 0) {
        error = register_descriptor(fd, flags, mode, g_sharing.load(std::memory_order_relaxed));
    }
    if (error == 0 && (flags & O_NONBLOCK) != 0 &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) != 0) {
        error = -errno;
    }
    if (error != 0) {
        clear_slot(fd);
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

ControlDescriptor control_descriptor(int fd) noexcept {
    const int saved = errno;
    const ControlDescriptor descriptor = described(fd, current_inode(fd));
    errno = saved;
    return descriptor;
}

int control_socket_path(char *buffer, size_t size) noexcept {
    const int saved = errno;
    const bool routed =
        route_path(AT_FDCWD, kControlPath, {true, false}, buffer, size) == Route::kRedirected;
    errno = saved;
    return routed ? 0 : -1;
}

off64_t control_seek(int fd, const ControlDescriptor &descriptor, off64_t offset,
                     int whence) noexcept {
    if (!descriptor.live || !descriptor.framed) {
        errno = ESPIPE;
        return -1;
    }
    if ((descriptor.flags & O_ACCMODE) == O_RDONLY) {
        return restart_text(fd, offset, whence);
    }
    Request request;
    request.kind = proto::FrameKind::kSeek;
    request.offset = offset;
    request.whence = whence;
    return exchange_keeping_errno(fd, descriptor.inode, request);
}

ssize_t control_write(int fd, const ControlDescriptor &descriptor, const void *buffer,
                      size_t count) noexcept {
    if (!descriptor.live || (descriptor.flags & O_ACCMODE) == O_RDONLY) {
        errno = EBADF;
        return -1;
    }
    if (count > proto::kMaxWrite) {
        errno = EINVAL;
        return -1;
    }
    Request request;
    request.kind = proto::FrameKind::kWrite;
    request.payload = buffer;
    request.length = count;
    request.gone_error = EPIPE;
    return exchange_keeping_errno(fd, descriptor.inode, request);
}

ssize_t control_read(int fd, const ControlDescriptor &descriptor, void *buffer,
                     size_t count) noexcept {
    const int access = !descriptor.live ? O_WRONLY : descriptor.flags & O_ACCMODE;
    if (access == O_WRONLY) {
        errno = EBADF;
        return -1;
    }
    if (access == O_RDONLY) {
        return receive_text(fd, buffer, count);
    }
    Request request;
    request.length = std::min<uint64_t>(count, proto::kMaxWrite);
    request.into = buffer;
    return exchange_keeping_errno(fd, descriptor.inode, request);
}

void note_duplicate(int from, int to) noexcept {
    if (!g_any_control.load(std::memory_order_relaxed) || to < 0 || to >= kMaxControlFd) {
        return;
    }
    const int saved = errno;
    if (current_inode(from) == 0) {
        clear_slot(to);
    } else {
        Slot &source = g_slots[from];
        Slot &target = g_slots[to];
        target.flags.store(source.flags.load(std::memory_order_relaxed), std::memory_order_relaxed);
        target.mode.store(source.mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
        target.device.store(source.device.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
        target.sharing.store(source.sharing.load(std::memory_order_relaxed),
                             std::memory_order_relaxed);
        target.open_pending.store(source.open_pending.load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
        target.reads_ahead.store(source.reads_ahead.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
        target.duplicated.store(true, std::memory_order_relaxed);
        g_slots[from].duplicated.store(true, std::memory_order_relaxed);
        target.inode.store(source.inode.load(std::memory_order_relaxed), std::memory_order_release);
    }
    errno = saved;
}

void adopt_inherited() noexcept {
    // Control descriptors are inherited only from a process under a
    // controller; every other process starts without the scan.
    const char *root = std::getenv(kRootVariable);
    if (root == nullptr || *root == '\0') {
        return;
    }
    const int saved = errno;
    DIR *dir = opendir("/proc/self/fd");
    if (dir != nullptr) {
        const int own = dirfd(dir);
        while (const dirent *entry = readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            Identity status;
            proto::Mode mode{};
            int flags = 0;
            if (fd != own && entry->d_name[0] != '.' && identify(fd, &status) && status.socket &&
                parse_connection_name(fd, &mode, &flags)) {
                (void)register_descriptor(fd, flags, mode, 0);
            }
        }
        closedir(dir);
    }
    errno = saved;
}

void note_shared() noexcept {
    // Skips 0, the mark of inherited connections.
    if (g_sharing.fetch_add(1, std::memory_order_relaxed) + 1 == 0) {
        g_sharing.fetch_add(1, std::memory_order_relaxed);
    }
    if (!g_any_control.load(std::memory_order_relaxed)) {
        return;
    }
    // Every exchange begun before has ended once each stripe was free: no
    // read-ahead is made from here on for the connections made so far.
    for (pthread_mutex_t &mutex : g_locks) {
        pthread_mutex_lock(&mutex);
        pthread_mutex_unlock(&mutex);
    }
    const int saved = errno;
    for (ReadAhead &entry : g_read_aheads) {
        give_back_for_sharing(entry);
    }
    errno = saved;
}

void after_fork_in_child() noexcept {
    reset_locks();
    g_pid.store(0, std::memory_order_relaxed);
}

FILE *control_stream(int fd, int flags) noexcept {
    const cookie_io_functions_t functions{stream_read, stream_write, stream_seek, stream_close};
    // The cookie carries the descriptor itself, never dereferenced.
    FILE *stream = fopencookie(
        reinterpret_cast<void *>(static_cast<intptr_t>(fd)),  // NOLINT(performance-no-int-to-ptr)
        stream_mode(flags), functions);
    if (stream == nullptr) {
        return nullptr;
    }
    if (fd < kMaxControlFd) {
        // Its reads follow its writes: a query's reply comes with the query.
        g_slots[fd].reads_ahead.store(
            (g_slots[fd].flags.load(std::memory_order_relaxed) & O_ACCMODE) == O_RDWR,
            std::memory_order_relaxed);
    }
    // As for any stream of a file, fileno() gives its descriptor, so that a
    // caller may write past the stream's buffer.
    stream->_fileno = fd;
    return stream;
}

}  // namespace zelkio::sim
