// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "http/connections.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace zelkio::sim::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBacklog = 64;

Clock::duration seconds_and_micros(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) + std::chrono::microseconds(usec);
}

// Whether `sock` is ready for `events` (or has failed) within `wait`.
bool ready(int sock, short events, Clock::duration wait) {
    const Clock::time_point until = Clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd fd{sock, events, 0};
        const int n = ::poll(&fd, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
        if (n >= 0 || errno != EINTR) {
            return n > 0;
        }
    }
}

// An address of `sock` as the library gives it to a request: numeric, none
// for a Unix socket.
void ip_and_port(int sock, int (*name)(int, sockaddr *, socklen_t *), std::string &ip, int &port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto *any = reinterpret_cast<sockaddr *>(&address);
    char host[NI_MAXHOST];
    if (name(sock, any, &size) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6) ||
        ::getnameinfo(any, size, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) {
        return;
    }
    ip = host;
    port = ntohs(address.ss_family == AF_INET
                     ? reinterpret_cast<const sockaddr_in *>(&address)->sin_port
                     : reinterpret_cast<const sockaddr_in6 *>(&address)->sin6_port);
}

// The library's pool, which tells the server of each connection it takes.
class ConnectionPool final : public httplib::TaskQueue {
  public:
    ConnectionPool(size_t threads, BoundedServer &server) : server_(server), pool_(threads) {}

    void enqueue(std::function<void()> fn) override {
        server_.admit();
        pool_.enqueue(std::move(fn));
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    BoundedServer &server_;
    httplib::ThreadPool pool_;
};

}  // namespace

// One client's connection: buffered reads against the request's deadline
// and the head's bound, waits on the client that make_room() can cut.
class BoundedServer::Connection final : public httplib::Stream {
  public:
    Connection(BoundedServer &server, Open &open) : server_(server), open_(open) {}

    // Whether a request begins within the keep-alive time.
    bool await_request() {
        server_.restart(open_);
        const Clock::duration idle = std::chrono::seconds(server_.keep_alive_timeout_sec_);
        if (begin_ == end_ && !wait_for_client(idle)) {
            return false;
        }
        deadline_ = Clock::now() + kRequestTime;
        in_head_ = true;
        head_bytes_ = 0;
        head_lines_ = 0;
        return true;
    }
    // The head is read: the body's bound is the library's.
    void head_read() { in_head_ = false; }
    // Whether a request broke a bound or the client left: nothing more
    // is read from this connection.
    bool broken() const { return broken_; }

    bool is_readable() const override { return begin_ < end_ || wait_for_client(read_wait()); }
    bool is_writable() const override {
        return ready(open_.sock, POLLOUT,
                     seconds_and_micros(server_.write_timeout_sec_, server_.write_timeout_usec_));
    }

