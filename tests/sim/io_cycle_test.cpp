// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The I/O cycle on plain memory with a hand-driven clock: when readback and
// the wired inputs change, and which faults keep them from changing.
#include "driver/io_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "model/model.h"
#include "rows.h"

namespace zelkio::sim {
namespace {

using zelkio::test::PrintTo;

// Time as the test sets it. With a lag, each reading is followed by that
// much time passing before the cycle acts on it, as when the driver's
// thread is held up on a busy machine.
class HandClock {
  public:
    int64_t read() {
        const int64_t t = now_;
        now_ += lag_;
        return t;
    }
    int64_t now() const { return now_; }
    // Time never goes back: a clock already past `t` stays where it is.
    void advance_to(int64_t t) { now_ = std::max(now_, t); }
    void set_lag(int64_t lag) { lag_ = lag; }

  private:
    int64_t now_ = 0;
    int64_t lag_ = 0;
};

// One store of a word, at the clock's time.
struct Store {
    uint32_t module;
    Word word;
    uint32_t value;
    int64_t at_us;
};

class FakeWords : public DescriptorWords {
  public:
    explicit FakeWords(const HandClock &clock) : clock_(clock) {}
    uint32_t load(uint32_t module, Word word) const override {
        auto it = words_.find({module, word});
        return it == words_.end() ? 0 : it->second;
    }
    void store(uint32_t module, Word word, uint32_t value) override {
        words_[{module, word}] = value;
        stores_.push_back({module, word, value, clock_.now()});
    }
    // When `word` of `module` was first stored with `mask` bits equal to
    // `bits`, after `after_us`.
    std::optional<int64_t> first_store(uint32_t module, Word word, uint32_t mask, uint32_t bits,
                                       int64_t after_us = 0) const {
        for (const Store &s : stores_) {
            if (s.module == module && s.word == word && (s.value & mask) == bits &&
                s.at_us >= after_us) {
                return s.at_us;
            }
        }
        return std::nullopt;
    }

  private:
    const HandClock &clock_;
    std::map<std::pair<uint32_t, Word>, uint32_t> words_;
    std::vector<Store> stores_;
};

constexpr uint32_t kOut = 0;
constexpr uint32_t kIn = 1;
constexpr int64_t kOutputDelay = 300;

// DO (0) lines 0..2 wired to DI (1) lines 0..2: 200 us plain, 500 us
// inverted, and 100 us broken.
Model loop_model() {
    Model m;
    m.mod_size = 64;
    m.mod_count = 2;
    m.output_delay_us = kOutputDelay;
    m.modules = {ModuleModel{"DO", kDigitalOutput, 0, 0, 0},
                 ModuleModel{"DI", kDigitalInput, 0xF0, 0, 0}};
    m.wires = {WireModel{kOut, 0, kIn, 0, false, 200, false},
               WireModel{kOut, 1, kIn, 1, true, 500, false},
               WireModel{kOut, 2, kIn, 2, false, 100, true}};
    return m;
}

class IoCycleTest : public ::testing::Test {
  protected:
    IoCycleTest()
        : words_(clock_),
          model_(loop_model()),
          cycle_(words_, model_, [this] { return clock_.read(); }) {
        words_.store(kIn, Word::kValue, model_.modules[kIn].value);
        cycle_.prime();
    }

    // A program commands the output, and a cycle picks it up at `t`.
    void command(uint32_t value, int64_t t) {
        clock_.advance_to(t);
        words_.store(kOut, Word::kValue, value);
        cycle_.pick_up();
    }
    void run_due_at(int64_t t) {
        clock_.advance_to(t);
        cycle_.run_due();
    }
    uint32_t readback_at(int64_t t) {
        run_due_at(t);
        return words_.load(kOut, Word::kReadback);
    }
    uint32_t input_at(int64_t t) {
        run_due_at(t);
        return words_.load(kIn, Word::kValue);
    }

