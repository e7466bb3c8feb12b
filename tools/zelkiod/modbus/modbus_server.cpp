// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "modbus/modbus_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/monotonic_clock.h"
#include "core/log.h"
#include "modbus/connection.h"
#include "modbus/register_map.h"
#include "modbus/request.h"

namespace zelkio::daemon::modbus {
namespace {

// Serves the controller's lines to Modbus TCP clients from one thread, whose poll loop waits on an
// eventfd, the listening socket and the connections. Reads are answered at once from register
// tables filled from the core's latest snapshot. A write goes to the core asynchronously, and its
// result returns from the I/O loop's thread through a locked queue that wakes the poll loop, which
// then sends the reply. Until that reply the connection's later requests wait. Once the thread
// runs, it alone touches the connections, tables and in-flight words, so these need no lock.
constexpr char kHolder[] = "modbus";
constexpr int kBacklog = 16;
// After accept fails for want of descriptors, the listener rests this long
// rather than wake the loop at once again.
constexpr int64_t kAcceptPauseUs = 100'000;

std::system_error system_error(int error, const std::string &what) {
    return {error, std::generic_category(), "modbus: " + what};
}

// A change the core refused: a line another holder has, or a failure.
Exception exception_for(int refusal) {
    // The core's codes are negative errno values. Both callers have ruled out 0 beforehand, which
    // would come out here as a device failure.
    return refusal == -EBUSY ? Exception::kServerBusy : Exception::kServerDeviceFailure;
}

std::string address_text(const sockaddr_in &address) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    // The port arrives in network byte order: the bytes 0x01 0xF6 become 502.
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

// The results of writes, handed from the I/O loop's thread to the server's.
// The writes' callbacks share it, so that one finishing after the server
// ended finds it still there.
class Completions {
  public:
    Completions() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (fd_ < 0) {
            throw system_error(errno, "eventfd");
        }
    }
    ~Completions() { ::close(fd_); }
    Completions(const Completions &) = delete;
    Completions &operator=(const Completions &) = delete;

    int fd() const { return fd_; }

    // Called on the I/O loop's thread. The result is queued before the wake, so a loop woken by it
    // finds it there.
    void push(uint64_t ticket, int result) {
        {
            const std::lock_guard lock(mutex_);
            results_.emplace_back(ticket, result);
        }
        wake();
    }
    // Adds 1 to the eventfd's counter, which stays readable until take() reads it, so a wake sent
    // before poll() begins is not lost. It is also used without any result, to make the loop
    // notice stopping_.
    void wake() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd_, &one, sizeof one);
    }
    std::vector<std::pair<uint64_t, int>> take() {
        uint64_t count = 0;
        // The counter is cleared before the queue is emptied. The other way round, a result pushed
        // between the two steps would have its wake swallowed and lie there until something else
        // woke the loop. The descriptor is non-blocking, so a counter already at 0 does not stall
        // the thread.
        [[maybe_unused]] const ssize_t got = ::read(fd_, &count, sizeof count);
        const std::lock_guard lock(mutex_);
        return std::exchange(results_, {});
    }

  private:
    const int fd_;
    std::mutex mutex_;
    std::vector<std::pair<uint64_t, int>> results_;
};

class Server final : public ModbusService {
  public:
    Server(FrontEnd &front_end, const ModbusOptions &options);
    ~Server() override;
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    uint16_t port() const override { return port_; }

  private:
    void listen();
    void run();
    int poll_timeout_ms(int64_t now_us) const;
    void accept_clients(int64_t now_us);
    bool allowed(const sockaddr_in &peer) const;
    bool serve(Connection &connection);
    bool answer(Connection &connection, std::span<const uint8_t> frame);
    bool submit_write(Connection &connection, const Request &request,
                      std::span<const uint8_t> frame);
    std::vector<uint32_t> holding_words() const;
    void finish_writes(std::vector<Connection *> &closing);
    bool reply(const Connection &connection, std::span<const uint8_t> frame);
    bool refuse(const Connection &connection, std::span<const uint8_t> frame, Exception exception);
    modbus_mapping_t *image();
    void close_expired(int64_t now_us);
    void close_connections(const std::vector<Connection *> &closing);

