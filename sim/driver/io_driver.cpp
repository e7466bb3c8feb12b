#include "driver/io_driver.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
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
      running_(model.running),
      lateness_(kBuckets, 0) {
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

// Sleeps until `wake_at`; for a cycle start, until a little before and
// spins the rest, since waking from a sleep takes some tens of microseconds
// and would make every cycle late (events may come that much late: only the
// cycle is held to the microsecond). Returns early when woken, so that the
// caller sees what changed.
void IoDriver::sleep_until(std::unique_lock<std::mutex> &lock, int64_t wake_at, bool spin_last) {
    const int64_t wake_early = spin_last ? wake_at - kWakeAdvanceUs : wake_at;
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
    const int64_t late = now - next_cycle_us_;
    const auto late_us = static_cast<uint32_t>(std::min<int64_t>(late, kBuckets - 1));
    ++lateness_[late_us];
    ++cycles_;
    max_late_us_ = std::max(max_late_us_, late_us);
    if (late_us >= kLateCycleUs) {
        ++late_cycles_;
    }
    cycle_.pick_up(now);
    // Cycles keep their grid; one that is missed entirely is skipped.
    next_cycle_us_ += period_us_;
    if (next_cycle_us_ <= now) {
        next_cycle_us_ += (now - next_cycle_us_) / period_us_ * period_us_ + period_us_;
    }
}

uint32_t IoDriver::percentile_late_us(double fraction) const {
    if (cycles_ == 0) {
        return 0;
    }
    const auto wanted = static_cast<uint64_t>(fraction * static_cast<double>(cycles_));
    uint64_t seen = 0;
    for (size_t us = 0; us < lateness_.size(); ++us) {
        seen += lateness_[us];
        if (seen > wanted || seen == cycles_) {
            return static_cast<uint32_t>(us);
        }
    }
    return static_cast<uint32_t>(lateness_.size() - 1);
}

CycleStatistics IoDriver::statistics() const {
    std::lock_guard lock(mutex_);
    CycleStatistics s;
    s.running = running_;
    s.cycles = cycles_;
    s.late_cycles = late_cycles_;
    s.max_late_us = max_late_us_;
    s.p99_late_us = percentile_late_us(0.99);
    s.changes = cycle_.changes();
    return s;
}

}  // namespace zelkio::sim
