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
#include <cstdint>

namespace zelkio::sim {
namespace {

// How much earlier than due the thread wakes, to spin the rest; about the
// time a wake-up takes on an idle PC.
constexpr int64_t kWakeAdvanceUs = 20;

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

IoDriver::IoDriver(DescriptorWords &words, const Model &model)
    : cycle_(words, model, common::monotonic_us),
      period_us_(model.cycle_us),
      realtime_(model.realtime),
      running_(model.running) {
    cycle_.prime();
    next_cycle_us_ = common::monotonic_us();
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
            next_cycle_us_ = common::monotonic_us();
        }
        running_ = running;
    }
    wake_.notify_one();
    settled_.notify_all();
}

bool IoDriver::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void IoDriver::wait_settled() const {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [this] {
        return !running_ || quit_ || (lateness_.count() > 0 && !cycle_.next_event());
    });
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
        const int64_t now = common::monotonic_us();
        if (now >= next_cycle_us_) {
            start_cycle(now);
        }
        cycle_.run_due();
        int64_t wake_at = next_cycle_us_;
        if (auto event = cycle_.next_event()) {
            wake_at = std::min(wake_at, *event);
        } else {
            settled_.notify_all();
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
    if (wake_early > common::monotonic_us() &&
        wake_.wait_until(lock, common::monotonic_time_point(wake_early)) ==
            std::cv_status::no_timeout) {
        return;
    }
    lock.unlock();
    while (common::monotonic_us() < wake_at) {
    }
    lock.lock();
}

void IoDriver::start_cycle(int64_t now) {
    const int64_t late = now - next_cycle_us_;
    lateness_.add(late);
    if (late >= kLateCycleUs) {
        ++late_cycles_;
    }
    cycle_.pick_up();
    // Cycles keep their grid; those missed entirely are skipped, and counted.
    next_cycle_us_ += period_us_;
    if (next_cycle_us_ <= now) {
        const int64_t missed = (now - next_cycle_us_) / period_us_ + 1;
        skipped_cycles_ += static_cast<uint64_t>(missed);
        next_cycle_us_ += missed * period_us_;
    }
}

CycleStatistics IoDriver::statistics() const {
    std::lock_guard lock(mutex_);
    CycleStatistics s;
    s.running = running_;
    s.cycles = lateness_.count();
    s.late_cycles = late_cycles_;
    s.skipped_cycles = skipped_cycles_;
    s.max_late_us = static_cast<uint32_t>(lateness_.max());
    s.p99_late_us = static_cast<uint32_t>(lateness_.percentile(0.99));
    s.changes = cycle_.changes();
    return s;
}

}  // namespace zelkio::sim
