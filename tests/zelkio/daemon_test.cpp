// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio's get, set and watch through zelkiod, on one controller of
// model.toml kept up by `zelkio-sim serve` with a daemon of its own: the
// same commands print the same through the daemon and directly, and what
// only the daemon does (claims that other clients hold, its change events,
// going away) reads as the tool's other failures read. Real time, bounded
// waits only.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "daemon_client.h"
#include "process.h"
#include "root/root_directory.h"
#include "under_sim.h"

namespace zelkio::tool::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelkio::test::build_setting;
using zelkio::test::Finished;
using zelkio::test::Process;
using zelkio::test::run_process;
using zelkio::test::ServedSim;

// Starting zelkiod and its socket's appearing: a bound, not a measure.
constexpr auto kDaemonStart = 30s;

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// An absolute path as one relative to a root ("/a/b" -> "a/b").
std::filesystem::path fs_relative(const std::string &absolute) {
    return std::filesystem::path(absolute).relative_path();
}

// Whether a daemon listens at `path`: the socket file comes to be as it is
// bound, a moment before the daemon listens and takes connections.
bool takes_connections(const std::string &path) {
    try {
        const DaemonClient probe(path);
        return true;
    } catch (const Failure &) {
        return false;
    }
}

size_t lines_in(const std::string &text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// A served controller with zelkiod on it, listening in a directory of the
// test's own, or on its default socket: the controller's, in its root.
class DaemonController {
  public:
    enum class Socket { kOwn, kDefault };

    explicit DaemonController(Socket where = Socket::kOwn)
        : socket_(where == Socket::kOwn ? scratch_.path() / "zelkiod.sock"
                                        : served_.root() / fs_relative(kDefaultDaemonSocket)),
          daemon_(std::make_unique<Process>(
              with({build_setting("ZELKIOD_PATH"), "--foreground"},
                   where == Socket::kOwn ? std::vector<std::string>{"--socket", socket_}
                                         : std::vector<std::string>{}),
              served_.env())) {
        const auto deadline = std::chrono::steady_clock::now() + kDaemonStart;
        while (!(listening_ = takes_connections(socket_)) &&
               std::chrono::steady_clock::now() < deadline) {
            daemon_->collect_for(10ms);
        }
    }
    ~DaemonController() { stop(); }
    DaemonController(const DaemonController &) = delete;
    DaemonController &operator=(const DaemonController &) = delete;

    bool up() const { return served_.up() && listening_; }
    // The daemon's socket, as this test reaches it.
    const std::string &socket() const { return socket_; }

    // Ends the daemon as systemd does; what it wrote.
    Finished stop() {
        if (!daemon_) {
            return {};
        }
        daemon_->send(SIGTERM);
        Finished f = daemon_->wait(30s);
        daemon_.reset();
        return f;
    }

    Finished zelkio(const std::vector<std::string> &args) const {
        return run_process(zelkio_argv(args), served_.env(), 30s);
    }
    Finished through_daemon(const std::vector<std::string> &args) const {
        return zelkio(with(args, {"--socket", socket_}));
    }
    Finished direct(const std::vector<std::string> &args) const {
        return zelkio(with(args, {"--direct"}));
    }
    // zelkio ARGS through the daemon, started; null unless the daemon has
    // answered its `requests` (it makes a `list` first) within the bound.
    std::unique_ptr<Process> start_through_daemon(const std::vector<std::string> &args,
                                                  int64_t requests) const {
        DaemonClient observer(socket_);
        const int64_t before = requests_handled(observer);
        auto process = std::make_unique<Process>(zelkio_argv(with(args, {"--socket", socket_})),
                                                 served_.env());
        const auto deadline = std::chrono::steady_clock::now() + kDaemonStart;
        // Each `stats` of the observer is a request too.
        for (int64_t asked = 1; std::chrono::steady_clock::now() < deadline; ++asked) {
            if (requests_handled(observer) - before - asked >= requests) {
                return process;
            }
            process->collect_for(10ms);
        }
        return nullptr;
    }

    static int64_t requests_handled(DaemonClient &client) {
        return client.request({{"op", "stats"}}).at("daemon").at("requests").get<int64_t>();
    }

    // The value word of the module at `index`, as the memory file holds it.
    uint32_t value_word(uint32_t index) const {
        std::ifstream mem(served_.root() / "dev/mem", std::ios::binary);
        mem.seekg(kTableBase + index * kModSize + kValueOffset);
        uint32_t word = 0;
        mem.read(reinterpret_cast<char *>(&word), sizeof word);
        return word;
    }

  private:
    ServedSim served_{model("model.toml")};
    sim::RootDirectory scratch_;
    std::string socket_;
    std::unique_ptr<Process> daemon_;
    bool listening_ = false;
};

class ZelkioThroughDaemon : public ::testing::Test {
  protected:
    void SetUp() override {
        if (build_setting("ZELKIOD_PATH").empty()) {
            GTEST_SKIP() << "zelkiod is not built";
        }
    }
};

// Each row runs directly and then through the daemon, in order on one
// controller: the sets set the same lines both ways, so each row finds the
// same controller either way.
TEST_F(ZelkioThroughDaemon, PrintsAndExitsAsTheDirectPath) {
    DaemonController sim;
    ASSERT_TRUE(sim.up());
    const struct {
        const char *label;
        std::vector<std::string> args;
    } rows[] = {
        {"get: lines and words", {"get", "DI1:1", "DI2", "2", "DO1:0", "DO1"}},
        {"get --json", {"get", "--json", "DI1:1", "DI2", "2", "DO1:0"}},
        {"get: a module without a name, by index", {"get", "3", "0x3:0"}},
        {"get: unknown module", {"get", "NOPE:0"}},
        {"get: unknown index", {"get", "99"}},
        {"get: bit 32", {"get", "DI1:32"}},
        {"set: an input", {"set", "DI1:0=1"}},
        {"set: an analog module", {"set", "AI1:0=1"}},
        {"set: good line, then an input", {"set", "DO1:0=1", "DI1:0=1"}},
        {"set: a line twice, by name and index", {"set", "DO1:0=1", "0:0=0"}},
        {"set: bad level", {"set", "DO1:0=2"}},
        {"set --verify", {"set", "DO1:0=1", "DO1:1=1", "--verify"}},
        {"get: what the verified set shows", {"get", "DO1:0", "DO1:1", "DO1"}},
        {"set --verify on a stuck line", {"set", "DO1:2=1", "DO1:4=1", "--verify=0.3"}},
        {"get: the stuck line and its neighbour", {"get", "--json", "DO1:2", "DO1:4"}},
        {"set back", {"set", "DO1:0=0", "DO1:1=0", "DO1:4=0", "--verify"}},
        {"set: the nameless module", {"set", "3:7=1", "--verify"}},
        {"watch: unknown module", {"watch", "NOPE"}},
        {"watch: --rising on a module", {"watch", "DI1", "--rising"}},
        {"watch: period 0", {"watch", "DI1:0", "--period", "0"}},
    };
    for (const auto &row : rows) {
        const Finished direct = sim.direct(row.args);
        const Finished daemon = sim.through_daemon(row.args);
        EXPECT_EQ(daemon.status, direct.status) << row.label << ": " << daemon.err;
        EXPECT_EQ(daemon.out, direct.out) << row.label;
        EXPECT_EQ(daemon.err, direct.err) << row.label;
    }
    // Both ways refused a command line before anything, and set what they
    // were asked: DO1 holds lines 2 (stuck) and none else of the rows'.
    EXPECT_EQ(sim.value_word(0) & 0x1f, 0x04U);
}

TEST_F(ZelkioThroughDaemon, SetIsRefusedWholeForALineAnotherClientHolds) {
    DaemonController sim;
    ASSERT_TRUE(sim.up());
    auto holder = std::make_unique<DaemonClient>(sim.socket());
    holder->request({{"op", "claim"}, {"consumer", "pump"}, {"lines", {"DO1:0"}}});
    const uint32_t before = sim.value_word(0);

    const Finished held = sim.through_daemon({"set", "DO1:1=1", "DO1:0=1"});
    EXPECT_EQ(held.status, 1);
    EXPECT_EQ(held.out, "");
    EXPECT_EQ(held.err, "zelkio: DO1:0 is held by pump\n");
    EXPECT_EQ(sim.value_word(0), before) << "DO1:1 is not set either";

    holder.reset();  // its claims end with its connection
    const Finished free = sim.through_daemon({"set", "DO1:1=1", "DO1:0=1", "--verify"});
    EXPECT_EQ(free.status, 0) << free.err;
    EXPECT_EQ(sim.value_word(0) & 3U, 3U);

    // And `set` released its lines: another client may claim them.
    DaemonClient next(sim.socket());
    EXPECT_NO_THROW(
        next.request({{"op", "claim"}, {"consumer", "mixer"}, {"lines", {"DO1:0", "DO1:1"}}}));
}

TEST_F(ZelkioThroughDaemon, WatchPrintsTheDaemonsEventsAsItsOwnPolls) {
    DaemonController sim;
    ASSERT_TRUE(sim.up());
    const std::regex text_line(R"(\d{4}/\d\d/\d\d [ \d]\d:\d\d:\d\d\.\d{6} (.*))");
    const struct {
        const char *label;
        std::vector<std::string> args;
        std::vector<std::string> shown;  // after DO1:0 and DO1:1 go high, then low
    } rows[] = {
        {"text, two lines",
         {"watch", "DI1:0", "DI1:1", "-n", "4"},
         {"DI1:0 1 rising", "DI1:1 0 falling", "DI1:0 0 falling", "DI1:1 1 rising"}},
        {"--rising",
         {"watch", "DI1:0", "DI1:1", "--rising", "-n", "2"},
         {"DI1:0 1 rising", "DI1:1 1 rising"}},
    };
    for (const auto &row : rows) {
        // Up once the daemon has answered its list and its watch.
        const auto watch = sim.start_through_daemon(row.args, 2);
        ASSERT_TRUE(watch) << row.label;
        ASSERT_EQ(sim.through_daemon({"set", "DO1:0=1", "DO1:1=1"}).status, 0);
        ASSERT_TRUE(watch->collect_until(
            [&](const std::string &out) { return lines_in(out) >= row.shown.size() / 2; }, 10s))
            << row.label << ": " << watch->output_so_far();
        ASSERT_EQ(sim.through_daemon({"set", "DO1:0=0", "DO1:1=0"}).status, 0);
        const Finished f = watch->wait(10s);
        EXPECT_EQ(f.status, 0) << row.label << ": " << f.err;
        std::vector<std::string> seen;
        std::istringstream lines(f.out);
        for (std::string line; std::getline(lines, line);) {
            std::smatch parts;
            ASSERT_TRUE(std::regex_match(line, parts, text_line)) << row.label << ": " << line;
            seen.push_back(parts[1].str());
        }
        // The lines follow their wires at once: either may come first.
        ASSERT_EQ(seen.size(), row.shown.size()) << row.label << ": " << f.out;
        const auto half = static_cast<std::ptrdiff_t>(row.shown.size() / 2);
        std::sort(seen.begin(), seen.begin() + half);
        std::sort(seen.begin() + half, seen.end());
        EXPECT_EQ(seen, row.shown) << row.label << ": " << f.out;
    }
}

TEST_F(ZelkioThroughDaemon, WatchStampsTheTimeOfDayTheDaemonSawTheChange) {
    DaemonController sim;
    ASSERT_TRUE(sim.up());
    const auto watch = sim.start_through_daemon({"watch", "DI1:0", "-n", "1", "--json"}, 2);
    ASSERT_TRUE(watch);
    const auto now_us = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    const int64_t before = now_us();
    ASSERT_EQ(sim.through_daemon({"set", "DO1:0=1"}).status, 0);
    const Finished f = watch->wait(10s);
    const int64_t after = now_us();
    ASSERT_EQ(f.status, 0) << f.err;
    const json event = json::parse(f.out);
    EXPECT_EQ(event["level"], 1);
    EXPECT_EQ(event["edge"], "rising");
    // A monotonic stamp left as it is would be decades off; the test's
    // own reading of the clock before and after bounds the right one.
    const int64_t stamp = event["time_us"];
    EXPECT_GE(stamp, before) << f.out;
    EXPECT_LE(stamp, after) << f.out;
}

// What the README's quick start leaves running: zelkiod on its default
// socket. That socket is the simulated controller's, in its root, and the
// controller's zelkio goes through it without being told; once it is gone,
// straight to the mapping again.
TEST_F(ZelkioThroughDaemon, OnTheDefaultSocketItIsTheControllersOwn) {
    DaemonController sim(DaemonController::Socket::kDefault);
    ASSERT_TRUE(sim.up()) << "no socket at " << sim.socket();
    DaemonClient observer(sim.socket());
    const int64_t before = DaemonController::requests_handled(observer);
    // Verified, so that the readback both gets below read has arrived.
    const Finished set = sim.zelkio({"set", "DO2:0=1", "--verify"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_GE(DaemonController::requests_handled(observer) - before - 1, 1)
        << "zelkio went past the daemon";
    const Finished through = sim.zelkio({"get", "DO2:0"});
    EXPECT_EQ(through.out, sim.direct({"get", "DO2:0"}).out);

    const Finished stopped = sim.stop();
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_FALSE(std::filesystem::exists(sim.socket()));
    const Finished direct = sim.zelkio({"get", "DO2:0"});
    EXPECT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.out, "1\n");
}

TEST_F(ZelkioThroughDaemon, ADaemonThatIsNotThereIsARunTimeFailure) {
    DaemonController sim;
    ASSERT_TRUE(sim.up());
    const auto watch = sim.start_through_daemon({"watch", "DI1:0"}, 2);
    ASSERT_TRUE(watch);
    sim.stop();
    const Finished ended = watch->wait(30s);
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.err, "zelkio: zelkiod at " + sim.socket() + " closed the connection\n");

    const struct {
        const char *label;
        std::vector<std::string> args;
        int status;
        std::string err;
    } rows[] = {
        {"get: the socket removed",
         {"get", "DI1:0"},
         1,
         "zelkio: cannot connect to zelkiod at " + sim.socket() + ": No such file or directory\n"},
        {"set",
         {"set", "DO1:0=1"},
         1,
         "zelkio: cannot connect to zelkiod at " + sim.socket() + ": No such file or directory\n"},
        {"watch",
         {"watch", "DI1"},
         1,
         "zelkio: cannot connect to zelkiod at " + sim.socket() + ": No such file or directory\n"},
    };
    for (const auto &row : rows) {
        const Finished f = sim.through_daemon(row.args);
        EXPECT_EQ(f.status, row.status) << row.label;
        EXPECT_EQ(f.err, row.err) << row.label;
        EXPECT_EQ(f.out, "") << row.label;
    }
    const Finished both = sim.zelkio({"get", "DI1:0", "--direct", "--socket", sim.socket()});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(
        both.err,
        "zelkio: --socket excludes --direct\nTry 'zelkio get --help' for more information.\n");
    EXPECT_EQ(sim.direct({"get", "DI1:0"}).status, 0) << "--direct needs no daemon";
}

}  // namespace
}  // namespace zelkio::tool::test
