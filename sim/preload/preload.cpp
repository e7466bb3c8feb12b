// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Entry points of the preload: every libc call that opens, checks, stats,
// changes or enters a file by name, connect and bind on a Unix socket's
// path, and every call that reads, writes or duplicates a descriptor. Each
// resolves its real function once (real_function.h), keeps errno on the
// paths it does not manage, and sends managed paths, however they are
// spelt, into the simulator's root: the driver's files, and zelkiod's
// socket directory with everything in it. A managed path that the root
// lacks fails with ENOENT; the host's own file is never reached. A driver's
// file that is a socket in the root is the live control file: it is opened
// through the controller's server, and reads and writes on its descriptors,
// duplicated or inherited ones included, are exchanges with the server.
//
// Every entry point is named by an assembler label, so that it defines
// exactly the symbol it stands for whatever the headers redirect the C name
// to (with _FILE_OFFSET_BITS=64 and _TIME_BITS=64 on 32-bit systems, open
// becomes open64 and stat __stat64_time64). Each is the real function's own
// prototype; stat buffers, whose layout differs between the names, are
// handed through untouched.
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pthread.h>
#include <spawn.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "control_client.h"
#include "protocol/messages.h"
#include "protocol/socket_address.h"
#include "real_function.h"
#include "sim_paths.h"

