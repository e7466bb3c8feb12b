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

// A request's line and header lines together, in bytes: beyond, 400 and
// the connection closes.
inline constexpr size_t kMaxHeadBytes = 32 * 1024;
// A request's whole time, from its first byte to the last of its body.
inline constexpr std::chrono::seconds kRequestTime{5};

class BoundedServer : public httplib::Server {
  public:
    // Serves its connections with `threads` workers.
    explicit BoundedServer(size_t threads);

    // Stops listening and ends every connection at once.
    void halt();
    // Ends the connection that has waited longest on its client, if one
    // does: a new one would find no worker free.
    void make_room();

  private:
    class Connection;
    // A connection as the server sees it; mutex_ guards what changes.
    struct Open {
        int sock = -1;
        bool waiting = false;  // on its client, for a request or its rest
        std::chrono::steady_clock::time_point since;  // its current request's start
        bool ended = false;                           // by halt() or make_room()
    };

    bool process_and_close_socket(socket_t sock) override;
    // Nothing after halt().
    Open *enter(int sock);
    void leave(Open *open);
    void restart(Open &open);
    void set_waiting(Open &open, bool waiting);

    std::mutex mutex_;
    std::list<Open> open_;
    bool halted_ = false;
};

}  // namespace zelkio::sim::http

#endif
