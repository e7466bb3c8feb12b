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
        // Check 0 pairs output bit 0 with input bit 0, and check 1 pairs bit 1 with bit 1. Both
        // share the same two descriptors, so an output word of 3 means that both lines are high.
        for (int bit = 0; bit < 2; ++bit) {
            checks.push_back(quorb::test::make_check(output, input, bit, bit));
        }
    }
    // A pass, with the clock moved on `us` after it.
    void pass(LoopbackRun &run, int64_t us = 100) {
        // The pass runs before the clock moves, so whatever it does is timed at the old instant,
        // and `us` is the gap until the next pass. A drive made in pass(run) is therefore already
        // 100 us old when the next pass looks at it.
        run.pass();
        clock.advance(us);
    }
    // The driver applies the outputs (readback follows); the wires follow.
    void apply_outputs() { output.head.readback = output.head.value; }
    // Copies the readback, not the commanded value, so apply_outputs has to come first. Without it
    // the input keeps its old level.
    void wire_inputs() { input.head.value = output.head.readback; }
    // Passes through a cycle of the check in flight: its output reported
    // after 300 us, its input following 200 us later.
    void complete_cycle(LoopbackRun &run) {
        // This pass still sees the old readback. It only lets time go by, and the 300 us add to
        // the 100 us that followed the driving pass, so the output latency comes out as 400.
        pass(run, 300);
        apply_outputs();
        pass(run, 200);
        wire_inputs();
        // Only this pass sees the input's new level and closes the cycle, 200 us after the pass
        // that saw the readback.
        pass(run);
    }

    // Both words start at zero, so a first drive raises its line, and the tests can expect 1 for
    // check 0 alone and 3 for both.
    FakeDescriptor output{};
    FakeDescriptor input{};
    FakeClock clock;
    std::vector<quorb::LoopbackCheck> checks;
};

TEST_F(LoopbackRunTest, CompletedCyclesAreSamplesOfBothLatencies) {
    LoopbackRun run(checks, clock);
    pass(run);  // restart -> drive
    pass(run);  // check 0 drives; check 1 waits for its edge
    EXPECT_EQ(output.head.value, 1U);
    complete_cycle(run);
    EXPECT_EQ(run.record(0).output.count(), 1U);
    EXPECT_EQ(run.record(1).output.count(), 0U);
    // The pass that closes check 0's cycle does not also drive check 1. That takes the next pass,
    // so the word is still 1 here.
    EXPECT_EQ(output.head.value, 1U);
    pass(run);
    EXPECT_EQ(output.head.value, 3U) << "check 1 drives once check 0's edge is done";
    complete_cycle(run);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(run.record(i).output.count(), 1U);
        EXPECT_EQ(run.record(i).input.count(), 1U);
        // With the clock taken from zero, check 0 drives at 100 and its readback is seen at 500,
        // which gives 400. Its input is seen at 700, which gives 200. Check 1 repeats the same
        // steps from 800.
        EXPECT_EQ(run.record(i).output.max(), 400);
        EXPECT_EQ(run.record(i).input.max(), 200);
        EXPECT_FALSE(run.stuck(i));
        EXPECT_TRUE(run.record(i).followed.empty());
    }
    // One completed cycle from each check. The worst output latency below is likewise taken over
    // both.
    EXPECT_EQ(run.samples(), 2U);
    EXPECT_EQ(run.worst_output_us(), 400);
    // Two opening passes, three in each of the two cycles and one between them make nine. The
    // first pass counts a period too, although no pass came before it.
    EXPECT_EQ(run.pass_periods().count(), 9U);
    EXPECT_EQ(run.pass_periods().percentile(0.5), 100);
    EXPECT_EQ(run.pass_periods().max(), 300);
}

// A level commanded just before the run (a plain `zelkio set`) has not
// reached the readback: the first drive waits for it, so that the readback
// does not change on its own while the drive's latency is timed.
TEST_F(LoopbackRunTest, FirstDriveWaitsForTheCommandedLevel) {
    // Commanded high while the readback is still 0, so value and readback disagree before the run
    // begins.
    output.head.value = 1;
    LoopbackRun run(checks, clock);
    pass(run);
    pass(run, 300);
    EXPECT_EQ(run.check(0).state, quorb::CHECK_DRIVE) << "the readback still shows 0";
    apply_outputs();
    pass(run);
    // The readback has settled at 1, so the first drive goes low. In the other tests it starts at
    // 0 and the first drive goes high.
    EXPECT_EQ(output.head.value, 0U) << "driven to the opposite of the settled readback";
    pass(run, 300);
    apply_outputs();
    pass(run);
    // The drive is made at 400 and its readback is seen at 800. The 400 us spent settling before
    // it are not part of the latency.
    EXPECT_EQ(run.check(0).out_latency, 400) << "timed from the drive";
    EXPECT_EQ(run.record(0).timeouts, 0U);
}

