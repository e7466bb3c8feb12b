// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/server.h"

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/monotonic_clock.h"
#include "core/log.h"

namespace zelkio::daemon {
namespace {

// Snapshot changes waiting for the server; beyond it the newest merges
// into the last, so that a slow server still sees every line that changed.
constexpr size_t kMaxChanges = 1024;
// Connections served at once; more are told so and closed as they come.
// The last kReservedClients are kept for root and the client group, so
// that others cannot lock them out.
constexpr size_t kMaxClients = 512;
constexpr size_t kReservedClients = 64;
// Connections taken per turn of the poll loop, so that those that went
// meanwhile are seen to go before more come in.
constexpr int kAcceptsPerTurn = 16;
// A client's slice of a turn: requests taken and events queued. What it
// reads is one chunk (kReadChunk); what it is sent, what its socket takes.
constexpr int kRequestsPerTurn = 8;
constexpr size_t kEventsPerTurn = 64;
// The buffers a client may hold whatever the others hold; beyond them it
// draws on the memory that all clients share (client_memory).
constexpr size_t kClientAllowance = size_t{64} * 1024;
// Freed buffers beyond which the allocator gives free memory back.
constexpr size_t kTrimBytes = size_t{1} << 20;
// How long a client that is being closed gets to read its last reply.
constexpr int64_t kCloseGraceUs = 1'000'000;

// Per module, the bits of the value and readback words that differ.
std::vector<uint32_t> changed_bits(const Snapshot &before, const Snapshot &after) {
    std::vector<uint32_t> bits(after.value.size());
    for (size_t i = 0; i < bits.size(); ++i) {
        bits[i] = (before.value[i] ^ after.value[i]) | (before.readback[i] ^ after.readback[i]);
    }
    return bits;
}

std::string reason(const std::string &what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

Server::Server(FrontEnd &core, const LocalOptions &options)
    : core_(core),
      socket_path_(options.socket_path),
      groups_(look_up_groups(options.client_group, options.admin_group)),
      socket_file_(options.socket_path,
                   options.socket_group.empty() ? options.client_group : options.socket_group),
      listen_fd_(socket_file_.fd()),
      requests_(core, counters_,
                [this](uint64_t connection, Json id) {
                    return [this, connection, id = std::move(id)](SetResult result) {
                        hand_over_stored({connection, id, std::move(result)});
                    };
                }),
      max_clients_per_user_(options.max_clients_per_user),
      client_memory_(options.client_memory),
      latest_(core.snapshot()) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        throw std::runtime_error(reason("cannot create an eventfd"));
    }
    watch_token_ = core_.watch([this](const std::shared_ptr<const Snapshot> &before,
                                      std::shared_ptr<const Snapshot> after) {
        hand_over_change({changed_bits(*before, *after), after->sequence, std::move(after)});
    });
    log_info("serving on " + socket_path_);
}

Server::~Server() {
    core_.unwatch(watch_token_);
    while (!clients_.empty()) {
        drop(clients_.begin()->first);
    }
    (void)close(wake_fd_);
}

void Server::run(int stop_fd) {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;  // of fds[3...]
    for (;;) {
        fds.assign({{stop_fd, POLLIN, 0},
                    {wake_fd_, POLLIN, 0},
                    {listen_fd_, static_cast<short>(accepting_ ? POLLIN : 0), 0}});
        ids.clear();
        int64_t deadline_us = -1;
        bool backlog = false;  // a client has requests left from its slice
        for (const auto &[id, client] : clients_) {
            short events = may_read(*client) ? POLLIN : 0;
            if (client->has_output() || (client->has_events() && may_grow(*client, 0))) {
                events |= POLLOUT;
            }
            if (client->closing && (deadline_us < 0 || client->close_by_us < deadline_us)) {
                deadline_us = client->close_by_us;
            }
            backlog =
                backlog || (client->backlog && client->takes_requests() && may_grow(*client, 0));
            fds.push_back({client->fd(), events, 0});
            ids.push_back(id);
        }
        const int timeout_ms =
            backlog ? 0
            : deadline_us < 0
                ? -1
                : static_cast<int>(
                      std::max<int64_t>(0, deadline_us - common::monotonic_us()) / 1000 + 1);
        if (poll(fds.data(), fds.size(), timeout_ms) < 0 && errno != EINTR) {
            throw std::runtime_error(reason("poll failed"));
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            take_handovers();
        }
        if ((fds[2].revents & POLLIN) != 0) {
            accept_clients();
        }
        const int64_t now_us = common::monotonic_us();
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto found = clients_.find(ids[i]);
            if (found != clients_.end() && !serve(*found->second, fds[i + 3].revents, now_us)) {
                drop(ids[i]);
            }
        }
        trim_memory();
    }
}

