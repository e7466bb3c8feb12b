// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "local/server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/monotonic_clock.h"
#include "core/log.h"

namespace zelkio::daemon {
namespace {

// Snapshot changes waiting for the server; beyond it the newest replaces
// the last, so that a slow server sees every line's final level.
constexpr size_t kMaxChanges = 1024;
// Connections served at once; more are told so and closed as they come.
constexpr size_t kMaxClients = 512;
// Connections taken per turn of the poll loop, so that those that went
// meanwhile are seen to go before more come in.
constexpr int kAcceptsPerTurn = 16;
// How long a client that is being closed gets to read its last reply.
constexpr int64_t kCloseGraceUs = 1'000'000;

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
      requests_(core, counters_, [this](uint64_t connection, Json id) {
          return [this, connection, id = std::move(id)](SetResult result) {
              hand_over_stored({connection, id, std::move(result)});
          };
      }) {
    wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        throw std::runtime_error(reason("cannot create an eventfd"));
    }
    watch_token_ = core_.watch(
        [this](std::shared_ptr<const Snapshot> before, std::shared_ptr<const Snapshot> after) {
            hand_over_change({std::move(before), std::move(after)});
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
        for (const auto &[id, client] : clients_) {
            short events = client->wants_input() ? POLLIN : 0;
            if (client->has_output()) {
                events |= POLLOUT;
            }
            if (client->closing && (deadline_us < 0 || client->close_by_us < deadline_us)) {
                deadline_us = client->close_by_us;
            }
            fds.push_back({client->fd(), events, 0});
            ids.push_back(id);
        }
        const int timeout_ms =
            deadline_us < 0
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
            if (found == clients_.end()) {
                continue;
            }
            Connection &client = *found->second;
            const short revents = fds[i + 3].revents;
            bool alive = true;
            if (revents != 0) {
                if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && client.wants_input()) {
                    alive = client.receive();
                } else if ((revents & (POLLHUP | POLLERR)) != 0) {
                    alive = false;
                }
                // Also after output went: requests that waited for room.
                process_lines(client);
                alive = client.flush() && alive;
            }
            const bool closed =
                client.closing && (!client.has_output() || now_us >= client.close_by_us);
            if (!alive || closed) {
                drop(ids[i]);
            }
        }
    }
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
        if (!peer || clients_.size() >= kMaxClients) {
            const std::string refusal =
                error_reply(nullptr, EAGAIN, "too many clients").dump() + "\n";
            (void)!send(fd, refusal.data(), refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            (void)close(fd);
            continue;
        }
        const uint64_t id = next_client_++;
        const HolderId holder = core_.open_holder("pid " + std::to_string(peer->pid), peer->uid);
        clients_.emplace(
            id, std::make_unique<Connection>(id, fd, *peer, rights_of(*peer, groups_), holder));
        ++counters_.clients;
    }
}

void Server::process_lines(Connection &client) {
    while (client.takes_requests()) {
        std::optional<std::string> line = client.next_line();
        if (!line) {
            break;
        }
        ++counters_.requests;
        std::optional<Json> reply = requests_.handle(client, *line);
        if (reply) {
            if (!(*reply)["ok"].get<bool>()) {
                ++counters_.errors;
            }
            client.send_reply(*reply);
        }
    }
    if (client.overlong() && !client.closing) {
        ++counters_.requests;
        ++counters_.errors;
        client.send_reply(error_reply(
            nullptr, EMSGSIZE,
            "a line is longer than " + std::to_string(kMaxLineBytes) + " bytes; closing"));
        client.closing = true;
        client.close_by_us = common::monotonic_us() + kCloseGraceUs;
    }
}

void Server::take_handovers() {
    uint64_t count = 0;
    (void)!read(wake_fd_, &count, sizeof count);
    std::vector<Stored> stored;
    std::deque<Change> changes;
    {
        const std::lock_guard lock(handover_mutex_);
        stored.swap(stored_);
        changes.swap(changes_);
    }
    for (const Change &change : changes) {
        send_events(change);
    }
    for (Stored &s : stored) {
        const auto found = clients_.find(s.connection);
        if (found == clients_.end()) {
            continue;  // it went before its set was stored
        }
        Connection &client = *found->second;
        client.set_pending = false;
        client.send_reply(Requests::set_reply(s.id, s.result));
        process_lines(client);  // those that waited behind the set
    }
}

void Server::send_events(const Change &change) {
    for (auto &[id, client] : clients_) {
        if (!client->watching || change.after->sequence <= client->watch_sequence) {
            continue;
        }
        for (const Target &target : client->watched) {
            if (!changed(target, *change.before, *change.after)) {
                continue;
            }
            Json event{{"event", "change"}};
            event.update(shown(target, *change.after));
            event["sequence"] = change.after->sequence;
            event["time_us"] = change.after->time_us;
            if (client->send_event(event)) {
                ++counters_.events_sent;
            } else {
                ++counters_.events_dropped;
            }
        }
    }
}

void Server::drop(uint64_t id) {
    const auto found = clients_.find(id);
    core_.close_holder(found->second->holder());
    clients_.erase(found);
    --counters_.clients;
    accepting_ = true;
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
            changes_.back().after = std::move(change.after);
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
