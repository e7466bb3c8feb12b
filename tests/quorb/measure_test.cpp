// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The measurement cycle of one check and the status line, on hand-made
// descriptors and a clock the test moves.
#include "measure.h"

#include <gtest/gtest.h>

#include "quorb_fakes.h"

namespace quorb::test {
namespace {

class MeasureTest : public ::testing::Test {
  protected:
    LoopbackCheck make_check(int32_t out_bit, int32_t in_bit, bool inverted) {
        return test::make_check(output, input, out_bit, in_bit, inverted);
    }

    void step(LoopbackCheck &c) { step_check(c, clock); }
    // The driver applies the commanded outputs.
    void apply_outputs() { output.head.readback = output.head.value; }
    void set_input_bit(int bit, bool level) {
        const uint32_t mask = 1U << bit;
        input.head.value = level ? (input.head.value | mask) : (input.head.value & ~mask);
    }

    // Takes `c` from CHECK_RESTART through the drive to CHECK_AWAIT_INPUT,
    // with the output reported `out_us` after the store.
    void drive_and_report(LoopbackCheck &c, int64_t out_us) {
        step(c);
        ASSERT_EQ(c.state, CHECK_DRIVE);
        step(c);
        ASSERT_EQ(c.state, CHECK_AWAIT_OUTPUT);
        clock.advance(out_us);
        apply_outputs();
        step(c);
        ASSERT_EQ(c.state, CHECK_AWAIT_INPUT);
    }

