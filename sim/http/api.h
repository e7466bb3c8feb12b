// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The HTTP interface's requests, apart from how they travel: the state as
// JSON, and the changes (an input line, a fault, the I/O cycle) checked and
// carried out on the controller. A refused change changes nothing and
// says why in one line (docs/sim-http.md). Safe from any thread.
#ifndef ZELKIO_SIM_HTTP_API_H
#define ZELKIO_SIM_HTTP_API_H

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "controller.h"

namespace zelkio::sim::http {

struct Reply {
    int status = 200;
    nlohmann::json body;
};

// {"error": reason}, with a 4xx or 5xx status.
Reply refusal(int status, const std::string &reason);

class Api {
  public:
    explicit Api(Controller &controller);

    // GET /api/state.
    Reply state() const;
    // POST /api/<action> ("input", "fault", "io") with a JSON body.
    Reply post(std::string_view action, const std::string &body);
    // How many changes requests have made so far.
    uint64_t changes() const { return changes_.load(); }

  private:
    void input(const nlohmann::json &body);
    void fault(const nlohmann::json &body);
    void io(const nlohmann::json &body);

    Controller &controller_;
    std::mutex mutex_;  // one change at a time: some read, then write
    std::atomic<uint64_t> changes_{0};
};

}  // namespace zelkio::sim::http

#endif