TEST_F(LoopbackRunTest, CommandedLevelThatNeverArrivesIsATimeout) {
    output.head.value = 2;  // check 1's line
    LoopbackRun run(checks, clock);
    pass(run);
    pass(run, quorb::kInputLimitUs);
    EXPECT_EQ(output.head.value, 2U) << "no check drives while a line settles";
    pass(run);
    EXPECT_EQ(run.record(1).timeouts, 1U);
    EXPECT_EQ(run.record(0).timeouts, 0U);
    // Bit 1 is still commanded high from before the run and check 0 now raises bit 0, so 2 becomes
    // 3. Giving up on the line that never settled releases the other check.
    EXPECT_EQ(output.head.value, 3U) << "then the drives begin";
    pass(run);
    EXPECT_EQ(run.record(1).timeouts, 1U) << "counted once";
}

TEST_F(LoopbackRunTest, TimeoutIsCountedAndNotASample) {
    LoopbackRun run(checks, clock);
    pass(run);
    pass(run);
    apply_outputs();
    pass(run);  // now awaiting the input, which never follows
    pass(run, quorb::kInputLimitUs + 1);
    pass(run);
    EXPECT_EQ(run.record(0).timeouts, 1U);
    // Neither latency is recorded, although the output did follow and could have been timed: a
    // cycle counts for both or for none. The same followed output is why the check is not stuck.
    EXPECT_EQ(run.record(0).input.count(), 0U);
    EXPECT_EQ(run.record(0).output.count(), 0U);
    EXPECT_FALSE(run.stuck(0));
}

TEST_F(LoopbackRunTest, OutputThatNeverFollowedIsStuckAtOnce) {
    LoopbackRun run(checks, clock);
    pass(run);
    pass(run);
    pass(run);
    // The second pass drove the line and the third found no readback. With no earlier success in
    // this run, the check does not have to wait for the input limit to be called stuck.
    EXPECT_TRUE(run.stuck(0)) << "no readback in this run";
}

TEST_F(LoopbackRunTest, OutputThatStopsFollowingIsStuckAfterTheInputLimit) {
    // With a single check no other edge can take a turn, so each pass below moves this check's own
    // cycle on by a known step.
    checks.pop_back();
    LoopbackRun run(checks, clock);
    pass(run);
    pass(run);
    apply_outputs();
    pass(run);
    wire_inputs();
    pass(run);  // a sample; now pausing
    // Moves the clock beyond the pause, so that the next pass can end it.
    pass(run, quorb::kPauseUs + 1);
    pass(run);  // the pause ends
    pass(run);  // restart
    pass(run);  // drive: output cleared in value, readback stays
    ASSERT_EQ(run.check(0).state, quorb::CHECK_AWAIT_OUTPUT);
    EXPECT_FALSE(run.stuck(0)) << "it followed before and the wait is short";
    // No pass follows the clock's move: stuck() compares the wait with the clock at the moment it
    // is asked.
    clock.advance(quorb::kInputLimitUs + 1);
    EXPECT_TRUE(run.stuck(0));
}

TEST_F(LoopbackRunTest, CountEndsWhenEveryCheckHasItsResultsOrIsStuck) {
    LoopbackRun run(checks, clock);
    // The first field is a duration in microseconds and the second a number of results per check.
    // The zero duration sets no time limit: the clock is well past zero when finished() is still
    // false below.
    const RunEnd end{0, 1};
    pass(run);
    pass(run);
    complete_cycle(run);  // check 0's sample; check 1 drives
    EXPECT_EQ(run.record(0).output.count(), 1U);
    pass(run);  // check 1's output never follows
    EXPECT_FALSE(run.finished(end)) << "check 1 has waited only briefly";
    clock.advance(quorb::kInputLimitUs + 1);
    // Check 0 has its one result and check 1 has now waited beyond the input limit. A dead output
    // thus cannot keep a counted run going for ever.
    EXPECT_TRUE(run.finished(end));
}

TEST_F(LoopbackRunTest, RunToEndStopsOnDurationOrRequest) {
    LoopbackRun run(checks, clock);
    int sleeps = 0;
    int progress = 0;
    // The sleep hook is what moves the clock here. Without that the duration would never be
    // reached and run_to_end would not return.
    const RunHooks hooks{[&](unsigned us) {
                             ++sleeps;
                             clock.advance(us);
                         },
                         [] { return false; }, [&](const LoopbackRun &) { ++progress; }};
    run_to_end(run, RunEnd{1000, 0}, hooks);
    // Ten sleeps use up the 1000 us, which fits a pace of 100 us. The progress hook is called as
    // often as the sleep, so limiting the rate of updates is left to the hook.
    EXPECT_EQ(sleeps, 10);
    EXPECT_EQ(progress, 10);

    LoopbackRun stopped(checks, clock);
    // Sleeping leaves the clock alone, so only the stop request can end this run. It is asked
    // before the first pass, hence no pass period at all.
    const RunHooks stop{[](unsigned) {}, [] { return true; }, [](const LoopbackRun &) {}};
    run_to_end(stopped, RunEnd{1000, 0}, stop);
    EXPECT_EQ(stopped.pass_periods().count(), 0U);
}

