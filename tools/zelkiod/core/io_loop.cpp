// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "core/io_loop.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/monotonic_clock.h"

namespace zelkio::daemon {
namespace {

// The monotonic clock's microseconds as the steady clock's time point: both
// are CLOCK_MONOTONIC.
std::chrono::steady_clock::time_point steady_time_of(int64_t us) {
    return std::chrono::steady_clock::time_point(std::chrono::microseconds(us));
}

// After a store, how often the loop looks for the readback, and for how
// many periods at most (a stuck line never shows it).
constexpr int64_t kConfirmPollUs = 50;
constexpr int64_t kConfirmPeriods = 20;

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
    {
        const std::lock_guard lock(pending_mutex_);
        running_ = false;
    }
    wake_.notify_one();
    thread_.join();
    tick(common::monotonic_us());
}

// A change handed in is stored at once, in a tick of its own, rather than
// at the next period; until the readback shows it, the loop looks every
// kConfirmPollUs. A set then costs the driver's cycle and not the loop's
// period as well. The periodic ticks keep their schedule.
void IoLoop::run() {
    int64_t next_us = common::monotonic_us() + period_us_;
    while (running_) {
        const int64_t wake_us = awaiting_readback_
                                    ? std::min(next_us, common::monotonic_us() + kConfirmPollUs)
                                    : next_us;
        wait_for_changes_until(wake_us);
        const int64_t now_us = common::monotonic_us();
        tick(now_us);
        if (now_us < next_us) {
            continue;  // an early tick: a change, or a readback awaited
        }
        next_us += period_us_;
        if (now_us > next_us) {
            // More than a period late: count it and keep the period from
            // now rather than hurrying through the ticks missed.
            ++overruns_;
            next_us = now_us + period_us_;
        }
    }
}

bool IoLoop::wait_for_changes_until(int64_t until_us) {
    std::unique_lock lock(pending_mutex_);
    wake_.wait_until(lock, steady_time_of(until_us),
                     [this] { return !pending_.empty() || !running_; });
    return !pending_.empty();
}

void IoLoop::submit(std::vector<LineChange> changes, FrontEnd::SetDone done) {
    {
        const std::lock_guard lock(pending_mutex_);
        pending_.push_back({std::move(changes), std::move(done)});
    }
    wake_.notify_one();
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
    if (store(pending)) {
        confirm_until_us_ = now_us + kConfirmPeriods * period_us_;
    }
    ++sequence_;
    std::shared_ptr<const Snapshot> after = read_snapshot(now_us);
    awaiting_readback_ = now_us < confirm_until_us_ && readback_differs(*after);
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

bool IoLoop::readback_differs(const Snapshot &snapshot) const {
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (outputs_[i] && snapshot.readback[i] != stored_[i]) {
            return true;
        }
    }
    return false;
}

// Every change of the tick goes into the word zelkiod stored last, in the
// order handed in; each module's word then takes one store. True if a word
// was stored.
bool IoLoop::store(const std::vector<Pending> &pending) {
    std::vector<bool> changed(descriptors_.size(), false);
    for (const Pending &p : pending) {
        for (const LineChange &change : p.changes) {
            uint32_t &word = stored_[change.module];
            word = (word & ~change.mask) | (change.bits & change.mask);
            changed[change.module] = true;
        }
    }
    bool any = false;
    for (size_t i = 0; i < descriptors_.size(); ++i) {
        if (changed[i]) {
            descriptors_[i]->value = stored_[i];
            any = true;
        }
    }
    return any;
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
