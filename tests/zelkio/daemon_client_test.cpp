// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio's client of zelkiod against a scripted daemon: a socket that
// reads one request and answers with a fixed text, so that what the real
// daemon never sends (garbage, a wrong id, an endless line) is tried too.
// Under the simulator's preload, where the default socket is the root's.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon_client.h"
#include "preload/sim_paths.h"
#include "root/root_directory.h"
#include "rows.h"
#include "sim_root.h"

namespace zelkio::tool {
namespace {

using nlohmann::json;
using zelkio::test::PrintTo;

// Listens at a path of its own; answers the first request with `answer`,
// then closes.
class ScriptedDaemon {
  public:
    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns; its connection waits in the backlog until serve() accepts it.
    explicit ScriptedDaemon(std::string answer)
        : path_(scratch_.path() / "zelkiod.sock"), listener_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most size - 1 bytes are copied, so the path stays
        // null-terminated.
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
        // The thread owns its copy of the answer, so the caller's string need not outlive the
        // constructor.
        server_ = std::thread([this, answer = std::move(answer)] { serve(answer); });
    }
    ~ScriptedDaemon() {
        // Joined before the listener closes, because serve() may still be using that descriptor.
        // The join returns only once a client has connected and sent its line or hung up, so every
        // test must connect.
        server_.join();
        (void)close(listener_);
    }
    ScriptedDaemon(const ScriptedDaemon &) = delete;
    ScriptedDaemon &operator=(const ScriptedDaemon &) = delete;

    const std::string &path() const { return path_; }

  private:
    void serve(const std::string &answer) const {
        const int connection = accept(listener_, nullptr, nullptr);
        char byte = 0;
        // Byte by byte up to the newline that ends a request; end of file or an error ends the
        // loop too. Waiting for the line keeps the answer from going out before the client has
        // asked.
        while (read(connection, &byte, 1) == 1 && byte != '\n') {
        }
        size_t sent = 0;
        while (sent < answer.size()) {
            // MSG_NOSIGNAL: a client that gave up reading is no SIGPIPE here.
            const ssize_t put =
                send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            // The client may hang up with text still unsent, as it can once the endless line
            // passes its limit; the rest is dropped.
            if (put <= 0) {
                break;
            }
            sent += static_cast<size_t>(put);
        }
        (void)close(connection);
    }

