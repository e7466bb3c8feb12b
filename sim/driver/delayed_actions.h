// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Actions run at their time on a thread of their own: what the model says
// happens a while after start-up (lines published later, a control file
// that appears later). The thread starts with the first action; destruction
// ends it, dropping what has not run.
#ifndef ZELKIO_SIM_DRIVER_DELAYED_ACTIONS_H
#define ZELKIO_SIM_DRIVER_DELAYED_ACTIONS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zelkio::sim {

class DelayedActions {
  public:
    DelayedActions() = default;
    ~DelayedActions();
    DelayedActions(const DelayedActions &) = delete;
    DelayedActions &operator=(const DelayedActions &) = delete;

    // Runs `action` `after` from now; actions due at the same time run in
    // the order they were added.
    void add(std::chrono::milliseconds after, std::function<void()> action);

  private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        Clock::time_point due;
        std::function<void()> action;
    };

    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Item> pending_;
    bool quit_ = false;
    std::thread thread_;
};

}  // namespace zelkio::sim

#endif
