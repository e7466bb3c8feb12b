// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The tester's one clock: the time of day in microseconds. The printer and
// the measurement loop take it as a Clock so that tests can drive time.
#ifndef QUORB_CLOCK_H
#define QUORB_CLOCK_H

#include <cstdint>

namespace quorb {

inline constexpr int64_t kMicrosPerSecond = 1000000;

class Clock {
  public:
    Clock() = default;
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;
    // A reading in microseconds; it may step backwards with the time of day.
    virtual int64_t now_us() noexcept = 0;

  protected:
    ~Clock() = default;
};

// gettimeofday as seconds * 1 000 000 + microseconds, formed in 64 bits.
Clock &time_of_day() noexcept;

// a - b as a signed 64-bit number, wrapping instead of overflowing: readings
// of a clock that jumps (or of a test's clock) are never undefined behaviour.
inline int64_t elapsed_us(int64_t a, int64_t b) noexcept {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// A latency: the low 32 bits of the 64-bit difference, taken as signed.
inline int32_t latency_us(int64_t end, int64_t start) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(elapsed_us(end, start)));
}

}  // namespace quorb

#endif