    // Kept by reference and used up to the end of the destructor, so the front end must outlive
    // this server.
    FrontEnd &front_end_;
    const ModbusOptions options_;
    const RegisterMap map_;
    // One holder for all connections: to the core, every Modbus client is the same holder.
    const HolderId holder_;
    const std::shared_ptr<Completions> completions_ = std::make_shared<Completions>();
    modbus_t *context_ = nullptr;
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    int64_t accept_resume_us_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;

    // The tables as of snapshot image_sequence_, which modbus_reply serves;
    // a write's reply changes them, so they are then taken anew.
    TableImage tables_;
    // Points into tables_ and owns nothing, so it must never be passed to modbus_mapping_free. Its
    // start addresses stay 0 from the initialiser, so each table begins at Modbus address 0.
    modbus_mapping_t view_{};
    uint64_t image_sequence_ = 0;
    bool image_current_ = false;

    // Holding-register words handed to the core and not yet stored, by
    // module, with the write that asked for them last: a later write of the
    // other half of a word builds on them, not on the older snapshot.
    struct InFlightWord {
        uint32_t word;
        uint64_t ticket;
    };
    // Keyed by module index. Only register writes are entered, coil writes are not.
    std::unordered_map<uint32_t, InFlightWord> in_flight_;
    uint64_t next_ticket_ = 1;

    // Atomic because the destructor sets it on another thread while run() reads it.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

Server::Server(FrontEnd &front_end, const ModbusOptions &options)
    : front_end_(front_end),
      options_(options),
      map_(front_end.modules()),
      holder_(front_end.open_holder(kHolder, ::geteuid())) {
    // The holder was opened in the initialiser list, and no destructor runs for an object whose
    // constructor throws, so it is closed here.
    try {
        listen();
    } catch (...) {
        front_end_.close_holder(holder_);
        throw;
    }
    for (const std::string &line : map_.describe(front_end.modules())) {
        log_info("modbus: " + line);
    }
    // Started last, since run() uses the listening socket and context that listen() sets up.
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
    // The flag is set before the wake, so the loop sees it when poll() returns. Everything the
    // thread uses is released only after the join. Writes still with the core may finish later:
    // their callbacks hold completions_, not this object.
    stopping_ = true;
    completions_->wake();
    thread_.join();
    connections_.clear();
    ::close(listen_fd_);
    // modbus_free closes no socket, which is why the listening one is closed separately.
    modbus_free(context_);
    front_end_.close_holder(holder_);
}

void Server::listen() {
    in_addr checked{};
    // The parsed value is not used further, this only checks the text. inet_pton leaves errno
    // alone for text that is no address, hence the explicit EINVAL.
    if (::inet_pton(AF_INET, options_.address.c_str(), &checked) != 1) {
        throw system_error(EINVAL, "not an IPv4 address: " + options_.address);
    }
    context_ = modbus_new_tcp(options_.address.c_str(), options_.port);
    if (context_ == nullptr) {
        throw system_error(errno, "cannot serve on " + options_.address);
    }
    listen_fd_ = modbus_tcp_listen(context_, kBacklog);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // getsockname yields the port really bound, which matters when port 0 let the system choose
    // one. The listener must be non-blocking because accept_clients calls accept4 until nothing is
    // left.
    if (listen_fd_ < 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&bound), &length) != 0 ||
        ::fcntl(listen_fd_, F_SETFL, O_NONBLOCK) != 0) {
        // Saved first, as the clean-up calls below may change errno. The context is freed here
        // because the destructor will not run after the throw.
        const int error = errno;
        if (listen_fd_ >= 0) {
            ::close(listen_fd_);
        }
        modbus_free(context_);
        throw system_error(
            error, "cannot listen on " + options_.address + ":" + std::to_string(options_.port));
    }
    port_ = ntohs(bound.sin_port);
    log_info("modbus: listening on " + address_text(bound) +
             (options_.write ? ", writes allowed" : ", read-only"));
}

