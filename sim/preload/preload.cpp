// Entry points of the preload: every libc call that opens a file by name,
// and write(). Each resolves the real function lazily, leaves errno alone on
// the paths it does not manage, and sends managed paths into the simulator's
// root. A managed path that the root lacks fails with ENOENT; the host's own
// file is never reached. A managed path that is a socket in the root is the
// live control file: it is opened through the controller's server, and
// writes on its descriptors return the server's write result.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "control_client.h"
#include "sim_paths.h"

namespace {

constexpr size_t kPathBufferSize = 4096;

template <typename Fn>
Fn real(const char *name) noexcept {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The path to hand to the real call, or null with errno set when the open
// must fail. `buffer` receives a redirected path.
const char *route(const char *path, char *buffer) noexcept {
    switch (zelkio::sim::route_path(path, buffer, kPathBufferSize)) {
        case zelkio::sim::Route::kRedirected:
            return buffer;
        case zelkio::sim::Route::kRefused:
            return nullptr;
        case zelkio::sim::Route::kPassThrough:
            break;
    }
    return path;
}

bool takes_mode(int flags) noexcept {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using FopenFn = FILE *(*)(const char *, const char *);

// True when the open goes to the live control file: a redirected path that
// is a socket, opened for I/O (O_PATH descriptors stay plain).
bool is_live(int dirfd, const char *target, const char *buffer, int flags) noexcept {
    return target == buffer && (flags & O_PATH) == 0 && zelkio::sim::is_live_control(dirfd, target);
}

int do_open(const char *name, const char *path, int flags, mode_t mode) noexcept {
    static thread_local char buffer[kPathBufferSize];
    const char *target = route(path, buffer);
    if (target == nullptr) {
        return -1;
    }
    if (is_live(AT_FDCWD, target, buffer, flags)) {
        return zelkio::sim::open_live_control(AT_FDCWD, target, flags);
    }
    return real<OpenFn>(name)(target, flags, mode);
}

int do_openat(const char *name, int dirfd, const char *path, int flags, mode_t mode) noexcept {
    static thread_local char buffer[kPathBufferSize];
    const char *target = route(path, buffer);
    if (target == nullptr) {
        return -1;
    }
    if (is_live(dirfd, target, buffer, flags)) {
        return zelkio::sim::open_live_control(dirfd, target, flags);
    }
    return real<OpenatFn>(name)(dirfd, target, flags, mode);
}

// fopen on the live control file: the server's descriptor in a stream with
// the caller's mode.
FILE *fopen_live(const char *target, const char *mode) noexcept {
    const int flags = zelkio::sim::fopen_flags(mode);
    if (flags < 0) {
        return nullptr;
    }
    const int fd = zelkio::sim::open_live_control(AT_FDCWD, target, flags);
    if (fd < 0) {
        return nullptr;
    }
    FILE *stream = fdopen(fd, mode);
    if (stream == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return stream;
}

FILE *do_fopen(const char *name, const char *path, const char *mode) noexcept {
    static thread_local char buffer[kPathBufferSize];
    const char *target = route(path, buffer);
    if (target == nullptr) {
        return nullptr;
    }
    if (target == buffer && zelkio::sim::is_live_control(AT_FDCWD, target)) {
        return fopen_live(target, mode);
    }
    return real<FopenFn>(name)(target, mode);
}

using WriteFn = ssize_t (*)(int, const void *, size_t);

// Every write in the process comes here, so the real one is resolved once.
WriteFn real_write() noexcept {
    static std::atomic<WriteFn> cached{nullptr};
    WriteFn fn = cached.load(std::memory_order_acquire);
    if (fn == nullptr) {
        const int saved = errno;
        fn = real<WriteFn>("write");
        errno = saved;
        cached.store(fn, std::memory_order_release);
    }
    return fn;
}

// The mode argument of a variadic open. clang-tidy's va_list model loses
// the caller's va_start when it checks several files in one run, hence the
// NOLINT.
mode_t va_mode(va_list &args) noexcept {
    return static_cast<mode_t>(
        va_arg(args, unsigned int));  // NOLINT(clang-analyzer-valist.Uninitialized)
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);  // the mode argument exists only when it is used
    const mode_t mode = takes_mode(flags) ? va_mode(args) : 0;
    va_end(args);
    return do_open("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);  // the mode argument exists only when it is used
    const mode_t mode = takes_mode(flags) ? va_mode(args) : 0;
    va_end(args);
    return do_open("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);  // the mode argument exists only when it is used
    const mode_t mode = takes_mode(flags) ? va_mode(args) : 0;
    va_end(args);
    return do_openat("openat", dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...) {
    va_list args;
    va_start(args, flags);  // the mode argument exists only when it is used
    const mode_t mode = takes_mode(flags) ? va_mode(args) : 0;
    va_end(args);
    return do_openat("openat64", dirfd, path, flags, mode);
}

// The fortified forms never take a mode: _FORTIFY_SOURCE routes only calls
// without O_CREAT here.
__attribute__((visibility("default"))) int __open_2(const char *path, int flags) {
    return do_open("open", path, flags, 0);
}

__attribute__((visibility("default"))) int __open64_2(const char *path, int flags) {
    return do_open("open64", path, flags, 0);
}

__attribute__((visibility("default"))) int __openat_2(int dirfd, const char *path, int flags) {
    return do_openat("openat", dirfd, path, flags, 0);
}

__attribute__((visibility("default"))) int __openat64_2(int dirfd, const char *path, int flags) {
    return do_openat("openat64", dirfd, path, flags, 0);
}

__attribute__((visibility("default"))) FILE *fopen(const char *path, const char *mode) {
    return do_fopen("fopen", path, mode);
}

__attribute__((visibility("default"))) ssize_t write(int fd, const void *buffer, size_t count) {
    ssize_t result = 0;
    if (zelkio::sim::write_live_control(fd, buffer, count, &result)) {
        return result;
    }
    return real_write()(fd, buffer, count);
}

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode) {
    return do_fopen("fopen64", path, mode);
}

}  // extern "C"
