// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

#include "control_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "framing.h"
#include "protocol/messages.h"
#include "protocol/socket_address.h"

namespace zelkio::sim {
namespace {

namespace fs = std::filesystem;
namespace proto = zelkio::sim::protocol;

constexpr int kListenBacklog = 128;
constexpr size_t kReceiveChunk = 4096;
// The longest the loop spins waiting for a client's next request.
constexpr auto kSpinLimit = std::chrono::microseconds(50);

[[noreturn]] void throw_errno(int error, const std::string &what) {
    throw std::system_error(error, std::generic_category(), what);
}

template <typename T>
void append_bytes(std::string &out, const T &value) {
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// A bound, listening socket at `path`, replacing a plain file or a stale
// socket there.
int bind_listener(const fs::path &path) {
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    struct stat status {};
    if (lstat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        unlink(path.c_str());
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw_errno(errno, "socket");
    }
    sockaddr_un address{};
    int held = -1;
    int error = -proto::socket_address(path.c_str(), &address, &held);
    if (error == 0 &&
        (bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
         listen(fd, kListenBacklog) != 0)) {
        error = errno;
    }
    if (held >= 0) {
        close(held);
    }
    if (error != 0) {
        close(fd);
        throw_errno(error, "cannot serve " + path.string());
    }
    return fd;
}

// The regular empty file that the preload's stat family shows in place of
// the socket (protocol/messages.h).
fs::path stat_stand_in(const fs::path &socket_path) {
    return fs::path(socket_path.string() + proto::kStatStandInSuffix);
}

// The mode and flags a preload connection's peer name spells.
bool peer_name(int fd, proto::Mode *mode, int *flags) {
    sockaddr_un address{};
    socklen_t length = sizeof address;
    return getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0 &&
           proto::parse_client_name(address, length, mode, flags);
}

// One client's open control file.
struct Connection {
    int fd = -1;
    FrameReader reader;
    OpenFile file;
    bool opened = false;      // its open has arrived
    bool framed = false;      // the preload frames its reads and writes
    bool text_taken = false;  // file.content is the file's text, not a reply
    std::string output;
    size_t sent = 0;
    bool finish_when_sent = false;  // shut the sending side once output is out
    bool finished = false;          // the reader sees end of file
    bool closed = false;
};

}  // namespace

struct ControlServer::State {
    explicit State(ControlConfig config) : driver(std::move(config)) {}

    fs::path path;
    ControlDriver driver;  // guards itself

    mutable std::mutex mutex;  // guards everything below up to `thread`
    bool present = true;
    size_t opens = 0;
    bool running = false;
    int listener = -1;
    ino_t listener_inode = 0;
    std::vector<int> retired;  // listeners for the loop to drain and close
    uint64_t retire_requests = 0;
    uint64_t retires_done = 0;
    std::condition_variable retired_closed;
    uint64_t sync_requests = 0;
    uint64_t syncs_done = 0;
    std::condition_variable synced;

    std::thread thread;
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::atomic<size_t> connection_total{0};
    std::list<Connection> connections;  // the loop's own

    // --- lock held ---
    void bind_locked();
    void unbind_locked();

    void await_retired(std::unique_lock<std::mutex> &lock);
    void sync();

