// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio's connection to zelkiod: one JSON object a line each way over the
// daemon's Unix socket, a reply per request (matched by its id) and, after a
// watch, change events between the replies.
#ifndef ZELKIO_TOOL_DAEMON_CLIENT_H
#define ZELKIO_TOOL_DAEMON_CLIENT_H

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/paths.h"
#include "failure.h"

namespace zelkio::tool {

// Where zelkiod listens unless told otherwise.
inline constexpr const char *kDefaultDaemonSocket = kDaemonSocket;

// How get, set and watch reach the modules: `--direct` through the mapping,
// `--socket PATH` through the daemon there; neither, through the daemon
// when its default socket exists, else directly.
struct DaemonRoute {
    std::optional<std::string> socket;
    bool direct = false;
};

// The socket to use, or none for the direct path.
std::optional<std::string> daemon_socket(const DaemonRoute &route);

// A request that the daemon refused: its message, and the error's name
// ("EBUSY") for callers that tell refusals apart.
class DaemonRefusal : public Failure {
  public:
    DaemonRefusal(const std::string &message, std::string error)
        : Failure(message), error_(std::move(error)) {}
    const std::string &error() const noexcept { return error_; }

  private:
    std::string error_;
};

class DaemonClient {
  public:
    // Connects; Failure "cannot connect to zelkiod at PATH: reason".
    explicit DaemonClient(std::string path);
    ~DaemonClient();
    DaemonClient(const DaemonClient &) = delete;
    DaemonClient &operator=(const DaemonClient &) = delete;

    // Sends `request` with an id of its own and waits for its reply; throws
    // DaemonRefusal for "ok": false, Failure when the daemon goes away or
    // answers what is not the protocol. Events that come first are kept for
    // next_event.
    nlohmann::json request(nlohmann::json request);

    // The next change event, waiting for one; none when a signal ended the
    // wait (see signals.h).
    std::optional<nlohmann::json> next_event();

  private:
    // One line from the daemon, parsed; none when a signal ended the wait
    // and `interruptible`.
    std::optional<nlohmann::json> read_message(bool interruptible);
    std::optional<std::string> read_line(bool interruptible);
    // send_line, but a refusal that came instead is reported as such.
    void send_request(const std::string &line);
    void send_line(const std::string &line);
    // Throws DaemonRefusal for a refusal without an id (is_refusal).
    [[noreturn]] void refused(const nlohmann::json &message) const;
    [[noreturn]] void fail(const std::string &what) const;

    std::string path_;
    int fd_ = -1;
    std::string received_;  // read, not yet a whole line
    std::deque<nlohmann::json> events_;
    uint64_t next_id_ = 1;
};

}  // namespace zelkio::tool

#endif