    ssize_t read(char *ptr, size_t size) override {
        if (begin_ == end_ && !fill()) {
            broken_ = true;
            return -1;
        }
        const size_t n = std::min(size, end_ - begin_);
        const char *bytes = buffer_.data() + begin_;
        if (in_head_ && !within_head_bounds(bytes, n)) {
            broken_ = true;
            return -1;
        }
        std::memcpy(ptr, bytes, n);
        begin_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char *ptr, size_t size) override {
        if (!is_writable()) {
            return -1;
        }
        ssize_t n = 0;
        do {
            n = ::send(open_.sock, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override {
        ip_and_port(open_.sock, ::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string &ip, int &port) const override {
        ip_and_port(open_.sock, ::getsockname, ip, port);
    }
    socket_t socket() const override { return open_.sock; }

  private:
    // Counts `n` more bytes of the head; false beyond its bounds.
    bool within_head_bounds(const char *bytes, size_t n) {
        head_bytes_ += n;
        head_lines_ += static_cast<size_t>(std::count(bytes, bytes + n, '\n'));
        // The request line and the empty one that ends the head.
        return head_bytes_ <= kMaxHeadBytes && head_lines_ <= kMaxHeaderFields + 2;
    }
    // How long one read may wait: the library's read timeout, no later
    // than the deadline.
    Clock::duration read_wait() const {
        const Clock::duration left = deadline_ - Clock::now();
        return std::clamp(
            left, Clock::duration::zero(),
            seconds_and_micros(server_.read_timeout_sec_, server_.read_timeout_usec_));
    }
    // Whether the client sent something (or left) within `wait`.
    bool wait_for_client(Clock::duration wait) const {
        if (wait <= Clock::duration::zero()) {
            return false;
        }
        server_.set_waiting(open_, true);
        const bool got = ready(open_.sock, POLLIN, wait);
        server_.set_waiting(open_, false);
        return got;
    }
    // Refills the empty buffer; false at the deadline, a timeout, an error
    // or the end.
    bool fill() {
        if (!wait_for_client(read_wait())) {
            return false;
        }
        ssize_t n = 0;
        do {
            n = ::recv(open_.sock, buffer_.data(), buffer_.size(), 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return false;
        }
        begin_ = 0;
        end_ = static_cast<size_t>(n);
        return true;
    }

    BoundedServer &server_;
    Open &open_;
    std::array<char, 4096> buffer_{};
    size_t begin_ = 0;
    size_t end_ = 0;
    Clock::time_point deadline_;
    bool in_head_ = false;
    size_t head_bytes_ = 0;
    size_t head_lines_ = 0;
    bool broken_ = false;
};

BoundedServer::BoundedServer(size_t threads) : threads_(threads) {
    new_task_queue = [this] { return new ConnectionPool(threads_, *this); };
}

void BoundedServer::widen_backlog() {
    // The library's backlog of 5 delays a burst of connections (a browser
    // opens several at once) by a second or more.
    ::listen(svr_sock_, kBacklog);
}

void BoundedServer::halt() {
    {
        std::lock_guard lock(mutex_);
        halted_ = true;
        for (const Open &open : open_) {
            ::shutdown(open.sock, SHUT_RDWR);
        }
    }
    stop();
}

void BoundedServer::admit() {
    std::lock_guard lock(mutex_);
    ++connections_;
    make_room();
}

void BoundedServer::make_room() {
    while (connections_ - cutting_ > threads_) {
        Open *oldest = nullptr;
        for (Open &open : open_) {
            if (open.waiting && !open.cut && (oldest == nullptr || open.since < oldest->since)) {
                oldest = &open;
            }
        }
        if (oldest == nullptr) {
            return;
        }
        ::shutdown(oldest->sock, SHUT_RDWR);
        oldest->cut = true;
        ++cutting_;
    }
}

// Keep-alive as the library has it, on a Connection.
bool BoundedServer::process_and_close_socket(socket_t sock) {
    Open *open = enter(sock);
    if (open != nullptr) {
        Connection connection(*this, *open);
        for (size_t left = keep_alive_max_count_; left > 0 && connection.await_request(); --left) {
            bool closed = false;
            const bool sent = process_request(connection, left == 1, closed,
                                              [&](httplib::Request &) { connection.head_read(); });
            if (!sent || closed || connection.broken()) {
                break;
            }
        }
    }
    leave(open);
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return true;
}

BoundedServer::Open *BoundedServer::enter(int sock) {
    std::lock_guard lock(mutex_);
    if (halted_) {
        return nullptr;
    }
    Open &open = open_.emplace_back();
    open.sock = sock;
    return &open;
}

void BoundedServer::leave(Open *open) {
    std::lock_guard lock(mutex_);
    --connections_;
    if (open != nullptr) {
        cutting_ -= open->cut ? 1 : 0;
        open_.remove_if([open](const Open &each) { return &each == open; });
    }
}

void BoundedServer::restart(Open &open) {
    std::lock_guard lock(mutex_);
    open.since = Clock::now();
}

void BoundedServer::set_waiting(Open &open, bool waiting) {
    std::lock_guard lock(mutex_);
    open.waiting = waiting;
    if (waiting) {
        make_room();
    }
}

}  // namespace zelkio::sim::http