// Two checks, DO:0=DI:0 and DO:1=DI:1, on wires that a driver of 100 us
// passes applies at once. Only one edge is in flight at a time, and every
// input that moves is laid to the output edge that came last.
TEST(LoopbackRunWiring, EachInputFollowsItsOwnOutput) {
    // One wiring fault, or none, with what each of the two checks should record. In `followed`, an
    // index other than the check's own means that its input moved on another output's edge, and
    // its own index means that it moved the wrong way.
    struct Row {
        const char *label;
        uint32_t (*wires)(uint32_t readback);  // the input word for an output word
        uint32_t inverted_checks;              // checks written with a negative input bit
        std::vector<size_t> followed[2];
        bool samples[2];
        const char *miswiring[2];  // what the summary says, "" for nothing
    };
    // In the crossed row, an output word of 1 gives an input word of 2. Input 1 thus moves on
    // output 0's edge, so check 1 lists 0 and, by symmetry, check 0 lists 1. In the last row,
    // output 0 moves both inputs: check 0 gets samples while check 1 lists 0.
    const Row rows[] = {
        {"straight", [](uint32_t r) { return r; }, 0, {{}, {}}, {true, true}, {"", ""}},
        {"crossed",
         [](uint32_t r) { return ((r & 1U) << 1) | ((r >> 1) & 1U); },
         0,
         {{1}, {0}},
         {false, false},
         {"DI2:0 followed DO2:1, not DO2:0", "DI2:1 followed DO2:0, not DO2:1"}},
        {"line 1 inverted",
         [](uint32_t r) { return r ^ 2U; },
         0,
         {{}, {1}},
         {true, false},
         {"", "DI2:1 followed DO2:1 with the opposite polarity"}},
        {"line 1 inverted, checked inverted",
         [](uint32_t r) { return r ^ 2U; },
         2,
         {{}, {}},
         {true, true},
         {"", ""}},
        {"line 0 checked inverted",
         [](uint32_t r) { return r; },
         1,
         {{0}, {}},
         {false, true},
         {"DI2:-0 followed DO2:0 with the opposite polarity", ""}},
        {"both inputs on output 0",
         [](uint32_t r) { return (r & 1U) * 3U; },
         0,
         {{}, {0}},
         {true, false},
         {"", "DI2:1 followed DO2:0, not DO2:1"}},
    };
    for (const Row &row : rows) {
        FakeDescriptor output{};
        FakeDescriptor input{};
        FakeClock clock;
        input.head.value = row.wires(0);
        std::vector<quorb::LoopbackCheck> checks;
        for (int bit = 0; bit < 2; ++bit) {
            checks.push_back(quorb::test::make_check(output, input, bit, bit,
                                                     ((row.inverted_checks >> bit) & 1U) != 0));
        }
        LoopbackRun run(checks, clock);
        for (int pass = 0; pass < 100000; ++pass) {  // 10 s: two timeouts each
            run.pass();
            clock.advance(100);
            // Applied after the clock has moved, so the next pass sees an edge 100 us after its
            // drive.
            output.head.readback = output.head.value;
            input.head.value = row.wires(output.head.readback);
            const auto awaiting = std::count_if(checks.begin(), checks.end(), [](const auto &c) {
                return c.state == quorb::CHECK_AWAIT_OUTPUT || c.state == quorb::CHECK_AWAIT_INPUT;
            });
            // With two edges in flight, a moving input could not be laid to one of them, and the
            // `followed` lists would mean nothing.
            ASSERT_LE(awaiting, 1) << row.label << ": one edge in flight";
        }
        for (size_t i = 0; i < 2; ++i) {
            // Compares whole lists, so an output may appear only once however often its edge moved
            // the wrong input.
            EXPECT_EQ(run.record(i).followed, row.followed[i]) << row.label << ", check " << i;
            EXPECT_EQ(run.record(i).output.count() > 0, row.samples[i])
                << row.label << ", check " << i;
        }
        // The tester ignores what follows the input's bit number.
        std::vector<std::string> descriptors;
        for (int bit = 0; bit < 2; ++bit) {
            const bool inverted = ((row.inverted_checks >> bit) & 1U) != 0;
            // Builds for example DO2:0=DI2:-0 plus the tail. The expected messages hold only the
            // part before the tail, so the summary has to cut it off.
            descriptors.push_back("DO2:" + std::to_string(bit) + "=DI2:" + (inverted ? "-" : "") +
                                  std::to_string(bit) + "\x01 tail");
        }
        const RunSummary summary = summarise_run(run, descriptors, {}, false);
        for (size_t i = 0; i < 2; ++i) {
            const std::vector<std::string> &said = summary.checks[i].miswiring;
            EXPECT_EQ(said.empty() ? "" : said.front(), row.miswiring[i])
                << row.label << ", check " << i;
            // Miswiring alone is enough to fail a check, and a check with samples and no miswiring
            // passes when no limits are set.
            EXPECT_EQ(summary.checks[i].passed(), row.samples[i] && said.empty()) << row.label;
        }
    }
}

