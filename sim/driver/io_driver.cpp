// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "driver/io_driver.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace zelkio::sim {
namespace {

constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kNanosPerMicro = 1000;
// How much earlier than due the thread wakes, to spin the rest; about the
// time a wake-up takes on an idle PC.
constexpr int64_t kWakeAdvanceUs = 20;

std::chrono::steady_clock::time_point time_point_of(int64_t us) {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
}

// A cycle's work takes microseconds. A woken thread with the default slice
// (milliseconds) does not preempt a program that has just begun its own, and
// waits for it: on a loaded machine that made about one cycle in a hundred
// hundreds of microseconds late. Asking for a slice of this order lets the
// scheduler put the cycle first at once (a latency hint, not a priority: the
// thread's share stays the same). Kernels without the request ignore it.
constexpr uint64_t kCycleSliceNs = 100000;
constexpr uint64_t kKeepPolicy = 0x08;  // SCHED_FLAG_KEEP_POLICY

// The kernel's struct sched_attr, as first published; its own header
// clashes with <sched.h>.
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

void ask_short_slice() {
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (errno != 0) {
        return;
    }
    SchedAttr attr{};
    attr.size = sizeof attr;
    attr.sched_flags = kKeepPolicy;
    attr.sched_nice = nice;  // the call sets it too: keep the inherited one
    attr.sched_runtime = kCycleSliceNs;
    syscall(SYS_sched_setattr, 0, &attr, 0U);
}

}  // namespace

int64_t IoDriver::now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * kMicrosPerSecond + ts.tv_nsec / kNanosPerMicro;
}

IoDriver::IoDriver(DescriptorWords &words, const Model &model)
    : cycle_(words, model),
      period_us_(model.cycle_us),
      realtime_(model.realtime),
      running_(model.running) {
    cycle_.prime();
    next_cycle_us_ = now_us();
    thread_ = std::thread([this] { run(); });
}

IoDriver::~IoDriver() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void IoDriver::set_running(bool running) {
    {
        std::lock_guard lock(mutex_);
        if (running && !running_) {
            next_cycle_us_ = now_us();
        }
        running_ = running;
    }
    wake_.notify_one();
}

bool IoDriver::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void IoDriver::run() {
    // The default 50 us timer slack alone would make every cycle late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (realtime_) {
        // Like the kernel driver it stands for, the cycle goes before the
        // programs it serves, where the system allows it; the thread sleeps
        // between its short bursts of work.
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    } else {
        ask_short_slice();
    }
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!running_) {
            wake_.wait(lock);
            continue;
        }
        const int64_t now = now_us();
        if (now >= next_cycle_us_) {
            start_cycle(now);
        }
        cycle_.run_due(now);
        int64_t wake_at = next_cycle_us_;
        if (auto event = cycle_.next_event()) {
            wake_at = std::min(wake_at, *event);
        }
        sleep_until(lock, wake_at, wake_at == next_cycle_us_);
    }
}

// Sleeps until `wake_at`; for a cycle start under real-time scheduling,
// until a little before and spins the rest, since waking from a sleep takes
// some tens of microseconds (events may come that much late: only the cycle
// is held to the microsecond). Under ordinary scheduling a spinning thread is
// one the scheduler preempts for a whole tick on a loaded machine, while a
// waking one is let in at once, so there it only sleeps. Returns early when
// woken, so that the caller sees what changed.
void IoDriver::sleep_until(std::unique_lock<std::mutex> &lock, int64_t wake_at, bool spin_last) {
    const int64_t wake_early = spin_last && realtime_ ? wake_at - kWakeAdvanceUs : wake_at;
    if (wake_early > now_us() &&
        wake_.wait_until(lock, time_point_of(wake_early)) == std::cv_status::no_timeout) {
        return;
    }
    lock.unlock();
    while (now_us() < wake_at) {
    }
    lock.lock();
}

void IoDriver::start_cycle(int64_t now) {
    const auto late = static_cast<uint64_t>(now - next_cycle_us_);
    lateness_.add(late);
    ++cycles_;
    max_late_us_ = static_cast<uint32_t>(
        std::max<uint64_t>(max_late_us_, std::min<uint64_t>(late, UINT32_MAX)));
    if (late >= kLateCycleUs) {
        ++late_cycles_;
    }
    cycle_.pick_up(now);
    // Cycles keep their grid; those missed entirely are skipped, and counted.
    next_cycle_us_ += period_us_;
    if (next_cycle_us_ <= now) {
        const int64_t missed = (now - next_cycle_us_) / period_us_ + 1;
        skipped_cycles_ += static_cast<uint64_t>(missed);
        next_cycle_us_ += missed * period_us_;
    }
}

size_t LatenessHistogram::bucket_of(uint64_t late_us) {
    if (late_us < kExactUs) {
        return static_cast<size_t>(late_us);
    }
    // Octave k holds [kExactUs << k, kExactUs << (k + 1)) in 64 steps.
    size_t octave = 0;
    while ((late_us >> (octave + 1)) >= kExactUs) {
        ++octave;
    }
    const uint64_t step = (uint64_t{kExactUs} << octave) / 64;
    return kExactUs + octave * 64 +
           static_cast<size_t>(((late_us - (uint64_t{kExactUs} << octave)) / step));
}

uint64_t LatenessHistogram::lower_edge(size_t bucket) {
    if (bucket < kExactUs) {
        return bucket;
    }
    const size_t octave = (bucket - kExactUs) / 64;
    const uint64_t step = (uint64_t{kExactUs} << octave) / 64;
    return (uint64_t{kExactUs} << octave) + (bucket - kExactUs) % 64 * step;
}

void LatenessHistogram::add(uint64_t late_us) {
    const size_t bucket = bucket_of(late_us);
    if (bucket >= buckets_.size()) {
        buckets_.resize(std::max<size_t>(bucket + 1, kExactUs), 0);
    }
    ++buckets_[bucket];
    ++count_;
}

uint32_t LatenessHistogram::percentile(double fraction) const {
    if (count_ == 0) {
        return 0;
    }
    // The sample of rank ceil(fraction * count), counted from 1.
    const auto wanted = std::max<uint64_t>(
        1, static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(count_))));
    uint64_t seen = 0;
    for (size_t bucket = 0; bucket < buckets_.size(); ++bucket) {
        seen += buckets_[bucket];
        if (seen >= wanted) {
            return static_cast<uint32_t>(std::min<uint64_t>(lower_edge(bucket), UINT32_MAX));
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(lower_edge(buckets_.size() - 1), UINT32_MAX));
}

CycleStatistics IoDriver::statistics() const {
    std::lock_guard lock(mutex_);
    CycleStatistics s;
    s.running = running_;
    s.cycles = cycles_;
    s.late_cycles = late_cycles_;
    s.skipped_cycles = skipped_cycles_;
    s.max_late_us = max_late_us_;
    s.p99_late_us = lateness_.percentile(0.99);
    s.changes = cycle_.changes();
    return s;
}

}  // namespace zelkio::sim
