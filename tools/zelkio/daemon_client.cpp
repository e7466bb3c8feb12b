// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "daemon_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "signals.h"

namespace zelkio::tool {
namespace {

// The daemon bounds every line it reads and writes to this.
constexpr size_t kMaxLineBytes = size_t{64} * 1024;
constexpr size_t kReadChunk = 4096;

// stat follows symbolic links, so a link to a socket counts; a missing path or a stat error reads
// as no socket.
bool is_socket(const std::string &path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A connected stream socket, or -errno.
int connect_to(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its terminating NUL, so a path exactly as long as the array
    // is refused too. This keeps the copy below in bounds.
    if (path.size() >= sizeof address.sun_path) {
        return -ENAMETOOLONG;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -errno;
    }
    if (connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // close may overwrite errno, so the reason connect failed is saved first.
        const int error = errno;
        (void)close(fd);
        return -error;
    }
    return fd;
}

// An error without an id: zelkiod turned the connection away, or ends it.
bool is_refusal(const nlohmann::json &message) {
    const auto ok = message.find("ok");
    return !message.contains("id") && ok != message.end() && *ok == false;
}

}  // namespace

// direct wins even over a given socket. A given socket is returned without a look at the file
// system, so a wrong path shows up only when DaemonClient connects; the default path alone is
// probed.
std::optional<std::string> daemon_socket(const DaemonRoute &route) {
    if (route.direct) {
        return std::nullopt;
    }
    if (route.socket) {
        return route.socket;
    }
    if (is_socket(kDefaultDaemonSocket)) {
        return std::string(kDefaultDaemonSocket);
    }
    return std::nullopt;
}

DaemonClient::DaemonClient(std::string path) : path_(std::move(path)) {
    fd_ = connect_to(path_);
    // The destructor does not run after a throw here, and has nothing to close: fd_ holds a
    // negated errno, and connect_to has closed the descriptor it opened.
    if (fd_ < 0) {
        throw Failure(with_reason("cannot connect to zelkiod at " + path_, -fd_));
    }
}

DaemonClient::~DaemonClient() {
    (void)close(fd_);
}

nlohmann::json DaemonClient::request(nlohmann::json request) {
    const uint64_t id = next_id_++;
    request["id"] = id;
    send_request(request.dump());
    for (;;) {
        nlohmann::json message = *read_message(false);
        if (message.contains("event")) {
            events_.push_back(std::move(message));
            continue;
        }
        if (is_refusal(message)) {
            refused(message);
        }
        if (message.value("id", nlohmann::json()) != id || !message["ok"].is_boolean()) {
            fail("answered what was not asked");
        }
        if (!message["ok"].get<bool>()) {
            throw DaemonRefusal(message.value("message", std::string("refused")),
                                message.value("error", std::string()));
        }
        return message;
    }
}

std::optional<nlohmann::json> DaemonClient::next_event() {
    // Events queued while request waited come out first, oldest first, without a read or a look at
    // the stop flag.
    while (events_.empty()) {
        std::optional<nlohmann::json> message = read_message(true);
        if (!message) {
            return std::nullopt;
        }
        if (message->contains("event")) {
            events_.push_back(std::move(*message));
        }
        // A reply no request waits for (an unwatch's) is of no use here.
    }
    nlohmann::json event = std::move(events_.front());
    events_.pop_front();
    return event;
}

std::optional<nlohmann::json> DaemonClient::read_message(bool interruptible) {
    const std::optional<std::string> line = read_line(interruptible);
    if (!line) {
        return std::nullopt;
    }
    // With exceptions off, bad JSON gives a discarded value, which is no object, so it fails the
    // same test as valid JSON such as 5 or [].
    nlohmann::json message = nlohmann::json::parse(*line, nullptr, false);
    if (!message.is_object()) {
        fail("sent a line that is not a JSON object");
    }
    return message;
}

std::optional<std::string> DaemonClient::read_line(bool interruptible) {
    for (;;) {
        const size_t end = received_.find('\n');
        if (end != std::string::npos) {
            std::string line = received_.substr(0, end);
            // Bytes after the newline stay for the next call, since one read can bring several
            // lines.
            received_.erase(0, end + 1);
            return line;
        }
        if (received_.size() > kMaxLineBytes) {
            fail("sent a line over 64 KiB");
        }
        char chunk[kReadChunk];
        const ssize_t got = read(fd_, chunk, sizeof chunk);
        if (got > 0) {
            received_.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            fail("closed the connection");
        } else if (errno != EINTR) {
            throw Failure(with_reason("cannot read from zelkiod at " + path_, errno));
        } else if (interruptible && stop_requested()) {
            // received_ keeps a partial line, so a later call can finish it.
            return std::nullopt;
        }
    }
}

void DaemonClient::send_request(const std::string &line) {
    try {
        send_line(line);
    } catch (const Failure &) {
        // Turned away before the request went: the reason may be waiting.
        std::optional<nlohmann::json> message;
        try {
            message = read_message(false);
        } catch (const Failure &) {
            throw;  // nothing to read: the write's failure is the news
        }
        if (message && is_refusal(*message)) {
            refused(*message);
        }
        throw;
    }
}

void DaemonClient::refused(const nlohmann::json &message) const {
    const auto text = message.find("message");
    const auto error = message.find("error");
    throw DaemonRefusal(
        "zelkiod at " + path_ + " ended the connection: " +
            (text != message.end() && text->is_string() ? text->get<std::string>() : "refused"),
        error != message.end() && error->is_string() ? error->get<std::string>() : std::string());
}

void DaemonClient::send_line(const std::string &line) {
    const std::string text = line + "\n";
    size_t sent = 0;
    // send may take only part of the text, so the loop goes on from the first unsent byte.
    while (sent < text.size()) {
        // MSG_NOSIGNAL: a daemon gone away is an error here, not SIGPIPE.
        const ssize_t put = send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            throw Failure(with_reason("cannot write to zelkiod at " + path_, errno));
        }
        sent += static_cast<size_t>(put);
    }
}

void DaemonClient::fail(const std::string &what) const {
    throw Failure("zelkiod at " + path_ + " " + what);
}

}  // namespace zelkio::tool
