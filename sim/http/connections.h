// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The HTTP listeners' connections (docs/sim-http.md, "Limits"): an
// httplib::Server that reads each request against a deadline and a bound
// on its head, and that frees a worker from a client that keeps it waiting
// when a new connection would find none free. The library bounds neither a
// request's whole time nor its number of header lines, and a client that
// trickles bytes holds a worker for good; its Stream and process_request
// let a server own the socket while the library keeps the protocol.
#ifndef ZELKIO_SIM_HTTP_CONNECTIONS_H
#define ZELKIO_SIM_HTTP_CONNECTIONS_H

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>

namespace zelkio::sim::http {

// A request's head: its line and header fields together, in bytes, and
// its fields. Beyond either, 400 and the connection closes.
inline constexpr size_t kMaxHeadBytes = size_t{32} * 1024;
inline constexpr size_t kMaxHeaderFields = 64;
// A request's whole time, from its first byte to the last of its body.
inline constexpr std::chrono::seconds kRequestTime{5};

class BoundedServer : public httplib::Server {
  public:
    // Serves its connections with `threads` workers.
    explicit BoundedServer(size_t threads);

    // Once bound: lets a burst of connections wait to be accepted.
    void widen_backlog();
    // Stops listening and ends every connection at once.
    void halt();
    // Counts a connection accepted, served or waiting for a worker.
    void admit();

  private:
    class Connection;
    // A connection as the server sees it; mutex_ guards what changes.
    struct Open {
        int sock = -1;
        bool waiting = false;                         // on its client, for a request or its rest
        std::chrono::steady_clock::time_point since;  // since it awaits its current request
        bool cut = false;                             // by make_room()
    };

    bool process_and_close_socket(socket_t sock) override;
    // Nothing after halt().
    Open *enter(int sock);
    // The connection is done with; `open` may be nothing.
    void leave(Open *open);
    void restart(Open &open);
    void set_waiting(Open &open, bool waiting);
    // While connections wait for a worker, cuts as many of those that wait
    // on their clients, the longest waiting first. mutex_ held.
    void make_room();

    const size_t threads_;
    std::mutex mutex_;
    std::list<Open> open_;
    size_t connections_ = 0;  // admitted, not yet done with
    size_t cutting_ = 0;      // cut, not yet done with
    bool halted_ = false;
};

}  // namespace zelkio::sim::http

#endif
