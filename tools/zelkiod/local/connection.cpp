// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zelkio::daemon {
namespace {

// A buffer keeps up to this much capacity once emptied; more goes back.
constexpr size_t kSpareBytes = size_t{4} * 1024;

// Empties `buffer`'s capacity beyond what it holds when that is large.
void shrink(std::string &buffer) {
    if (buffer.capacity() > kSpareBytes && buffer.capacity() > 2 * buffer.size()) {
        buffer.shrink_to_fit();
    }
}

// The memory that adding `bytes` to `buffer` may allocate: none while it
// has the room, else a new buffer.
size_t growth_of(const std::string &buffer, size_t bytes) {
    const size_t needed = buffer.size() + bytes;
    return needed <= buffer.capacity() ? 0 : std::max(needed, 2 * buffer.capacity());
}

}  // namespace

Connection::Connection(uint64_t id, int fd, Peer peer, Rights rights, HolderId holder)
    : id_(id), holder_(holder), peer_(std::move(peer)), fd_(fd), rights_(rights) {}

Connection::~Connection() {
    (void)::close(fd_);
}

bool Connection::receive() {
    // One chunk a turn, and never more than one line's bound beyond what
    // is waiting: a client that sends without end neither holds the
    // server nor makes zelkiod hold more.
    char chunk[kReadChunk];
    const ssize_t got = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got > 0) {
        in_.append(chunk, static_cast<size_t>(got));
        return true;
    }
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

size_t Connection::input_growth() const {
    return growth_of(in_, kReadChunk);
}

size_t Connection::output_growth(size_t bytes) const {
    return growth_of(out_, bytes + 1);
}

std::optional<std::string> Connection::next_line() {
    const size_t end = in_.find('\n');
    if (end == std::string::npos) {
        overlong_ = overlong_ || in_.size() > kMaxLineBytes;
        shrink(in_);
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

void Connection::queue_line(const std::string &line) {
    out_ += line;
    out_ += '\n';
}

void Connection::send_reply(const Json &reply) {
    // Replaced, not thrown: a module name need not be valid UTF-8.
    send_text(reply.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Connection::send_text(const std::string &line) {
    queue_line(line);
}

void Connection::report_dropped() {
    if (dropped_ > 0 && !output_full()) {
        queue_line(Json{{"event", "dropped"}, {"count", dropped_}}.dump());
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
    release_spare();
    return true;
}

void Connection::release_spare() {
    shrink(out_);
    shrink(in_);
}

void Connection::watch(std::vector<Target> targets, uint64_t sequence) {
    watched_ = std::move(targets);
    watching_ = true;
    watch_sequence_ = sequence;
    waiting_.clear();
    is_waiting_.assign(watched_.size(), false);
}

void Connection::unwatch() {
    watched_.clear();
    watching_ = false;
    waiting_.clear();
    is_waiting_.clear();
}

uint64_t Connection::note_changes(const std::vector<uint32_t> &changed_bits) {
    uint64_t dropped = 0;
    for (size_t i = 0; i < watched_.size(); ++i) {
        const Target &target = watched_[i];
        if ((changed_bits[target.module] & target.mask()) == 0) {
            continue;
        }
        if (is_waiting_[i]) {
            ++dropped;  // its waiting event will show the later state
        } else {
            is_waiting_[i] = true;
            waiting_.push_back(i);
        }
    }
    dropped_ += dropped;
    return dropped;
}

size_t Connection::send_events(const Snapshot &latest, size_t limit) {
    size_t sent = 0;
    report_dropped();
    while (sent < limit && !waiting_.empty() && !output_full()) {
        const size_t i = waiting_.front();
        waiting_.pop_front();
        is_waiting_[i] = false;
        Json event{{"event", "change"}};
        event.update(shown(watched_[i], latest));
        event["sequence"] = latest.sequence;
        event["time_us"] = latest.time_us;
        send_reply(event);
        ++sent;
    }
    return sent;
}

}  // namespace zelkio::daemon
