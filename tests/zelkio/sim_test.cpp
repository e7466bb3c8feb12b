// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// zelkio run as a user runs it, under zelkio-sim on this directory's
// models: single commands under `zelkio-sim run`, sequences against one
// controller kept up by `zelkio-sim serve`. Real time, generous bounds.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "process.h"
#include "root/root_directory.h"
#include "under_sim.h"

namespace zelkio::tool::test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using zelkio::test::build_setting;
using zelkio::test::Finished;
using zelkio::test::in_sim;
using zelkio::test::Process;
using zelkio::test::run_process;
using zelkio::test::ServedSim;

constexpr int kModules = 6;
constexpr int kWireUs = 10000;
constexpr int kSecondWireUs = 25000;
constexpr int kOutputDelayUs = 5000;
constexpr int kCycleUs = 500;
constexpr int64_t kLimitUs = 2000000;  // the tester's, for a line to follow
// How far a busy machine (ctest -j, qemu-arm, other builds) may move a
// median input latency: under 100 us in runs beside a busy loop on every
// processor, though a poller may wait out a scheduler slice (about 3 ms)
// when every processor is taken; still well short of the gaps between the
// modelled delays above. An input latency counts from the readback showing
// the change, and a late driver delays both alike, so its median stays put.
constexpr int kBusyMachineUs = 2500;

// zelkio ARGS in a fresh controller of `model_file`.
Finished run_in_sim(const char *model_file, const std::vector<std::string> &args) {
    // The controller lives for this one command, so two calls share no state. Tests that need a
    // level or a variable to last use ServedController.
    return run_process(in_sim(zelkio_argv(args), model(model_file)), {}, 60s);
}

// Splits at line feeds without counting the last one as the start of another line: "a\nb\n" and
// "a\nb" both give two lines, and an empty text gives none. An empty line in the middle is kept.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        // With no line feed left, end is npos and the length is huge; substr cuts it to what
        // remains.
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// Whether a file is opened, from the moment this object is made.
class OpenWatch {
  public:
    // fd_ is declared before watch_ and so is set first, which inotify_add_watch needs. The file
    // has to exist already, otherwise watch_ is -1 and opened_within answers false.
    explicit OpenWatch(const std::string &path)
        : fd_(inotify_init1(IN_CLOEXEC)), watch_(inotify_add_watch(fd_, path.c_str(), IN_OPEN)) {}
    // Closing the inotify descriptor drops its watch as well.
    ~OpenWatch() { close(fd_); }
    // A copy would share the descriptor and close it a second time.
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // Whether some process opened it within `limit`.
    bool opened_within(std::chrono::milliseconds limit) const {
        pollfd p{fd_, POLLIN, 0};
        // poll gives 1 once an event is queued, 0 when the limit passes and -1 on an error, so
        // everything but an opening reads as false. The event is not taken off the queue, so a
        // later call would still say true.
        return watch_ >= 0 && poll(&p, 1, static_cast<int>(limit.count())) == 1;
    }

  private:
    int fd_;
    int watch_;
};

// Whether process `pid` sleeps in nanosleep (usleep), the wait between its
// polls. The kernel's name for where it waits covers an emulated program
// too: qemu-arm makes the same call for it.
bool sleeps_between_polls(pid_t pid) {
    std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(wchan, where);
    return where.find("nanosleep") != std::string::npos;
}

// One check's medians against model.toml. An output latency is never
// shorter than the model's, and a busy machine only lengthens it (a late
// cycle picks a store up late, a late pass sees the readback late: 12 ms
// seen under qemu-arm beside other work), so it is judged by a wide factor,
// four times the longest the model gives. A measure that stamps the wrong
// moment moves the input latency as much, and that one a busy machine
// leaves alone: it is judged closely. `pass_us` is the run's pass period,
// the resolution of every latency.
void expect_model_medians(const json &check, int wire_us, int64_t pass_us) {
    const int64_t in_p50 = check["input_latency_us"]["p50"];
    EXPECT_LE(std::abs(in_p50 - wire_us), pass_us + kBusyMachineUs) << check.dump();
    const int64_t out_p50 = check["output_latency_us"]["p50"];
    EXPECT_GE(out_p50, kOutputDelayUs - pass_us) << check.dump();
    EXPECT_LE(out_p50, 4 * (kOutputDelayUs + kCycleUs)) << check.dump();
}

// One controller of model.toml for a sequence of commands.
class ServedController {
  public:
    // Tests assert this before anything else: without a running controller each later command
    // would fail for a reason of its own.
    bool up() const { return served_.up(); }
    const std::vector<std::string> &env() const { return served_.env(); }

    Finished zelkio(const std::vector<std::string> &args) const {
        return run_process(zelkio_argv(args), env(), 30s);
    }
    // zelkio ARGS with its standard output going to the file `path`.
    Finished zelkio_writing_to(const std::string &path,
                               const std::vector<std::string> &args) const {
        Process process(zelkio_argv(args), env(), {}, path);
        return process.wait(30s);
    }
    // zelkio ARGS started, once it is up: the library in it has opened the
    // memory file, and the program sleeps between its polls (watch and
    // loopback set their signal handlers and take their starting levels
    // before the first), however long a busy machine takes to get there.
    // Null if it never does.
    std::unique_ptr<Process> start(const std::vector<std::string> &args) const {
        const OpenWatch memory(memory_file());
        auto process = std::make_unique<Process>(zelkio_argv(args), env());
        if (!memory.opened_within(30s)) {
            return nullptr;
        }
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!sleeps_between_polls(process->pid())) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return nullptr;
            }
            process->collect_for(1ms);
        }
        return process;
    }
    // The value word that `zelkio get MOD` shows, as one line.
    std::string get(const std::string &operand) const {
        const Finished f = zelkio({"get", operand});
        EXPECT_EQ(f.status, 0) << f.err;
        return f.out.empty() ? "" : f.out.substr(0, f.out.size() - 1);
    }
    // Polls `get` until it shows `want` (the wires take their time).
    std::string await(const std::string &operand, const std::string &want) const {
        std::string shown;
        for (int i = 0; i < 100; ++i) {
            shown = get(operand);
            if (shown == want) {
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return shown;
    }
    // Collects `process`'s output until DO1's value word in the memory file
    // satisfies `holds` (the program has driven its lines); false if it does
    // not within the bound.
    bool await_do1_value(Process &process, const std::function<bool(uint32_t)> &holds) const {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        for (;;) {
            std::ifstream mem(memory_file(), std::ios::binary);
            mem.seekg(kTableBase + kValueOffset);
            uint32_t word = 0;
            mem.read(reinterpret_cast<char *>(&word), sizeof word);
            if (holds(word)) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            process.collect_for(1ms);
        }
    }
    // Every module's words in the memory file: what "nothing touched" means.
    std::string table() const {
        std::ifstream mem(memory_file(), std::ios::binary);
        mem.seekg(kTableBase);
        std::string bytes(size_t{kModSize} * kModules, '\0');
        mem.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }

  private:
    std::string memory_file() const { return served_.root() / "dev/mem"; }

    // The controller starts when the object is built and is held as long as the object, so a
    // test's commands must stay inside its scope.
    ServedSim served_{model("model.toml")};
};

// Skips the tests when the build has no simulator. A skip in SetUp also keeps the test's body from
// running.
class ZelkioUnderSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (build_setting("ZELKIO_SIM_PATH").empty()) {
            GTEST_SKIP() << "zelkio-sim is not built";
        }
    }
};

TEST_F(ZelkioUnderSim, ListJsonIsTheModel) {
    const Finished f = run_in_sim("model.toml", {"list", "--json"});
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_EQ(f.err, "");
    const json list = json::parse(f.out);
    // DI1: line 1 comes through an inverter from a low output, so it is high.
    const json expected = json::parse(R"([
        {"index": 0, "name": "DO1", "type": 2, "value": 2768240640, "readback": 2768240640},
        {"index": 1, "name": "DI1", "type": 1, "value": 2, "readback": 0},
        {"index": 2, "name": "AI1", "type": 3, "value": 2048, "readback": 2048},
        {"index": 3, "name": null, "type": 2, "value": 0, "readback": 0},
        {"index": 4, "name": "DO2", "type": 2, "value": 0, "readback": 0},
        {"index": 5, "name": "DI2", "type": 1, "value": 240, "readback": 240}
    ])");
    // Comparing parsed documents leaves the order of keys and the spacing out of it.
    EXPECT_EQ(list, expected) << list.dump(1);
    // The parser would accept a document spread over many lines, so the single line is checked
    // separately.
    EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 1) << "one line";
}