TEST(ProgressGate, AtMostOneUpdatePerHundredMilliseconds) {
    ProgressGate gate;
    EXPECT_TRUE(gate.due(5'000'000));
    EXPECT_FALSE(gate.due(5'000'001));
    EXPECT_FALSE(gate.due(5'099'999));
    // The interval runs from the last update granted, at 5,000,000 us. The two refusals in between
    // do not push it back, and the next one at 5,150,000 is measured from this update.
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
    // Each text starts with a carriage return and ends with the sequence that clears the rest of
    // the line, so a shorter text leaves nothing of a longer one. finish() adds the newline that
    // frees the line.
    EXPECT_EQ(terminal.text(), "\relapsed 0.1 s\033[K\relapsed 0.2 s\033[K\n");

    quorb::test::MemoryStream pipe;
    ProgressLine lines(pipe.file(), false);
    lines.show("a");
    lines.show("b");
    lines.finish();
    // Each line already has its own newline here, so finish() adds nothing.
    EXPECT_EQ(pipe.text(), "a\nb\n");
}

// A summary built by hand: the verdict's rules, one case each.
CheckSummary passing_check() {
    CheckSummary c;
    c.check = "DO1:0=DI1:0";
    c.samples = 10;
    // The fields are minimum, mean, median, 99th percentile and maximum, in microseconds. The
    // limits in the verdict table are set against the last one, 610 here and 270 for the input.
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
    // Each failing case breaks one rule only, so it yields exactly one message. A maximum equal to
    // the limit still passes: 610 against 610 does, against 609 it does not. An empty limit is not
    // checked.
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
        {"crossed wires",
         [](CheckSummary &c) { c.miswiring = {"DI2:0 followed DO2:1, not DO2:0"}; },
         {},
         "DI2:0 followed DO2:1, not DO2:0"},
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
    // Filled in by hand, because the text and the JSON report the failures they are given. The
    // same list decides between pass and fail for the check.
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
    // A latency without samples keeps its object and holds null in the fields, so a reader finds
    // the same keys for every check.
    EXPECT_TRUE(json["checks"][1]["input_latency_us"]["max"].is_null());
    EXPECT_EQ(json["checks"][1]["timeouts"], 2);
    std::vector<std::string> keys;
    for (const auto &item : json.items()) {
        keys.push_back(item.key());
    }
    // Checks the order as well as the names, which works because ordered_json keeps its keys in
    // the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"duration_s", "pass_period_us", "checks", "result"}));
}

TEST(Summary, AnInterruptedRunNeitherPassesNorFails) {
    RunSummary summary;
    summary.checks.push_back(passing_check());
    summary.interrupted = true;
    // The only check is a passing one, so it is the interruption alone that withholds the pass.
    EXPECT_FALSE(summary.passed());
    EXPECT_EQ(summary_json(summary)["result"], "interrupted");
    const std::string text = summary_text(summary);
    EXPECT_EQ(text.substr(text.rfind("result:")), "result: interrupted\n");
}

// A descriptor's ignored tail reaches the terminal escaped, as the other
// text output does; JSON carries it as it is.
TEST(Summary, TextShowsControlBytesOfADescriptorEscaped) {
    RunSummary summary;
    CheckSummary check = passing_check();
    // An escape sequence, a newline and a byte that is not valid UTF-8: the first could act on a
    // terminal and the second would split the line.
    check.check = "DO1:0=DI1:0\x1b[2J\n\xff";
    check.failures = {"1 timeout"};
    summary.checks.push_back(check);
    const std::string text = summary_text(summary);
    // The name is printed twice, in the check's own line and in the result line, and both places
    // must escape it.
    EXPECT_NE(text.find("\nDO1:0=DI1:0\\x1b[2J\\n\\xff: fail (1 timeout)\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\nresult: fail (DO1:0=DI1:0\\x1b[2J\\n\\xff)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    // Compares the string held in the JSON value, not serialised text.
    EXPECT_EQ(summary_json(summary)["checks"][0]["check"], check.check);
}

}  // namespace
}  // namespace zelkio::tool
