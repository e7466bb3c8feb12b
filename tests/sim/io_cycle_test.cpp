// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// The I/O cycle on plain memory with a hand-driven clock: when readback and
// the wired inputs change, and which faults keep them from changing.
#include "driver/io_cycle.h"

#include <gtest/gtest.h>

#include <map>

#include "model/model.h"

namespace zelkio::sim {
namespace {

class FakeWords : public DescriptorWords {
  public:
    uint32_t load(uint32_t module, Word word) const override {
        auto it = words_.find({module, word});
        return it == words_.end() ? 0 : it->second;
    }
    void store(uint32_t module, Word word, uint32_t value) override {
        words_[{module, word}] = value;
    }

  private:
    std::map<std::pair<uint32_t, Word>, uint32_t> words_;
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
    IoCycleTest() : model_(loop_model()), cycle_(words_, model_) {
        words_.store(kIn, Word::kValue, model_.modules[kIn].value);
        cycle_.prime();
    }

    // A program commands the output, and a cycle picks it up at `t`.
    void command(uint32_t value, int64_t t) {
        words_.store(kOut, Word::kValue, value);
        cycle_.pick_up(t);
    }
    uint32_t readback_at(int64_t t) {
        cycle_.run_due(t);
        return words_.load(kOut, Word::kReadback);
    }
    uint32_t input_at(int64_t t) {
        cycle_.run_due(t);
        return words_.load(kIn, Word::kValue);
    }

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
    cycle_.pick_up(5000);
    EXPECT_EQ(readback_at(5000 + kOutputDelay), 0x1U);
}

TEST_F(IoCycleTest, WireDelaysCountFromTheReadbackChange) {
    command(0x3, 0);
    // Readback at 300; the plain wire follows at 500, the inverted one at 800.
    EXPECT_EQ(input_at(499) & 0x3, 0x2U);
    EXPECT_EQ(input_at(500) & 0x3, 0x3U);
    EXPECT_EQ(input_at(799) & 0x3, 0x3U);
    EXPECT_EQ(input_at(800) & 0x3, 0x1U) << "inverted line goes low while its output is high";
    command(0x0, 2000);
    EXPECT_EQ(input_at(2500) & 0x3, 0x0U);
    EXPECT_EQ(input_at(2800) & 0x3, 0x2U);
}

TEST_F(IoCycleTest, DelaysCountFromWhenAnEventWasDueNotWhenItRan) {
    command(0x2, 0);
    // The readback change due at 300 runs late, at 700: the inverted wire
    // still follows 500 us after 300.
    cycle_.run_due(700);
    EXPECT_EQ(cycle_.next_event(), 800);
}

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
    cycle_.run_due(1000);
    cycle_.set_wire_broken(2, false, 1000);
    EXPECT_EQ(input_at(1000) & 0x4, 0x4U);
}

TEST_F(IoCycleTest, WireBrokenWhileAChangeTravelsDropsIt) {
    command(0x1, 0);
    cycle_.run_due(300);
    cycle_.set_wire_broken(0, true, 400);
    EXPECT_EQ(input_at(1000) & 0x1, 0x0U);
}

TEST_F(IoCycleTest, StuckBitNeverReachesReadbackNorItsWire) {
    cycle_.set_stuck_bits(kOut, 0x1, 0);
    command(0x3, 0);
    EXPECT_EQ(readback_at(300), 0x2U) << "only the free bit is applied";
    EXPECT_EQ(input_at(10000) & 0x1, 0x0U);
    cycle_.set_stuck_bits(kOut, 0, 20000);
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
    FakeWords words;
    words.store(kOut, Word::kValue, 0x1);
    IoCycle cycle(words, m);
    cycle.pick_up(0);
    cycle.run_due(kOutputDelay);
    EXPECT_EQ(words.load(kOut, Word::kReadback), 0x1U);
}

}  // namespace
}  // namespace zelkio::sim
