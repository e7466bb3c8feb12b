// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// A run's bookkeeping of the tester's cycles on hand-made descriptors and a
// clock the test moves, the verdict, and the progress line's rate.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "loopback_run.h"
#include "measure.h"
#include "quorb_fakes.h"
#include "report.h"
#include "summary.h"

namespace zelkio::tool {
namespace {

using quorb::test::FakeClock;
using quorb::test::FakeDescriptor;

// The tester's cycle on two checks of one output and one input module.
class LoopbackRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int bit = 0; bit < 2; ++bit) {
            checks.push_back(quorb::test::make_check(output, input, bit, bit));
        }
    }
    // A pass, with the run clock moved on `us` after it.
    void pass(LoopbackRun &run, int64_t us = 100) {
        run.pass();
        measure.advance(us);
        run_clock.advance(us);
    }
    // Passes until check 0 waits for its input, then the driver applies the
    // outputs (readback follows).
    void apply_outputs() { output.head.readback = output.head.value; }
    void wire_inputs() { input.head.value = output.head.readback; }

    FakeDescriptor output{};
    FakeDescriptor input{};
    FakeClock measure;
    FakeClock run_clock{0};
    std::vector<quorb::LoopbackCheck> checks;
};

TEST_F(LoopbackRunTest, CompletedCyclesAreSamplesOfBothLatencies) {
    LoopbackRun run(checks, measure, run_clock);
    pass(run);  // restart -> drive
    pass(run);  // drive: both outputs set
    pass(run, 300);
    apply_outputs();
    pass(run);  // output latency measured
    pass(run, 200);
    wire_inputs();
    pass(run);  // input followed: a sample
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(run.record(i).output.count(), 1U);
        EXPECT_EQ(run.record(i).input.count(), 1U);
        EXPECT_EQ(run.record(i).output.max(), 400);
        EXPECT_EQ(run.record(i).input.max(), 300);
        EXPECT_FALSE(run.stuck(i));
    }
    EXPECT_EQ(run.samples(), 2U);
    EXPECT_EQ(run.worst_output_us(), 400);
    EXPECT_EQ(run.pass_periods().count(), 6U);
    EXPECT_EQ(run.pass_periods().percentile(0.5), 100);
    EXPECT_EQ(run.pass_periods().max(), 300);
}

TEST_F(LoopbackRunTest, TimeoutIsCountedAndNotASample) {
    LoopbackRun run(checks, measure, run_clock);
    pass(run);
    pass(run);
    apply_outputs();
    pass(run);  // now awaiting the inputs, which never follow
    pass(run, quorb::kInputLimitUs + 1);
    pass(run);
    EXPECT_EQ(run.record(0).timeouts, 1U);
    EXPECT_EQ(run.record(0).input.count(), 0U);
    EXPECT_EQ(run.record(0).output.count(), 0U);
    EXPECT_FALSE(run.stuck(0));
}

TEST_F(LoopbackRunTest, OutputThatNeverFollowedIsStuckAtOnce) {
    LoopbackRun run(checks, measure, run_clock);
    pass(run);
    pass(run);
    pass(run);
    EXPECT_TRUE(run.stuck(0)) << "no readback in this run";
}

TEST_F(LoopbackRunTest, OutputThatStopsFollowingIsStuckAfterTheInputLimit) {
    LoopbackRun run(checks, measure, run_clock);
    pass(run);
    pass(run);
    apply_outputs();
    pass(run);
    wire_inputs();
    pass(run);  // a sample; now pausing
    pass(run, quorb::kPauseUs + 1);
    pass(run);  // the pause ends
    pass(run);  // restart
    pass(run);  // drive: outputs cleared in value, readback stays
    ASSERT_EQ(run.check(0).state, quorb::CHECK_AWAIT_OUTPUT);
    EXPECT_FALSE(run.stuck(0)) << "it followed before and the wait is short";
    measure.advance(quorb::kInputLimitUs + 1);
    EXPECT_TRUE(run.stuck(0));
}

TEST_F(LoopbackRunTest, CountEndsWhenEveryCheckHasItsResultsOrIsStuck) {
    LoopbackRun run(checks, measure, run_clock);
    const RunEnd end{0, 1};
    pass(run);
    pass(run);
    output.head.readback = output.head.value & 1U;  // check 1's output never follows
    pass(run);
    wire_inputs();
    pass(run);
    EXPECT_EQ(run.record(0).output.count(), 1U);
    EXPECT_FALSE(run.finished(end)) << "check 1 has waited only briefly";
    measure.advance(quorb::kInputLimitUs + 1);
    EXPECT_TRUE(run.finished(end));
}

TEST_F(LoopbackRunTest, RunToEndStopsOnDurationOrRequest) {
    LoopbackRun run(checks, measure, run_clock);
    int sleeps = 0;
    int progress = 0;
    const RunHooks hooks{[&](unsigned us) {
                             ++sleeps;
                             run_clock.advance(us);
                             measure.advance(us);
                         },
                         [] { return false; }, [&](const LoopbackRun &) { ++progress; }};
    run_to_end(run, RunEnd{1000, 0}, hooks);
    EXPECT_EQ(sleeps, 10);
    EXPECT_EQ(progress, 10);

    LoopbackRun stopped(checks, measure, run_clock);
    const RunHooks stop{[](unsigned) {}, [] { return true; }, [](const LoopbackRun &) {}};
    run_to_end(stopped, RunEnd{1000, 0}, stop);
    EXPECT_EQ(stopped.pass_periods().count(), 0U);
}