TEST_F(ZelkioUnderSim, TextListInfoAndDriverChannel) {
    const Finished list = run_in_sim("model.toml", {"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    const std::vector<std::string> rows = lines_of(list.out);
    // One heading and six modules. The row of module i is therefore rows[i + 1]: rows[2] is DI1
    // and rows[4] is the module without a name, shown as "-".
    ASSERT_EQ(rows.size(), 7U) << list.out;
    EXPECT_TRUE(std::regex_match(
        rows[2], std::regex(R"( +1 +DI1 +1 digital input +0x00000002 +0x00000000)")))
        << rows[2];
    EXPECT_TRUE(std::regex_match(rows[4], std::regex(R"( +3 +- +2 digital output .*)"))) << rows[4];

    const Finished info = run_in_sim("model.toml", {"info", "--json"});
    ASSERT_EQ(info.status, 0) << info.err;
    const json i = json::parse(info.out);
    // A successful init gives the number of modules as its result; the refused one in faulty.toml
    // gives a negative error number instead.
    EXPECT_EQ(i["init"]["result"], kModules);
    EXPECT_TRUE(i["init"]["error"].is_null());
    EXPECT_EQ(i["parameters"]["base"], kTableBase);
    EXPECT_EQ(i["parameters"]["mod_size"], kModSize);
    EXPECT_EQ(i["modules"], kModules);
    // A missing serial number is reported next to its error and does not make info fail.
    EXPECT_TRUE(i["factory"]["serial_number"]["value"].is_null()) << "no flash in this model";
    EXPECT_EQ(i["factory"]["serial_number"]["error"], "No such file or directory");

    // For scripts, var and mux print just the value and a line feed, with no name in front.
    const Finished sequence = run_in_sim("model.toml", {"var", "cycle_time"});
    EXPECT_EQ(sequence.out, "500\n");
    EXPECT_EQ(run_in_sim("model.toml", {"mux", "P9_12"}).out, "gpio\n");
    const Finished stats = run_in_sim("model.toml", {"stats"});
    EXPECT_EQ(stats.status, 0);
    EXPECT_NE(stats.out.find("stm32: state=running"), std::string::npos) << stats.out;
}

TEST_F(ZelkioUnderSim, ShortOptionsAreTheLongOnes) {
    // One controller serves both spellings, so the outputs being compared come from the same
    // state.
    ServedController sim;
    ASSERT_TRUE(sim.up());
    const struct {
        const char *label;
        std::vector<std::string> short_form;
        std::vector<std::string> long_form;
    } cases[] = {
        {"info -j", {"info", "-j"}, {"info", "--json"}},
        {"list -j", {"list", "-j"}, {"list", "--json"}},
        {"get -j", {"get", "-j", "DI1:1", "DI2"}, {"get", "--json", "DI1:1", "DI2"}},
        {"var -j", {"var", "-j", "cycle_time"}, {"var", "--json", "cycle_time"}},
        {"mux -j", {"mux", "P9_12", "-j"}, {"mux", "P9_12", "--json"}},
        {"-V", {"-V"}, {"--version"}},
        {"-h", {"-h"}, {"--help"}},
        {"watch -h", {"watch", "-h"}, {"watch", "--help"}},
    };
    for (const auto &c : cases) {
        const Finished short_form = sim.zelkio(c.short_form);
        const Finished long_form = sim.zelkio(c.long_form);
        EXPECT_EQ(short_form.status, 0) << c.label << ": " << short_form.err;
        EXPECT_EQ(short_form.out, long_form.out) << c.label;
        // Two commands that both printed nothing would also be equal, so the output must not be
        // empty.
        EXPECT_NE(short_form.out, "") << c.label;
    }
    // Timed: the same options, and a duration as people write it.
    const Finished counted = sim.zelkio({"loopback", "DO1:0=DI1:0", "-n", "2", "-q", "-j"});
    // Short options may stand alone as here or be joined, as "-qj" in the timed run below.
    ASSERT_EQ(counted.status, 0) << counted.err;
    EXPECT_EQ(counted.err, "") << "-q: no live line";
    EXPECT_EQ(json::parse(counted.out)["checks"][0]["samples"], 2);
    const Finished timed = sim.zelkio({"loopback", "DO1:0=DI1:0", "-d", "300ms", "-qj"});
    ASSERT_EQ(timed.status, 0) << timed.err;
    const double seconds = json::parse(timed.out)["duration_s"];
    // The lower bound shows that the run lasted for the asked 300 ms. The upper one is loose for
    // slow machines but still tells milliseconds from seconds.
    EXPECT_GE(seconds, 0.3);
    EXPECT_LT(seconds, 10) << "300 ms, not 300 s";
}

TEST_F(ZelkioUnderSim, GetVarMuxAndStatsPrintJson) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    const struct {
        const char *label;
        std::vector<std::string> args;
        const char *document;
    } cases[] = {
        {"get: a line and two words",
         {"get", "--json", "DI1:1", "DI2", "2"},
         R"([{"operand": "DI1:1", "level": 1}, {"operand": "DI2", "value": 240},
             {"operand": "2", "value": 2048}])"},
        {"var", {"var", "--json", "cycle_time"}, R"({"name": "cycle_time", "value": 500})"},
        {"mux", {"mux", "--json", "P9_12"}, R"({"pad": "P9_12", "setting": "gpio"})"},
    };
    // The documents are compared as JSON and the output must still be one line. With several
    // operands the array keeps the order of the command line, and each entry repeats the operand
    // as it was typed.
    for (const auto &c : cases) {
        const Finished f = sim.zelkio(c.args);
        ASSERT_EQ(f.status, 0) << c.label << ": " << f.err;
        EXPECT_EQ(json::parse(f.out), json::parse(c.document)) << c.label << ": " << f.out;
        EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 1) << c.label << ": one line";
    }
    const Finished write = sim.zelkio({"var", "--json", "watchdog", "7"});
    EXPECT_EQ(write.status, 0) << write.err;
    // Even with --json a write is silent on success; the exit status is the whole answer.
    EXPECT_EQ(write.out, "") << "a write prints nothing";
    EXPECT_EQ(sim.zelkio({"mux", "--json", "P9_12", "pwm"}).out, "");

    // The same lines as the text, each split at its section's colon.
    const std::vector<std::string> text = lines_of(sim.zelkio({"stats"}).out);
    const Finished stats = sim.zelkio({"stats", "--json"});
    ASSERT_EQ(stats.status, 0) << stats.err;
    const json lines = json::parse(stats.out);
    ASSERT_EQ(lines.size(), text.size()) << stats.out;
    // At least four lines, so that the comparison below cannot pass on an empty list and lines[1]
    // exists.
    ASSERT_GE(lines.size(), 4U) << stats.out;
    const std::regex varying(R"(\d+)");  // counts move between the two reads
    for (size_t i = 0; i < text.size(); ++i) {
        // Puts section and text back together with ": " to get the line the text form prints.
        const std::string joined =
            lines[i]["section"].get<std::string>() + ": " + lines[i]["text"].get<std::string>();
        // Every run of digits becomes N on both sides, including the one in a section's name:
        // "stm32" turns into "stmN" in both texts, so the comparison still holds.
        EXPECT_EQ(std::regex_replace(joined, varying, "N"),
                  std::regex_replace(text[i], varying, "N"));
    }
    EXPECT_EQ(lines[1]["section"], "stm32");
    EXPECT_NE(lines[1]["text"].get<std::string>().find("state=running"), std::string::npos);
}

