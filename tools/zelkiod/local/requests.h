// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The requests of the local protocol (docs/zelkiod.md): each line read
// from a client becomes one reply, now or, for a set, once the I/O loop
// has stored it.
#ifndef ZELKIOD_LOCAL_REQUESTS_H
#define ZELKIOD_LOCAL_REQUESTS_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/front_end.h"
#include "local/connection.h"
#include "local/operands.h"
#include "local/request_line.h"

namespace zelkio::daemon {

// The local server's counters, shown by stats.
struct ServerCounters {
    uint64_t clients = 0;  // connected now
    uint64_t requests = 0;
    uint64_t errors = 0;  // error replies
    uint64_t events_sent = 0;
    uint64_t events_dropped = 0;
    uint64_t refused = 0;           // connections refused
    uint64_t buffer_bytes = 0;      // the clients' buffers hold now
    uint64_t buffer_bytes_max = 0;  // ... and at most since the start
};

class Requests {
  public:
    // `on_set_done` makes the callback that the I/O loop calls once a
    // set of `connection`'s request `id` is stored.
    using SetDoneFor = std::function<FrontEnd::SetDone(uint64_t connection, Json id)>;

    Requests(FrontEnd &core, const ServerCounters &counters, SetDoneFor on_set_done);

    // The reply to one request line; nothing when it comes later (a set).
    std::optional<Json> handle(Connection &client, const std::string &line);
    // The reply to a set the I/O loop has stored.
    static Json set_reply(const Json &id, const SetResult &result);

  private:
    struct Operation;
    static const Operation *operation(const std::string &name);

    std::optional<Json> list(Connection &client, const Json &request);
    std::optional<Json> get(Connection &client, const Json &request);
    std::optional<Json> claim(Connection &client, const Json &request);
    std::optional<Json> set(Connection &client, const Json &request);
    std::optional<Json> release(Connection &client, const Json &request);
    std::optional<Json> watch(Connection &client, const Json &request);
    std::optional<Json> unwatch(Connection &client, const Json &request);
    std::optional<Json> stats(Connection &client, const Json &request);
    std::optional<Json> io(Connection &client, const Json &request);
    std::optional<Json> var(Connection &client, const Json &request);
    std::optional<Json> mux(Connection &client, const Json &request);

    // The targets of `lines`, or every module when it is absent.
    std::vector<Target> targets(const Json &request) const;
    // The operands of `lines`: a module whose every line is in them, else
    // its lines one by one; by name, or by index when it has none.
    Json operand_texts(const std::vector<LineChange> &lines) const;
    // The first line of `targets` that another holder has, for EBUSY.
    std::string busy_message(const Connection &client, const std::vector<Target> &targets,
                             const std::string &consumer) const;

    FrontEnd &core_;
    const ServerCounters &counters_;
    SetDoneFor on_set_done_;
    OperandReader operands_;
};

}  // namespace zelkio::daemon

#endif