    FakeDescriptor output{};
    FakeDescriptor input{};
    FakeClock clock;
};

TEST_F(MeasureTest, PlainInputFullCycle) {
    LoopbackCheck c = make_check(3, 7, false);
    step(c);
    EXPECT_EQ(c.state, CHECK_DRIVE);
    EXPECT_EQ(output.head.value, 0U);  // restarting spends a pass doing nothing

    const int64_t store_time = clock.now_us();
    step(c);
    EXPECT_EQ(output.head.value, 0x08U);
    EXPECT_EQ(c.out_level, 0x08U);
    EXPECT_EQ(c.phase_start, store_time);

    clock.advance(250);
    step(c);  // readback does not show it yet: no time limit, stays
    EXPECT_EQ(c.state, CHECK_AWAIT_OUTPUT);
    clock.advance(50);
    apply_outputs();
    step(c);
    EXPECT_EQ(c.out_latency, 300);
    EXPECT_EQ(c.state, CHECK_AWAIT_INPUT);

    clock.advance(150);
    step(c);
    EXPECT_EQ(c.state, CHECK_AWAIT_INPUT);
    set_input_bit(7, true);
    clock.advance(50);
    step(c);
    EXPECT_EQ(c.state, CHECK_PAUSE);
    EXPECT_EQ(c.in_latency, 200);
    EXPECT_EQ(c.prev_in_latency, 0);

    clock.advance(kPauseUs);
    step(c);
    EXPECT_EQ(c.state, CHECK_PAUSE);  // ends once more than 100 ms have passed
    clock.advance(1);
    step(c);
    EXPECT_EQ(c.state, CHECK_RESTART);

    // The next cycle drives the bit low and expects the input low.
    drive_and_report(c, 10);
    EXPECT_EQ(output.head.value, 0U);
    EXPECT_EQ(c.out_latency, 10);
    step(c);
    EXPECT_EQ(c.state, CHECK_AWAIT_INPUT);
    set_input_bit(7, false);
    clock.advance(40);
    step(c);
    EXPECT_EQ(c.state, CHECK_PAUSE);
    EXPECT_EQ(c.in_latency, 40);
    EXPECT_EQ(c.prev_in_latency, 200);
}

TEST_F(MeasureTest, InvertedInputFollowsWithTheOppositeLevel) {
    LoopbackCheck c = make_check(0, 2, true);
    set_input_bit(2, true);  // the inverter shows high while the output is low
    drive_and_report(c, 5);
    step(c);
    EXPECT_EQ(c.state, CHECK_AWAIT_INPUT);  // still high: not followed
    set_input_bit(2, false);
    clock.advance(30);
    step(c);
    EXPECT_EQ(c.state, CHECK_PAUSE);
    EXPECT_EQ(c.in_latency, 30);
}

TEST_F(MeasureTest, OtherInputBitsDoNotCount) {
    LoopbackCheck c = make_check(0, 2, false);
    drive_and_report(c, 5);
    input.head.value = ~(1U << 2);
    step(c);
    EXPECT_EQ(c.state, CHECK_AWAIT_INPUT);
}

TEST_F(MeasureTest, TimeoutIsTestedBeforeTheInputIsSampled) {
    LoopbackCheck c = make_check(0, 0, false);
    c.in_latency = 123;
    c.prev_in_latency = 45;
    drive_and_report(c, 5);
    set_input_bit(0, true);  // followed, but only seen after the limit ran out
    clock.advance(kInputLimitUs + 1);
    step(c);
    EXPECT_EQ(c.state, CHECK_RESTART);
    EXPECT_EQ(c.in_latency, -1);
    EXPECT_EQ(c.prev_in_latency, 45);
    EXPECT_EQ(shown_in_latency(c), -1);
}

TEST_F(MeasureTest, InputSeenAtExactlyTheLimitIsMeasured) {
    LoopbackCheck c = make_check(0, 0, false);
    drive_and_report(c, 5);
    set_input_bit(0, true);
    clock.advance(kInputLimitUs);
    step(c);
    EXPECT_EQ(c.state, CHECK_PAUSE);
    EXPECT_EQ(c.in_latency, 2000000);
}

TEST_F(MeasureTest, OutputTogglesAgainTwoPassesAfterATimeout) {
    LoopbackCheck c = make_check(4, 0, false);  // the wire is broken
    drive_and_report(c, 5);
    EXPECT_EQ(output.head.value, 0x10U);
    clock.advance(kInputLimitUs + 1);
    step(c);
    ASSERT_EQ(c.state, CHECK_RESTART);
    step(c);
    EXPECT_EQ(output.head.value, 0x10U);
    step(c);
    EXPECT_EQ(output.head.value, 0U);
    EXPECT_EQ(c.state, CHECK_AWAIT_OUTPUT);
}

TEST_F(MeasureTest, FirstSuccessAfterATimeoutStillShowsMinusOne) {
    LoopbackCheck c = make_check(0, 0, false);
    drive_and_report(c, 5);
    clock.advance(kInputLimitUs + 1);
    step(c);  // timeout: the input stayed low
    ASSERT_EQ(c.in_latency, -1);
    set_input_bit(0, true);  // the late edge arrives

    drive_and_report(c, 5);  // drives low
    set_input_bit(0, false);
    clock.advance(70);
    step(c);
    EXPECT_EQ(c.in_latency, 70);
    EXPECT_EQ(c.prev_in_latency, -1);
    EXPECT_EQ(shown_in_latency(c), -1);

    clock.advance(kPauseUs + 1);
    step(c);
    drive_and_report(c, 5);
    set_input_bit(0, true);
    clock.advance(80);
    step(c);
    EXPECT_EQ(shown_in_latency(c), 80);
}

// Passes of 100 us against a driver that reports an output 300 us after its
// store and a wire that follows 200 us after the report: every latency the
// check measures is at least the model's, and a line that cannot move gives
// none.
TEST(LineThatNeverMoved, GivesNoLatency) {
    enum class Wire { plain, inverted, broken };
    struct Row {
        const char *label;
        Wire wire;
        bool check_inverted;
        bool output_high;  // before the first drive, and the wire's input with it
        bool input_high;   // a broken wire's input
        bool measures;
    };
    const Row rows[] = {
        {"plain wire", Wire::plain, false, false, false, true},
        {"plain wire, output already high", Wire::plain, false, true, true, true},
        {"inverted wire checked inverted", Wire::inverted, true, false, true, true},
        {"broken wire, input high", Wire::broken, false, false, true, false},
        {"broken wire, input low", Wire::broken, false, false, false, false},
        {"broken wire, both high", Wire::broken, false, true, true, false},
        {"inverted wire checked plain", Wire::inverted, false, false, true, false},
        {"plain wire checked inverted", Wire::plain, true, false, false, false},
    };
    constexpr int64_t kPassUs = 100;
    constexpr int64_t kOutputUs = 300;
    constexpr int64_t kWireUs = 200;
    for (const Row &row : rows) {
        FakeDescriptor output{};
        FakeDescriptor input{};
        FakeClock clock;
        output.head.value = row.output_high ? 1U : 0U;
        output.head.readback = output.head.value;
        input.head.value = row.input_high ? 1U : 0U;
        LoopbackCheck c = make_check(output, input, 0, 0, row.check_inverted);
        int64_t stored_at = clock.now_us();
        int64_t reported_at = clock.now_us();
        uint32_t stored = output.head.value;
        int measured = 0;
        for (int64_t t = 0; t < 3 * kInputLimitUs; t += kPassUs) {
            clock.advance(kPassUs);
            const CheckState before = c.state;
            step_check(c, clock);
            if (before == CHECK_AWAIT_INPUT && c.state == CHECK_PAUSE) {
                ++measured;
                EXPECT_GE(c.out_latency, kOutputUs) << row.label;
                EXPECT_GE(c.in_latency, kWireUs) << row.label;
            }
            const int64_t now = clock.now_us();
            if (output.head.value != stored) {
                stored = output.head.value;
                stored_at = now;
            }
            if (output.head.readback != stored && now - stored_at >= kOutputUs) {
                output.head.readback = stored;
                reported_at = now;
            }
            if (row.wire != Wire::broken && now - reported_at >= kWireUs) {
                input.head.value = output.head.readback ^ (row.wire == Wire::inverted ? 1U : 0U);
            }
        }
        EXPECT_EQ(measured > 0, row.measures) << row.label << ": " << measured << " cycles";
        if (!row.measures) {
            EXPECT_EQ(shown_in_latency(c), -1) << row.label;
        }
    }
}

TEST(ShownInLatency, MinusOneUnlessBothLastResultsWereMeasured) {
    struct Case {
        int32_t in, prev, shown;
    };
    const Case cases[] = {{0, 0, 0},     {250, 0, 250}, {-1, 250, -1},
                          {250, -1, -1}, {-7, 3, -1},   {3, -7, -1}};
    for (const Case &k : cases) {
        LoopbackCheck c{};
        c.in_latency = k.in;
        c.prev_in_latency = k.prev;
        EXPECT_EQ(shown_in_latency(c), k.shown) << k.in << "/" << k.prev;
    }
}

TEST_F(MeasureTest, TwoChecksOnOneOutputChangeOnlyTheirOwnBits) {
    output.head.value = 0xA0000000;  // bits no check owns
    LoopbackCheck a = make_check(0, 0, false);
    LoopbackCheck b = make_check(5, 5, false);
    step(a);
    step(b);
    step(a);
    EXPECT_EQ(output.head.value, 0xA0000001U);
    step(b);
    EXPECT_EQ(output.head.value, 0xA0000021U);
    // a's next cycle clears bit 0 and leaves b's bit set.
    apply_outputs();
    step(a);
    set_input_bit(0, true);
    step(a);
    clock.advance(kPauseUs + 1);
    step(a);
    step(a);
    step(a);
    EXPECT_EQ(output.head.value, 0xA0000020U);
}

TEST_F(MeasureTest, StuckOutputFreezesOnlyItsOwnCheck) {
    LoopbackCheck stuck = make_check(1, 1, false);
    LoopbackCheck good = make_check(2, 2, false);
    LoopbackCheck checks[] = {stuck, good};
    for (int pass = 0; pass < 3; ++pass) {
        step_check(checks[0], clock);
        step_check(checks[1], clock);
    }
    output.head.readback = output.head.value & ~(1U << 1);  // line 1 never applies
    set_input_bit(2, true);
    clock.advance(kInputLimitUs * 5);
    for (int pass = 0; pass < 5; ++pass) {
        clock.advance(100);
        step_check(checks[0], clock);
        step_check(checks[1], clock);
    }
    EXPECT_EQ(checks[0].state, CHECK_AWAIT_OUTPUT);
    EXPECT_EQ(checks[0].out_latency, 0);
    EXPECT_NE(checks[1].out_latency, 0);
}

TEST_F(MeasureTest, ClockSteppingBackwards) {
    LoopbackCheck c = make_check(0, 0, false);
    step(c);
    step(c);
    clock.advance(-1000);
    apply_outputs();
    step(c);
    EXPECT_EQ(c.out_latency, -1000);  // a negative output latency is shown as it is

    clock.advance(-3000);
    set_input_bit(0, true);
    step(c);
    EXPECT_EQ(c.in_latency, -3000);
    EXPECT_EQ(shown_in_latency(c), -1);

    // The pause measured from before a step back lasts longer by its size.
    clock.advance(-50'000);
    clock.advance(kPauseUs + 1);
    step(c);
    EXPECT_EQ(c.state, CHECK_PAUSE);
    clock.advance(50'000);
    step(c);
    EXPECT_EQ(c.state, CHECK_RESTART);
}

TEST_F(MeasureTest, LatencyIsTheLow32BitsOfTheDifference) {
    LoopbackCheck c = make_check(0, 0, false);
    step(c);
    step(c);
    clock.advance(int64_t{1} << 32 | 7);
    apply_outputs();
    step(c);
    EXPECT_EQ(c.out_latency, 7);
}

TEST_F(MeasureTest, StatusLineShowsMagnitudesAndAlignedLatencies) {
    LoopbackCheck checks[] = {make_check(3, 7, true), make_check(12, 0, false)};
    MemoryStream out;
    StatusPrinter printer(out.file(), clock);
    run_pass(checks, clock, printer);
    EXPECT_EQ(out.text(), "3>7 [0    /    0]  12>0 [0    /    0]");
    EXPECT_EQ(checks[0].state, CHECK_DRIVE);

    checks[0].out_latency = 312;
    checks[0].in_latency = 41;
    checks[1].out_latency = -5;
    checks[1].in_latency = -1;
    clock.advance(kStatusIntervalUs);
    write_status_line(checks, printer);
    EXPECT_EQ(out.text(),
              "3>7 [0    /    0]  12>0 [0    /    0]\n"
              "3>7 [312  /   41]  12>0 [-5   /   -1]");
}

}  // namespace
}  // namespace quorb::test