TEST_F(ZelkioUnderSim, DriverCommandsChangeTheServedController) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // The largest 32-bit value has to survive the way to the controller and back. The value is
    // read by a second process, so it must have been kept by the controller.
    EXPECT_EQ(sim.zelkio({"var", "watchdog", "4294967295"}).status, 0);
    EXPECT_EQ(sim.zelkio({"var", "watchdog"}).out, "4294967295\n");
    EXPECT_EQ(sim.zelkio({"var", "watchdog", "010"}).status, 0);
    EXPECT_EQ(sim.zelkio({"var", "watchdog"}).out, "8\n") << "leading-0 octal";
    EXPECT_EQ(sim.zelkio({"var", "watchdog", "0x10"}).status, 0);
    EXPECT_EQ(sim.zelkio({"var", "watchdog"}).out, "16\n");
    EXPECT_EQ(sim.zelkio({"mux", "P9_12", "pwm"}).status, 0);
    EXPECT_EQ(sim.zelkio({"mux", "P9_12"}).out, "pwm\n");
    // Stopping shows in the stats of a later command, and the start after it leaves the I/O
    // running again.
    EXPECT_EQ(sim.zelkio({"io", "stop"}).status, 0);
    EXPECT_NE(sim.zelkio({"stats"}).out.find("state=stopped"), std::string::npos);
    EXPECT_EQ(sim.zelkio({"io", "start"}).status, 0);
    const Finished missing = sim.zelkio({"mux", "P8_01"});
    // A pad that does not exist is well-formed input that fails at run time, hence 1 and not the 2
    // of a usage error.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "zelkio: cannot read pad P8_01: No such file or directory\n");
}

TEST_F(ZelkioUnderSim, RefusedLibraryAndCommandsAreRunTimeFailures) {
    // info is there to report how init went, so a refused init is part of its output and the
    // status stays 0. Commands that need the modules, such as list, stop with 1 on the same
    // controller.
    const Finished info = run_in_sim("faulty.toml", {"info"});
    EXPECT_EQ(info.status, 0) << "info reports the outcome";
    EXPECT_NE(info.out.find("init:                -13 (failed to init zelk-io: Permission denied)"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("serial number:       missing (No such file or directory)"),
              std::string::npos)
        << info.out;
    const Finished list = run_in_sim("faulty.toml", {"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.err, "zelkio: failed to init zelk-io: Permission denied\n");
    // Starting the I/O fails with its own message, not with that of the refused init.
    const Finished start = run_in_sim("faulty.toml", {"io", "start"});
    EXPECT_EQ(start.status, 1);
    EXPECT_EQ(start.err, "zelkio: cannot start the I/O: Input/output error\n");
}

TEST_F(ZelkioUnderSim, GetAndSetVerifyOnPlainInvertedStuckAndBrokenLines) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // Both outputs start low. The plain wire gives 0, the inverted one 1.
    EXPECT_EQ(sim.get("DI1:0"), "0");
    EXPECT_EQ(sim.get("DI1:1"), "1") << "inverted";

    // With --verify the command waits until the outputs' readback shows the new levels. It does
    // not wait for the wires behind them.
    const Finished set = sim.zelkio({"set", "DO1:0=1", "DO1:1=1", "DO1:3=1", "--verify"});
    EXPECT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "");
    EXPECT_EQ(sim.get("DO1:0"), "1") << "verified: the readback shows it";
    EXPECT_EQ(sim.get("DO1:3"), "1");
    // The input follows its output about 10 ms later, so it is polled for; reading it once could
    // still find the old level.
    EXPECT_EQ(sim.await("DI1:0", "1"), "1") << "plain wire";
    EXPECT_EQ(sim.await("DI1:1", "0"), "0") << "inverted wire";
    // An input that must not change cannot be awaited. 50 ms is five times the plain wire's delay,
    // long enough for a working line to have followed.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(sim.get("DI1:3"), "0") << "broken wire";
    EXPECT_EQ(sim.get("DO1"), "0xa500000b") << "the other lines kept their levels";

    const Finished stuck = sim.zelkio({"set", "DO1:2=1", "DO1:4=1", "--verify=0.3"});
    EXPECT_EQ(stuck.status, 1);
    EXPECT_EQ(stuck.err, "zelkio: readback did not follow within 0.3 s: DO1:2\n");
    EXPECT_EQ(sim.get("DO1:2"), "0") << "stuck";
    EXPECT_EQ(sim.get("DO1:4"), "1");

    const Finished back = sim.zelkio({"set", "DO1:0=0", "1:1=1", "--verify"});
    EXPECT_EQ(back.status, 2) << "1 is DI1, an input";
    EXPECT_EQ(sim.get("DO1:0"), "1") << "refused as a whole";
}

TEST_F(ZelkioUnderSim, BadInputIsAUsageErrorAndTouchesNothing) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // Taken before the first bad command and compared after the last, so a write by one of them
    // would show unless a later one undid it.
    const std::string table = sim.table();
    struct Case {
        const char *label;
        std::vector<std::string> args;
    };
    // Many rows put a valid setting such as DO1:0=1 next to the mistake. A command that acted
    // while still reading its arguments would leave a trace in the table.
    const Case cases[] = {
        {"no subcommand", {}},
        {"unknown subcommand", {"blink"}},
        {"get: unknown module", {"get", "NOPE:0"}},
        {"get: unknown index", {"get", "99"}},
        {"get: bit 32", {"get", "DI1:32"}},
        {"get: no operand", {"get"}},
        {"set: unknown module", {"set", "NOPE:0=1"}},
        {"set: bad bit", {"set", "DO1:x=1"}},
        {"set: bit 32", {"set", "DO1:32=1"}},
        {"set: bad level", {"set", "DO1:0=2"}},
        {"set: an input", {"set", "DI1:0=1"}},
        {"set: an analog module", {"set", "AI1:0=1"}},
        {"set: good line, then an input", {"set", "DO1:0=1", "DI1:0=1"}},
        {"set: a line twice", {"set", "DO1:0=1", "0:0=0"}},
        {"set: verify 0", {"set", "DO1:0=1", "--verify=0"}},
        {"set: verify negative", {"set", "DO1:0=1", "--verify=-1"}},
        {"watch: unknown module", {"watch", "NOPE"}},
        {"watch: period 0", {"watch", "DI1:0", "--period", "0"}},
        {"var: value the numeric rule refuses", {"var", "watchdog", "abc"}},
        {"var: empty value", {"var", "watchdog", ""}},
        {"io: unknown action", {"io", "restart"}},
        {"loopback: duration 0", {"loopback", "DO1:0=DI1:0", "--duration", "0"}},
        {"loopback: negative duration", {"loopback", "DO1:0=DI1:0", "--duration=-2"}},
        {"loopback: duration and count",
         {"loopback", "DO1:0=DI1:0", "--duration", "1", "--count", "2"}},
        {"loopback: count 0", {"loopback", "DO1:0=DI1:0", "--count", "0"}},
        {"loopback: unknown module", {"loopback", "DO9:0=DI1:0"}},
        {"loopback: bad descriptor", {"loopback", "DO1:0"}},
        {"loopback: input as output", {"loopback", "DI1:0=DI1:1"}},
        {"loopback: one output line twice", {"loopback", "DO1:0=DI1:0", "DO1:0=DI1:1"}},
        {"loopback: one output line by index and name", {"loopback", "DO1:0=DI1:0", "0:0=DI1:1"}},
        {"loopback: one input line twice", {"loopback", "DO1:0=DI1:0", "DO1:1=DI1:0"}},
        {"loopback: no check", {"loopback", "--duration", "1"}},
        {"loopback: duration with an unknown unit", {"loopback", "DO1:0=DI1:0", "-d", "10x"}},
        {"loopback: duration with a blank", {"loopback", "DO1:0=DI1:0", "-d", "5 ms"}},
        {"loopback: -d and -n", {"loopback", "DO1:0=DI1:0", "-d", "1", "-n", "2"}},
        {"set: verify with an unknown unit", {"set", "DO1:0=1", "--verify=5d"}},
        {"unknown option", {"info", "--bogus"}},
        {"unknown short option", {"-x"}},
        {"unknown short option of a subcommand", {"get", "-x", "DI1"}},
        {"an operand too many", {"stats", "now"}},
        {"watch: period without its value", {"watch", "DI1:0", "-p"}},
        {"watch: --rising on a module", {"watch", "DI1", "--rising"}},
        {"watch: --falling on a module", {"watch", "DI1:0", "0", "--falling"}},
        {"var: a value one past 32 bits", {"var", "watchdog", "4294967296"}},
        {"var: a value far past 32 bits", {"var", "watchdog", "99999999999999999999999"}},
        {"var: a hexadecimal value past 32 bits", {"var", "watchdog", "0x100000000"}},
        {"var: 8 as an octal digit", {"var", "watchdog", "08"}},
        {"var: a negative value", {"var", "watchdog", "-1"}},
        {"var: a value with trailing text", {"var", "watchdog", "12kB"}},
        {"var: a value with a leading blank", {"var", "watchdog", " 5"}},
        {"var: a name that sets a pad", {"var", "mux.P9_12", "5"}},
        {"var: a name that reads a pad", {"var", "mux.P9_12"}},
        {"var: a name holding '='", {"var", "watchdog=1", "5"}},
        {"var: a name with a leading blank", {"var", " watchdog", "5"}},
        {"var: a name with a trailing tab", {"var", "watchdog\t", "5"}},
        {"mux: a pad holding '='", {"mux", "P9_12=evil", "gpio"}},
        {"mux: a pad holding a line feed", {"mux", "P9_12\nwatchdog", "5"}},
        {"mux: an empty pad", {"mux", "", "gpio"}},
        {"mux: an empty setting", {"mux", "P9_14", ""}},
        {"mux: a setting holding '='", {"mux", "P9_12", "gpio=evil"}},
        {"mux: a setting holding a line feed", {"mux", "P9_12", "gpio\nstop"}},
        {"mux: a pad with a leading blank", {"mux", " P9_12", "pwm"}},
        {"mux: a setting with a leading blank", {"mux", "P9_12", " pwm"}},
        {"mux: a setting with a trailing blank", {"mux", "P9_12", "pwm "}},
        {"mux: reading a pad with a trailing blank", {"mux", "P9_12 "}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        const Finished f = sim.zelkio(args);
        // 2 is the status for a mistake in the input, against 1 for a failure at run time and 3
        // for a loopback that did not pass.
        EXPECT_EQ(f.status, 2) << c.label << ": " << f.err;
        // A mistake the parser finds points to the help of the command.
        EXPECT_TRUE(std::regex_match(
            f.err, std::regex("zelkio: [^\n]+\n(Try 'zelkio( [a-z]+)? --help' for more "
                              "information\\.\n)?")))
            << c.label << ": " << f.err;
        // A script that reads standard output must not take a message for data, so errors go to
        // standard error alone.
        EXPECT_EQ(f.out, "") << c.label;
    }
    // Checked once after all the rows, while the statuses were checked row by row. If this fails,
    // the row at fault has to be found by running them singly.
    EXPECT_EQ(sim.table(), table) << "no module word changed";
    // The variable still has its starting 0 although several rows tried to write 5 to it under
    // malformed names.
    EXPECT_EQ(sim.zelkio({"var", "watchdog"}).out, "0\n");
    EXPECT_EQ(sim.zelkio({"mux", "P9_12"}).out, "gpio\n") << "no pad changed";
    // P9_14 is first named by the row with an empty setting. Reading it must fail as for an
    // unknown pad, which shows that the refused write did not create it.
    EXPECT_EQ(sim.zelkio({"mux", "P9_14"}).status, 1) << "no pad came to be";
    // From here on the wording itself is checked. A message quotes the refused text and says what
    // is wrong with it or what would be accepted.
    EXPECT_EQ(sim.zelkio({"var", "watchdog", "08"}).err,
              "zelkio: invalid value: 08 (0 to 4294967295: decimal, 0x hexadecimal or leading-0 "
              "octal)\n");
    EXPECT_EQ(sim.zelkio({"var", "mux.P9_12", "5"}).err,
              "zelkio: invalid variable name \"mux.P9_12\": \"mux.\" names a pad (zelkio mux sets "
              "it)\n");
    EXPECT_EQ(sim.zelkio({"mux", "P9_12=evil", "gpio"}).err,
              "zelkio: invalid pad name \"P9_12=evil\": it holds '=' or a line feed\n");
    EXPECT_EQ(sim.zelkio({"mux", "P9_14", ""}).err, "zelkio: the pad setting is empty\n");
    EXPECT_EQ(sim.zelkio({"var", " watchdog", "5"}).err,
              "zelkio: invalid variable name \" watchdog\": it begins or ends with a blank\n");
    EXPECT_EQ(sim.zelkio({"loopback", "DO1:0=DI1:0", "DO1:0=DI1:1"}).err,
              "zelkio: checks DO1:0=DI1:0 and DO1:0=DI1:1 drive the same output line\n");
    EXPECT_EQ(sim.zelkio({"loopback", "DO1:0=DI1:0", "DO1:1=DI1:0"}).err,
              "zelkio: checks DO1:0=DI1:0 and DO1:1=DI1:0 watch the same input line\n");
    EXPECT_EQ(sim.zelkio({"set", "DI1:0=1"}).err, "zelkio: module DI1 is not digital output\n");
    EXPECT_EQ(sim.zelkio({"loopback", "DO9:0=DI1:0"}).err, "zelkio: invalid module: DO9\n");
}

TEST_F(ZelkioUnderSim, MistakesReadAsGpioToolsSayThem) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // Mistakes that the option parser finds end with a "Try" line, which names the subcommand once
    // one has been recognised. Those found later, such as the unreadable duration or --rising on a
    // module, are a single line.
    const struct {
        const char *label;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"unknown subcommand",
         {"blink"},
         "zelkio: blink is not a subcommand\nTry 'zelkio --help' for more information.\n"},
        {"no subcommand",
         {},
         "zelkio: missing subcommand\nTry 'zelkio --help' for more information.\n"},
        {"unknown option",
         {"info", "--bogus"},
         "zelkio: unrecognized option '--bogus'\nTry 'zelkio info --help' for more information.\n"},
        {"unknown short option",
         {"-x"},
         "zelkio: invalid option -- 'x'\nTry 'zelkio --help' for more information.\n"},
        {"an option's missing value",
         {"watch", "DI1:0", "--period"},
         "zelkio: option '--period' requires an argument\n"
         "Try 'zelkio watch --help' for more information.\n"},
        {"a duration it cannot read",
         {"loopback", "DO1:0=DI1:0", "--duration", "10x"},
         "zelkio: --duration must be a positive duration: seconds, or a number with us, ms, s, m "
         "or h (500ms, 1.5s, 1m): 10x\n"},
        {"--rising on a module",
         {"watch", "DI1", "--rising"},
         "zelkio: --rising and --falling watch lines (MOD:BIT), not a module: DI1\n"},
    };
    for (const auto &c : cases) {
        const Finished f = sim.zelkio(c.args);
        EXPECT_EQ(f.status, 2) << c.label;
        // The whole of standard error is compared, so an extra line or a changed blank fails as
        // well.
        EXPECT_EQ(f.err, c.err) << c.label;
    }
}

