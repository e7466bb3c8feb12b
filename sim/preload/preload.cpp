// Entry points of the preload: every libc call that opens a file by name.
// Each resolves the real function lazily, leaves errno alone on the paths it
// does not manage, and sends managed paths into the simulator's root. A
// managed path that the root lacks fails with ENOENT; the host's own file is
// never reached.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

#include <cerrno>
#include <cstdio>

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

bool takes_mode(int flags) noexcept { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

using OpenFn = int (*)(const char *, int, ...);
using OpenatFn = int (*)(int, const char *, int, ...);
using Open2Fn = int (*)(const char *, int);
using Openat2Fn = int (*)(int, const char *, int);
using FopenFn = FILE *(*)(const char *, const char *);

int do_open(const char *name, const char *path, int flags, mode_t mode) noexcept {
    static thread_local char buffer[kPathBufferSize];
    const char *target = route(path, buffer);
    if (target == nullptr) {
        return -1;
    }
    return real<OpenFn>(name)(target, flags, mode);
}

int do_openat(const char *name, int dirfd, const char *path, int flags, mode_t mode) noexcept {
    static thread_local char buffer[kPathBufferSize];
    const char *target = route(path, buffer);
    if (target == nullptr) {
        return -1;
    }
    return real<OpenatFn>(name)(dirfd, target, flags, mode);
}

FILE *do_fopen(const char *name, const char *path, const char *mode) noexcept {
    static thread_local char buffer[kPathBufferSize];
    const char *target = route(path, buffer);
    if (target == nullptr) {
        return nullptr;
    }
    return real<FopenFn>(name)(target, mode);
}

}  // namespace

// The mode argument exists only when the flags create a file.
#define ZELKIO_SIM_MODE_ARG(flags, mode)                              \
    mode_t mode = 0;                                                  \
    if (takes_mode(flags)) {                                          \
        va_list args;                                                 \
        va_start(args, flags);                                        \
        mode = static_cast<mode_t>(va_arg(args, unsigned int));       \
        va_end(args);                                                 \
    }

extern "C" {

__attribute__((visibility("default"))) int open(const char *path, int flags, ...) {
    ZELKIO_SIM_MODE_ARG(flags, mode);
    return do_open("open", path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char *path, int flags, ...) {
    ZELKIO_SIM_MODE_ARG(flags, mode);
    return do_open("open64", path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dirfd, const char *path, int flags, ...) {
    ZELKIO_SIM_MODE_ARG(flags, mode);
    return do_openat("openat", dirfd, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char *path, int flags, ...) {
    ZELKIO_SIM_MODE_ARG(flags, mode);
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

__attribute__((visibility("default"))) FILE *fopen64(const char *path, const char *mode) {
    return do_fopen("fopen64", path, mode);
}

}  // extern "C"
