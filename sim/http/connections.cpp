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
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <utility>

namespace zelkio::sim::http {
namespace {

using Clock = std::chrono::steady_clock;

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

// An address of `sock` as the library gives it to a request: numeric, no
// port for a Unix socket.
void ip_and_port(int sock, int (*name)(int, sockaddr *, socklen_t *), std::string &ip,
                 int &port) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    auto *any = reinterpret_cast<sockaddr *>(&address);
    if (name(sock, any, &size) != 0 ||
        (address.ss_family != AF_INET && address.ss_family != AF_INET6)) {
        return;
    }
    char host[NI_MAXHOST];
    char service[NI_MAXSERV];
    if (::getnameinfo(any, size, host, sizeof host, service, sizeof service,
                      NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

// The library's pool, which asks the server for room whenever a new
// connection would wait for a worker.
class ConnectionPool final : public httplib::TaskQueue {
  public:
    ConnectionPool(size_t threads, BoundedServer &server)
        : threads_(threads), server_(server), pool_(threads) {}

    void enqueue(std::function<void()> fn) override {
        if (busy_.fetch_add(1) >= threads_) {
            server_.make_room();
        }
        pool_.enqueue([this, fn = std::move(fn)] {
            fn();
            busy_.fetch_sub(1);
        });
    }
    void shutdown() override { pool_.shutdown(); }

  private:
    const size_t threads_;
    BoundedServer &server_;
    std::atomic<size_t> busy_{0};  // connections served or queued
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
        return true;
    }
    // The head is read: the body's bound is the library's.
    void head_read() { in_head_ = false; }
    // Whether a request broke a bound or the client left: nothing more
    // is read from this connection.
    bool broken() const { return broken_; }

    bool is_readable() const override {
        return begin_ < end_ || wait_for_client(read_wait());
    }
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
        if (in_head_ && (head_bytes_ += n) > kMaxHeadBytes) {
            broken_ = true;
            return -1;
        }
        std::memcpy(ptr, buffer_.data() + begin_, n);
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
    bool broken_ = false;
};

BoundedServer::BoundedServer(size_t threads) {
    new_task_queue = [this, threads] { return new ConnectionPool(threads, *this); };
}

void BoundedServer::halt() {
    {
        std::lock_guard lock(mutex_);
        halted_ = true;
        for (Open &open : open_) {
            ::shutdown(open.sock, SHUT_RDWR);
            open.ended = true;
        }
    }
    stop();
}

void BoundedServer::make_room() {
    std::lock_guard lock(mutex_);
    Open *oldest = nullptr;
    for (Open &open : open_) {
        if (open.waiting && !open.ended && (oldest == nullptr || open.since < oldest->since)) {
            oldest = &open;
        }
    }
    if (oldest != nullptr) {
        ::shutdown(oldest->sock, SHUT_RDWR);
        oldest->ended = true;
    }
}

// Keep-alive as the library has it, on a Connection.
bool BoundedServer::process_and_close_socket(socket_t sock) {
    if (Open *open = enter(sock)) {
        Connection connection(*this, *open);
        for (size_t left = keep_alive_max_count_; left > 0 && connection.await_request(); --left) {
            bool closed = false;
            const bool sent = process_request(connection, left == 1, closed,
                                              [&](httplib::Request &) { connection.head_read(); });
            if (!sent || closed || connection.broken()) {
                break;
            }
        }
        leave(open);
    }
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
    open_.remove_if([open](const Open &each) { return &each == open; });
}

void BoundedServer::restart(Open &open) {
    std::lock_guard lock(mutex_);
    open.since = Clock::now();
}

void BoundedServer::set_waiting(Open &open, bool waiting) {
    std::lock_guard lock(mutex_);
    open.waiting = waiting;
}

}  // namespace zelkio::sim::http
