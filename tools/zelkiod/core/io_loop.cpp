// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "core/io_loop.h"

#include <time.h>

#include <utility>

#include "common/monotonic_clock.h"

namespace zelkio::daemon {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;

timespec timespec_of(int64_t us) {
    return timespec{static_cast<time_t>(us / kMicrosPerSecond),
                    static_cast<long>(us % kMicrosPerSecond * 1000)};
}

void sleep_until(int64_t us) {
    const timespec until = timespec_of(us);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
        // EINTR: sleep on to the same time.
    }
}

}  // namespace

IoLoop::IoLoop(std::vector<ModuleDescriptor *> descriptors, std::vector<bool> outputs,
               int64_t period_us)
    : descriptors_(std::move(descriptors)),
      outputs_(std::move(outputs)),
      period_us_(period_us),
      stored_(descriptors_.size(), 0) {
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (outputs_[i]) {
            stored_[i] = descriptors_[i]->value;  // the levels commanded before zelkiod
        }
    }
    snapshot_ = read_snapshot(common::monotonic_us());
}

IoLoop::~IoLoop() {
    stop();
}

void IoLoop::start() {
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void IoLoop::stop() {
    if (!thread_.joinable()) {
        return;
    }
    running_ = false;
    thread_.join();
    tick(common::monotonic_us());
}

void IoLoop::run() {
    int64_t next_us = common::monotonic_us() + period_us_;
    while (running_) {
        sleep_until(next_us);
        const int64_t now_us = common::monotonic_us();
        tick(now_us);
        next_us += period_us_;
        if (now_us > next_us) {
            // More than a period late: count it and keep the period from
            // now rather than hurrying through the ticks missed.
            ++overruns_;
            next_us = now_us + period_us_;
        }
    }
}

void IoLoop::submit(std::vector<LineChange> changes, FrontEnd::SetDone done) {
    const std::lock_guard lock(pending_mutex_);
    pending_.push_back({std::move(changes), std::move(done)});
}

std::shared_ptr<const Snapshot> IoLoop::snapshot() const {
    const std::lock_guard lock(snapshot_mutex_);
    return snapshot_;
}

uint64_t IoLoop::watch(FrontEnd::Watcher watcher) {
    const std::lock_guard lock(watchers_mutex_);
    const uint64_t token = next_token_++;
    watchers_.emplace(token, std::move(watcher));
    return token;
}

void IoLoop::unwatch(uint64_t token) {
    const std::lock_guard lock(watchers_mutex_);
    watchers_.erase(token);
}

void IoLoop::tick(int64_t now_us) {
    std::vector<Pending> pending;
    {
        const std::lock_guard lock(pending_mutex_);
        pending.swap(pending_);
    }
    store(pending);
    ++sequence_;
    std::shared_ptr<const Snapshot> after = read_snapshot(now_us);
    std::shared_ptr<const Snapshot> before;
    {
        const std::lock_guard lock(snapshot_mutex_);
        before = std::exchange(snapshot_, after);
    }
    ++ticks_;
    for (Pending &p : pending) {
        p.done({0, after});
    }
    if (before->value != after->value || before->readback != after->readback) {
        notify(before, after);
    }
}

// Every change of the tick goes into the word zelkiod stored last, in the
// order handed in; each module's word then takes one store.
void IoLoop::store(const std::vector<Pending> &pending) {
    std::vector<bool> changed(descriptors_.size(), false);
    for (const Pending &p : pending) {
        for (const LineChange &change : p.changes) {
            uint32_t &word = stored_[change.module];
            word = (word & ~change.mask) | (change.bits & change.mask);
            changed[change.module] = true;
        }
    }
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (changed[i]) {
            descriptors_[i]->value = stored_[i];
        }
    }
}

std::shared_ptr<Snapshot> IoLoop::read_snapshot(int64_t now_us) const {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->sequence = sequence_;
    snapshot->time_us = now_us;
    snapshot->value.resize(descriptors_.size());
    snapshot->readback.resize(descriptors_.size());
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        snapshot->value[i] = descriptors_[i]->value;
        snapshot->readback[i] = outputs_[i] ? descriptors_[i]->readback : 0;
    }
    return snapshot;
}

void IoLoop::notify(const std::shared_ptr<const Snapshot> &before,
                    const std::shared_ptr<const Snapshot> &after) {
    const std::lock_guard lock(watchers_mutex_);
    for (const auto &[token, watcher] : watchers_) {
        watcher(before, after);
    }
}

}  // namespace zelkio::daemon