void Server::run() {
    std::vector<pollfd> polled;
    std::vector<Connection *> polled_connections;
    while (!stopping_) {
        // Slot 0 is the eventfd, slot 1 the listener unless it is resting, and the connections
        // follow from first_connection on, in the order of polled_connections.
        polled.assign({{completions_->fd(), POLLIN, 0}});
        const int64_t before_us = common::monotonic_us();
        if (before_us >= accept_resume_us_) {
            polled.push_back({listen_fd_, POLLIN, 0});
        }
        const size_t first_connection = polled.size();
        polled_connections.clear();
        for (const auto &connection : connections_) {
            // With no events requested, poll still reports errors and hang-ups, so a connection
            // that fails while its write is pending is noticed. Its further requests stay in the
            // socket.
            const short events = connection->pending ? 0 : POLLIN;
            polled.push_back({connection->fd(), events, 0});
            // The pointers stay valid when accept_clients grows connections_, since the objects
            // live on the heap, and nothing is erased until the loop over them is done.
            polled_connections.push_back(connection.get());
        }
        if (::poll(polled.data(), polled.size(), poll_timeout_ms(before_us)) < 0 &&
            errno != EINTR) {
            log_error("modbus: poll: " + std::string(std::strerror(errno)));
            return;
        }
        const int64_t now_us = common::monotonic_us();
        std::vector<Connection *> closing;
        if (polled[0].revents != 0) {
            finish_writes(closing);
        }
        // When the listener was left out, slot 1 is a connection or does not exist, and
        // first_connection is 1.
        if (first_connection > 1 && polled[1].revents != 0) {
            accept_clients(now_us);
        }
        for (size_t i = 0; i < polled_connections.size(); ++i) {
            Connection &connection = *polled_connections[i];
            // finish_writes may already have marked the connection for closing. It must then be
            // neither read nor listed twice.
            if (polled[first_connection + i].revents == 0 ||
                std::find(closing.begin(), closing.end(), &connection) != closing.end()) {
                continue;
            }
            if (!connection.receive(now_us) || !serve(connection)) {
                closing.push_back(&connection);
            }
        }
        close_connections(closing);
        // Comes after receive(), so bytes that arrived in this turn count before a connection is
        // judged expired.
        close_expired(now_us);
    }
}

void Server::close_expired(int64_t now_us) {
    std::vector<Connection *> expired;
    for (const auto &connection : connections_) {
        if (connection->deadline_us(options_.timeout_us) <= now_us) {
            log_info("modbus: closed " + connection->peer() +
                     (connection->mid_frame() ? ": frame left incomplete" : ": idle"));
            expired.push_back(connection.get());
        }
    }
    close_connections(expired);
}

int Server::poll_timeout_ms(int64_t now_us) const {
    // Finds the nearest moment at which something is due without any descriptor becoming ready,
    // with -1 standing for none.
    int64_t deadline_us = -1;
    for (const auto &connection : connections_) {
        const int64_t deadline = connection->deadline_us(options_.timeout_us);
        deadline_us = deadline_us < 0 ? deadline : std::min(deadline_us, deadline);
    }
    // While the listener rests it is not polled, so the end of its pause has to wake the loop.
    if (now_us < accept_resume_us_) {
        deadline_us =
            deadline_us < 0 ? accept_resume_us_ : std::min(deadline_us, accept_resume_us_);
    }
    if (deadline_us < 0) {
        return -1;
    }
    // Rounded up, so the loop does not wake just short of the deadline and spin: 1500 us ahead
    // gives (1500 + 999) / 1000 = 2 ms. A deadline already past gives 0. One 90 s away is cut to
    // 60 s, after which the loop merely computes the rest.
    return static_cast<int>(std::clamp<int64_t>((deadline_us - now_us + 999) / 1000, 0, 60'000));
}

void Server::accept_clients(int64_t now_us) {
    for (;;) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // Neither error concerns the listener: the call was interrupted, or that client gave
            // up before being accepted. Others may still be queued.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                log_warning("modbus: accept: " + std::string(std::strerror(errno)));
                accept_resume_us_ = now_us + kAcceptPauseUs;
            }
            return;
        }
        const std::string name = address_text(peer);
        if (!allowed(peer)) {
            log_warning("modbus: refused " + name + ": not on the allow list");
            ::close(fd);
            continue;
        }
        // The surplus client is accepted and then closed rather than left in the backlog, where it
        // would keep the listener readable and poll() returning at once.
        if (connections_.size() >= options_.max_clients) {
            log_warning("modbus: refused " + name + ": " + std::to_string(options_.max_clients) +
                        " connections already");
            ::close(fd);
            continue;
        }
        // Requests and answers are single small segments: send each at once.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connections_.push_back(std::make_unique<Connection>(fd, name, now_us));
    }
}

