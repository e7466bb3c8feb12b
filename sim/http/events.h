// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The stream of state changes behind GET /api/events. One thread samples
// the plant once per I/O cycle (not faster than once a millisecond) while
// any client listens, and counts a new version whenever the sample, or
// anything a request changed, differs; the statistics alone make one at
// most once a second. Each client then waits, asleep, for a version newer
// than the one it has, and takes the latest state no sooner than
// kEventInterval after its previous one.
#ifndef ZELKIO_SIM_HTTP_EVENTS_H
#define ZELKIO_SIM_HTTP_EVENTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "controller.h"
#include "http/api.h"
#include "http/state.h"

namespace zelkio::sim::http {

using EventClock = std::chrono::steady_clock;

// At most 30 events a second per client.
inline constexpr auto kEventInterval = std::chrono::microseconds(1'000'000 / 30);
// A comment this long after the last event keeps proxies and the browser
// from taking a quiet stream for a dead one.
inline constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// Clients at once: each holds one of the server's threads.
inline constexpr size_t kMaxEventClients = 8;

class StateEvents {
  public:
    StateEvents(const Controller &controller, const Api &api);
    ~StateEvents();  // stop()
    StateEvents(const StateEvents &) = delete;
    StateEvents &operator=(const StateEvents &) = delete;

    // Ends every wait below, for good.
    void stop();

    // What one client has had; unsubscribes when destroyed.
    class Client {
      public:
        explicit Client(StateEvents &events) : events_(events) {}
        ~Client();
        Client(const Client &) = delete;
        Client &operator=(const Client &) = delete;

      private:
        friend class StateEvents;
        StateEvents &events_;
        uint64_t seen = 0;  // the version last sent; 0: none yet
        EventClock::time_point last_sent{};
    };
    // Nothing when kMaxEventClients already listen, or after stop().
    std::unique_ptr<Client> subscribe();

    // The next message for `client` as the stream carries it: an event
    // with the state's JSON, or a keep-alive comment; nothing after stop().
    std::optional<std::string> next(Client &client);

  private:
    void run();
    void sample_locked(std::unique_lock<std::mutex> &lock);
    const std::string &event_locked();

    const Controller &controller_;
    const Api &api_;
    const std::chrono::microseconds period_;
    std::mutex mutex_;
    std::condition_variable wake_;     // the sampler: a client came, or stop
    std::condition_variable changed_;  // the clients: a new version, or stop
    bool stopping_ = false;
    size_t clients_ = 0;
    uint64_t version_ = 1;
    PlantSample last_;
    uint64_t last_changes_ = 0;
    uint64_t last_cycles_ = 0;
    EventClock::time_point last_version_at_{};
    uint64_t event_version_ = 0;  // of event_
    std::string event_;
    std::thread thread_;
};

}  // namespace zelkio::sim::http

#endif
