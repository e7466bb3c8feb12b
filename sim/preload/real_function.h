// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The next definition of a libc function behind the preload's own, looked
// up once and kept. A constant-initialised atomic rather than a guarded
// static, which would need the C++ runtime; errno is kept across the lookup.
#ifndef ZELKIO_SIM_PRELOAD_REAL_FUNCTION_H
#define ZELKIO_SIM_PRELOAD_REAL_FUNCTION_H

#include <dlfcn.h>

#include <atomic>
#include <cerrno>

namespace zelkio::sim {

template <typename Fn>
class RealFunction {
  public:
    explicit constexpr RealFunction(const char *name) noexcept : name_(name) {}

    // Null only when libc lacks the function, which the caller then lacks too.
    Fn get() noexcept {
        Fn fn = cached_.load(std::memory_order_acquire);
        if (fn == nullptr) {
            const int saved = errno;
            fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name_));
            errno = saved;
            cached_.store(fn, std::memory_order_release);
        }
        return fn;
    }

  private:
    const char *name_;
    std::atomic<Fn> cached_{nullptr};
};

}  // namespace zelkio::sim

#endif
