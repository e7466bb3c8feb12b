// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The one monotonic clock of the programs and the simulated driver, in whole
// microseconds: std::chrono::steady_clock (CLOCK_MONOTONIC on Linux), which a
// change of the time of day neither moves back nor forward.
#ifndef ZELKIO_COMMON_MONOTONIC_CLOCK_H
#define ZELKIO_COMMON_MONOTONIC_CLOCK_H

#include <chrono>
#include <cstdint>

namespace zelkio::common {

// Microseconds since an arbitrary fixed point (the machine's start).
inline int64_t monotonic_us() noexcept {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The time point of a monotonic_us() reading, for timed waits.
inline std::chrono::steady_clock::time_point monotonic_time_point(int64_t us) noexcept {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
}

}  // namespace zelkio::common

#endif