TEST_F(ZelkioUnderSim, HelpAndVersionOnStandardOutput) {
    const Finished help = run_in_sim("model.toml", {"--help"});
    EXPECT_EQ(help.status, 0);
    // Help asked for is a result: it goes to standard output with status 0, unlike the hint that
    // follows a mistake.
    EXPECT_NE(help.out.find("loopback"), std::string::npos);
    EXPECT_EQ(help.err, "");
    const Finished sub = run_in_sim("model.toml", {"set", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_NE(sub.out.find("--verify"), std::string::npos);
    const Finished version = run_in_sim("model.toml", {"--version"});
    EXPECT_EQ(version.status, 0);
    // Two versions of three numbers, the tool's own and that of the library it runs with. The
    // numbers are left open so that a release does not break the test.
    EXPECT_TRUE(std::regex_match(
        version.out, std::regex(R"(zelkio \d+\.\d+\.\d+ \(zelkio-lib \d+\.\d+\.\d+\)\n)")))
        << version.out;
}

// Each option as --help shows it: its value name, never CLI11's type.
TEST_F(ZelkioUnderSim, HelpNamesValuesAndTheManualPage) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // The two blanks in front and the one behind are part of each text. They tie it to the start
    // of an entry and to the end of the name, so "--json" followed by other letters would not
    // match.
    const struct {
        const char *subcommand;
        std::vector<std::string> shown;
    } cases[] = {
        {"", {"  -V,--version "}},
        {"info", {"  -j,--json "}},
        {"list", {"  -j,--json "}},
        {"get", {"  OPERAND... ", "  -j,--json "}},
        {"set", {"  SETTING... ", "  --verify[=DURATION] "}},
        {"watch",
         {"  -p,--period US ", "  -n,--count N ", "  -j,--json ", "  --rising ", "  --falling "}},
        {"io", {"  ACTION "}},
        {"var", {"  NAME ", "  VALUE ", "  -j,--json "}},
        {"mux", {"  PAD ", "  SETTING ", "  -j,--json "}},
        {"stats", {"  -j,--json "}},
        {"loopback",
         {"  -d,--duration DURATION ", "  -n,--count N ", "  --max-output US ", "  --max-input US ",
          "  -j,--json ", "  --histogram FILE.svg ", "  -q,--quiet "}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args;
        // The row with an empty name stands for the top-level help; passing "" on would make it an
        // argument.
        if (c.subcommand[0] != '\0') {
            args.emplace_back(c.subcommand);
        }
        args.emplace_back("-h");
        const Finished help = sim.zelkio(args);
        EXPECT_EQ(help.status, 0) << c.subcommand;
        for (const std::string &shown : c.shown) {
            EXPECT_NE(help.out.find(shown), std::string::npos) << c.subcommand << ": " << shown;
        }
        // Words that must not show up anywhere in the help: the parser's own type names and its
        // mark for required options, and a path into the documentation folder.
        for (const char *type : {"TEXT", "UINT", "INT", "FLOAT", "REQUIRED", "docs/"}) {
            EXPECT_EQ(help.out.find(type), std::string::npos) << c.subcommand << ": " << type;
        }
        EXPECT_NE(help.out.find("\nFull reference: zelkio(1).\n"), std::string::npos)
            << c.subcommand;
    }
    EXPECT_EQ(sim.zelkio({"-V"}).out, sim.zelkio({"--version"}).out);
}

TEST_F(ZelkioUnderSim, OutputThatCannotBeWrittenIsAFailure) {
    constexpr char kFull[] = "/dev/full";  // every write fails with ENOSPC
    // Not every system has this device, and without it the condition cannot be produced.
    if (access(kFull, W_OK) != 0) {
        GTEST_SKIP() << "no " << kFull;
    }
    ServedController sim;
    ASSERT_TRUE(sim.up());
    constexpr char kWriteError[] = "zelkio: write error: No space left on device\n";
    struct Case {
        const char *label;
        std::vector<std::string> args;
        int status;
        const char *err;
    };
    // The status follows from what was lost. A command that printed gets 1, a failed loopback
    // keeps its 3 so that the fault is not hidden, and a command with nothing to print succeeds.
    // The usage error keeps its 2, since its message goes to standard error.
    const Case cases[] = {
        {"info", {"info"}, 1, kWriteError},
        {"info --json", {"info", "--json"}, 1, kWriteError},
        {"list", {"list"}, 1, kWriteError},
        {"list --json", {"list", "--json"}, 1, kWriteError},
        {"get", {"get", "DI1:0", "DO1"}, 1, kWriteError},
        {"var: read", {"var", "cycle_time"}, 1, kWriteError},
        {"mux: read", {"mux", "P9_12"}, 1, kWriteError},
        {"stats", {"stats"}, 1, kWriteError},
        {"--help", {"--help"}, 1, kWriteError},
        {"subcommand --help", {"set", "--help"}, 1, kWriteError},
        {"--version", {"--version"}, 1, kWriteError},
        {"loopback that passes",
         {"loopback", "DO1:0=DI1:0", "--count", "1", "--quiet"},
         1,
         kWriteError},
        {"loopback that fails keeps its status",
         {"loopback", "DO1:2=DI1:2", "--count", "1", "--json", "--quiet"},
         3,
         kWriteError},
        {"set prints nothing", {"set", "DO1:4=1"}, 0, ""},
        {"var: write prints nothing", {"var", "watchdog", "5"}, 0, ""},
        {"mux: write prints nothing", {"mux", "P9_12", "pwm"}, 0, ""},
        {"io prints nothing", {"io", "start"}, 0, ""},
        {"usage error", {"get", "NOPE"}, 2, "zelkio: invalid module: NOPE\n"},
    };
    for (const Case &c : cases) {
        const Finished f = sim.zelkio_writing_to(kFull, c.args);
        // Tells an ordinary exit from an end by a signal, which the status alone might not.
        EXPECT_TRUE(f.exited) << c.label;
        EXPECT_EQ(f.status, c.status) << c.label << ": " << f.err;
        EXPECT_EQ(f.err, c.err) << c.label;
    }
}

TEST_F(ZelkioUnderSim, TextShowsControlBytesInNamesEscaped) {
    const Finished list = run_in_sim("hostile_names.toml", {"list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // The name holds the byte that starts a terminal sequence; printed raw, it could change the
    // terminal's colours or wipe its screen.
    EXPECT_EQ(list.out.find('\x1b'), std::string::npos) << "no escape reaches the terminal";
    const std::vector<std::string> rows = lines_of(list.out);
    // A heading and four modules. The name "two\nrows" would add a sixth row if its line feed went
    // out unescaped.
    ASSERT_EQ(rows.size(), 5U) << "a line feed makes no row of its own: " << list.out;
    // Control bytes become escapes and a backslash is doubled, so that an escape cannot be
    // confused with text that looks like one. A printable letter outside ASCII stays as it is,
    // while the control character encoded as c2 9b is written out byte by byte.
    const char *const shown[] = {R"(\x1b[31mRED\x1b[0m)", R"(two\nrows)", R"(back\\slash\ttab)",
                                 "Ausgang-\u00e4\\xc2\\x9b"};
    for (size_t i = 0; i < std::size(shown); ++i) {
        // Seven characters come before the name: four blanks, a one-digit index and two blanks.
        // The blank after the name proves that it ends there. strlen and substr both count bytes,
        // so the two-byte letter does not upset the length.
        EXPECT_EQ(rows[i + 1].substr(0, 7 + std::strlen(shown[i]) + 1),
                  "    " + std::to_string(i) + "  " + shown[i] + " ")
            << rows[i + 1];
    }

    const Finished as_json = run_in_sim("hostile_names.toml", {"list", "--json"});
    ASSERT_EQ(as_json.status, 0) << as_json.err;
    const json modules = json::parse(as_json.out);
    ASSERT_EQ(modules.size(), 4U);
    // JSON has its own escapes for control characters, so parsing gives back the original name and
    // a program can use it as an operand.
    EXPECT_EQ(modules[0]["name"], "\x1b[31mRED\x1b[0m") << "JSON holds the name as it is";
    EXPECT_EQ(modules[1]["name"], "two\nrows");

    const Finished unknown = run_in_sim("hostile_names.toml", {"get", "\x1b[2J\\NOPE\n"});
    EXPECT_EQ(unknown.status, 2);
    // Error messages escape names in the same way. The last line feed is the message's own, the
    // one before it is the escaped end of the operand.
    EXPECT_EQ(unknown.err, "zelkio: invalid module: \\x1b[2J\\\\NOPE\\n\n");
    // The operand is given with a real line feed. Escaping belongs to the display and plays no
    // part in finding a module.
    const Finished named = run_in_sim("hostile_names.toml", {"get", "two\nrows"});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(named.out, "0x00000000\n") << "a name is matched as it is";
}

TEST_F(ZelkioUnderSim, WatchSeesTheEdgesThatSetMakesThroughAWire) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // Up, it has taken its starting levels.
    const auto started =
        sim.start({"watch", "DI1:0", "DI1:1", "--count", "4", "--json", "--period", "200"});
    ASSERT_TRUE(started);
    Process &watch = *started;
    // One command sets both lines. DI1:0 rises on its plain wire and DI1:1 falls behind its
    // inverter, which makes two of the four counted events.
    ASSERT_EQ(sim.zelkio({"set", "DO1:0=1", "DO1:1=1"}).status, 0);
    // Each line reaches the pipe as it is printed.
    for (int i = 0; i < 100 && std::count(watch.output_so_far().begin(),
                                          watch.output_so_far().end(), '\n') < 2;
         ++i) {
        // Up to 100 rounds of 20 ms, ended early by the second line. The output is looked at while
        // watch is still running, so lines held back in a buffer until the exit would not be
        // there.
        watch.collect_for(20ms);
    }
    ASSERT_EQ(std::count(watch.output_so_far().begin(), watch.output_so_far().end(), '\n'), 2)
        << watch.output_so_far();
    // The outputs go back just after the first two events were seen. Otherwise the second pair
    // could mix with the first, or a short pulse could pass between two polls.
    ASSERT_EQ(sim.zelkio({"set", "DO1:0=0", "DO1:1=0"}).status, 0);
    // watch ends by itself on its fourth event; the 10 s are there for the case that an edge was
    // lost.
    const Finished f = watch.wait(10s);
    EXPECT_EQ(f.status, 0) << f.err;
    const std::vector<std::string> lines = lines_of(f.out);
    ASSERT_EQ(lines.size(), 4U) << f.out;
    std::vector<std::string> seen;
    for (const std::string &line : lines) {
        const json event = json::parse(line);
        // The hour is padded with a blank, not a zero, so " 9:05:02" and "19:05:02" both match.
        EXPECT_TRUE(std::regex_match(event["time"].get<std::string>(),
                                     std::regex(R"(\d{4}/\d\d/\d\d [ \d]\d:\d\d:\d\d)")));
        seen.push_back(event["operand"].get<std::string>() + " " +
                       std::to_string(event["level"].get<int>()) + " " +
                       event["edge"].get<std::string>());
    }
    // Within a pair either line may come first, so each half is sorted by itself. Sorting all four
    // together would hide an event that came with the wrong pair.
    std::sort(seen.begin(), seen.begin() + 2);
    std::sort(seen.begin() + 2, seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"DI1:0 1 rising", "DI1:1 0 falling",
                                              "DI1:0 0 falling", "DI1:1 1 rising"}));
}

// Text lines stamped to the microsecond; --rising and --falling pass only
// their edges, both of them every edge.
TEST_F(ZelkioUnderSim, WatchFiltersEdgesAndStampsMicroseconds) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // Each set makes one rising and one falling edge because DI1:1 is inverted. A filter therefore
    // passes one event per set, and both filters together pass two.
    const struct {
        const char *label;
        std::vector<std::string> filter;
        std::vector<std::string> on_set;    // DO1:0 and DO1:1 high: DI1:1 is inverted
        std::vector<std::string> on_clear;  // both low again
    } cases[] = {
        {"rising", {"--rising"}, {"DI1:0 1 rising"}, {"DI1:1 1 rising"}},
        {"falling", {"--falling"}, {"DI1:1 0 falling"}, {"DI1:0 0 falling"}},
        {"both",
         {"--rising", "--falling"},
         {"DI1:0 1 rising", "DI1:1 0 falling"},
         {"DI1:0 0 falling", "DI1:1 1 rising"}},
    };
    // The first group is the time with six digits after the point, the second is the rest of the
    // line, which is what the rows list.
    const std::regex line(R"((\d{4}/\d\d/\d\d [ \d]\d:\d\d:\d\d\.\d{6}) (.*))");
    for (const auto &c : cases) {
        // -n counts the events that pass the filter. With --rising that is 2 of the 4 edges; if
        // the hidden ones counted too, watch would end after the first set and the second expected
        // line would not come.
        const size_t count = c.on_set.size() + c.on_clear.size();
        std::vector<std::string> args = {"watch", "DI1:0", "DI1:1", "-n", std::to_string(count),
                                         "-p",    "200"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const auto watch = sim.start(args);
        ASSERT_TRUE(watch) << c.label;
        ASSERT_EQ(sim.zelkio({"set", "DO1:0=1", "DO1:1=1"}).status, 0);
        // Its edges seen before the next ones come.
        EXPECT_TRUE(watch->collect_until(
            [&](const std::string &out) {
                // An exact count and not a minimum: an edge that slips through the filter makes
                // the count overshoot or fills the place of the expected one.
                return std::count(out.begin(), out.end(), '\n') ==
                       static_cast<std::ptrdiff_t>(c.on_set.size());
            },
            10s))
            << c.label << ": " << watch->output_so_far();
        ASSERT_EQ(sim.zelkio({"set", "DO1:0=0", "DO1:1=0"}).status, 0);
        const Finished f = watch->wait(10s);
        EXPECT_EQ(f.status, 0) << c.label << ": " << f.err;
        std::vector<std::string> seen;
        for (const std::string &text : lines_of(f.out)) {
            std::smatch parts;
            EXPECT_TRUE(std::regex_match(text, parts, line)) << c.label << ": " << text;
            // A full match has three parts, the line and its two groups. If the line does not
            // match, the whole of it is kept so that the comparison below shows it.
            seen.push_back(parts.size() == 3 ? parts[2].str() : text);
        }
        // This has to stop the test, because the sorts below step on_set.size() places into the
        // vector and would run past the end of a shorter one.
        ASSERT_EQ(seen.size(), count) << c.label << ": " << f.out;
        // The two lines follow their wires at once: either may come first.
        std::sort(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(c.on_set.size()));
        // The second half belongs to the second set. The halves stay apart since the outputs went
        // low just after the first ones had been read.
        std::sort(seen.begin() + static_cast<std::ptrdiff_t>(c.on_set.size()), seen.end());
        std::vector<std::string> expected = c.on_set;
        expected.insert(expected.end(), c.on_clear.begin(), c.on_clear.end());
        EXPECT_EQ(seen, expected) << c.label;
    }
}

TEST_F(ZelkioUnderSim, WatchEndsOnSignalsWithSuccess) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    // Each signal gets its own watch on the same controller. An interrupt is the usual way to end
    // a watch without a count, so it must not look like a failure.
    for (const int signal : {SIGINT, SIGTERM}) {
        const auto watch = sim.start({"watch", "DI1"});  // up: its handlers are set
        ASSERT_TRUE(watch);
        watch->send(signal);
        const Finished f = watch->wait(10s);
        // Without a handler the signal's default action would end the process, and that is not an
        // exit with a status.
        EXPECT_TRUE(f.exited) << signal;
        EXPECT_EQ(f.status, 0) << signal;
    }
}

