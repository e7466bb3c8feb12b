// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "clock.h"

#include <sys/time.h>

namespace quorb {
namespace {

// Reads the system's time of day in whole microseconds through one shared instance; readings can
// jump either way when that time is set.
class TimeOfDayClock final : public Clock {
  public:
    int64_t now_us() noexcept override {
        timeval now{};
        gettimeofday(&now, nullptr);
        // Widened before the multiplication, which would overflow a 32-bit tv_sec.
        return static_cast<int64_t>(now.tv_sec) * kMicrosPerSecond +
               static_cast<int64_t>(now.tv_usec);
    }
};

}  // namespace

Clock &time_of_day() noexcept {
    static TimeOfDayClock clock;
    return clock;
}

}  // namespace quorb
