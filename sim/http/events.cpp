// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "http/events.h"

#include <algorithm>

namespace zelkio::sim::http {
namespace {

// Feeds state changes to waiting clients. subscribe() wakes the sampling thread, run() compares
// samples and raises version_, and next() holds a client until that number differs from the one it
// has seen. mutex_ guards these shared fields and is let go while the plant is sampled. stop()
// ends both kinds of wait and joins the thread.
constexpr auto kMinSamplePeriod = std::chrono::milliseconds(1);
constexpr auto kStatisticsInterval = std::chrono::seconds(1);
constexpr char kKeepAlive[] = ": keep-alive\n\n";

}  // namespace

// thread_ starts run() at once, so it must stay declared after everything run() uses. A cycle_us
// of 250 is raised to a period of 1 ms; 5000 stays 5 ms.
StateEvents::StateEvents(const Controller &controller, const Api &api)
    : controller_(controller),
      api_(api),
      period_(std::max<std::chrono::microseconds>(
          std::chrono::microseconds(controller.model().cycle_us), kMinSamplePeriod)),
      thread_([this] { run(); }) {}

StateEvents::~StateEvents() {
    stop();
}

void StateEvents::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    changed_.notify_all();
    // False on a second call, as when the destructor follows an explicit stop().
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Locks a mutex inside StateEvents, so a Client must be destroyed before it.
StateEvents::Client::~Client() {
    const std::lock_guard lock(events_.mutex_);
    --events_.clients_;
}

std::unique_ptr<StateEvents::Client> StateEvents::subscribe() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_ || clients_ >= kMaxEventClients) {
            return nullptr;
        }
        ++clients_;
    }
    wake_.notify_all();
    return std::make_unique<Client>(*this);
}

std::optional<std::string> StateEvents::next(Client &client) {
    std::unique_lock lock(mutex_);
    const EventClock::time_point keep_alive_at = EventClock::now() + kKeepAliveInterval;
    for (;;) {
        if (stopping_) {
            return std::nullopt;
        }
        const EventClock::time_point now = EventClock::now();
        // A new client has `seen` 0 while version_ starts at 1, and last_sent at the clock's
        // epoch, so its first event normally goes out at once.
        const EventClock::time_point due = client.last_sent + kEventInterval;
        if (client.seen != version_ && now >= due) {
            client.seen = version_;
            client.last_sent = now;
            return event_locked();
        }
        if (now >= keep_alive_at) {
            return kKeepAlive;
        }
        changed_.wait_until(lock,
                            client.seen != version_ ? std::min(due, keep_alive_at) : keep_alive_at);
    }
}

void StateEvents::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (clients_ == 0) {
            wake_.wait(lock, [this] { return stopping_ || clients_ > 0; });
            continue;
        }
        sample_locked(lock);
        wake_.wait_for(lock, period_, [this] { return stopping_; });
    }
}

// Samples without the lock (the controller's own locks suffice), so that
// clients are not held up meanwhile.
void StateEvents::sample_locked(std::unique_lock<std::mutex> &lock) {
    lock.unlock();
    PlantSample sample = sample_plant(controller_);
    const uint64_t changes = api_.changes();
    const uint64_t cycles = controller_.statistics().cycles;
    const EventClock::time_point now = EventClock::now();
    lock.lock();
    // A new version for any reason restarts this second, because last_version_at_ moves with it.
    const bool statistics_due =
        cycles != last_cycles_ && now - last_version_at_ >= kStatisticsInterval;
    if (sample == last_ && changes == last_changes_ && !statistics_due) {
        return;
    }
    last_ = std::move(sample);
    last_changes_ = changes;
    last_cycles_ = cycles;
    last_version_at_ = now;
    ++version_;
    changed_.notify_all();
}

const std::string &StateEvents::event_locked() {
    // The text is built once per version and then shared: with 8 clients, the first to ask pays
    // for the JSON.
    if (event_version_ != version_) {
        event_ = "event: state\ndata: " + json_text(state_json(controller_)) + "\n\n";
        event_version_ = version_;
    }
    return event_;
}

}  // namespace zelkio::sim::http
