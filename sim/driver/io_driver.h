// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The simulated driver's I/O thread: runs the I/O cycle every cycle period
// in real time, sleeping until the next cycle start or the next event of the
// cycle, whichever comes first, and never acting before either is due. "start" and "stop" resume
// and halt it.
#ifndef ZELKIO_SIM_DRIVER_IO_DRIVER_H
#define ZELKIO_SIM_DRIVER_IO_DRIVER_H

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/histogram.h"
#include "common/monotonic_clock.h"
#include "driver/io_cycle.h"

namespace zelkio::sim {

// A cycle that starts this much after its time counts as late.
inline constexpr uint32_t kLateCycleUs = 50;

struct CycleStatistics {
    bool running = false;
    uint64_t cycles = 0;          // cycles started
    uint64_t late_cycles = 0;     // started kLateCycleUs or more after their time
    uint64_t skipped_cycles = 0;  // never started: the one before ran a period late
    uint32_t max_late_us = 0;
    uint32_t p99_late_us = 0;  // 99th percentile of the lateness (see LatencyHistogram)
    uint64_t changes = 0;      // output changes picked up
};

class IoDriver {
  public:
    IoDriver(DescriptorWords &words, const Model &model);
    ~IoDriver();
    IoDriver(const IoDriver &) = delete;
    IoDriver &operator=(const IoDriver &) = delete;

    void set_running(bool running);
    bool running() const;
    CycleStatistics statistics() const;
    // Waits until the plant is as the model leaves it: a cycle has picked
    // up every output's value and nothing it set off (an output delay, a
    // wire) is still on its way. At once while halted.
    void wait_settled() const;

    // Runs `change` on the cycle under the driver's lock, and wakes the
    // thread so that what it schedules is seen. What falls due at once (a
    // line freed, a wire mended) is done before the call returns, so that
    // every program sees it from then on.
    template <typename Change>
    void change(Change &&change) {
        {
            std::lock_guard lock(mutex_);
            change(cycle_);
            if (running_) {
                cycle_.run_due();
            }
        }
        wake_.notify_one();
    }
    template <typename Read>
    auto read(Read &&read) const {
        std::lock_guard lock(mutex_);
        return read(cycle_);
    }

  private:
    void run();
    void sleep_until(std::unique_lock<std::mutex> &lock, int64_t wake_at, bool spin_last);
    void start_cycle(int64_t now);

    IoCycle cycle_;
    const int64_t period_us_;
    const bool realtime_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    mutable std::condition_variable settled_;  // see wait_settled
    bool running_;
    bool quit_ = false;
    int64_t next_cycle_us_ = 0;
    // Every cycle started, by how late it started.
    common::LatencyHistogram lateness_;
    uint64_t late_cycles_ = 0;
    uint64_t skipped_cycles_ = 0;
    std::thread thread_;
};

}  // namespace zelkio::sim

#endif