// The SVG histogram, read back as XML.
struct Panels {
    size_t count = 0;
    std::vector<std::pair<uint64_t, uint64_t>> bar_totals;  // output, input
};

// Opens the file, asks for the panels with XPath and adds up the counts stored on the bars.
// Reading it with an XML parser also shows that the file is well-formed.
Panels read_panels(const std::string &path) {
    Panels panels;
    // XML_PARSE_NONET keeps the parser from fetching anything over the network.
    xmlDoc *doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    EXPECT_NE(doc, nullptr) << path;
    // EXPECT does not end the function. An unreadable file gives zero panels, and the caller's
    // comparison with the number of checks then stops the test.
    if (doc == nullptr) {
        return panels;
    }
    xmlXPathContext *context = xmlXPathNewContext(doc);
    // In XPath a name without a prefix means an element without a namespace, and SVG elements have
    // one. Without this prefix the expressions would find nothing and count 0.
    xmlXPathRegisterNs(context, BAD_CAST "s", BAD_CAST "http://www.w3.org/2000/svg");
    const auto number = [&](const std::string &expression) {
        xmlXPathObject *result = xmlXPathEvalExpression(BAD_CAST expression.c_str(), context);
        // count() and sum() both yield a number, so floatval holds the result.
        const double value = result != nullptr ? result->floatval : -1;
        xmlXPathFreeObject(result);
        return static_cast<uint64_t>(value);
    };
    panels.count = number("count(/s:svg/s:g[@class='panel'])");
    // XPath numbers positions from 1, so the loop does too; panel 1 ends up in bar_totals[0].
    for (size_t i = 1; i <= panels.count; ++i) {
        const std::string panel = "/s:svg/s:g[@class='panel'][" + std::to_string(i) + "]";
        panels.bar_totals.emplace_back(
            number("sum(" + panel + "/s:g[@data-kind='output']//s:rect[@class='bar']/@data-count)"),
            number("sum(" + panel + "/s:g[@data-kind='input']//s:rect[@class='bar']/@data-count)"));
    }
    // The context refers to the document and is freed before it.
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return panels;
}