bool Server::allowed(const sockaddr_in &peer) const {
    // Networks are compared in host byte order. An empty allow list admits every peer.
    const uint32_t address = ntohl(peer.sin_addr.s_addr);
    return options_.allow.empty() ||
           std::any_of(options_.allow.begin(), options_.allow.end(),
                       [&](const Network &network) { return network.contains(address); });
}

// Answers the complete frames received, up to a write that must wait for
// the core. False when the connection is to be closed: the client broke
// the framing, or an answer could not be sent.
bool Server::serve(Connection &connection) {
    while (!connection.pending) {
        const Framing framing = connection.framing();
        if (framing.status == Framing::kIncomplete) {
            return true;
        }
        if (framing.status == Framing::kMalformed) {
            log_warning("modbus: closed " + connection.peer() + ": malformed frame");
            return false;
        }
        // The frame is a view into the connection's buffer, so consume() may only follow once it
        // has been answered or copied.
        const bool answered = answer(connection, connection.front(framing.length));
        connection.consume(framing.length);
        if (!answered) {
            return false;
        }
    }
    return true;
}

bool Server::answer(Connection &connection, std::span<const uint8_t> frame) {
    const Decoded decoded = decode(frame, map_, options_.write);
    if (!decoded.request) {
        return refuse(connection, frame, decoded.exception);
    }
    if (!decoded.request->write) {
        return reply(connection, frame);
    }
    return submit_write(connection, *decoded.request, frame);
}

// Hands a write to the core. A refusal is answered at once, a write taken
// once it is stored (finish_writes). False when an answer could not be sent.
bool Server::submit_write(Connection &connection, const Request &request,
                          std::span<const uint8_t> frame) {
    // Tickets are unique across all connections, which is how finish_writes finds the client a
    // result belongs to. A refused write uses one up too.
    const uint64_t ticket = next_ticket_++;
    const bool coils = request.table == Table::kCoils;
    std::vector<LineChange> changes =
        coils ? map_.coil_changes(request.address, request.levels)
              : map_.register_changes(request.address, request.registers, holding_words());
    // Copied before the changes are moved into the core. It stays empty for coils.
    const std::vector<LineChange> words = coils ? std::vector<LineChange>{} : changes;
    const int refused =
        front_end_.set_async(holder_, std::move(changes), true,
                             [completions = completions_, ticket](const SetResult &result) {
                                 completions->push(ticket, result.first);
                             });
    if (refused != 0) {
        return refuse(connection, frame, exception_for(refused));
    }
    // The callback may have run already, but its result is taken only by finish_writes on this
    // same thread, so these entries are in place before anything looks for them to erase.
    for (const LineChange &word : words) {
        in_flight_[word.module] = InFlightWord{word.bits, ticket};
    }
    // The frame is copied because the reply is built from it later, when the connection's buffer
    // has moved on.
    connection.pending = Connection::PendingWrite{ticket, {frame.begin(), frame.end()}};
    return true;
}

// The analog outputs' words as the Modbus clients last asked for them.
std::vector<uint32_t> Server::holding_words() const {
    std::vector<uint32_t> words = front_end_.snapshot()->value;
    // Say a write setting the low half of a zero word to 0x0005 is in flight, so its word is
    // 0x00000005. A write of 0x0007 to the high half must give 0x00070005. Built on the snapshot's
    // 0 it would give 0x00070000 and undo the first.
    for (const auto &[module, in_flight] : in_flight_) {
        if (module < words.size()) {
            words[module] = in_flight.word;
        }
    }
    return words;
}

