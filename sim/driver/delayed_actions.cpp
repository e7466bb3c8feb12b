// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "driver/delayed_actions.h"

#include <algorithm>
#include <utility>

namespace zelkio::sim {

// Runs queued actions at their due times on one thread, which add() starts on first use;
// destruction drops those not yet begun and waits for one in progress.
DelayedActions::~DelayedActions() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DelayedActions::add(std::chrono::milliseconds after, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        pending_.push_back({Clock::now() + after, std::move(action)});
        // Keeps the earliest item in front, where run() looks; items due at the same instant stay
        // in the order they were added.
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const Item &a, const Item &b) { return a.due < b.due; });
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { run(); });
        }
    }
    wake_.notify_one();
}

void DelayedActions::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (pending_.empty()) {
            wake_.wait(lock);
        } else if (Clock::now() < pending_.front().due) {
            wake_.wait_until(lock, pending_.front().due);
        } else {
            Item item = std::move(pending_.front());
            pending_.erase(pending_.begin());
            // The action runs unlocked, so it may call add() itself and does not hold up other
            // callers.
            lock.unlock();
            item.action();
            lock.lock();
        }
    }
}

}  // namespace zelkio::sim