TEST_F(ZelkioUnderSim, LoopbackJsonOnGoodBrokenAndStuckLines) {
    const sim::RootDirectory scratch;  // this test's own, so no other run reads it half-written
    const std::string svg = scratch.path() / "loopback.svg";
    const Finished f =
        run_in_sim("model.toml", {"loopback", "DO1:0=DI1:0", "DO1:1=DI1:-1", "DO2:0=DI2:0",
                                  "--duration", "2.6", "--json", "--quiet", "--histogram", svg});
    ASSERT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_EQ(f.err, "") << "--quiet: no live line";
    const json summary = json::parse(f.out);
    EXPECT_EQ(summary["result"], "pass");
    EXPECT_NEAR(summary["duration_s"].get<double>(), 2.6, 0.5);
    const int64_t pass_us = summary["pass_period_us"]["p50"];
    EXPECT_GE(pass_us, 100);
    const json &checks = summary["checks"];
    ASSERT_EQ(checks.size(), 3U);

    // Plain, inverted and the second pair's wires: the model's medians.
    const int wires[] = {kWireUs, kWireUs, kSecondWireUs};
    for (const int i : {0, 1, 2}) {
        const json &c = checks[i];
        EXPECT_EQ(c["result"], "pass") << c.dump();
        EXPECT_GE(c["samples"].get<int>(), 10) << c.dump();
        EXPECT_EQ(c["timeouts"], 0);
        EXPECT_EQ(c["stuck"], false);
        expect_model_medians(c, wires[i], pass_us);
        EXPECT_LE(c["output_latency_us"]["min"], c["output_latency_us"]["p50"]);
        EXPECT_LE(c["input_latency_us"]["p99"], c["input_latency_us"]["max"]);
    }
    const Panels panels = read_panels(svg);
    ASSERT_EQ(panels.count, checks.size());
    for (size_t i = 0; i < panels.count; ++i) {
        const uint64_t samples = checks[i]["samples"];
        EXPECT_EQ(panels.bar_totals[i].first, samples) << i;
        EXPECT_EQ(panels.bar_totals[i].second, samples) << i;
    }

    // A stuck output and a broken wire hold the other checks' edges back
    // (one edge is in flight at a time), so they run on their own.
    const Finished faults = run_in_sim(
        "model.toml", {"loopback", "DO1:2=DI1:2", "DO1:3=DI1:3", "--count", "1", "--json"});
    ASSERT_EQ(faults.status, 3) << faults.out << faults.err;
    const json failed = json::parse(faults.out)["checks"];
    EXPECT_EQ(failed[0]["stuck"], true) << failed[0].dump();
    EXPECT_EQ(failed[0]["samples"], 0);
    EXPECT_EQ(failed[0]["result"], "fail");
    EXPECT_TRUE(failed[0]["output_latency_us"]["p50"].is_null());
    EXPECT_GE(failed[1]["timeouts"].get<int>(), 1) << failed[1].dump();
    EXPECT_EQ(failed[1]["stuck"], false);
    EXPECT_EQ(failed[1]["result"], "fail");
}

