// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace zelkio::daemon {
namespace {

constexpr size_t kReadChunk = size_t{16} * 1024;

}  // namespace

Connection::Connection(uint64_t id, int fd, Peer peer, Rights rights, HolderId holder)
    : id_(id), fd_(fd), peer_(std::move(peer)), rights_(rights), holder_(holder) {}

Connection::~Connection() {
    (void)::close(fd_);
}

bool Connection::receive() {
    // Never more than one line's bound beyond what is waiting: a client
    // that sends without end cannot make zelkiod hold more.
    while (in_.size() <= kMaxLineBytes) {
        char chunk[kReadChunk];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0) {
            in_.append(chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        return false;  // end of file or a failed socket
    }
    return true;
}

std::optional<std::string> Connection::next_line() {
    const size_t end = in_.find('\n');
    if (end == std::string::npos) {
        overlong_ = overlong_ || in_.size() > kMaxLineBytes;
        return std::nullopt;
    }
    if (end > kMaxLineBytes) {
        overlong_ = true;
        return std::nullopt;
    }
    std::string line = in_.substr(0, end);
    in_.erase(0, end + 1);
    return line;
}

void Connection::queue_line(const Json &line) {
    // Replaced, not thrown: a module name need not be valid UTF-8.
    out_ += line.dump(-1, ' ', false, Json::error_handler_t::replace);
    out_ += '\n';
}

void Connection::send_reply(const Json &reply) {
    queue_line(reply);
}

bool Connection::send_event(const Json &event) {
    if (output_full()) {
        ++dropped_;
        return false;
    }
    report_dropped();
    queue_line(event);
    return true;
}

void Connection::report_dropped() {
    if (dropped_ > 0 && !output_full()) {
        queue_line(Json{{"event", "dropped"}, {"count", dropped_}});
        dropped_ = 0;
    }
}

bool Connection::flush() {
    // The count of dropped events goes out as soon as there is room.
    for (report_dropped(); has_output(); report_dropped()) {
        const ssize_t put =
            ::send(fd_, out_.data() + sent_, out_.size() - sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (put < 0) {
            const bool alive = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            if (sent_ >= kReadChunk) {  // what was sent goes, now and then
                out_.erase(0, sent_);
                sent_ = 0;
            }
            return alive;
        }
        sent_ += static_cast<size_t>(put);
        if (sent_ == out_.size()) {
            out_.clear();
            sent_ = 0;
        }
    }
    return true;
}

}  // namespace zelkio::daemon
