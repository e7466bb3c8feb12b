// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// quorb running under zelkio-sim for a few seconds, stopped with SIGINT as a
// user stops it: the status lines, the latencies against the modelled
// delays, and the faults a controller can show.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

namespace quorb::test {
namespace {

using namespace std::chrono_literals;
using zelkio::test::build_setting;
using zelkio::test::Finished;
using zelkio::test::in_sim;
using zelkio::test::Process;
using zelkio::test::ServedSim;

struct Shown {
    int out_bit, in_bit, out_latency, in_latency;
};
using StatusLine = std::vector<Shown>;

struct SimRun {
    Finished finished;
    std::string stamped;  // the first line
    std::vector<StatusLine> lines;
    // From quorb's first line to its end, as this process saw it: no
    // shorter than quorb printed for, however late this process read.
    std::chrono::steady_clock::duration span{};
};

// Splits quorb's output into the stamped line, the empty line and the
// status lines, each of `checks` pieces. quorb writes a line piece by piece
// as it measures, so the interrupt may end it between the pieces of its open
// last line: that one is left out.
void parse(SimRun &run, size_t checks) {
    const std::string &out = run.finished.out;
    const size_t first = out.find('\n');
    ASSERT_NE(first, std::string::npos) << out;
    run.stamped = out.substr(0, first);
    ASSERT_EQ(out.substr(first, 2), "\n\n") << "no empty line after the stamped one";
    const std::regex piece(R"((\d+)>(\d+) \[(-?\d+) *\/ *(-?\d+)\])");
    const std::regex line_form(
        R"(\d+>\d+ \[-?\d+ *\/ *-?\d+\]( {2}\d+>\d+ \[-?\d+ *\/ *-?\d+\])*)");
    const std::regex cut_form(R"((\d+>\d+ \[-?\d+ *\/ *-?\d+\]( {2})?)*)");
    size_t at = first + 2;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        const bool open = end == std::string::npos;
        if (open) {
            end = out.size();
        }
        const std::string text = out.substr(at, end - at);
        StatusLine line;
        for (auto m = std::sregex_iterator(text.begin(), text.end(), piece);
             m != std::sregex_iterator(); ++m) {
            line.push_back(
                {std::stoi((*m)[1]), std::stoi((*m)[2]), std::stoi((*m)[3]), std::stoi((*m)[4])});
        }
        if (open && line.size() < checks && std::regex_match(text, cut_form)) {
            break;
        }
        EXPECT_TRUE(std::regex_match(text, line_form)) << "[" << text << "]";
        EXPECT_EQ(line.size(), checks) << "[" << text << "]";
        run.lines.push_back(line);
        at = end + 1;
    }
}

// zelkio-sim run [--model FILE] -- QUORB ARGS, interrupted `duration` after
// quorb's first line (a busy machine may take long to get there); QUORB is
// this build's quorb unless named.
SimRun run_under_sim(const std::string &model, const std::vector<std::string> &args,
                     std::chrono::milliseconds duration, const std::string &quorb = {}) {
    std::vector<std::string> argv = {quorb.empty() ? build_setting("QUORB_PATH") : quorb};
    argv.insert(argv.end(), args.begin(), args.end());
    Process sim(in_sim(argv, model.empty() ? "" : build_setting("QUORB_TEST_MODELS") + "/" + model),
                {});
    (void)sim.collect_until([](const std::string &out) { return !out.empty(); }, 30s);
    const auto first_line = std::chrono::steady_clock::now();
    sim.collect_for(duration);
    sim.send(SIGINT);
    SimRun run;
    run.finished = sim.wait(30s);
    run.span = std::chrono::steady_clock::now() - first_line;
    parse(run, args.size());
    return run;
}

int median(std::vector<int> v) {
    if (v.empty()) {
        return INT32_MIN;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Column `check` of the lines after the first, where a cycle has completed.
std::vector<int> column(const SimRun &run, size_t check, bool input) {
    std::vector<int> values;
    for (size_t i = 1; i < run.lines.size(); ++i) {
        const Shown &s = run.lines[i].at(check);
        const int v = input ? s.in_latency : s.out_latency;
        if (s.out_latency != 0) {
            values.push_back(v);
        }
    }
    return values;
}

// Output and input latency added, for each line of column `check`: the
// time from the store to the input seen. No stall makes it shorter than the
// model's delays, as one can the input latency alone (a pass that sees the
// readback late starts the input's clock late).
std::vector<int> round_trips(const SimRun &run, size_t check) {
    std::vector<int> values;
    for (size_t i = 1; i < run.lines.size(); ++i) {
        const Shown &s = run.lines[i].at(check);
        if (s.out_latency != 0) {
            values.push_back(s.out_latency + s.in_latency);
        }
    }
    return values;
}

// The default model's output delay and cycle.
constexpr int kOutputDelayUs = 300;
constexpr int kCycleUs = 1000;

// A median output latency against the default model: never shorter than
// its output delay (less a pass), and a busy machine only lengthens it (a
// late cycle picks the store up late, a late pass sees the readback late;
// a scheduler slice of some milliseconds each when every processor is
// taken). So the bound above is a wide factor: ten times the model's
// longest, still orders short of a broken measure (milliseconds counted as
// microseconds, the 2 s timeout).
void expect_model_output(int median, const std::string &what) {
    EXPECT_GE(median, kOutputDelayUs - 100) << what;
    EXPECT_LE(median, 10 * (kOutputDelayUs + kCycleUs)) << what;
}

class QuorbUnderSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (build_setting("ZELKIO_SIM_PATH").empty()) {
            GTEST_SKIP() << "zelkio-sim is not built";
        }
    }
};

TEST_F(QuorbUnderSim, DefaultModelShowsLiveLatenciesUntilInterrupted) {
    // Plain 200 us, inverted 300 us and plain 800 us wires; 300 us output
    // delay plus up to one 1 ms cycle.
    const SimRun run = run_under_sim("", {"DO1:0=DI1:0", "DO1:3=DI1:-3", "DO2:1=DI2:0"}, 3000ms);
    const Finished &f = run.finished;
    ASSERT_FALSE(f.timed_out);
    EXPECT_EQ(f.status, 128 + SIGINT) << "ended by the interrupt";
    EXPECT_EQ(f.err, "");
    EXPECT_TRUE(std::regex_match(
        run.stamped,
        std::regex(R"(\d{4}/\d\d/\d\d [ \d]\d:\d\d:\d\d \[quorb\] number of tests: 3)")))
        << run.stamped;
    ASSERT_GE(run.lines.size(), 5U);
    for (const Shown &s : run.lines[0]) {
        EXPECT_EQ(s.out_latency, 0);
        EXPECT_EQ(s.in_latency, 0);
    }
    EXPECT_EQ(run.lines[0][1].out_bit, 3);
    EXPECT_EQ(run.lines[0][1].in_bit, 3);  // the magnitude, without its minus sign
    // The last line stays open: quorb ends a status line only as it begins
    // the next. The interrupt may fall between that newline and the next
    // line's first piece, which leaves the new line empty; the order itself
    // is proved on a hand-driven clock (console_test).
    ASSERT_FALSE(f.out.empty());
    const size_t last_newline = f.out.rfind('\n');
    ASSERT_NE(last_newline, std::string::npos);
    EXPECT_NE(f.out.substr(0, last_newline).back(), '\n') << "no line ended twice";

    // At most ten lines a second (one more for the first, one for rounding).
    const double seconds = std::chrono::duration<double>(run.span).count();
    EXPECT_LE(static_cast<double>(run.lines.size()), seconds * 10 + 2) << seconds << " s";

    const int delays[] = {200, 300, 800};
    for (size_t check = 0; check < 3; ++check) {
        expect_model_output(median(column(run, check, false)), "check " + std::to_string(check));
        // The input followed through the wire, never before it could: a
        // cycle credited without an edge would leave the round trip at the
        // output latency alone. Above, a busy machine only adds, so the
        // bound is a wide factor, as for the output.
        const std::string what = "check " + std::to_string(check);
        EXPECT_GE(median(round_trips(run, check)), kOutputDelayUs - 100 + delays[check]) << what;
        EXPECT_LE(median(column(run, check, true)), 10 * (delays[check] + kCycleUs)) << what;
    }
}

// What a developer without hardware does: the controller's build of quorb
// (armhf, run under qemu-arm by zelkio-sim) on this host's simulator
// measures what this host's quorb measures: input latencies within two 1 ms
// cycles (a generous bound: the emulated program is slower and shares the
// machine), output latencies the model's, as the two runs' machine allows.
TEST_F(QuorbUnderSim, ControllerBuildMeasuresLikeTheNativeOne) {
    const std::string armhf = build_setting("QUORB_ARMHF_PATH");
    if (armhf.empty() || !std::filesystem::exists(armhf)) {
        GTEST_SKIP() << "no armhf build of quorb (cmake --preset armhf && cmake --build --preset "
                        "armhf)";
    }
    const std::vector<std::string> checks = {"DO1:0=DI1:0", "DO2:1=DI2:0"};
    const SimRun native = run_under_sim("", checks, 2500ms);
    const SimRun emulated = run_under_sim("", checks, 2500ms, armhf);
    ASSERT_FALSE(emulated.finished.timed_out);
    EXPECT_EQ(emulated.finished.status, 128 + SIGINT);
    EXPECT_EQ(emulated.finished.err, "");
    EXPECT_EQ(emulated.stamped.substr(emulated.stamped.find(" [quorb]")),
              native.stamped.substr(native.stamped.find(" [quorb]")));
    ASSERT_GE(emulated.lines.size(), 5U);
    for (size_t check = 0; check < checks.size(); ++check) {
        for (const bool input : {false, true}) {
            const int mine = median(column(native, check, input));
            const int theirs = median(column(emulated, check, input));
            const std::string what = "check " + std::to_string(check);
            if (input) {
                EXPECT_NEAR(theirs, mine, 2000) << what << " input";
                EXPECT_GT(theirs, 0) << what;
            } else {
                expect_model_output(mine, what + " output, native");
                expect_model_output(theirs, what + " output, armhf");
            }
            RecordProperty((input ? "input_" : "output_") + std::to_string(check),
                           std::to_string(mine) + " native, " + std::to_string(theirs) + " armhf");
        }
    }
}

TEST_F(QuorbUnderSim, FaultsShowOnTheirOwnChecks) {
    const SimRun run = run_under_sim(
        "faults.toml", {"DO1:0=DI1:0", "DO1:1=DI1:1", "DO1:2=DI1:2", "DO1:3=DI1:3"}, 3500ms);
    ASSERT_FALSE(run.finished.timed_out);
    EXPECT_EQ(run.finished.err, "");
    ASSERT_GE(run.lines.size(), 10U);
    const StatusLine &last = run.lines.back();
    // The good wire measures.
    EXPECT_GT(last[0].out_latency, 0);
    EXPECT_GT(last[0].in_latency, 0);
    // The broken wire times out after 2 s, on every cycle.
    EXPECT_GT(last[1].out_latency, 0);
    EXPECT_EQ(last[1].in_latency, -1);
    // The late input times out on its first cycle. (Later cycles meet the
    // earlier edges still travelling down the wire.)
    EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(),
                            [](const StatusLine &line) { return line[3].in_latency == -1; }));
    // The stuck output freezes its own check only.
    for (const StatusLine &line : run.lines) {
        EXPECT_EQ(line[2].out_latency, 0);
        EXPECT_EQ(line[2].in_latency, 0);
    }
    std::vector<int> good;
    for (const StatusLine &line : run.lines) {
        good.push_back(line[0].out_latency);
    }
    EXPECT_GT(std::set<int>(good.begin(), good.end()).size(), 2U) << "the good check goes on";
}

