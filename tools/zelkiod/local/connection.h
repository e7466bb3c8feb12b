// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One local client's connection: its lines in and out, bounded both ways,
// and the watched lines whose change it has still to be told.
#ifndef ZELKIOD_LOCAL_CONNECTION_H
#define ZELKIOD_LOCAL_CONNECTION_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/front_end.h"
#include "local/access.h"
#include "local/operands.h"

namespace zelkio::daemon {

// The longest request line, without its line feed.
inline constexpr size_t kMaxLineBytes = size_t{64} * 1024;
// Output queued for a client beyond which no event is queued and no
// further request is read from it.
inline constexpr size_t kOutputBound = size_t{256} * 1024;
// The longest reply: a request whose reply would be longer is refused.
inline constexpr size_t kMaxReplyBytes = kOutputBound;
// What a client reads per turn of the server's loop.
inline constexpr size_t kReadChunk = size_t{16} * 1024;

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

    // Reads one chunk of what the socket has. False when the client
    // closed its end or the socket failed.
    bool receive();
    // The next complete request line, if any; a line over kMaxLineBytes
    // sets overlong() instead.
    std::optional<std::string> next_line();
    bool overlong() const { return overlong_; }

    void send_reply(const Json &reply);
    // A reply already written out as JSON, without its line feed.
    void send_text(const std::string &line);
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
    // The memory its buffers take, and what reading a chunk or queuing a
    // line of `bytes` may add to it.
    size_t held() const { return in_.capacity() + out_.capacity(); }
    size_t input_growth() const;
    size_t output_growth(size_t bytes) const;

    // Watches `targets` from the snapshot `sequence` on, or nothing.
    void watch(std::vector<Target> targets, uint64_t sequence);
    void unwatch();
    const std::vector<Target> &watched() const { return watched_; }
    bool watching() const { return watching_; }
    uint64_t watch_sequence() const { return watch_sequence_; }
    // Notes the watched targets that `changed_bits` (per module, the bits
    // of its value or readback words that changed) touches. A target
    // already waiting for its event keeps one: the event it replaces
    // counts as dropped. Returns how many were dropped.
    uint64_t note_changes(const std::vector<uint32_t> &changed_bits);
    bool has_events() const { return !waiting_.empty(); }
    // Queues the events of at most `limit` waiting targets as `latest`
    // shows them, while the output has room. Returns how many.
    size_t send_events(const Snapshot &latest, size_t limit);

    // The protocol's state of this client.
    int64_t close_by_us = 0;   // close at this time at the latest, when closing
    size_t accounted = 0;      // held() as the server last counted it
    bool set_pending = false;  // requests wait until its reply is queued
    bool closing = false;      // close once the output is written
    bool backlog = false;      // requests left over from its last slice

  private:
    void queue_line(const std::string &line);
    // {"event":"dropped","count":N} once there is room for it.
    void report_dropped();
    // Gives back the capacity that buffers no longer use.
    void release_spare();

    const uint64_t id_;
    const HolderId holder_;
    const Peer peer_;
    std::string in_;
    std::string out_;
    size_t sent_ = 0;
    uint64_t dropped_ = 0;  // events since the last one sent

    std::vector<Target> watched_;
    uint64_t watch_sequence_ = 0;  // events only of later snapshots
    // Indexes into watched_ of the targets whose event waits, in the order
    // they changed; and per target whether it is among them.
    std::deque<size_t> waiting_;
    std::vector<bool> is_waiting_;

    const int fd_;
    const Rights rights_;
    bool overlong_ = false;
    bool watching_ = false;
};

}  // namespace zelkio::daemon

#endif