bool Server::serve(Connection &client, short revents, int64_t now_us) {
    bool alive = true;
    if (revents != 0 || client.backlog) {
        if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && may_read(client)) {
            alive = client.receive();
        } else if ((revents & (POLLHUP | POLLERR)) != 0) {
            alive = false;
        }
        // Also after output went: requests that waited for room.
        process_lines(client);
        if (client.has_events() && may_grow(client, 0)) {
            counters_.events_sent += client.send_events(*latest_, kEventsPerTurn);
        }
        alive = client.flush() && alive;
        account(client);
    }
    const bool closed = client.closing && (!client.has_output() || now_us >= client.close_by_us);
    return alive && !closed;
}

std::optional<std::string> Server::refusal_of(const Peer &peer) const {
    if (clients_.size() >= kMaxClients) {
        return "too many clients";
    }
    if (peer.uid == 0) {
        return std::nullopt;
    }
    const auto found = per_user_.find(peer.uid);
    if (found != per_user_.end() && found->second >= max_clients_per_user_) {
        return "too many connections of uid " + std::to_string(peer.uid) + " (at most " +
               std::to_string(max_clients_per_user_) + ")";
    }
    if (!rights_of(peer, groups_).may_claim && clients_.size() >= kMaxClients - kReservedClients) {
        return "too many clients; the last connections are kept for root and the client group";
    }
    return std::nullopt;
}

// The refusal goes out as a line that every client reads as one: an error
// without an id.
void Server::refuse(int fd, const std::string &why) {
    ++counters_.refused;
    const std::string line = error_reply(nullptr, EAGAIN, why + "; try again later").dump() + "\n";
    (void)!send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)close(fd);
}

void Server::accept_clients() {
    for (int turn = 0; turn < kAcceptsPerTurn; ++turn) {
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: stop listening until a client goes,
                // rather than being woken for it again and again.
                log_warning(reason("cannot accept a client"));
                accepting_ = false;
            }
            return;
        }
        const std::optional<Peer> peer = peer_of(fd);
        if (!peer) {
            refuse(fd, "cannot read the client's credentials");
            continue;
        }
        if (const std::optional<std::string> why = refusal_of(*peer)) {
            refuse(fd, *why);
            continue;
        }
        const uint64_t id = next_client_++;
        const HolderId holder = core_.open_holder("pid " + std::to_string(peer->pid), peer->uid);
        clients_.emplace(
            id, std::make_unique<Connection>(id, fd, *peer, rights_of(*peer, groups_), holder));
        ++per_user_[peer->uid];
        ++counters_.clients;
    }
}

void Server::process_lines(Connection &client) {
    client.backlog = false;
    for (int taken = 0; client.takes_requests(); ++taken) {
        if (taken == kRequestsPerTurn || !may_grow(client, 0)) {
            // The rest in later turns, after the others, or once what all
            // clients hold leaves room.
            client.backlog = true;
            break;
        }
        std::optional<std::string> line = client.next_line();
        if (!line) {
            break;
        }
        ++counters_.requests;
        std::optional<Json> reply = requests_.handle(client, *line);
        if (reply) {
            queue_reply(client, *reply);
        }
    }
    if (client.overlong() && !client.closing) {
        ++counters_.requests;
        close_with(client, EMSGSIZE,
                   "a line is longer than " + std::to_string(kMaxLineBytes) + " bytes; closing");
    }
}

// A reply over its bound, or one that the memory left for clients cannot
// hold, is not sent: the client is told so and closed.
void Server::queue_reply(Connection &client, const Json &reply) {
    const std::string text = reply.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kMaxReplyBytes) {
        close_with(
            client, ENOBUFS,
            "the reply would be longer than " + std::to_string(kMaxReplyBytes) + " bytes; closing");
        return;
    }
    if (!may_grow(client, client.output_growth(text.size()))) {
        close_with(client, ENOBUFS, "zelkiod holds too much for its clients; closing");
        return;
    }
    if (!reply["ok"].get<bool>()) {
        ++counters_.errors;
    }
    client.send_text(text);
}