// The commanded word of DO1 in a served controller's memory file.
uint32_t read_value_word(const std::filesystem::path &root) {
    std::ifstream mem(root / "dev/mem", std::ios::binary);
    mem.seekg(0x10000 + 12);
    uint32_t word = 0;
    mem.read(reinterpret_cast<char *>(&word), sizeof word);
    return word;
}

TEST_F(QuorbUnderSim, TwoChecksOnOneOutputChangeOnlyTheirOwnBits) {
    const ServedSim sim(build_setting("QUORB_TEST_MODELS") + "/own_bits.toml");
    ASSERT_TRUE(sim.up());

    Process quorb({build_setting("QUORB_PATH"), "DO1:0=DI1:0", "DO1:1=DI1:-1"}, sim.env());
    uint32_t seen_set = 0;
    uint32_t seen_clear = 0;
    for (int i = 0; i < 60; ++i) {
        quorb.collect_for(37ms);
        const uint32_t word = read_value_word(sim.root());
        EXPECT_EQ(word & ~3U, 0xa5a50000U) << std::hex << word;
        seen_set |= word & 3U;
        seen_clear |= ~word & 3U;
    }
    EXPECT_EQ(seen_set, 3U) << "both bits were driven high";
    EXPECT_EQ(seen_clear, 3U) << "and low again";
    quorb.send(SIGINT);
    const Finished q = quorb.wait(10s);
    EXPECT_EQ(q.signal, SIGINT);
    EXPECT_EQ(q.err, "");
}

}  // namespace
}  // namespace quorb::test