TEST_F(ZelkioUnderSim, LoopbackMaximaAndCount) {
    // The 100 ms wire within 500 ms, beyond 50 ms; the 10 ms wire within
    // 50 ms. Maxima take every stall of a busy machine (8 ms seen under
    // qemu-arm), so each bound is five times or more from the latency it
    // judges.
    const Finished within =
        run_in_sim("model.toml", {"loopback", "DO1:4=DI1:4", "--duration", "0.6", "--max-input",
                                  "500000", "--max-output", "50000", "--quiet"});
    // Passing needs both maxima to hold: the 100 ms wire is below 500 ms, and the output's 5 ms
    // are below 50 ms.
    EXPECT_EQ(within.status, 0) << within.out << within.err;
    EXPECT_NE(within.out.find("result: pass\n"), std::string::npos) << within.out;

    const Finished beyond =
        run_in_sim("model.toml", {"loopback", "DO1:0=DI1:0", "DO1:4=DI1:4", "--duration", "0.6",
                                  "--max-input", "50000", "--quiet"});
    // One check beyond its limit fails the run. DO1:0 keeps to the 50 ms, so the result names just
    // the other pair.
    EXPECT_EQ(beyond.status, 3) << beyond.out << beyond.err;
    EXPECT_NE(beyond.out.find("result: fail (DO1:4=DI1:4)\n"), std::string::npos) << beyond.out;
    // The measured latency varies and is left open, while the limit is printed as it was given.
    EXPECT_TRUE(std::regex_search(
        beyond.out, std::regex(R"(DO1:4=DI1:4: fail \(input latency \d+ us above 50000 us\))")))
        << beyond.out;

    const Finished counted =
        run_in_sim("model.toml", {"loopback", "DO1:0=DI1:0", "--count", "3", "--json", "--quiet"});
    EXPECT_EQ(counted.status, 0) << counted.err;
    // The count is exact: the run ends at the third sample, neither before nor after it.
    EXPECT_EQ(json::parse(counted.out)["checks"][0]["samples"], 3);
}

