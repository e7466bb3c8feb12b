// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "run_clock.h"

#include "common/monotonic_clock.h"

namespace zelkio::tool {
namespace {

class MonotonicClock final : public quorb::Clock {
  public:
    int64_t now_us() noexcept override { return common::monotonic_us(); }
};

}  // namespace

quorb::Clock &monotonic_clock() noexcept {
    static MonotonicClock clock;
    return clock;
}

}  // namespace zelkio::tool
