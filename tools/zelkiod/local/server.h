// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The local socket server: one thread polling the listening socket, the
// clients, and the hand-over from the I/O loop (stored sets, new
// snapshots). No client can make it wait: sockets are non-blocking and
// every queue is bounded.
#ifndef ZELKIOD_LOCAL_SERVER_H
#define ZELKIOD_LOCAL_SERVER_H

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/front_end.h"
#include "local/access.h"
#include "local/connection.h"
#include "local/requests.h"
#include "local/socket_file.h"

namespace zelkio::daemon {

struct LocalOptions {
    std::string socket_path;
    std::string client_group;
    std::string admin_group;
    std::string socket_group;  // empty: client_group
};

class Server {
  public:
    // Creates the socket (local/socket_file.h; group socket_group, else
    // client_group); throws as SocketFile does.
    Server(FrontEnd &core, const LocalOptions &options);
    // Closes every connection (dropping its claims); the socket goes with
    // socket_file_.
    // The core's I/O loop must have stopped: a set it stores calls back
    // into the server.
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Serves until `stop_fd` becomes readable.
    void run(int stop_fd);

  private:
    struct Stored {
        uint64_t connection;
        Json id;
        SetResult result;
    };
    struct Change {
        std::shared_ptr<const Snapshot> before;
        std::shared_ptr<const Snapshot> after;
    };

    void accept_clients();
    void serve_input(Connection &client);
    void process_lines(Connection &client);
    void take_handovers();
    void send_events(const Change &change);
    void drop(uint64_t id);
    // Called on the I/O loop's thread.
    void hand_over_stored(Stored stored);
    void hand_over_change(Change change);
    void wake();

    FrontEnd &core_;
    const std::string socket_path_;
    const AccessGroups groups_;
    const SocketFile socket_file_;
    int listen_fd_ = -1;
    int wake_fd_ = -1;  // eventfd: the I/O loop handed something over
    bool accepting_ = true;

    ServerCounters counters_;
    Requests requests_;
    std::map<uint64_t, std::unique_ptr<Connection>> clients_;
    uint64_t next_client_ = 1;

    std::mutex handover_mutex_;  // the two queues below
    std::vector<Stored> stored_;
    std::deque<Change> changes_;
    uint64_t watch_token_ = 0;
};

}  // namespace zelkio::daemon

#endif