TEST_F(ZelkioUnderSim, LoopbackProgressLineAtMostTenTimesASecond) {
    // The clock also covers the start of the simulator, so the measured time is longer than the
    // run and the upper bound on the lines errs on the generous side.
    const auto start = std::chrono::steady_clock::now();
    const Finished f =
        run_in_sim("model.toml", {"loopback", "DO1:0=DI1:0", "--duration", "1.5", "--json"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(f.status, 0) << f.err;
    const std::vector<std::string> progress = lines_of(f.err);
    EXPECT_GE(progress.size(), 3U) << f.err;
    // Ten lines for each second plus two for the first and the last. A measured 1.6 s allows at
    // most 18.
    EXPECT_LE(static_cast<double>(progress.size()), seconds * 10 + 2) << f.err;
    for (const std::string &line : progress) {
        // Each update stands on a line of its own here, where standard error is captured, so it
        // can be matched whole.
        EXPECT_TRUE(std::regex_match(
            line,
            std::regex(R"(elapsed \d+\.\d s, samples \d+, worst output \d+ us, input \d+ us)")))
            << line;
    }
    // The whole output has to be one JSON document, so a stray progress line in it would be
    // rejected.
    EXPECT_TRUE(json::accept(f.out)) << "the progress stays off standard output";
}

TEST_F(ZelkioUnderSim, LoopbackEndsEarlyOnInterruptWithItsSummary) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    const auto run = sim.start(
        {"loopback", "DO1:0=DI1:0", "DO1:2=DI1:2", "--duration", "60", "--json", "--quiet"});
    ASSERT_TRUE(run);
    // Driven: the stuck line awaits its readback.
    ASSERT_TRUE(sim.await_do1_value(*run, [](uint32_t word) { return (word & 4U) != 0; }));
    run->send(SIGINT);
    const Finished f = run->wait(20s);
    EXPECT_EQ(f.status, 3) << f.err;
    const json summary = json::parse(f.out);
    EXPECT_LT(summary["duration_s"].get<double>(), 10);
    EXPECT_EQ(summary["checks"][1]["stuck"], true);
    EXPECT_EQ(summary["result"], "interrupted");
}

TEST_F(ZelkioUnderSim, InterruptedCountedRunNeitherPassesNorFails) {
    ServedController sim;
    ASSERT_TRUE(sim.up());
    const auto run = sim.start({"loopback", "DO1:0=DI1:0", "--count", "1000", "--json", "--quiet"});
    ASSERT_TRUE(run);
    // Driven high and low again: the first drive's sample is taken.
    ASSERT_TRUE(sim.await_do1_value(*run, [](uint32_t word) { return (word & 1U) != 0; }));
    ASSERT_TRUE(sim.await_do1_value(*run, [](uint32_t word) { return (word & 1U) == 0; }));
    run->send(SIGTERM);
    const Finished f = run->wait(20s);
    EXPECT_EQ(f.status, 3) << f.err;
    const json summary = json::parse(f.out);
    EXPECT_EQ(summary["result"], "interrupted");
    EXPECT_EQ(summary["checks"][0]["result"], "pass") << "its own samples are good";
}

// A miswired cabinet fails, each check naming its likely fault.
TEST_F(ZelkioUnderSim, LoopbackFailsOnMiswiring) {
    // failures[i] is looked for in the check at position i, so the order of the texts has to
    // follow the order of the checks.
    struct Row {
        const char *label;
        std::vector<std::string> checks;
        std::vector<std::string> end;       // --count or --duration
        std::vector<std::string> failures;  // one of each check's
    };
    // A fault can show differently by count and by time. Behind a broken wire the counted run ends
    // with a timeout, while the timed one reports that it got no samples. On crossed wires each
    // check names the output that its input really followed, as with DI2:0, which is wired to
    // DO2:1.
    const Row rows[] = {
        {"input high behind a broken wire", {"DO1:2=DI1:2"}, {"--count", "1"}, {"1 timeout"}},
        {"input high behind a broken wire, timed",
         {"DO1:2=DI1:2"},
         {"--duration", "1"},
         {"no samples"}},
        {"output stuck high, timed", {"DO1:3=DI1:3"}, {"--duration", "1"}, {"stuck output"}},
        {"wrong polarity",
         {"DO1:1=DI1:1"},
         {"--count", "1"},
         {"DI1:1 followed DO1:1 with the opposite polarity"}},
        {"straight checks on crossed wires",
         {"DO2:0=DI2:0", "DO2:1=DI2:1"},
         {"--count", "2"},
         {"DI2:0 followed DO2:1, not DO2:0", "DI2:1 followed DO2:0, not DO2:1"}},
        {"crossed checks on straight wires",
         {"DO2:2=DI2:3", "DO2:3=DI2:2"},
         {"--count", "2"},
         {"DI2:3 followed DO2:3, not DO2:2", "DI2:2 followed DO2:2, not DO2:3"}},
    };
    for (const Row &row : rows) {
        std::vector<std::string> args = {"loopback"};
        args.insert(args.end(), row.checks.begin(), row.checks.end());
        args.insert(args.end(), row.end.begin(), row.end.end());
        // Added last, after the checks and the row's own way of ending.
        args.insert(args.end(), {"--json", "--quiet"});
        // Each row gets a new controller, so levels left behind by one cannot affect the next.
        const Finished f = run_in_sim("miswired.toml", args);
        ASSERT_EQ(f.status, 3) << row.label << ": " << f.out << f.err;
        const json summary = json::parse(f.out);
        EXPECT_EQ(summary["result"], "fail") << row.label;
        for (size_t i = 0; i < row.failures.size(); ++i) {
            const json &check = summary["checks"][i];
            EXPECT_EQ(check["result"], "fail") << row.label;
            const std::vector<std::string> failures = check["failures"];
            // The text just has to be among the check's failures. One fault can have several
            // effects, and the others are not pinned down.
            EXPECT_NE(std::find(failures.begin(), failures.end(), row.failures[i]), failures.end())
                << row.label << ": " << check.dump();
        }
    }
}

// On an output already high, each cycle waits for a real edge: a cycle
// credited without one (the readback or the input already at the awaited
// level) takes a pass of the tester, about 130 us.
TEST_F(ZelkioUnderSim, LoopbackOnAnOutputAlreadyHighMeasuresRealEdges) {
    constexpr int kSlowOutputUs = 50000;  // slow_loop.toml
    constexpr int kSlowWireUs = 100000;
    const ServedSim served(model("slow_loop.toml"));
    ASSERT_TRUE(served.up());
    ASSERT_EQ(run_process(zelkio_argv({"set", "DO1:0=1", "--verify"}), served.env(), 30s).status,
              0);
    const Finished f =
        run_process(zelkio_argv({"loopback", "DO1:0=DI1:0", "--count", "3", "--json", "--quiet"}),
                    served.env(), 60s);
    ASSERT_EQ(f.status, 0) << f.out << f.err;
    const json summary = json::parse(f.out);
    const json &check = summary["checks"][0];
    EXPECT_EQ(check["samples"], 3);
    // A busy machine that lets the tester see the readback late shortens
    // the input's latency by as much; half the model's stays a factor of a
    // hundred from a cycle without an edge, and tens of milliseconds from
    // the model's own.
    EXPECT_GE(check["output_latency_us"]["min"].get<int>(), kSlowOutputUs / 2) << check.dump();
    EXPECT_GE(check["input_latency_us"]["min"].get<int>(), kSlowWireUs / 2) << check.dump();
}

// A plain `set` returns before the readback shows its level: the run's first
// drive waits for it, so no drive is timed while the readback changes on its
// own.
TEST_F(ZelkioUnderSim, LoopbackJustAfterAPlainSetWaitsForItsLevel) {
    constexpr int kSlowReadbackUs = 1000000;  // slow_readback.toml
    // This model has a readback of its own, so the test starts its simulator directly instead of
    // using ServedController with model.toml.
    const ServedSim served(model("slow_readback.toml"));
    ASSERT_TRUE(served.up());
    // Without --verify the command returns as soon as the level is stored, a full second before
    // this model's readback shows it.
    ASSERT_EQ(run_process(zelkio_argv({"set", "DO1:0=1"}), served.env(), 30s).status, 0);
    // Into the window: a drive timed now would come out a third of the
    // model's latency short.
    std::this_thread::sleep_for(std::chrono::microseconds(kSlowReadbackUs / 3));
    // The sleep put the start about 333 ms into the second. An output timed from here without
    // waiting would seem to follow after some 667 ms.
    const Finished f =
        run_process(zelkio_argv({"loopback", "DO1:0=DI1:0", "--count", "2", "--json", "--quiet"}),
                    served.env(), 60s);
    ASSERT_EQ(f.status, 0) << f.out << f.err;
    const json summary = json::parse(f.out);
    const json &check = summary["checks"][0];
    EXPECT_EQ(check["samples"], 2);
    // The model's least latency, give or take a busy machine's delays: far
    // from the third that a drive in the window loses.
    EXPECT_GE(check["output_latency_us"]["min"].get<int>(), kSlowReadbackUs * 9 / 10)
        << check.dump();
}

// The environment of `served` with `preload` loaded after its own.
std::vector<std::string> with_preload(const ServedSim &served, const std::string &preload) {
    // Works on a copy, so the served controller's own environment stays as it was for other
    // commands.
    std::vector<std::string> env = served.env();
    for (std::string &entry : env) {
        // rfind with position 0 tests just the start of the entry, which makes it a check for the
        // prefix. If no entry starts this way, the environment comes back unchanged.
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            // Appended after a colon, so the library that leads zelkio to the simulated controller
            // is still loaded, and loaded first.
            entry += ":" + preload;
        }
    }
    return env;
}

// A step of the time of day (NTP, an operator) during a run neither stalls
// it nor bends its latencies: under a preload that steps the process's time
// of day back an hour every few hundred readings, the run ends in time with
// the model's latencies.
TEST_F(ZelkioUnderSim, LoopbackIgnoresAStepOfTheTimeOfDay) {
    const ServedSim served(model("model.toml"));
    ASSERT_TRUE(served.up());
    const Finished f =
        run_process(zelkio_argv({"loopback", "DO1:0=DI1:0", "--count", "20", "--json", "--quiet"}),
                    with_preload(served, build_setting("ZELKIO_TEST_CLOCK_STEP")), 60s);
    ASSERT_FALSE(f.timed_out) << "stalled";
    ASSERT_EQ(f.status, 0) << f.out << f.err;
    const json summary = json::parse(f.out);
    const json &check = summary["checks"][0];
    EXPECT_EQ(check["samples"], 20);
    // 20 cycles of about 115 ms, not an hour either way.
    EXPECT_GT(summary["duration_s"].get<double>(), 1) << summary.dump();
    EXPECT_LT(summary["duration_s"].get<double>(), 30) << summary.dump();
    // Typically the model's latencies, and every one within the tester's
    // limit: a step would make one an hour long. (A busy machine moves
    // single latencies, so the medians judge.)
    expect_model_medians(check, kWireUs, summary["pass_period_us"]["p50"].get<int64_t>());
    EXPECT_LT(check["output_latency_us"]["max"].get<int64_t>(), kLimitUs) << check.dump();
    EXPECT_LT(check["input_latency_us"]["max"].get<int64_t>(), kLimitUs) << check.dump();
}

TEST_F(ZelkioUnderSim, CountedLoopbackEndsOnAStuckOutput) {
    const Finished f = run_in_sim(
        "model.toml", {"loopback", "DO1:0=DI1:0", "DO1:2=DI1:2", "--count", "2", "--quiet"});
    // DO1:2 can never reach its two samples, so the run must give up on it by itself. Waiting for
    // the count would use up the command's 60 s.
    EXPECT_EQ(f.status, 3) << f.err;
    // The reason names both what was seen, no samples, and the likely cause, a stuck output.
    EXPECT_NE(f.out.find("DO1:2=DI1:2: fail (no samples, stuck output)"), std::string::npos)
        << f.out;
}

}  // namespace
}  // namespace zelkio::tool::test
