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
#include <vector>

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
    uint32_t p99_late_us = 0;  // 99th percentile of the lateness (within 1/64 above 2 ms)
    uint64_t changes = 0;      // output changes picked up
};

// Lateness in microseconds with no ceiling: one bucket per microsecond up
// to kExactUs, then 64 buckets per doubling, so that a bad run shows as bad
// as it was (to within 1/64).
class LatenessHistogram {
  public:
    static constexpr uint32_t kExactUs = 2048;

    void add(uint64_t late_us);
    // The smallest lateness that `fraction` of the samples do not exceed
    // (the lower edge of its bucket); 0 without samples.
    uint32_t percentile(double fraction) const;
    uint64_t count() const { return count_; }

  private:
    static size_t bucket_of(uint64_t late_us);
    static uint64_t lower_edge(size_t bucket);

    std::vector<uint64_t> buckets_;
    uint64_t count_ = 0;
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

    // Runs `change` on the cycle with the current time, under the driver's
    // lock, and wakes the thread so that what it schedules is seen.
    template <typename Change>
    void change(Change &&change) {
        {
            std::lock_guard lock(mutex_);
            change(cycle_, now_us());
        }
        wake_.notify_one();
    }
    template <typename Read>
    auto read(Read &&read) const {
        std::lock_guard lock(mutex_);
        return read(cycle_);
    }

    // Microseconds on the monotonic clock the driver runs on.
    static int64_t now_us();

  private:
    void run();
    void sleep_until(std::unique_lock<std::mutex> &lock, int64_t wake_at, bool spin_last);
    void start_cycle(int64_t now);

    IoCycle cycle_;
    const int64_t period_us_;
    const bool realtime_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool running_;
    bool quit_ = false;
    int64_t next_cycle_us_ = 0;
    uint64_t cycles_ = 0;
    uint64_t late_cycles_ = 0;
    uint64_t skipped_cycles_ = 0;
    uint32_t max_late_us_ = 0;
    LatenessHistogram lateness_;
    std::thread thread_;
};

}  // namespace zelkio::sim

#endif
