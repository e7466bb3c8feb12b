// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One local client's connection: its lines in and out, bounded both ways.
#ifndef ZELKIOD_LOCAL_CONNECTION_H
#define ZELKIOD_LOCAL_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/front_end.h"
#include "local/access.h"
#include "local/operands.h"

namespace zelkio::daemon {

// The longest request line, without its line feed.
inline constexpr size_t kMaxLineBytes = size_t{64} * 1024;
// Output queued for a client beyond which events are dropped and no
// further request is read from it.
inline constexpr size_t kOutputBound = size_t{256} * 1024;

class Connection {
  public:
    Connection(uint64_t id, int fd, Peer peer, Rights rights, HolderId holder);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    uint64_t id() const { return id_; }
    int fd() const { return fd_; }
    const Peer &peer() const { return peer_; }
    const Rights &rights() const { return rights_; }
    HolderId holder() const { return holder_; }

    // Reads what the socket has (bounded). False when the client closed
    // its end or the socket failed.
    bool receive();
    // The next complete request line, if any; a line over kMaxLineBytes
    // sets overlong() instead.
    std::optional<std::string> next_line();
    bool overlong() const { return overlong_; }

    void send_reply(const Json &reply);
    // Drops the event (and counts it) while the queue is over its bound;
    // false then.
    bool send_event(const Json &event);
    // Writes what the socket takes. False when the socket failed.
    bool flush();
    bool has_output() const { return sent_ < out_.size(); }
    bool output_full() const { return out_.size() - sent_ >= kOutputBound; }
    // Whether to take the client's next request now: not while a set is
    // waiting, the output is full or it is closing.
    bool takes_requests() const { return !set_pending && !output_full() && !closing; }
    // Whether to read from the client now: also not while a line's bound
    // is waiting.
    bool wants_input() const { return takes_requests() && in_.size() <= kMaxLineBytes; }

    // The protocol's state of this client.
    std::vector<Target> watched;
    bool watching = false;
    uint64_t watch_sequence = 0;  // events only of later snapshots
    bool set_pending = false;     // requests wait until its reply is queued
    bool closing = false;         // close once the output is written
    int64_t close_by_us = 0;      // ... or at this time at the latest

  private:
    void queue_line(const Json &line);
    // {"event":"dropped","count":N} once there is room for it.
    void report_dropped();

    const uint64_t id_;
    const int fd_;
    const Peer peer_;
    const Rights rights_;
    const HolderId holder_;
    std::string in_;
    bool overlong_ = false;
    std::string out_;
    size_t sent_ = 0;
    uint64_t dropped_ = 0;  // events since the last one sent
};

}  // namespace zelkio::daemon

#endif