namespace {

using zelkio::sim::ControlDescriptor;
using zelkio::sim::RealFunction;
using zelkio::sim::Route;
using zelkio::sim::RouteOptions;
namespace proto = zelkio::sim::protocol;

// Where a call on a path goes, with the path to hand to the real function.
// `in_directory`: a kRoot path in a managed directory, not a driver's file.
struct Target {
    enum class Kind { kHost, kRoot, kLive, kRefused } kind = Kind::kHost;
    const char *path = nullptr;
    bool in_directory = false;
};

// `buffer` (kPathBufferSize bytes) receives a redirected path. Only opens
// that can do I/O reach the live control file: O_PATH ones stay plain.
Target target_of(int dirfd, const char *path, RouteOptions options, bool may_be_live,
                 char *buffer) noexcept {
    switch (zelkio::sim::route_path(dirfd, path, options, buffer, zelkio::sim::kPathBufferSize)) {
        case Route::kRefused:
            return {Target::Kind::kRefused, nullptr};
        case Route::kRedirected:
            if (may_be_live && zelkio::sim::is_live_control(buffer)) {
                return {Target::Kind::kLive, buffer};
            }
            return {Target::Kind::kRoot, buffer};
        case Route::kInDirectory:
            return {Target::Kind::kRoot, buffer, true};
        case Route::kPassThrough:
            break;
    }
    return {Target::Kind::kHost, path};
}

RouteOptions open_options(int flags) noexcept {
    return {(flags & O_NOFOLLOW) == 0, true};
}

bool takes_mode(int flags) noexcept {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

// Descriptors of the driver's devices opened through the root, known by
// number and proven current by the file's inode, as control descriptors are.
constexpr int kMaxDeviceFd = 65536;
std::atomic<uint64_t> g_device_inodes[kMaxDeviceFd];
std::atomic<bool> g_any_device{false};

uint64_t inode_of(int fd) noexcept {
    struct statx status {};
    // The system call itself: fstatat and statx are this library's own.
    return syscall(SYS_statx, fd, "", AT_EMPTY_PATH, STATX_INO, &status) == 0 ? status.stx_ino : 0;
}

void note_device(int fd) noexcept {
    if (fd >= 0 && fd < kMaxDeviceFd) {
        const int saved = errno;
        g_device_inodes[fd].store(inode_of(fd), std::memory_order_relaxed);
        g_any_device.store(true, std::memory_order_relaxed);
        errno = saved;
    }
}

bool is_device(int fd) noexcept {
    if (!g_any_device.load(std::memory_order_relaxed) || fd < 0 || fd >= kMaxDeviceFd) {
        return false;
    }
    const uint64_t inode = g_device_inodes[fd].load(std::memory_order_relaxed);
    if (inode == 0) {
        return false;
    }
    const int saved = errno;
    const bool current = inode_of(fd) == inode;
    errno = saved;
    return current;
}

// After a successful duplication: `to` is what `from` is.
void note_duplicate(int from, int to) noexcept {
    zelkio::sim::note_duplicate(from, to);
    if (g_any_device.load(std::memory_order_relaxed) && to >= 0 && to < kMaxDeviceFd) {
        if (is_device(from)) {
            g_device_inodes[to].store(g_device_inodes[from].load(std::memory_order_relaxed),
                                      std::memory_order_relaxed);
        } else {
            g_device_inodes[to].store(0, std::memory_order_relaxed);
        }
    }
}

using AccessFn = int (*)(const char *, int);
RealFunction<AccessFn> g_access("access");

// Where an open with `flags` goes. The controller's files are the driver's
// and the kernel's: a program cannot bring a missing one into being (fopen
// "w+" of an absent "/proc/zelk-io" fails there), so creating one that the
// root lacks is refused with ENOENT. Files in a managed directory are made
// as anywhere.
Target open_target(int dirfd, const char *path, RouteOptions options, int flags,
                   char *buffer) noexcept {
    const Target target = target_of(dirfd, path, options, (flags & O_PATH) == 0, buffer);
    if (target.kind != Target::Kind::kRoot || target.in_directory || (flags & O_CREAT) == 0) {
        return target;
    }
    const int saved = errno;
    if (g_access.get()(target.path, F_OK) != 0) {
        errno = ENOENT;
        return {Target::Kind::kRefused, nullptr};
    }
    errno = saved;
    return target;
}

// The one body of the open family (openat2 included): `real(path)` opens a
// path on the host or in the root.
template <typename Real>
int open_routed(int dirfd, const char *path, int flags, RouteOptions options,
                Real &&real) noexcept {
    thread_local char buffer[zelkio::sim::kPathBufferSize];
    const Target target = open_target(dirfd, path, options, flags, buffer);
    switch (target.kind) {
        case Target::Kind::kRefused:
            return -1;
        case Target::Kind::kLive:
            return zelkio::sim::open_live_control(target.path, flags, proto::Mode::kFramed);
        case Target::Kind::kRoot: {
            const int fd = real(target.path);
            if (fd >= 0 && zelkio::sim::stands_for_device(target.path)) {
                note_device(fd);
            }
            return fd;
        }
        case Target::Kind::kHost:
            break;
    }
    return real(target.path);
}

template <typename Real>
int open_routed(int dirfd, const char *path, int flags, Real &&real) noexcept {
    return open_routed(dirfd, path, flags, open_options(flags), std::forward<Real>(real));
}

// fopen on the live control file: a stream whose reads and writes are
// exchanges, like every other access to the file.
FILE *fopen_live(const char *path, const char *mode) noexcept {
    const int flags = zelkio::sim::fopen_flags(mode);
    if (flags < 0) {
        return nullptr;
    }
    const int fd = zelkio::sim::open_live_control(path, flags, proto::Mode::kFramed);
    if (fd < 0) {
        return nullptr;
    }
    FILE *stream = zelkio::sim::control_stream(fd, flags);
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

// The one body of fopen and freopen: `live(path)` opens the live control
// file, `real(path)` a path on the host or in the root.
template <typename Live, typename Real>
FILE *stream_routed(const char *path, const char *mode, Live &&live, Real &&real) noexcept {
    thread_local char buffer[zelkio::sim::kPathBufferSize];
    const int flags = zelkio::sim::fopen_flags(mode);
    const int open_flags = flags < 0 ? 0 : flags;
    const Target target = open_target(AT_FDCWD, path, open_options(open_flags), open_flags, buffer);
    switch (target.kind) {
        case Target::Kind::kRefused:
            return nullptr;
        case Target::Kind::kLive:
            return live(target.path);
        case Target::Kind::kRoot:
        case Target::Kind::kHost:
            break;
    }
    return real(target.path);
}

template <typename Real>
FILE *fopen_routed(const char *path, const char *mode, Real &&real) noexcept {
    return stream_routed(
        path, mode, [&](const char *live) { return fopen_live(live, mode); }, real);
}

using DupFn = int (*)(int, int);
RealFunction<DupFn> g_dup2("dup2");

// freopen onto the live control file: the stream is reopened on a
// placeholder and then given the connection's descriptor in its place, read
// and written by libc itself (a raw connection, see protocol/messages.h).
template <typename Real>
FILE *freopen_live(const char *path, const char *mode, Real &&real) noexcept {
    const int flags = zelkio::sim::fopen_flags(mode);
    if (flags < 0) {
        return nullptr;
    }
    const int fd = zelkio::sim::open_live_control(path, flags, proto::Mode::kRaw);
    if (fd < 0) {
        return nullptr;
    }
    FILE *reopened = real("/dev/null");
    int error = reopened == nullptr ? errno : 0;
    if (reopened != nullptr) {
        const int stream_fd = fileno(reopened);
        if (g_dup2.get()(fd, stream_fd) < 0) {
            error = errno;
        } else {
            note_duplicate(fd, stream_fd);
        }
    }
    close(fd);
    if (error != 0) {
        errno = error;
        return reopened == nullptr ? nullptr : (fclose(reopened), nullptr);
    }
    return reopened;
}

template <typename Real>
FILE *freopen_routed(const char *path, const char *mode, Real &&real) noexcept {
    if (path == nullptr) {
        return real(path);  // a change of mode of the stream's own file
    }
    return stream_routed(
        path, mode, [&](const char *live) { return freopen_live(live, mode, real); }, real);
}

// What the stat family shows in place of the live control file (a regular
// empty file, as procfs shows) and of the driver's character devices.
constexpr char kDeviceStandIn[] = "/dev/null";

// The control file's stand-in beside its socket at `socket_path`, in
// `buffer` (kPathBufferSize bytes); null when it does not fit.
const char *control_stand_in(const char *socket_path, char *buffer) noexcept {
    const int n = std::snprintf(buffer, zelkio::sim::kPathBufferSize, "%s%s", socket_path,
                                proto::kStatStandInSuffix);
    return n > 0 && static_cast<size_t>(n) < zelkio::sim::kPathBufferSize ? buffer : nullptr;
}

// The access checks: the root's file stands for a managed path, and
// refusals in deny/ apply.
template <typename Real>
int access_routed(int dirfd, const char *path, bool follow_last, Real &&real) noexcept {
    thread_local char buffer[zelkio::sim::kPathBufferSize];
    const Target target = target_of(dirfd, path, {follow_last, true}, false, buffer);
    if (target.kind == Target::Kind::kRefused) {
        return -1;
    }
    return real(target.path);
}

// The stat family by name: a managed path shows what it stands for, the
// live control file a regular empty file and the devices character
// devices; refusals in deny/ do not apply.
template <typename Real>
int stat_routed(int dirfd, const char *path, bool follow_last, Real &&real) noexcept {
    thread_local char buffer[zelkio::sim::kPathBufferSize];
    thread_local char stand_in[zelkio::sim::kPathBufferSize];
    const Target target = target_of(dirfd, path, {follow_last, false}, true, buffer);
    switch (target.kind) {
        case Target::Kind::kRefused:
            return -1;
        case Target::Kind::kLive: {
            const char *regular = control_stand_in(target.path, stand_in);
            return real(regular != nullptr ? regular : target.path);
        }
        case Target::Kind::kRoot:
            if (zelkio::sim::stands_for_device(target.path)) {
                const int found = real(target.path);  // a missing device stays missing
                return found != 0 ? found : real(kDeviceStandIn);
            }
            break;
        case Target::Kind::kHost:
            break;
    }
    return real(target.path);
}

// The file that the stat family shows in place of descriptor `fd`, in
// `buffer`, or null for a descriptor shown as it is.
const char *stand_in_for(int fd, char *buffer) noexcept {
    if (zelkio::sim::control_descriptor(fd).live) {
        char socket_path[zelkio::sim::kPathBufferSize];
        return zelkio::sim::control_socket_path(socket_path, sizeof socket_path) == 0
                   ? control_stand_in(socket_path, buffer)
                   : nullptr;
    }
    return is_device(fd) ? kDeviceStandIn : nullptr;
}

// A write on a framed control descriptor is one exchange; `gather` copies
// the caller's bytes into one buffer first (writev).
ssize_t gathered_write(int fd, const ControlDescriptor &control, const iovec *iov,
                       int count) noexcept {
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += iov[i].iov_len;
    }
    if (total > proto::kMaxWrite) {
        errno = EINVAL;
        return -1;
    }
    char *bytes = static_cast<char *>(std::malloc(total > 0 ? total : 1));
    if (bytes == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    size_t at = 0;
    for (int i = 0; i < count; ++i) {
        std::memcpy(bytes + at, iov[i].iov_base, iov[i].iov_len);
        at += iov[i].iov_len;
    }
    const ssize_t result = zelkio::sim::control_write(fd, control, bytes, total);
    const int error = errno;
    std::free(bytes);
    errno = error;
    return result;
}

ssize_t scattered_read(int fd, const ControlDescriptor &control, const iovec *iov,
                       int count) noexcept {
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += iov[i].iov_len;
    }
    char *bytes = static_cast<char *>(std::malloc(total > 0 ? total : 1));
    if (bytes == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    const ssize_t result = zelkio::sim::control_read(fd, control, bytes, total);
    const int error = errno;
    size_t at = 0;
    for (int i = 0; i < count && result > 0 && at < static_cast<size_t>(result); ++i) {
        const size_t piece = std::min(iov[i].iov_len, static_cast<size_t>(result) - at);
        std::memcpy(iov[i].iov_base, bytes + at, piece);
        at += piece;
    }
    std::free(bytes);
    errno = error;
    return result;
}

// lseek's result in its own offset type: a position a 32-bit off_t cannot
// hold fails with EOVERFLOW, as the kernel's lseek says.
template <typename Offset>
Offset seek_control(int fd, const ControlDescriptor &control, Offset offset, int whence) noexcept {
    const off64_t position = zelkio::sim::control_seek(fd, control, offset, whence);
    if (position > std::numeric_limits<Offset>::max()) {
        errno = EOVERFLOW;
        return -1;
    }
    return static_cast<Offset>(position);
}

// `fd` as the preload knows it; `framed` only when it is live too.
ControlDescriptor framed_control(int fd) noexcept {
    ControlDescriptor descriptor = zelkio::sim::control_descriptor(fd);
    descriptor.framed = descriptor.live && descriptor.framed;
    return descriptor;
}

// Reads on a write-only framed descriptor fail as on the file; reads on a
// read-only one take the text the server sent at once.
bool reads_by_exchange(const ControlDescriptor &descriptor) noexcept {
    return descriptor.framed && (descriptor.flags & O_ACCMODE) != O_RDONLY;
}

// The mode argument of a variadic open. clang-tidy's va_list model loses
// the caller's va_start when it checks several files in one run, hence the
// NOLINT.
mode_t va_mode(va_list &args) noexcept {
    return static_cast<mode_t>(
        va_arg(args, unsigned int));  // NOLINT(clang-analyzer-valist.Uninitialized)
}

// The descriptor number F_DUPFD and F_DUPFD_CLOEXEC give, or -1 otherwise.
bool duplicates(int command) noexcept {
    return command == F_DUPFD || command == F_DUPFD_CLOEXEC;
}

// Takes in the control descriptors inherited across exec before main runs,
// and has every fork mark the connections made before it as shared.
__attribute__((constructor)) void adopt_inherited_descriptors() {
    zelkio::sim::adopt_inherited();
    (void)pthread_atfork(zelkio::sim::note_shared, nullptr, zelkio::sim::after_fork_in_child);
}

}  // namespace

#define ZELKIO_EXPORT __attribute__((visibility("default")))
// Declares the entry point `entry` that defines the symbol `symbol`.
#define ZELKIO_ENTRY(result, entry, symbol, params)               \
    extern "C" ZELKIO_EXPORT result entry params __asm__(symbol); \
    result entry params

// --- opening by name ---------------------------------------------------------

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using Open2Fn = int (*)(const char *, int);
using Openat2Fn = int (*)(int, const char *, int);
using CreatFn = int (*)(const char *, mode_t);
using FopenFn = FILE *(*)(const char *, const char *);
using FreopenFn = FILE *(*)(const char *, const char *, FILE *);
using FdopenFn = FILE *(*)(int, const char *);

// open(path, flags, ...) and openat(dirfd, path, flags, ...); the mode
// argument exists only when the flags use it.
#define ZELKIO_OPEN(entry, symbol)                                                     \
    ZELKIO_ENTRY(int, entry, symbol, (const char *path, int flags, ...)) {             \
        static RealFunction<OpenFn> real(symbol);                                      \
        va_list args;                                                                  \
        va_start(args, flags);                                                         \
        const mode_t mode = takes_mode(flags) ? va_mode(args) : 0;                     \
        va_end(args);                                                                  \
        return open_routed(AT_FDCWD, path, flags,                                      \
                           [&](const char *p) { return real.get()(p, flags, mode); }); \
    }
#define ZELKIO_OPENAT(entry, symbol)                                                          \
    ZELKIO_ENTRY(int, entry, symbol, (int dirfd, const char *path, int flags, ...)) {         \
        static RealFunction<OpenatFn> real(symbol);                                           \
        va_list args;                                                                         \
        va_start(args, flags);                                                                \
        const mode_t mode = takes_mode(flags) ? va_mode(args) : 0;                            \
        va_end(args);                                                                         \
        return open_routed(dirfd, path, flags,                                                \
                           [&](const char *p) { return real.get()(dirfd, p, flags, mode); }); \
    }
// The fortified forms never take a mode: _FORTIFY_SOURCE routes only calls
// without O_CREAT here.
#define ZELKIO_OPEN_2(entry, symbol)                                             \
    ZELKIO_ENTRY(int, entry, symbol, (const char *path, int flags)) {            \
        static RealFunction<Open2Fn> real(symbol);                               \
        return open_routed(AT_FDCWD, path, flags,                                \
                           [&](const char *p) { return real.get()(p, flags); }); \
    }
#define ZELKIO_OPENAT_2(entry, symbol)                                                  \
    ZELKIO_ENTRY(int, entry, symbol, (int dirfd, const char *path, int flags)) {        \
        static RealFunction<Openat2Fn> real(symbol);                                    \
        return open_routed(dirfd, path, flags,                                          \
                           [&](const char *p) { return real.get()(dirfd, p, flags); }); \
    }
#define ZELKIO_CREAT(entry, symbol)                                             \
    ZELKIO_ENTRY(int, entry, symbol, (const char *path, mode_t mode)) {         \
        static RealFunction<CreatFn> real(symbol);                              \
        return open_routed(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC,        \
                           [&](const char *p) { return real.get()(p, mode); }); \
    }
#define ZELKIO_FOPEN(entry, symbol)                                                          \
    ZELKIO_ENTRY(FILE *, entry, symbol, (const char *path, const char *mode)) {              \
        static RealFunction<FopenFn> real(symbol);                                           \
        return fopen_routed(path, mode, [&](const char *p) { return real.get()(p, mode); }); \
    }
#define ZELKIO_FREOPEN(entry, symbol)                                                         \
    ZELKIO_ENTRY(FILE *, entry, symbol, (const char *path, const char *mode, FILE *stream)) { \
        static RealFunction<FreopenFn> real(symbol);                                          \
        return freopen_routed(path, mode,                                                     \
                              [&](const char *p) { return real.get()(p, mode, stream); });    \
    }

ZELKIO_OPEN(zelkio_open, "open")
ZELKIO_OPEN(zelkio_open64, "open64")
ZELKIO_OPENAT(zelkio_openat, "openat")
ZELKIO_OPENAT(zelkio_openat64, "openat64")
ZELKIO_OPEN_2(zelkio_open_2, "__open_2")
ZELKIO_OPEN_2(zelkio_open64_2, "__open64_2")
ZELKIO_OPENAT_2(zelkio_openat_2, "__openat_2")
ZELKIO_OPENAT_2(zelkio_openat64_2, "__openat64_2")
ZELKIO_CREAT(zelkio_creat, "creat")
ZELKIO_CREAT(zelkio_creat64, "creat64")
ZELKIO_FOPEN(zelkio_fopen, "fopen")
ZELKIO_FOPEN(zelkio_fopen64, "fopen64")
ZELKIO_FREOPEN(zelkio_freopen, "freopen")
ZELKIO_FREOPEN(zelkio_freopen64, "freopen64")

// A stream on a control descriptor reads and writes by exchanges too.
ZELKIO_ENTRY(FILE *, zelkio_fdopen, "fdopen", (int fd, const char *mode)) {
    static RealFunction<FdopenFn> real("fdopen");
    if (framed_control(fd).framed) {
        const int flags = zelkio::sim::fopen_flags(mode);
        return flags < 0 ? nullptr : zelkio::sim::control_stream(fd, flags);
    }
    return real.get()(fd, mode);
}

// openat2 has no libc wrapper: programs reach it through syscall(). A
// managed path is opened as openat would open it (the resolve flags then
// apply to the root's path).
using SyscallFn = long (*)(long, ...);
RealFunction<SyscallFn> g_syscall("syscall");

namespace {

// syscall() hands every argument over as a long.
long openat2_routed(long dirfd, long path_arg, long how_arg, long size) noexcept {
    const auto *path =
        reinterpret_cast<const char *>(path_arg);  // NOLINT(performance-no-int-to-ptr)
    const auto *how =
        reinterpret_cast<const open_how *>(how_arg);  // NOLINT(performance-no-int-to-ptr)
    if (how == nullptr || static_cast<size_t>(size) < sizeof(open_how)) {
        return g_syscall.get()(SYS_openat2, dirfd, path_arg, how_arg, size);
    }
    const int flags = static_cast<int>(how->flags);
    RouteOptions options = open_options(flags);
    options.follow_last = options.follow_last && (how->resolve & RESOLVE_NO_SYMLINKS) == 0;
    return open_routed(static_cast<int>(dirfd), path, flags, options, [&](const char *p) {
        return static_cast<int>(
            g_syscall.get()(SYS_openat2, dirfd, reinterpret_cast<long>(p), how_arg, size));
    });
}

}  // namespace

ZELKIO_ENTRY(long, zelkio_syscall, "syscall", (long number, ...)) {
    va_list args;
    va_start(args, number);
    long a[6];
    for (long &arg : a) {
        arg = va_arg(args, long);  // NOLINT(clang-analyzer-valist.Uninitialized)
    }
    va_end(args);
    if (number == SYS_openat2) {
        return openat2_routed(a[0], a[1], a[2], a[3]);
    }
    return g_syscall.get()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// --- checking and stating by name ---------------------------------------------

using StatFn = int (*)(const char *, void *);
using FstatFn = int (*)(int, void *);
using FstatatFn = int (*)(int, const char *, void *, int);
using StatxFn = int (*)(int, const char *, int, unsigned int, struct statx *);
using FaccessatFn = int (*)(int, const char *, int, int);

namespace {

// fstatat and statx of descriptor `dirfd` itself, by an empty path.
bool of_descriptor(const char *path, int flags) noexcept {
    return path != nullptr && path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0;
}

// The one body of the descriptor forms: `by_path(p)` states a stand-in
// with the same buffer layout, `real()` the descriptor itself.
template <typename ByPath, typename Real>
int fstat_routed(int fd, ByPath &&by_path, Real &&real) noexcept {
    thread_local char buffer[zelkio::sim::kPathBufferSize];
    const char *stand_in = stand_in_for(fd, buffer);
    return stand_in != nullptr ? by_path(stand_in) : real();
}

}  // namespace

#define ZELKIO_STAT(entry, symbol, follow)                                        \
    ZELKIO_ENTRY(int, entry, symbol, (const char *path, void *buffer)) {          \
        static RealFunction<StatFn> real(symbol);                                 \
        return stat_routed(AT_FDCWD, path, follow,                                \
                           [&](const char *p) { return real.get()(p, buffer); }); \
    }
// fstat and the stat function of the same buffer layout.
#define ZELKIO_FSTAT(entry, symbol, stat_symbol)                         \
    ZELKIO_ENTRY(int, entry, symbol, (int fd, void *buffer)) {           \
        static RealFunction<FstatFn> real(symbol);                       \
        static RealFunction<StatFn> by_path(stat_symbol);                \
        return fstat_routed(                                             \
            fd, [&](const char *p) { return by_path.get()(p, buffer); }, \
            [&] { return real.get()(fd, buffer); });                     \
    }
#define ZELKIO_FSTATAT(entry, symbol)                                                          \
    ZELKIO_ENTRY(int, entry, symbol, (int dirfd, const char *path, void *buffer, int flags)) { \
        static RealFunction<FstatatFn> real(symbol);                                           \
        const auto call = [&](int at, const char *p, int f) {                                  \
            return real.get()(at, p, buffer, f);                                               \
        };                                                                                     \
        if (of_descriptor(path, flags)) {                                                      \
            return fstat_routed(                                                               \
                dirfd, [&](const char *p) { return call(AT_FDCWD, p, 0); },                    \
                [&] { return call(dirfd, path, flags); });                                     \
        }                                                                                      \
        return stat_routed(dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0,                    \
                           [&](const char *p) { return call(dirfd, p, flags); });              \
    }

ZELKIO_STAT(zelkio_stat, "stat", true)
ZELKIO_STAT(zelkio_stat64, "stat64", true)
ZELKIO_STAT(zelkio_lstat, "lstat", false)
ZELKIO_STAT(zelkio_lstat64, "lstat64", false)
ZELKIO_FSTAT(zelkio_fstat, "fstat", "stat")
ZELKIO_FSTAT(zelkio_fstat64, "fstat64", "stat64")
ZELKIO_FSTATAT(zelkio_fstatat, "fstatat")
ZELKIO_FSTATAT(zelkio_fstatat64, "fstatat64")
#if defined(__GLIBC__) && __TIMESIZE == 32
// 32-bit glibc's 64-bit time forms, where _TIME_BITS=64 sends the calls.
ZELKIO_STAT(zelkio_stat64_time64, "__stat64_time64", true)
ZELKIO_STAT(zelkio_lstat64_time64, "__lstat64_time64", false)
ZELKIO_FSTAT(zelkio_fstat64_time64, "__fstat64_time64", "__stat64_time64")
ZELKIO_FSTATAT(zelkio_fstatat64_time64, "__fstatat64_time64")
#endif

ZELKIO_ENTRY(int, zelkio_statx, "statx",
             (int dirfd, const char *path, int flags, unsigned int mask, struct statx *buffer)) {
    static RealFunction<StatxFn> real("statx");
    const auto call = [&](int at, const char *p, int f) {
        return real.get()(at, p, f, mask, buffer);
    };
    if (of_descriptor(path, flags)) {
        return fstat_routed(
            dirfd, [&](const char *p) { return call(AT_FDCWD, p, 0); },
            [&] { return call(dirfd, path, flags); });
    }
    return stat_routed(dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0,
                       [&](const char *p) { return call(dirfd, p, flags); });
}

ZELKIO_ENTRY(int, zelkio_access, "access", (const char *path, int how)) {
    return access_routed(AT_FDCWD, path, true,
                         [&](const char *p) { return g_access.get()(p, how); });
}

ZELKIO_ENTRY(int, zelkio_faccessat, "faccessat",
             (int dirfd, const char *path, int how, int flags)) {
    static RealFunction<FaccessatFn> real("faccessat");
    return access_routed(dirfd, path, (flags & AT_SYMLINK_NOFOLLOW) == 0,
                         [&](const char *p) { return real.get()(dirfd, p, how, flags); });
}

// --- changing and entering files by name -------------------------------------------
//
// mkdir, unlink, rename, chmod, chown, chdir, opendir and their *at forms:
// a managed path is the root's, whatever it is; deny/ does not apply.

using MkdirFn = int (*)(const char *, mode_t);
using MkdiratFn = int (*)(int, const char *, mode_t);
using PathFn = int (*)(const char *);
using UnlinkatFn = int (*)(int, const char *, int);
using RenameFn = int (*)(const char *, const char *);
using RenameatFn = int (*)(int, const char *, int, const char *);
using Renameat2Fn = int (*)(int, const char *, int, const char *, unsigned int);
using ChmodFn = int (*)(const char *, mode_t);
using FchmodatFn = int (*)(int, const char *, mode_t, int);
using ChownFn = int (*)(const char *, uid_t, gid_t);
using FchownatFn = int (*)(int, const char *, uid_t, gid_t, int);
using OpendirFn = DIR *(*)(const char *);

namespace {

// The path to hand to the real function for `path` in `buffer`
// (kPathBufferSize bytes): the root's for a managed path, else `path`
// itself; null, errno set, when the root's does not fit.
const char *named_path(int dirfd, const char *path, bool follow_last, char *buffer) noexcept {
    switch (zelkio::sim::route_path(dirfd, path, {follow_last, false}, buffer,
                                    zelkio::sim::kPathBufferSize)) {
        case Route::kRefused:
            return nullptr;
        case Route::kRedirected:
        case Route::kInDirectory:
            return buffer;
        case Route::kPassThrough:
            break;
    }
    return path;
}

// The one body of the calls on one name: `real(path)` on the routed path;
// `failed` when the root's path does not fit.
template <typename Result, typename Real>
Result by_name(int dirfd, const char *path, bool follow_last, Result failed, Real &&real) noexcept {
    thread_local char buffer[zelkio::sim::kPathBufferSize];
    const char *named = named_path(dirfd, path, follow_last, buffer);
    return named == nullptr ? failed : real(named);
}

bool follows_last(int flags) noexcept {
    return (flags & AT_SYMLINK_NOFOLLOW) == 0;
}

// The one body of the rename family: each name routed on its own.
template <typename Real>
int renamed(int old_dirfd, const char *old_path, int new_dirfd, const char *new_path,
            Real &&real) noexcept {
    thread_local char old_buffer[zelkio::sim::kPathBufferSize];
    thread_local char new_buffer[zelkio::sim::kPathBufferSize];
    const char *from = named_path(old_dirfd, old_path, false, old_buffer);
    const char *to = from == nullptr ? nullptr : named_path(new_dirfd, new_path, false, new_buffer);
    return to == nullptr ? -1 : real(from, to);
}

}  // namespace

ZELKIO_ENTRY(int, zelkio_mkdir, "mkdir", (const char *path, mode_t mode)) {
    static RealFunction<MkdirFn> real("mkdir");
    return by_name(AT_FDCWD, path, false, -1, [&](const char *p) { return real.get()(p, mode); });
}

ZELKIO_ENTRY(int, zelkio_mkdirat, "mkdirat", (int dirfd, const char *path, mode_t mode)) {
    static RealFunction<MkdiratFn> real("mkdirat");
    return by_name(dirfd, path, false, -1,
                   [&](const char *p) { return real.get()(dirfd, p, mode); });
}

ZELKIO_ENTRY(int, zelkio_rmdir, "rmdir", (const char *path)) {
    static RealFunction<PathFn> real("rmdir");
    return by_name(AT_FDCWD, path, false, -1, [&](const char *p) { return real.get()(p); });
}

ZELKIO_ENTRY(int, zelkio_unlink, "unlink", (const char *path)) {
    static RealFunction<PathFn> real("unlink");
    return by_name(AT_FDCWD, path, false, -1, [&](const char *p) { return real.get()(p); });
}

ZELKIO_ENTRY(int, zelkio_unlinkat, "unlinkat", (int dirfd, const char *path, int flags)) {
    static RealFunction<UnlinkatFn> real("unlinkat");
    return by_name(dirfd, path, false, -1,
                   [&](const char *p) { return real.get()(dirfd, p, flags); });
}

ZELKIO_ENTRY(int, zelkio_rename, "rename", (const char *old_path, const char *new_path)) {
    static RealFunction<RenameFn> real("rename");
    return renamed(AT_FDCWD, old_path, AT_FDCWD, new_path,
                   [&](const char *from, const char *to) { return real.get()(from, to); });
}

ZELKIO_ENTRY(int, zelkio_renameat, "renameat",
             (int old_dirfd, const char *old_path, int new_dirfd, const char *new_path)) {
    static RealFunction<RenameatFn> real("renameat");
    return renamed(old_dirfd, old_path, new_dirfd, new_path, [&](const char *from, const char *to) {
        return real.get()(old_dirfd, from, new_dirfd, to);
    });
}

ZELKIO_ENTRY(int, zelkio_renameat2, "renameat2",
             (int old_dirfd, const char *old_path, int new_dirfd, const char *new_path,
              unsigned int flags)) {
    static RealFunction<Renameat2Fn> real("renameat2");
    return renamed(old_dirfd, old_path, new_dirfd, new_path, [&](const char *from, const char *to) {
        return real.get()(old_dirfd, from, new_dirfd, to, flags);
    });
}

ZELKIO_ENTRY(int, zelkio_chmod, "chmod", (const char *path, mode_t mode)) {
    static RealFunction<ChmodFn> real("chmod");
    return by_name(AT_FDCWD, path, true, -1, [&](const char *p) { return real.get()(p, mode); });
}

ZELKIO_ENTRY(int, zelkio_fchmodat, "fchmodat",
             (int dirfd, const char *path, mode_t mode, int flags)) {
    static RealFunction<FchmodatFn> real("fchmodat");
    return by_name(dirfd, path, follows_last(flags), -1,
                   [&](const char *p) { return real.get()(dirfd, p, mode, flags); });
}

ZELKIO_ENTRY(int, zelkio_chown, "chown", (const char *path, uid_t owner, gid_t group)) {
    static RealFunction<ChownFn> real("chown");
    return by_name(AT_FDCWD, path, true, -1,
                   [&](const char *p) { return real.get()(p, owner, group); });
}

ZELKIO_ENTRY(int, zelkio_lchown, "lchown", (const char *path, uid_t owner, gid_t group)) {
    static RealFunction<ChownFn> real("lchown");
    return by_name(AT_FDCWD, path, false, -1,
                   [&](const char *p) { return real.get()(p, owner, group); });
}

ZELKIO_ENTRY(int, zelkio_fchownat, "fchownat",
             (int dirfd, const char *path, uid_t owner, gid_t group, int flags)) {
    static RealFunction<FchownatFn> real("fchownat");
    return by_name(dirfd, path, follows_last(flags), -1,
                   [&](const char *p) { return real.get()(dirfd, p, owner, group, flags); });
}

ZELKIO_ENTRY(int, zelkio_chdir, "chdir", (const char *path)) {
    static RealFunction<PathFn> real("chdir");
    return by_name(AT_FDCWD, path, true, -1, [&](const char *p) { return real.get()(p); });
}

// libc's opendir opens the directory itself, past the open entry points.
ZELKIO_ENTRY(DIR *, zelkio_opendir, "opendir", (const char *path)) {
    static RealFunction<OpendirFn> real("opendir");
    return by_name(AT_FDCWD, path, true, static_cast<DIR *>(nullptr),
                   [&](const char *p) { return real.get()(p); });
}

// --- connecting and binding Unix sockets ------------------------------------------
//
// A socket named by a path in a managed directory is the root's: a program
// under the simulator reaches the zelkiod of its own controller, and a
// zelkiod under it listens there. The root's path may be longer than an
// address holds; it is then reached as the simulator's own sockets are
// (protocol/socket_address.h).

using SocketAddressFn = int (*)(int, const sockaddr *, socklen_t);

namespace {

// The one body of connect and bind: `real(address, length)` with the
// caller's address, or with the root's for a managed path.
template <typename Real>
int by_address(const sockaddr *address, socklen_t length, bool follow_last, Real &&real) noexcept {
    constexpr size_t kPathOffset = offsetof(sockaddr_un, sun_path);
    const auto *unix_address = reinterpret_cast<const sockaddr_un *>(address);
    if (address == nullptr || length <= kPathOffset || address->sa_family != AF_UNIX ||
        unix_address->sun_path[0] == '\0') {
        return real(address, length);  // not a path: an abstract name or another family
    }
    // sun_path need not end in a NUL when the length ends it.
    char path[sizeof unix_address->sun_path + 1];
    const size_t path_length =
        std::min<size_t>(length - kPathOffset, sizeof unix_address->sun_path);
    std::memcpy(path, unix_address->sun_path, path_length);
    path[path_length] = '\0';
    thread_local char buffer[zelkio::sim::kPathBufferSize];
    const char *named = named_path(AT_FDCWD, path, follow_last, buffer);
    if (named == nullptr) {
        return -1;
    }
    if (named == path) {
        return real(address, length);
    }
    sockaddr_un routed{};
    int held = -1;
    const int error = proto::socket_address(named, &routed, &held);
    if (error != 0) {
        errno = -error;
        return -1;
    }
    const int result = real(reinterpret_cast<const sockaddr *>(&routed), sizeof routed);
    if (held >= 0) {
        const int saved = errno;
        close(held);
        errno = saved;
    }
    return result;
}

}  // namespace

// connect follows a link at the socket's path; bind makes the socket's
// file, and fails on whatever is there already.
ZELKIO_ENTRY(int, zelkio_connect, "connect", (int fd, const sockaddr *address, socklen_t length)) {
    static RealFunction<SocketAddressFn> real("connect");
    return by_address(address, length, true,
                      [&](const sockaddr *a, socklen_t l) { return real.get()(fd, a, l); });
}

ZELKIO_ENTRY(int, zelkio_bind, "bind", (int fd, const sockaddr *address, socklen_t length)) {
    static RealFunction<SocketAddressFn> real("bind");
    return by_address(address, length, false,
                      [&](const sockaddr *a, socklen_t l) { return real.get()(fd, a, l); });
}

// --- reading and writing descriptors ---------------------------------------------

using WriteFn = ssize_t (*)(int, const void *, size_t);
using ReadFn = ssize_t (*)(int, void *, size_t);
using WritevFn = ssize_t (*)(int, const iovec *, int);
using ReadvFn = ssize_t (*)(int, const iovec *, int);

// pwrite and pwrite64, pread and pread64: one body each, whatever the
// offset's type. A procfs file ignores the offset of a positioned write or
// read, and so does the control file.
#define ZELKIO_PWRITE(entry, symbol, Offset)                                              \
    ZELKIO_ENTRY(ssize_t, entry, symbol,                                                  \
                 (int fd, const void *buffer, size_t count, Offset offset)) {             \
        static RealFunction<ssize_t (*)(int, const void *, size_t, Offset)> real(symbol); \
        const ControlDescriptor control = framed_control(fd);                             \
        return control.framed ? zelkio::sim::control_write(fd, control, buffer, count)    \
                              : real.get()(fd, buffer, count, offset);                    \
    }
#define ZELKIO_PREAD(entry, symbol, Offset)                                                       \
    ZELKIO_ENTRY(ssize_t, entry, symbol, (int fd, void *buffer, size_t count, Offset offset)) {   \
        static RealFunction<ssize_t (*)(int, void *, size_t, Offset)> real(symbol);               \
        const ControlDescriptor control = framed_control(fd);                                     \
        return reads_by_exchange(control) ? zelkio::sim::control_read(fd, control, buffer, count) \
                                          : real.get()(fd, buffer, count, offset);                \
    }

ZELKIO_ENTRY(ssize_t, zelkio_write, "write", (int fd, const void *buffer, size_t count)) {
    static RealFunction<WriteFn> real("write");
    const ControlDescriptor control = framed_control(fd);
    return control.framed ? zelkio::sim::control_write(fd, control, buffer, count)
                          : real.get()(fd, buffer, count);
}

ZELKIO_PWRITE(zelkio_pwrite, "pwrite", __off_t)
ZELKIO_PWRITE(zelkio_pwrite64, "pwrite64", __off64_t)

ZELKIO_ENTRY(ssize_t, zelkio_writev, "writev", (int fd, const iovec *iov, int count)) {
    static RealFunction<WritevFn> real("writev");
    const ControlDescriptor control = framed_control(fd);
    return control.framed ? gathered_write(fd, control, iov, count) : real.get()(fd, iov, count);
}

ZELKIO_ENTRY(ssize_t, zelkio_read, "read", (int fd, void *buffer, size_t count)) {
    static RealFunction<ReadFn> real("read");
    const ControlDescriptor control = framed_control(fd);
    return reads_by_exchange(control) ? zelkio::sim::control_read(fd, control, buffer, count)
                                      : real.get()(fd, buffer, count);
}

ZELKIO_PREAD(zelkio_pread, "pread", __off_t)
ZELKIO_PREAD(zelkio_pread64, "pread64", __off64_t)

ZELKIO_ENTRY(ssize_t, zelkio_readv, "readv", (int fd, const iovec *iov, int count)) {
    static RealFunction<ReadvFn> real("readv");
    const ControlDescriptor control = framed_control(fd);
    return reads_by_exchange(control) ? scattered_read(fd, control, iov, count)
                                      : real.get()(fd, iov, count);
}

// lseek and lseek64: a framed control descriptor seeks as the driver's
// procfs file does (control_client.h); every other descriptor, a raw
// control connection included, is the kernel's.
#define ZELKIO_LSEEK(entry, symbol, Offset)                                    \
    ZELKIO_ENTRY(Offset, entry, symbol, (int fd, Offset offset, int whence)) { \
        static RealFunction<Offset (*)(int, Offset, int)> real(symbol);        \
        const ControlDescriptor control = framed_control(fd);                  \
        return control.framed ? seek_control(fd, control, offset, whence)      \
                              : real.get()(fd, offset, whence);                \
    }

ZELKIO_LSEEK(zelkio_lseek, "lseek", __off_t)
ZELKIO_LSEEK(zelkio_lseek64, "lseek64", __off64_t)

// --- duplicating descriptors ------------------------------------------------------

using Dup1Fn = int (*)(int);
using Dup3Fn = int (*)(int, int, int);
using FcntlFn = int (*)(int, int, ...);

ZELKIO_ENTRY(int, zelkio_dup, "dup", (int fd)) {
    static RealFunction<Dup1Fn> real("dup");
    const int copy = real.get()(fd);
    if (copy >= 0) {
        note_duplicate(fd, copy);
    }
    return copy;
}

ZELKIO_ENTRY(int, zelkio_dup2, "dup2", (int fd, int to)) {
    const int copy = g_dup2.get()(fd, to);
    if (copy >= 0) {
        note_duplicate(fd, copy);
    }
    return copy;
}

ZELKIO_ENTRY(int, zelkio_dup3, "dup3", (int fd, int to, int flags)) {
    static RealFunction<Dup3Fn> real("dup3");
    const int copy = real.get()(fd, to, flags);
    if (copy >= 0) {
        note_duplicate(fd, copy);
    }
    return copy;
}

// fcntl's third argument is an int, a long or a pointer by command; libc
// itself takes it as a pointer, which carries each of them through.
#define ZELKIO_FCNTL(entry, symbol)                                                              \
    ZELKIO_ENTRY(int, entry, symbol, (int fd, int command, ...)) {                               \
        static RealFunction<FcntlFn> real(symbol);                                               \
        va_list args;                                                                            \
        va_start(args, command);                                                                 \
        void *argument = va_arg(args, void *); /* NOLINT(clang-analyzer-valist.Uninitialized) */ \
        va_end(args);                                                                            \
        const int result = real.get()(fd, command, argument);                                    \
        if (result >= 0 && duplicates(command)) {                                                \
            note_duplicate(fd, result);                                                          \
        }                                                                                        \
        return result;                                                                           \
    }

ZELKIO_FCNTL(zelkio_fcntl, "fcntl")
ZELKIO_FCNTL(zelkio_fcntl64, "fcntl64")
#if defined(__GLIBC__) && __TIMESIZE == 32
ZELKIO_FCNTL(zelkio_fcntl_time64, "__fcntl_time64")
#endif

// --- starting processes --------------------------------------------------------

// posix_spawn runs no fork handlers: a spawned child may inherit control
// descriptors all the same.
using SpawnFn = int (*)(pid_t *, const char *, const posix_spawn_file_actions_t *,
                        const posix_spawnattr_t *, char *const[], char *const[]);

#define ZELKIO_SPAWN(entry, symbol)                                                               \
    ZELKIO_ENTRY(int, entry, symbol,                                                              \
                 (pid_t * pid, const char *path, const posix_spawn_file_actions_t *actions,       \
                  const posix_spawnattr_t *attributes, char *const argv[], char *const envp[])) { \
        static RealFunction<SpawnFn> real(symbol);                                                \
        zelkio::sim::note_shared();                                                               \
        return real.get()(pid, path, actions, attributes, argv, envp);                            \
    }

ZELKIO_SPAWN(zelkio_posix_spawn, "posix_spawn")
ZELKIO_SPAWN(zelkio_posix_spawnp, "posix_spawnp")