    HandClock clock_;
    FakeWords words_;
    Model model_;
    IoCycle cycle_;
};

TEST_F(IoCycleTest, PrimingDrivesWiredInputsAndKeepsTheOthers) {
    // Line 1 is inverted (output low, input high); the broken wire's input
    // and the unwired lines keep the model's value.
    EXPECT_EQ(words_.load(kIn, Word::kValue), 0xF2U);
}

TEST_F(IoCycleTest, ReadbackFollowsExactlyAfterTheOutputDelay) {
    command(0x1, 1000);
    EXPECT_EQ(readback_at(1000 + kOutputDelay - 1), 0U);
    EXPECT_EQ(cycle_.next_event(), 1000 + kOutputDelay);
    EXPECT_EQ(readback_at(1000 + kOutputDelay), 0x1U);
    EXPECT_EQ(cycle_.changes(), 1U);
}

TEST_F(IoCycleTest, ChangesBetweenPickupsAreNotSeen) {
    words_.store(kOut, Word::kValue, 0x1);
    EXPECT_EQ(readback_at(5000), 0U) << "nothing happens before a cycle picks it up";
    cycle_.pick_up();
    EXPECT_EQ(readback_at(5000 + kOutputDelay), 0x1U);
}

TEST_F(IoCycleTest, WireDelaysCountFromTheReadbackChange) {
    command(0x3, 0);
    // Readback at 300; the plain wire follows at 500, the inverted one at 800.
    EXPECT_EQ(readback_at(300), 0x3U);
    EXPECT_EQ(input_at(499) & 0x3, 0x2U);
    EXPECT_EQ(input_at(500) & 0x3, 0x3U);
    EXPECT_EQ(input_at(799) & 0x3, 0x3U);
    EXPECT_EQ(input_at(800) & 0x3, 0x1U) << "inverted line goes low while its output is high";
    command(0x0, 2000);
    EXPECT_EQ(readback_at(2300), 0x0U);
    EXPECT_EQ(input_at(2500) & 0x3, 0x0U);
    EXPECT_EQ(input_at(2800) & 0x3, 0x2U);
}

TEST_F(IoCycleTest, WireDelaysCountFromWhenReadbackWasShownNotWhenItWasDue) {
    command(0x2, 0);
    // The readback change due at 300 is shown late, at 700: the inverted
    // wire follows 500 us after 700, never sooner after the readback.
    run_due_at(700);
    EXPECT_EQ(cycle_.next_event(), 1200);
}

// However late the cycle runs, no latency comes out shorter than modelled:
// readback follows a program's store by the output delay at least, and each
// input follows its readback by the wire's delay at least.
struct LateCase {
    const char *name;
    int64_t lag_us;   // held up after every clock reading
    int64_t pass_us;  // between the cycle's passes
};

class LateIoCycle : public IoCycleTest, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateIoCycle, NoDelayComesOutShort) {
    const LateCase &c = GetParam();
    clock_.set_lag(c.lag_us);
    const int64_t stored = 1000;
    command(0x3, stored);
    for (int64_t t = stored; t < stored + 20000; t += c.pass_us) {
        run_due_at(t);
    }
    const auto readback = words_.first_store(kOut, Word::kReadback, 0x3, 0x3);
    ASSERT_TRUE(readback);
    const auto plain = words_.first_store(kIn, Word::kValue, 0x1, 0x1, *readback);
    const auto inverted = words_.first_store(kIn, Word::kValue, 0x2, 0x0, *readback);
    ASSERT_TRUE(plain && inverted);
    // Never early, and late by no more than the cycle's own lateness.
    const int64_t slack = c.pass_us + 2 * c.lag_us;
    EXPECT_GE(*readback - stored, kOutputDelay);
    EXPECT_LE(*readback - stored, kOutputDelay + slack);
    EXPECT_GE(*plain - *readback, 200);
    EXPECT_LE(*plain - *readback, 200 + slack);
    EXPECT_GE(*inverted - *readback, 500);
    EXPECT_LE(*inverted - *readback, 500 + slack);
}

INSTANTIATE_TEST_SUITE_P(Clocks, LateIoCycle,
                         ::testing::Values(LateCase{"OnTime", 0, 1},
                                           LateCase{"HeldUpAfterEachReading", 150, 1},
                                           LateCase{"PassesFarApart", 0, 400},
                                           LateCase{"HeldUpAndFarApart", 1000, 700}),
                         zelkio::test::row_name);

TEST_F(IoCycleTest, TwoChangesInFlightArriveInOrder) {
    command(0x1, 0);
    command(0x0, 100);
    EXPECT_EQ(readback_at(300), 0x1U);
    EXPECT_EQ(readback_at(400), 0x0U);
    EXPECT_EQ(input_at(500) & 0x1, 0x1U);
    EXPECT_EQ(input_at(600) & 0x1, 0x0U);
}

TEST_F(IoCycleTest, BrokenWireNeverDrivesItsInput) {
    command(0x4, 0);
    EXPECT_EQ(readback_at(300), 0x4U);
    EXPECT_EQ(input_at(100000) & 0x4, 0x0U);
}

TEST_F(IoCycleTest, MendedWireCatchesUpAtOnce) {
    command(0x4, 0);
    run_due_at(1000);
    cycle_.set_wire_broken(2, false);
    EXPECT_EQ(input_at(1000) & 0x4, 0x4U);
}

TEST_F(IoCycleTest, WireBrokenWhileAChangeTravelsDropsIt) {
    command(0x1, 0);
    run_due_at(300);
    clock_.advance_to(400);
    cycle_.set_wire_broken(0, true);
    EXPECT_EQ(input_at(1000) & 0x1, 0x0U);
}

TEST_F(IoCycleTest, StuckBitNeverReachesReadbackNorItsWire) {
    cycle_.set_stuck_bits(kOut, 0x1);
    command(0x3, 0);
    EXPECT_EQ(readback_at(300), 0x2U) << "only the free bit is applied";
    EXPECT_EQ(input_at(10000) & 0x1, 0x0U);
    clock_.advance_to(20000);
    cycle_.set_stuck_bits(kOut, 0);
    EXPECT_EQ(readback_at(20000), 0x3U) << "a freed bit takes its commanded level";
    EXPECT_EQ(input_at(20200) & 0x1, 0x1U);
}

TEST_F(IoCycleTest, InputsSetByHandKeepOtherBits) {
    cycle_.set_input_bits(kIn, 0x30, 0x20);
    EXPECT_EQ(words_.load(kIn, Word::kValue), 0xE2U);
}

TEST(IoCycleStart, ReadbackThatDiffersFromValueConvergesAtTheFirstCycle) {
    Model m = loop_model();
    m.modules[0].value = 0x1;
    m.modules[0].readback = 0x0;
    HandClock clock;
    FakeWords words(clock);
    words.store(kOut, Word::kValue, 0x1);
    IoCycle cycle(words, m, [&clock] { return clock.read(); });
    cycle.pick_up();
    clock.advance_to(kOutputDelay);
    cycle.run_due();
    EXPECT_EQ(words.load(kOut, Word::kReadback), 0x1U);
}

}  // namespace
}  // namespace zelkio::sim
