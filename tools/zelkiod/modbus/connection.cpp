// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "modbus/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zelkio::daemon::modbus {

// Gathers one client's bytes until they make whole frames: receive appends at the back, consume
// drops the front frame, and deadline_us turns the recorded times into a closing time; the socket
// is owned from construction on.
Connection::Connection(int fd, std::string peer, int64_t now_us)
    : fd_(fd), peer_(std::move(peer)), last_activity_us_(now_us) {}

Connection::~Connection() {
    ::close(fd_);
}

bool Connection::receive(int64_t now_us) {
    // With no room left, recv would be asked for 0 bytes and return 0, which reads as a closed
    // peer.
    if (used_ == buffer_.size()) {
        return true;
    }
    const ssize_t got = ::recv(fd_, buffer_.data() + used_, buffer_.size() - used_, 0);
    if (got == 0) {
        return false;
    }
    if (got < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    if (used_ == 0) {
        frame_started_us_ = now_us;
    }
    used_ += static_cast<size_t>(got);
    last_activity_us_ = now_us;
    return true;
}

void Connection::consume(size_t length) {
    std::memmove(buffer_.data(), buffer_.data() + length, used_ - length);
    used_ -= length;
    // What follows arrived with the frame before: its time starts now.
    frame_started_us_ = last_activity_us_;
}

int64_t Connection::deadline_us(int64_t idle_timeout_us) const {
    const int64_t idle = last_activity_us_ + idle_timeout_us;
    // Later bytes do not move the frame's own limit, so a client that trickles bytes gains no
    // time.
    return used_ == 0 ? idle : std::min(idle, frame_started_us_ + kFrameTimeoutUs);
}

}  // namespace zelkio::daemon::modbus