TEST(ProgressGate, AtMostOneUpdatePerHundredMilliseconds) {
    ProgressGate gate;
    EXPECT_TRUE(gate.due(5'000'000));
    EXPECT_FALSE(gate.due(5'000'001));
    EXPECT_FALSE(gate.due(5'099'999));
    EXPECT_TRUE(gate.due(5'100'000));
    EXPECT_FALSE(gate.due(5'150'000));
    EXPECT_TRUE(gate.due(6'000'000));
}

TEST(ProgressLine, InPlaceOnATerminalOneLineEachOtherwise) {
    quorb::test::MemoryStream terminal;
    ProgressLine live(terminal.file(), true);
    live.show("elapsed 0.1 s");
    live.show("elapsed 0.2 s");
    live.finish();
    EXPECT_EQ(terminal.text(), "\relapsed 0.1 s\033[K\relapsed 0.2 s\033[K\n");

    quorb::test::MemoryStream pipe;
    ProgressLine lines(pipe.file(), false);
    lines.show("a");
    lines.show("b");
    lines.finish();
    EXPECT_EQ(pipe.text(), "a\nb\n");
}

// A summary built by hand: the verdict's rules, one case each.
CheckSummary passing_check() {
    CheckSummary c;
    c.check = "DO1:0=DI1:0";
    c.samples = 10;
    c.output = LatencySummary{300, 350.0, 340, 600, 610};
    c.input = LatencySummary{200, 210.0, 205, 260, 270};
    return c;
}

TEST(Summary, VerdictTable) {
    struct Case {
        const char *label;
        void (*spoil)(CheckSummary &);
        Limits limits;
        const char *failure;  // nullptr: passes
    };
    const Case cases[] = {
        {"clean", [](CheckSummary &) {}, {}, nullptr},
        {"within maxima", [](CheckSummary &) {}, {610, 270}, nullptr},
        {"no samples",
         [](CheckSummary &c) {
             c.samples = 0;
             c.output.reset();
             c.input.reset();
         },
         {},
         "no samples"},
        {"a timeout", [](CheckSummary &c) { c.timeouts = 1; }, {}, "1 timeout"},
        {"stuck", [](CheckSummary &c) { c.stuck = true; }, {}, "stuck output"},
        {"output above maximum",
         [](CheckSummary &) {},
         {609, {}},
         "output latency 610 us above 609 us"},
        {"input above maximum",
         [](CheckSummary &) {},
         {{}, 269},
         "input latency 270 us above 269 us"},
    };
    for (const Case &test : cases) {
        CheckSummary check = passing_check();
        test.spoil(check);
        const std::vector<std::string> failures = check_failures(check, test.limits);
        if (test.failure == nullptr) {
            EXPECT_TRUE(failures.empty()) << test.label;
        } else {
            ASSERT_EQ(failures.size(), 1U) << test.label;
            EXPECT_EQ(failures[0], test.failure) << test.label;
        }
    }
}

TEST(Summary, TextAndJsonNameTheFailingChecks) {
    RunSummary summary;
    summary.duration_s = 2.5;
    summary.pass_period_p50_us = 110;
    summary.pass_period_p99_us = 170;
    summary.checks.push_back(passing_check());
    CheckSummary broken = passing_check();
    broken.check = "DO1:3=DI1:3";
    broken.samples = 0;
    broken.timeouts = 2;
    broken.output.reset();
    broken.input.reset();
    broken.failures = {"no samples", "2 timeouts"};
    summary.checks.push_back(broken);

    EXPECT_EQ(summary_text(summary),
              "loopback: 2.50 s, pass period p50 110 us, p99 170 us\n"
              "DO1:0=DI1:0: pass\n"
              "  samples 10, timeouts 0, stuck no\n"
              "  output latency us: min 300, mean 350.0, p50 340, p99 600, max 610\n"
              "  input latency us: min 200, mean 210.0, p50 205, p99 260, max 270\n"
              "DO1:3=DI1:3: fail (no samples, 2 timeouts)\n"
              "  samples 0, timeouts 2, stuck no\n"
              "  output latency us: none\n"
              "  input latency us: none\n"
              "result: fail (DO1:3=DI1:3)\n");

    const nlohmann::ordered_json json = summary_json(summary);
    EXPECT_EQ(json["result"], "fail");
    EXPECT_EQ(json["pass_period_us"]["p99"], 170);
    ASSERT_EQ(json["checks"].size(), 2U);
    EXPECT_EQ(json["checks"][0]["output_latency_us"]["p50"], 340);
    EXPECT_EQ(json["checks"][0]["result"], "pass");
    EXPECT_TRUE(json["checks"][1]["input_latency_us"]["max"].is_null());
    EXPECT_EQ(json["checks"][1]["timeouts"], 2);
    std::vector<std::string> keys;
    for (const auto &item : json.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"duration_s", "pass_period_us", "checks", "result"}));
}

}  // namespace
}  // namespace zelkio::tool
