// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "run_clock.h"

#include <ctime>

namespace zelkio::tool {
namespace {

class MonotonicClock final : public quorb::Clock {
  public:
    int64_t now_us() noexcept override {
        timespec now{};
        (void)clock_gettime(CLOCK_MONOTONIC, &now);
        return static_cast<int64_t>(now.tv_sec) * quorb::kMicrosPerSecond +
               static_cast<int64_t>(now.tv_nsec) / 1000;
    }
};

}  // namespace

quorb::Clock &monotonic_clock() noexcept {
    static MonotonicClock clock;
    return clock;
}

}  // namespace zelkio::tool
