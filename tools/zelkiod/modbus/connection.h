// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// One Modbus TCP client's connection: its non-blocking socket and the bytes
// received that do not yet make a frame. Frames are cut here from the MBAP
// length, never by waiting on the socket, so a client that stops mid-frame
// delays no one.
#ifndef ZELKIOD_MODBUS_CONNECTION_H
#define ZELKIOD_MODBUS_CONNECTION_H

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "modbus/request.h"

namespace zelkio::daemon::modbus {

// A frame begun must be complete this soon: the rest of a frame comes within
// a network round trip.
inline constexpr int64_t kFrameTimeoutUs = 1'000'000;

class Connection {
  public:
    Connection(int fd, std::string peer, int64_t now_us);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    int fd() const { return fd_; }
    const std::string &peer() const { return peer_; }

    // Reads what the socket holds, as much as the buffer takes. False when
    // the peer closed the connection or it failed.
    bool receive(int64_t now_us);
    // The frame at the front of what was received.
    Framing framing() const { return frame_at(std::span(buffer_.data(), used_)); }
    std::span<const uint8_t> front(size_t length) const { return {buffer_.data(), length}; }
    void consume(size_t length);

    // When it is to be closed: idle for `idle_timeout_us`, or a frame left
    // incomplete for kFrameTimeoutUs.
    int64_t deadline_us(int64_t idle_timeout_us) const;
    bool mid_frame() const { return used_ > 0; }

    // A write handed to the core and not yet answered: no further request
    // of this client is read meanwhile, so its answers keep their order.
    struct PendingWrite {
        uint64_t ticket = 0;
        std::vector<uint8_t> frame;
    };
    std::optional<PendingWrite> pending;

  private:
    int fd_;
    std::string peer_;
    // Room for one whole frame behind the front one's rest.
    std::array<uint8_t, 2 * kMaxFrameLength> buffer_{};
    size_t used_ = 0;
    int64_t last_activity_us_;
    int64_t frame_started_us_ = 0;  // when the bytes at the front began arriving
};

}  // namespace zelkio::daemon::modbus

#endif
