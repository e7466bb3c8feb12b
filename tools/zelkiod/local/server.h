// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The local socket server: one thread polling the listening socket, the
// clients, and the hand-over from the I/O loop (stored sets, new
// snapshots). No client can make it wait: sockets are non-blocking, every
// queue is bounded, each client gets a bounded slice of each turn, and
// what all clients together may hold is bounded too.
#ifndef ZELKIOD_LOCAL_SERVER_H
#define ZELKIOD_LOCAL_SERVER_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
    std::string socket_group;                 // empty: client_group
    uint32_t max_clients_per_user = 32;       // connections of one uid but root's
    size_t client_memory = size_t{32} << 20;  // bytes the clients share (connection.h)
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
    // Snapshots that differ from the one before: per module, the bits of
    // its words that changed since the snapshot before `first_sequence`.
    struct Change {
        std::vector<uint32_t> changed_bits;
        uint64_t first_sequence = 0;
        std::shared_ptr<const Snapshot> after;
    };

    // One turn of the poll loop for a client: false once it is to go.
    bool serve(Connection &client, short revents, int64_t now_us);
    void accept_clients();
    // Why `peer` may not connect now, if it may not.
    std::optional<std::string> refusal_of(const Peer &peer) const;
    void refuse(int fd, const std::string &why);
    void process_lines(Connection &client);
    void queue_reply(Connection &client, const Json &reply);
    void close_with(Connection &client, int error, const std::string &message);
    void take_handovers();
    void note_changes(const std::vector<Change> &changes);
    void drop(uint64_t id);
    // Whether a client may grow its buffers by `growth` bytes: within its
    // own allowance, or while what all clients hold leaves room.
    bool may_grow(const Connection &client, size_t growth) const;
    bool may_read(const Connection &client) const;
    // Counts the client's buffers into what all clients hold.
    void account(Connection &client);
    // Gives freed memory back to the system after large releases.
    void trim_memory();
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
    std::map<uid_t, uint32_t> per_user_;  // connections of each uid
    const uint32_t max_clients_per_user_;
    const size_t client_memory_;
    size_t released_ = 0;                     // bytes given back since the last trim
    std::shared_ptr<const Snapshot> latest_;  // of the last change handed over

    std::mutex handover_mutex_;  // the two queues below
    std::vector<Stored> stored_;
    std::vector<Change> changes_;
    uint64_t watch_token_ = 0;
};

}  // namespace zelkio::daemon

#endif