    // --- server thread ---
    void answer_syncs(int current);
    void close_retired();
    void poll_set(int current, std::vector<pollfd> &polled) const;
    void dispatch(int current, const std::vector<pollfd> &polled);
    void run();
    void poke() const;
    void drain_wake() const;
    void accept_all(int fd);
    void receive(Connection &connection);
    void handle(Connection &connection, const InputItem &item);
    void handle_open(Connection &connection, const InputItem &item);
    std::string read_file(Connection &connection, uint64_t wanted) const;
    WriteResult seek(Connection &connection, const proto::FrameHeader &frame) const;
    static void give_back(Connection &connection, const proto::FrameHeader &frame);
    void reply_ahead(Connection &connection, const WriteResult &result, uint32_t wanted) const;
    static void reply(Connection &connection, const WriteResult &result,
                      uint32_t ahead = proto::kNotReadAhead, const std::string &bytes = {});
    static void flush(Connection &connection);
    void close_connection(Connection &connection);
    void remove_closed();
};

void ControlServer::State::bind_locked() {
    listener = bind_listener(path);
    const int stand_in =
        ::open(stat_stand_in(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (stand_in >= 0) {
        close(stand_in);
    }
    struct stat status {};
    listener_inode = stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

void ControlServer::State::unbind_locked() {
    if (listener < 0) {
        return;
    }
    struct stat status {};
    if (stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode) &&
        status.st_ino == listener_inode) {
        unlink(path.c_str());
    }
    retired.push_back(listener);
    listener = -1;
    ++retire_requests;
}

// Waits until the loop has closed the retired listeners, so that the file is
// gone for good, descriptor included, when set_present(false) returns. The
// server's own thread (a callback) cannot wait for itself.
void ControlServer::State::await_retired(std::unique_lock<std::mutex> &lock) {
    if (std::this_thread::get_id() == thread.get_id()) {
        return;
    }
    const uint64_t wanted = retire_requests;
    retired_closed.wait(lock, [&] { return retires_done >= wanted; });
}

// Makes the loop take in everything clients have sent or done so far, so that
// the write record, the counts and the connections are up to date when this
// returns. An open, a write or a close that happened before the call has put
// its bytes (or its end of stream) into the kernel's queues by then, and the
// loop reads all of them without waiting.
void ControlServer::State::sync() {
    std::unique_lock lock(mutex);
    if (!running || std::this_thread::get_id() == thread.get_id()) {
        return;
    }
    const uint64_t wanted = ++sync_requests;
    poke();
    synced.wait(lock, [&] { return syncs_done >= wanted || !running; });
}

void ControlServer::State::answer_syncs(int current) {
    uint64_t requests = 0;
    {
        const std::lock_guard lock(mutex);
        requests = sync_requests;
        if (requests == syncs_done) {
            return;
        }
    }
    if (current >= 0) {
        accept_all(current);
    }
    for (Connection &connection : connections) {
        if (!connection.closed) {
            receive(connection);
        }
    }
    remove_closed();
    const std::lock_guard lock(mutex);
    syncs_done = requests;
    synced.notify_all();
}

void ControlServer::State::remove_closed() {
    for (auto it = connections.begin(); it != connections.end();) {
        if (it->closed) {
            close_connection(*it);
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

void ControlServer::State::poke() const {
    const uint64_t one = 1;
    // The loop only needs to wake; a full counter wakes it as well.
    [[maybe_unused]] const ssize_t ignored = ::write(wake, &one, sizeof one);
}

void ControlServer::State::drain_wake() const {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t ignored = ::read(wake, &count, sizeof count);
}

void ControlServer::State::accept_all(int fd) {
    for (;;) {
        const int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // EAGAIN, or out of descriptors: the backlog keeps the rest
        }
        {
            const std::lock_guard lock(mutex);
            ++opens;
        }
        Connection &connection = connections.emplace_back();
        connection.fd = client;
        connection_total.fetch_add(1, std::memory_order_relaxed);
        receive(connection);
    }
}

void ControlServer::State::receive(Connection &connection) {
    char chunk[kReceiveChunk];
    for (;;) {
        const ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            connection.reader.feed(std::string_view(chunk, static_cast<size_t>(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        connection.closed = true;  // end of stream or a reset: the client closed
        break;
    }
    while (auto item = connection.reader.next()) {
        handle(connection, *item);
    }
    // Whatever a closing writer left without a line feed is one more command.
    if (connection.closed) {
        if (auto rest = connection.reader.finish()) {
            handle(connection, *rest);
        }
    }
    flush(connection);
}

void ControlServer::State::handle(Connection &connection, const InputItem &item) {
    give_back(connection, item.frame);
    switch (item.kind) {
        case InputItem::Kind::kOpen:
            handle_open(connection, item);
            break;
        case InputItem::Kind::kWrite: {
            const WriteResult result = driver.write(connection.file, item.bytes);
            if (result.result >= 0) {
                connection.text_taken = false;  // the write chose what reads yield
            }
            reply_ahead(connection, result, std::min(item.frame.read_ahead, proto::kReadAhead));
            break;
        }
        case InputItem::Kind::kRead: {
            const std::string bytes = read_file(connection, item.frame.length);
            reply(connection, {static_cast<int64_t>(bytes.size()), 0}, 0, bytes);
            break;
        }
        case InputItem::Kind::kSeek:
            reply(connection, seek(connection, item.frame));
            break;
        case InputItem::Kind::kRawLine:
            // Its writer has had the kernel's count already.
            (void)driver.write(connection.file, item.bytes);
            break;
    }
}

// Readers that read the socket themselves get the file's text at once and
// then end of file; the preload's framed writers ask for each read. Every
// process sharing a connection not yet used sends its open: the first one
// counts.
void ControlServer::State::handle_open(Connection &connection, const InputItem &item) {
    if (connection.opened) {
        return;
    }
    connection.opened = true;
    connection.file.flags = item.open.flags;
    connection.framed = item.open.mode == static_cast<uint32_t>(proto::Mode::kFramed);
    // Raw bytes first (a write past the preload before the connection's
    // first exchange): a preload connection's name still says how it was
    // opened.
    proto::Mode mode{};
    int flags = 0;
    if (item.frame.kind == 0 && peer_name(connection.fd, &mode, &flags)) {
        connection.file.flags = flags;
        connection.framed = mode == proto::Mode::kFramed;
    }
    const int access = connection.file.flags & O_ACCMODE;
    if (access == O_RDONLY || (!connection.framed && access == O_RDWR)) {
        connection.output += driver.file_text();
        connection.finish_when_sent = true;
    }
}

std::string ControlServer::State::read_file(Connection &connection, uint64_t wanted) const {
    if (!connection.file.content) {
        connection.text_taken = true;
    }
    return driver.read(connection.file, wanted);
}

// lseek as a procfs seq_file does it: SEEK_SET and SEEK_CUR to any position
// that is not negative, the file's text taken afresh when the position moves
// (a query's reply lines stay what they are), SEEK_END refused.
WriteResult ControlServer::State::seek(Connection &connection,
                                       const proto::FrameHeader &frame) const {
    OpenFile &file = connection.file;
    const auto position = static_cast<int64_t>(file.content ? file.position : 0);
    int64_t target = 0;
    if ((frame.whence != SEEK_SET && frame.whence != SEEK_CUR) ||
        __builtin_add_overflow(frame.whence == SEEK_CUR ? position : 0, frame.offset, &target) ||
        target < 0 || static_cast<int64_t>(static_cast<size_t>(target)) != target) {
        return {-1, EINVAL};
    }
    const bool retake = connection.text_taken && target != position;
    if (retake || (!file.content && target != 0)) {
        file.content = driver.file_text();
        connection.text_taken = true;
    }
    if (file.content) {
        file.position = static_cast<size_t>(target);
    }
    return {target, 0};
}

// Read-ahead bytes the client did not consume are the file's again.
void ControlServer::State::give_back(Connection &connection, const proto::FrameHeader &frame) {
    OpenFile &file = connection.file;
    if (frame.unread > 0 && file.content) {
        file.position -= std::min<size_t>(frame.unread, file.position);
    }
}

// A write's Reply, followed by what reads would yield when the write chose
// it (a query's reply lines): the file's text is left to be taken when read.
void ControlServer::State::reply_ahead(Connection &connection, const WriteResult &result,
                                       uint32_t wanted) const {
    if (wanted == 0 || !connection.file.content) {
        reply(connection, result);
        return;
    }
    const std::string bytes = read_file(connection, wanted);
    reply(connection, result, static_cast<uint32_t>(bytes.size()), bytes);
}

void ControlServer::State::reply(Connection &connection, const WriteResult &result, uint32_t ahead,
                                 const std::string &bytes) {
    if (!connection.framed || connection.finished || connection.finish_when_sent) {
        return;  // nobody waits for an answer on this connection
    }
    const proto::Reply reply{result.error, ahead, result.result};
    append_bytes(connection.output, reply);
    connection.output += bytes;
}

void ControlServer::State::flush(Connection &connection) {
    while (connection.sent < connection.output.size()) {
        const ssize_t sent = send(connection.fd, connection.output.data() + connection.sent,
                                  connection.output.size() - connection.sent, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                connection.closed = true;
            }
            return;
        }
        connection.sent += static_cast<size_t>(sent);
    }
    connection.output.clear();
    connection.sent = 0;
    if (connection.finish_when_sent && !connection.finished) {
        shutdown(connection.fd, SHUT_WR);
        connection.finished = true;
        connection.finish_when_sent = false;
    }
}

void ControlServer::State::close_connection(Connection &connection) {
    close(connection.fd);
    connection.fd = -1;
    connection_total.fetch_sub(1, std::memory_order_relaxed);
}

// Takes in the listeners that set_present(false) or stop() retired: the
// clients that connected before the file went away are still served.
void ControlServer::State::close_retired() {
    std::vector<int> to_close;
    uint64_t requests = 0;
    {
        const std::lock_guard lock(mutex);
        to_close.swap(retired);
        requests = retire_requests;
    }
    if (to_close.empty()) {
        return;
    }
    for (const int fd : to_close) {
        accept_all(fd);
        close(fd);
    }
    const std::lock_guard lock(mutex);
    retires_done = requests;
    retired_closed.notify_all();
}

// The wake-up descriptor, the listener (when there is one) and every
// connection, in the order dispatch() expects.
void ControlServer::State::poll_set(int current, std::vector<pollfd> &polled) const {
    polled.clear();
    polled.push_back({wake, POLLIN, 0});
    if (current >= 0) {
        polled.push_back({current, POLLIN, 0});
    }
    for (const Connection &connection : connections) {
        const bool pending = connection.sent < connection.output.size();
        polled.push_back({connection.fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
    }
}

void ControlServer::State::dispatch(int current, const std::vector<pollfd> &polled) {
    if (polled[0].revents != 0) {
        drain_wake();
    }
    size_t at = 1;
    if (current >= 0) {
        if (polled[at].revents != 0) {
            accept_all(current);
        }
        ++at;
    }
    // Connections accepted just now were not polled and sit at the end.
    auto connection = connections.begin();
    for (; at < polled.size(); ++at, ++connection) {
        if ((polled[at].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            receive(*connection);
        } else if ((polled[at].revents & POLLOUT) != 0) {
            flush(*connection);
        }
    }
}

// How long the loop spins after a burst of activity before it sleeps in
// poll: twice the usual gap between bursts lately (a moving average over
// about eight), when that is short. A client's next request in a loop
// follows within microseconds, and being woken costs more than that on a
// busy host; a client that asks now and then is not spun for at all.
class SpinWindow {
  public:
    using Clock = std::chrono::steady_clock;

    // After activity at `now`: until when to spin.
    Clock::time_point after_activity(Clock::time_point now) {
        const auto gap = std::min<Clock::duration>(now - last_, 8 * kSpinLimit);
        last_ = now;
        typical_ += (gap - typical_) / 8;
        return typical_ <= kSpinLimit / 2 ? now + 2 * typical_ : now;
    }

  private:
    Clock::time_point last_{};
    Clock::duration typical_ = 8 * kSpinLimit;
};

void ControlServer::State::run() {
    std::vector<pollfd> polled;
    SpinWindow window;
    auto spin_until = std::chrono::steady_clock::now();
    while (!stopping.load(std::memory_order_acquire)) {
        close_retired();
        int current = -1;
        {
            const std::lock_guard lock(mutex);
            current = listener;
        }
        poll_set(current, polled);
        const bool spinning = std::chrono::steady_clock::now() < spin_until;
        const int ready = poll(polled.data(), polled.size(), spinning ? 0 : -1);
        if (ready <= 0) {
            continue;  // nothing yet, or EINTR
        }
        spin_until = window.after_activity(std::chrono::steady_clock::now());
        dispatch(current, polled);
        remove_closed();
        answer_syncs(current);
    }
}

ControlServer::ControlServer(std::filesystem::path root, ControlConfig config) {
    const bool present = config.present;
    state_ = std::make_unique<State>(std::move(config));
    root /= "proc";
    root /= "zelk-io";
    state_->path = std::move(root);
    state_->present = present;
}

ControlServer::~ControlServer() {
    stop();
}

const std::filesystem::path &ControlServer::path() const {
    return state_->path;
}

void ControlServer::start() {
    State &s = *state_;
    const std::lock_guard lock(s.mutex);
    if (s.running) {
        return;
    }
    s.wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wake < 0) {
        throw_errno(errno, "eventfd");
    }
    if (s.present) {
        try {
            s.bind_locked();
        } catch (...) {
            close(s.wake);
            s.wake = -1;
            throw;
        }
    }
    s.stopping.store(false);
    s.running = true;
    s.thread = std::thread([&s] { s.run(); });
}

void ControlServer::stop() {
    State &s = *state_;
    {
        const std::lock_guard lock(s.mutex);
        if (!s.running) {
            return;
        }
        s.running = false;
        s.unbind_locked();
        s.synced.notify_all();
    }
    s.stopping.store(true, std::memory_order_release);
    s.poke();
    s.thread.join();
    for (Connection &connection : s.connections) {
        s.close_connection(connection);
    }
    s.connections.clear();
    const std::lock_guard lock(s.mutex);
    for (const int fd : s.retired) {
        close(fd);
    }
    s.retired.clear();
    s.retires_done = s.retire_requests;
    s.retired_closed.notify_all();
    close(s.wake);
    s.wake = -1;
    std::error_code ignored;
    fs::remove(stat_stand_in(s.path), ignored);
}

void ControlServer::set_present(bool present) {
    State &s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.present == present) {
        return;
    }
    s.present = present;
    if (!s.running) {
        return;
    }
    if (present) {
        s.bind_locked();
        s.poke();
        return;
    }
    s.unbind_locked();
    s.poke();
    s.await_retired(lock);
}

std::vector<std::string> ControlServer::write_record() const {
    std::vector<std::string> record;
    for (WriteEntry &entry : write_log()) {
        record.push_back(std::move(entry.bytes));
    }
    return record;
}

std::vector<WriteEntry> ControlServer::write_log() const {
    state_->sync();
    return state_->driver.write_log();
}

WriteCounts ControlServer::write_counts() const {
    state_->sync();
    return state_->driver.write_counts();
}

void ControlServer::clear_write_record() {
    state_->driver.clear_write_log();
}

size_t ControlServer::open_count() const {
    state_->sync();
    const std::lock_guard lock(state_->mutex);
    return state_->opens;
}

void ControlServer::clear_open_count() {
    const std::lock_guard lock(state_->mutex);
    state_->opens = 0;
}

size_t ControlServer::connection_count() const {
    state_->sync();
    return state_->connection_total.load(std::memory_order_relaxed);
}

void ControlServer::on_command(std::function<void(const Command &)> callback) {
    state_->driver.on_command(std::move(callback));
}

ControlDriver &ControlServer::driver() {
    return state_->driver;
}

const ControlDriver &ControlServer::driver() const {
    return state_->driver;
}

}  // namespace zelkio::sim