    // Members are initialised in this order: the path is built from the scratch directory, which
    // must exist first.
    sim::RootDirectory scratch_;
    std::string path_;
    int listener_;
    std::thread server_;
};

struct Row {
    // Also becomes part of the test's name through row_name, so gtest wants it unique and made of
    // letters, digits and underscores.
    const char *name;
    std::string answer;
    std::string failure;  // empty: the request succeeds
};

class DaemonClientAnswers : public ::testing::TestWithParam<Row> {};

// The expected text is the daemon's path between "zelkiod at " and the row's failure, so a row
// lists only what follows the path.
TEST_P(DaemonClientAnswers, AreRepliesOrFailuresNamingTheDaemon) {
    const Row &row = GetParam();
    ScriptedDaemon daemon(row.answer);
    DaemonClient client(daemon.path());
    if (row.failure.empty()) {
        EXPECT_EQ(client.request({{"op", "list"}}).at("modules"), json::array());
        return;
    }
    try {
        client.request({{"op", "list"}});
        ADD_FAILURE() << "no failure";
    } catch (const Failure &failure) {
        EXPECT_EQ(failure.what(), "zelkiod at " + daemon.path() + " " + row.failure);
    }
}

// A new client's first request has id 1, which the answers echo. CutShort ends in a newline, so it
// is a whole line of broken JSON, while ClosedMidLine has none and counts as a closed connection.
// EndlessLine sends 70000 bytes without a newline, past the 65536 allowed.
INSTANTIATE_TEST_SUITE_P(
    Scripted, DaemonClientAnswers,
    ::testing::Values(Row{"Reply", "{\"id\":1,\"ok\":true,\"modules\":[]}\n", ""},
                      Row{"CutShort", "{\"id\":1,\"ok\":true,\n",
                          "sent a line that is not a JSON object"},
                      Row{"NotJson", "garbage\n", "sent a line that is not a JSON object"},
                      Row{"NotAnObject", "[1,2]\n", "sent a line that is not a JSON object"},
                      Row{"AnotherId", "{\"id\":7,\"ok\":true}\n", "answered what was not asked"},
                      Row{"NoOk", "{\"id\":1}\n", "answered what was not asked"},
                      Row{"TurnedAway",
                          "{\"ok\":false,\"error\":\"EAGAIN\",\"message\":\"too many "
                          "connections of uid 65534 (at most 32); try again later\"}\n",
                          "ended the connection: too many connections of uid 65534 (at most "
                          "32); try again later"},
                      Row{"Closed", "", "closed the connection"},
                      Row{"ClosedMidLine", "{\"id\":1,\"ok\"", "closed the connection"},
                      Row{"EndlessLine", std::string(70000, 'x'), "sent a line over 64 KiB"}),
    zelkio::test::row_name);

// The request has to read past both events to reach its reply with id 1, and next_event() then
// hands them out in order of arrival.
TEST(DaemonClient, KeepsEventsThatComeBeforeTheReplyForLater) {
    ScriptedDaemon daemon(
        "{\"event\":\"change\",\"operand\":\"DI1:0\",\"level\":1}\n"
        "{\"event\":\"dropped\",\"count\":3}\n"
        "{\"id\":1,\"ok\":true,\"values\":[]}\n");
    DaemonClient client(daemon.path());
    EXPECT_EQ(client.request({{"op", "watch"}}).at("values"), json::array());
    EXPECT_EQ(client.next_event()->at("operand"), "DI1:0");
    EXPECT_EQ(client.next_event()->at("count"), 3);
}

// A refusal that answers the request's own id shows the bare message, without the "zelkiod at"
// prefix of the other failures.
TEST(DaemonClient, ARefusalCarriesTheDaemonsMessageAndErrorName) {
    ScriptedDaemon daemon(
        "{\"id\":1,\"ok\":false,\"error\":\"EBUSY\",\"message\":\"DO1:0 is held by pump\"}\n");
    DaemonClient client(daemon.path());
    try {
        client.request({{"op", "claim"}, {"lines", {"DO1:0"}}});
        ADD_FAILURE() << "not refused";
    } catch (const DaemonRefusal &refusal) {
        EXPECT_STREQ(refusal.what(), "DO1:0 is held by pump");
        EXPECT_EQ(refusal.error(), "EBUSY");
    }
}

// No value means going without a daemon. A named socket is returned as given, though nothing here
// creates it.
TEST(DaemonClient, TheRouteTakesTheDaemonWhenNamedOrPresent) {
    EXPECT_EQ(daemon_socket({std::nullopt, true}), std::nullopt) << "--direct";
    EXPECT_EQ(daemon_socket({"/x/s", false}), "/x/s") << "--socket";
    // Neither: the default socket, when it is one: the simulated
    // controller's, whatever the machine runs.
    const zelkio::test::SimRoot root;
    // Must precede the calls without options, which look for the default socket under this root.
    root.activate();
    const std::filesystem::path socket_file = root.file(kDefaultDaemonSocket);
    EXPECT_EQ(daemon_socket({}), std::nullopt) << "no daemon on the controller";
    std::filesystem::create_directories(socket_file.parent_path());
    { std::ofstream(socket_file) << "not a socket"; }
    EXPECT_EQ(daemon_socket({}), std::nullopt) << "a file that is not a socket";
    // bind() creates the socket file itself and fails if the path already exists.
    std::filesystem::remove(socket_file);
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_file.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    // Bound but not listening is enough to be chosen, and the result is the controller's path, not
    // the file's place inside the root.
    EXPECT_EQ(daemon_socket({}), kDefaultDaemonSocket);
    (void)close(listener);
    // The variable belongs to the whole process and would otherwise outlast `root` into later
    // tests.
    unsetenv(sim::kRootVariable);
    try {
        // The constructor itself connects, so the failure comes before any request.
        DaemonClient client("/nonexistent/zelkiod.sock");
        ADD_FAILURE() << "connected";
    } catch (const Failure &failure) {
        EXPECT_STREQ(failure.what(),
                     "cannot connect to zelkiod at /nonexistent/zelkiod.sock: No such file or "
                     "directory");
    }
}

}  // namespace
}  // namespace zelkio::tool