void Server::finish_writes(std::vector<Connection *> &closing) {
    for (const auto &[ticket, result] : completions_->take()) {
        // Done even if the client has gone. Only entries still carrying this ticket go: if write 5
        // and then write 6 changed the same module, the end of 5 leaves the word of 6 in place.
        std::erase_if(in_flight_, [ticket = ticket](const auto &entry) {
            return entry.second.ticket == ticket;
        });
        const auto owner = std::find_if(connections_.begin(), connections_.end(),
                                        [ticket = ticket](const auto &c) {
                                            return c->pending && c->pending->ticket == ticket;
                                        });
        if (owner == connections_.end()) {
            continue;  // closed meanwhile
        }
        Connection &connection = **owner;
        // Moved out before reset() destroys it. The reset must precede serve(), which does nothing
        // while a write is pending.
        const std::vector<uint8_t> frame = std::move(connection.pending->frame);
        connection.pending.reset();
        const bool answered = result == 0 ? reply(connection, frame)
                                          : refuse(connection, frame, exception_for(result));
        // A write's reply stores into the tables it answers from.
        image_current_ = false;
        // Requests that arrived behind the write may already be in the buffer, and poll() would
        // not report those again, so they are served now. A further write among them is finished
        // by a later call.
        if (!answered || !serve(connection)) {
            closing.push_back(&connection);
        }
    }
}

bool Server::reply(const Connection &connection, std::span<const uint8_t> frame) {
    modbus_mapping_t *mapping = image();
    // One libmodbus context serves all connections, so it has to be pointed at this client's
    // socket before each reply.
    modbus_set_socket(context_, connection.fd());
    return modbus_reply(context_, frame.data(), static_cast<int>(frame.size()), mapping) >= 0;
}

bool Server::refuse(const Connection &connection, std::span<const uint8_t> frame,
                    Exception exception) {
    // Built here, not by modbus_reply_exception: libmodbus adds 0x80 to the
    // function code, which turns the codes from 0x80 up into others.
    const std::array<uint8_t, kExceptionLength> answer = exception_reply(frame, exception);
    // A partial send counts as failure: the rest is not kept, and the client could not find the
    // next frame after a truncated one.
    return ::send(connection.fd(), answer.data(), answer.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(answer.size());
}

modbus_mapping_t *Server::image() {
    const std::shared_ptr<const Snapshot> snapshot = front_end_.snapshot();
    // The tables are reused only if the core has published no newer snapshot and no write's reply
    // has altered them since they were filled.
    if (image_current_ && snapshot->sequence == image_sequence_) {
        return &view_;
    }
    map_.fill(*snapshot, tables_);
    // Sizes and pointers are taken again after each fill, so the view stays right even if the
    // tables' storage moved.
    view_.nb_bits = static_cast<int>(tables_.coils.size());
    view_.tab_bits = tables_.coils.data();
    view_.nb_input_bits = static_cast<int>(tables_.discrete_inputs.size());
    view_.tab_input_bits = tables_.discrete_inputs.data();
    view_.nb_input_registers = static_cast<int>(tables_.input_registers.size());
    view_.tab_input_registers = tables_.input_registers.data();
    view_.nb_registers = static_cast<int>(tables_.holding_registers.size());
    view_.tab_registers = tables_.holding_registers.data();
    image_sequence_ = snapshot->sequence;
    image_current_ = true;
    return &view_;
}

void Server::close_connections(const std::vector<Connection *> &closing) {
    // Destroys the connections, so the pointers in the caller's list dangle afterwards and must
    // not be used again.
    std::erase_if(connections_, [&](const auto &connection) {
        return std::find(closing.begin(), closing.end(), connection.get()) != closing.end();
    });
}

}  // namespace

}  // namespace zelkio::daemon::modbus

namespace zelkio::daemon {

std::unique_ptr<ModbusService> start_modbus(FrontEnd &front_end, const ModbusOptions &options) {
    // Returns with the port already listening and the thread started. A failure to listen reaches
    // the caller as an exception.
    return std::make_unique<modbus::Server>(front_end, options);
}

}  // namespace zelkio::daemon