void Server::close_with(Connection &client, int error, const std::string &message) {
    ++counters_.errors;
    client.send_reply(error_reply(nullptr, error, message));
    client.closing = true;
    client.close_by_us = common::monotonic_us() + kCloseGraceUs;
}

void Server::take_handovers() {
    uint64_t count = 0;
    (void)!read(wake_fd_, &count, sizeof count);
    std::vector<Stored> stored;
    std::vector<Change> changes;
    {
        const std::lock_guard lock(handover_mutex_);
        stored.swap(stored_);
        changes.swap(changes_);
    }
    note_changes(changes);
    for (Stored &s : stored) {
        const auto found = clients_.find(s.connection);
        if (found == clients_.end()) {
            continue;  // it went before its set was stored
        }
        Connection &client = *found->second;
        client.set_pending = false;
        client.send_reply(Requests::set_reply(s.id, s.result));
        process_lines(client);  // those that waited behind the set
        account(client);
    }
}

// Each watcher notes which of its lines changed; their events are queued
// in its slices of the turns to come, as the latest snapshot shows them.
// However many snapshots come, a watcher waits for at most one event a
// line.
void Server::note_changes(const std::vector<Change> &changes) {
    if (changes.empty()) {
        return;
    }
    latest_ = changes.back().after;
    std::vector<uint32_t> all(latest_->value.size(), 0);
    for (const Change &change : changes) {
        for (size_t i = 0; i < all.size(); ++i) {
            all[i] |= change.changed_bits[i];
        }
    }
    std::vector<uint32_t> since;
    for (auto &[id, client] : clients_) {
        if (!client->watching()) {
            continue;
        }
        const std::vector<uint32_t> *bits = &all;
        if (client->watch_sequence() >= changes.front().first_sequence) {
            // It began to watch among these changes: only the later count.
            since.assign(all.size(), 0);
            for (const Change &change : changes) {
                if (change.after->sequence <= client->watch_sequence()) {
                    continue;
                }
                for (size_t i = 0; i < since.size(); ++i) {
                    since[i] |= change.changed_bits[i];
                }
            }
            bits = &since;
        }
        counters_.events_dropped += client->note_changes(*bits);
    }
}

void Server::drop(uint64_t id) {
    const auto found = clients_.find(id);
    Connection &client = *found->second;
    core_.close_holder(client.holder());
    const auto user = per_user_.find(client.peer().uid);
    if (--user->second == 0) {
        per_user_.erase(user);
    }
    counters_.buffer_bytes -= client.accounted;
    released_ += client.accounted;
    clients_.erase(found);
    --counters_.clients;
    accepting_ = true;
}

bool Server::may_grow(const Connection &client, size_t growth) const {
    return client.held() + growth <= kClientAllowance ||
           counters_.buffer_bytes + growth <= client_memory_;
}

bool Server::may_read(const Connection &client) const {
    return client.wants_input() && may_grow(client, client.input_growth());
}

void Server::account(Connection &client) {
    const size_t held = client.held();
    if (held < client.accounted) {
        released_ += client.accounted - held;
    }
    counters_.buffer_bytes = counters_.buffer_bytes - client.accounted + held;
    counters_.buffer_bytes_max = std::max(counters_.buffer_bytes_max, counters_.buffer_bytes);
    client.accounted = held;
}

void Server::trim_memory() {
    if (released_ >= kTrimBytes) {
        (void)malloc_trim(0);
        released_ = 0;
    }
}

void Server::hand_over_stored(Stored stored) {
    {
        const std::lock_guard lock(handover_mutex_);
        stored_.push_back(std::move(stored));
    }
    wake();
}

void Server::hand_over_change(Change change) {
    {
        const std::lock_guard lock(handover_mutex_);
        if (changes_.size() >= kMaxChanges) {
            Change &last = changes_.back();
            for (size_t i = 0; i < last.changed_bits.size(); ++i) {
                last.changed_bits[i] |= change.changed_bits[i];
            }
            last.after = std::move(change.after);
        } else {
            changes_.push_back(std::move(change));
        }
    }
    wake();
}

void Server::wake() {
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
}

}  // namespace zelkio::daemon
