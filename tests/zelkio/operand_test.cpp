// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Operands, settings and option values against a table of hand-made
// descriptors: what is accepted, what is refused before anything is
// touched, the one store per module of `set`, and watch's events.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failure.h"
#include "line_changes.h"
#include "operand.h"
#include "quorb_fakes.h"
#include "watcher.h"

namespace zelkio::tool {
namespace {

using quorb::test::FakeDescriptor;

// 0 DO1 output, 1 DI1 input, 2 AI1 analog, 3 DO2 output.
FakeDescriptor g_modules[4];

// An index past the table gives null and leaves *type alone, so the type means something just when
// the pointer is not null. Index 9 ends here, while 0 to 3 reach a module.
ModuleDescriptor *by_index(uint32_t index, ModuleType *type) {
    if (index >= 4) {
        return nullptr;
    }
    *type = g_modules[index].head.type;
    return &g_modules[index].head;
}

// The match is exact and case-sensitive. SetUp names all four modules, so the empty name in ":3"
// matches nothing and comes back as null, the same answer as for "NOPE".
ModuleDescriptor *by_name(const char *name, ModuleType *type) {
    for (FakeDescriptor &m : g_modules) {
        if (std::strcmp(m.name, name) == 0) {
            *type = m.head.type;
            return &m.head;
        }
    }
    return nullptr;
}

// Both functions hand out pointers into the one table, so "DO1" and "0" lead to the same address.
// The tests that mix names with indexes rest on that.
constexpr quorb::ModuleLookup kLookup{&by_index, &by_name};

// Gives each test a table with known names and types and with zero in its words. A test then sets
// just the words it cares about.
class OperandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The table is global and outlives a test, so words left by the previous test would
        // otherwise leak into the next one.
        std::memset(g_modules, 0, sizeof g_modules);
        const char *names[] = {"DO1", "DI1", "AI1", "DO2"};
        // The order must match the names above, index by index. The 3 is neither of the two
        // digital types, which makes AI1 the module that can be read as a word but not set.
        const uint32_t types[] = {ZELKIO_DIGITAL_OUTPUT, ZELKIO_DIGITAL_INPUT, 3,
                                  ZELKIO_DIGITAL_OUTPUT};
        for (int i = 0; i < 4; ++i) {
            (void)std::snprintf(g_modules[i].name, sizeof g_modules[i].name, "%s", names[i]);
            g_modules[i].head.type = types[i];
        }
    }
    // A reference into the table that kLookup searches: what a test writes here is what the code
    // under test reads.
    ModuleDescriptor &module(int i) { return g_modules[i].head; }
};

// An output is observed through its readback, an input or analog module through its value. With a
// bit the result is 0 or 1, without one it is the whole word.
TEST_F(OperandTest, ModulesByNameOrIndexAndTheWordsTheyShow) {
    // The two words differ on purpose. Value 0x1 has bit 0 and readback 0x8 has bit 3, so DO1:3
    // must read 1 and DO1:0 must read 0; reading the commanded word would swap the answers.
    module(0).value = 0x1;     // commanded
    module(0).readback = 0x8;  // applied: what an output shows
    module(1).value = 0x4;
    module(2).value = 0x800;
    EXPECT_EQ(observed(resolve_operand("DO1:3", kLookup)), 1U);
    EXPECT_EQ(observed(resolve_operand("DO1:0", kLookup)), 0U);
    // Index 1 is DI1, whose value 0x4 has just bit 2 set. The same index written in hexadecimal
    // has to land on the same line.
    EXPECT_EQ(observed(resolve_operand("1:2", kLookup)), 1U);
    EXPECT_EQ(observed(resolve_operand("0x1:2", kLookup)), 1U);
    EXPECT_EQ(observed(resolve_operand("DI1", kLookup)), 0x4U);
    EXPECT_EQ(observed(resolve_operand("AI1", kLookup)), 0x800U);
    EXPECT_EQ(observed(resolve_operand("0", kLookup)), 0x8U);
    // 31 is the top bit of a 32-bit word and the highest accepted; the next test has 32 refused.
    const Operand line = resolve_operand("DI1:31", kLookup);
    EXPECT_EQ(line.module, &module(1));
    EXPECT_EQ(line.bit, 31U);
}

TEST_F(OperandTest, BadOperandsAndValuesAreUsageErrors) {
    struct Case {
        const char *label;
        // A plain function pointer is enough, because the lambdas capture nothing: kLookup is at
        // namespace scope.
        void (*attempt)();
    };
    // A setting needs a module, a bit and a level of 0 or 1, and the module must be a digital
    // output. For the count, 4294967296 is 2^32, one more than 32 bits hold.
    const Case cases[] = {
        {"unknown name", [] { (void)resolve_operand("NOPE:0", kLookup); }},
        {"unknown index", [] { (void)resolve_operand("9", kLookup); }},
        {"empty module", [] { (void)resolve_operand(":3", kLookup); }},
        {"bit 32", [] { (void)resolve_operand("DO1:32", kLookup); }},
        {"negative bit", [] { (void)resolve_operand("DO1:-1", kLookup); }},
        {"bit with letters", [] { (void)resolve_operand("DO1:3x", kLookup); }},
        {"empty bit", [] { (void)resolve_operand("DO1:", kLookup); }},
        {"setting without level", [] { (void)resolve_setting("DO1:3", kLookup); }},
        {"setting without bit", [] { (void)resolve_setting("DO1=1", kLookup); }},
        {"level 2", [] { (void)resolve_setting("DO1:3=2", kLookup); }},
        {"empty level", [] { (void)resolve_setting("DO1:3=", kLookup); }},
        {"setting an input", [] { (void)resolve_setting("DI1:0=1", kLookup); }},
        {"setting an analog module", [] { (void)resolve_setting("AI1:0=1", kLookup); }},
        {"value the numeric rule refuses", [] { (void)parse_value("abc"); }},
        {"empty value", [] { (void)parse_value(""); }},
        {"zero count", [] { (void)parse_positive("0", "--count"); }},
        {"count beyond 32 bits", [] { (void)parse_positive("4294967296", "--count"); }},
        {"negative maximum", [] { (void)parse_microseconds("-5", "--max-input"); }},
    };
    for (const Case &test : cases) {
        // The exception type matters, not just that something is thrown: UsageError is what tells
        // a mistake in the input from a failure at run time.
        EXPECT_THROW(test.attempt(), UsageError) << test.label;
    }
}

// The edges on the accepted side: 010 is octal and so 8, 4294967295 is the largest 32-bit count,
// and 0 is a valid maximum in microseconds although it is refused as a count.
TEST_F(OperandTest, AcceptedValues) {
    EXPECT_EQ(parse_value("0x10"), 16U);
    EXPECT_EQ(parse_value("010"), 8U);
    EXPECT_EQ(parse_value("0"), 0U);
    EXPECT_EQ(parse_positive("4294967295", "--count"), 4294967295U);
    EXPECT_EQ(parse_microseconds("0", "--max-input"), 0);
}

// The prefix picks the base and the whole text has to be digits of that base. So "010" is 8, "08"
// is refused since 8 is no octal digit, and signs, blanks and trailing letters are refused too.
TEST_F(OperandTest, VariableValuesAreWholeNumbersOf32BitsInTheirBase) {
    const struct {
        const char *label;
        const char *text;
        std::optional<uint32_t> value;  // nothing: a usage error
    } cases[] = {
        {"decimal", "42", 42},
        {"zero", "0", 0},
        {"largest", "4294967295", 0xffffffff},
        {"hexadecimal", "0x10", 16},
        {"upper-case hexadecimal", "0XfF", 255},
        {"largest hexadecimal", "0xffffffff", 0xffffffff},
        {"leading-0 octal", "010", 8},
        {"one past 32 bits", "4294967296", std::nullopt},
        {"far past 32 bits", "99999999999999999999999", std::nullopt},
        {"hexadecimal past 32 bits", "0x100000000", std::nullopt},
        {"8 in octal", "08", std::nullopt},
        {"bare 0x", "0x", std::nullopt},
        {"negative", "-1", std::nullopt},
        {"plus sign", "+1", std::nullopt},
        {"trailing text", "12kB", std::nullopt},
        {"leading blank", " 5", std::nullopt},
        {"letters", "abc", std::nullopt},
        {"empty", "", std::nullopt},
    };
    // One table serves both outcomes: a row with a value must parse to exactly that, a row without
    // one must throw.
    for (const auto &test : cases) {
        if (test.value) {
            EXPECT_EQ(parse_value(test.text), *test.value) << test.label;
        } else {
            EXPECT_THROW(parse_value(test.text), UsageError) << test.label;
        }
    }
}

// A '=' or a line feed inside a name could make one request read as another, as in
// "watchdog\nstop". The "mux." prefix belongs to pads, so a variable may be called "mux" but not
// "mux.P9_12".
TEST_F(OperandTest, DriverNamesThatWouldSaySomethingElseAreRefused) {
    using Reader = std::string (*)(const std::string &);
    // The three readers share one signature, so a single table can drive them and each row picks
    // its own.
    const Reader variable = &parse_variable_name;
    const Reader pad = &parse_pad_name;
    const Reader mode = &parse_pad_mode;
    const struct {
        const char *label;
        Reader read;
        std::string text;
        bool accepted;
    } cases[] = {
        {"variable", variable, "watchdog", true},
        {"variable with dots", variable, "stm32.cycle", true},
        {"variable named like the prefix without its dot", variable, "mux", true},
        {"variable that is a pad", variable, "mux.P9_12", false},
        {"variable that is the pad prefix", variable, "mux.", false},
        {"empty variable", variable, "", false},
        {"variable holding '='", variable, "watchdog=1", false},
        {"variable holding a line feed", variable, "watchdog\nstop", false},
        {"variable with a leading blank", variable, " watchdog", false},
        {"variable with a trailing tab", variable, "watchdog\t", false},
        {"variable with a trailing carriage return", variable, "watchdog\r", false},
        {"pad", pad, "P9_12", true},
        {"empty pad", pad, "", false},
        {"pad holding '='", pad, "P9_12=evil", false},
        {"pad holding a line feed", pad, "P9_12\nstop", false},
        {"pad with a leading blank", pad, " P9_12", false},
        {"pad with a trailing blank", pad, "P9_12 ", false},
        {"mode", mode, "gpio", true},
        {"mode with an inner blank", mode, "alt 2", true},
        {"empty mode", mode, "", false},
        {"mode holding '='", mode, "gpio=x", false},
        {"mode holding a line feed", mode, "gpio\nstart", false},
        {"mode with a leading blank", mode, " pwm", false},
        {"mode with a trailing blank", mode, "pwm ", false},
    };
    for (const auto &test : cases) {
        if (test.accepted) {
            // An accepted text comes back unchanged. Blanks at the ends are refused, not trimmed,
            // while an inner blank as in "alt 2" is kept.
            EXPECT_EQ(test.read(test.text), test.text) << test.label;
        } else {
            EXPECT_THROW(test.read(test.text), UsageError) << test.label;
        }
    }
}

// Resolves the texts in their order and then groups them. A bad text throws before any grouping,
// and nothing is stored in a module until a test calls apply.
std::vector<ModuleChange> changes_for(const std::vector<std::string> &texts) {
    std::vector<LineSetting> settings;
    settings.reserve(texts.size());
    for (const std::string &text : texts) {
        settings.push_back(resolve_setting(text, kLookup));
    }
    return group_by_module(settings);
}

TEST_F(OperandTest, SetStoresEachModuleOnceAndKeepsItsOtherLines) {
    // Bits 31, 29, 26, 24 and 2 start high. The settings touch 0, 2 and 31, which makes the mask
    // 0x80000005 with just bit 0 in the levels. Clearing the mask leaves 0x25000000, and adding
    // the levels gives 0x25000001.
    module(0).value = 0xa5000004;
    const std::vector<ModuleChange> changes =
        changes_for({"DO1:0=1", "DO2:7=1", "0:2=0", "DO1:31=0"});
    // Four settings make two changes: "0:2" is merged into DO1's entry although it names the
    // module by index and comes after DO2's.
    ASSERT_EQ(changes.size(), 2U);
    EXPECT_EQ(changes[0].module, &module(0));
    EXPECT_EQ(changes[0].mask, 0x80000005U);
    EXPECT_EQ(changes[0].levels, 0x1U);
    apply(changes);
    EXPECT_EQ(module(0).value, 0x25000001U);
    EXPECT_EQ(module(3).value, 0x80U);

    // Readback: DO1 follows, DO2 does not.
    module(0).readback = module(0).value;
    // DO2 was asked for bit 7 and its readback is still 0, so that line is named. Just the lines
    // in a change's mask are compared.
    EXPECT_EQ(lines_not_followed(changes), (std::vector<std::string>{"DO2:7"}));
    module(0).readback = 0;
    EXPECT_EQ(lines_not_followed(changes), (std::vector<std::string>{"DO1:0", "DO2:7"}));
}

// A repeated line is refused whether the two levels agree or not, and whichever way the module is
// named. Two different lines of one module are fine.
TEST_F(OperandTest, SameLineTwiceIsRefusedEvenThroughAnIndex) {
    EXPECT_THROW(changes_for({"DO1:3=1", "DO1:3=1"}), UsageError);
    EXPECT_THROW(changes_for({"DO1:3=1", "0:3=0"}), UsageError);
    EXPECT_NO_THROW(changes_for({"DO1:3=1", "0:4=0"}));
}

TEST_F(OperandTest, WatcherReportsEachChangeOnce) {
    module(1).value = 0x1;
    Watcher watcher({resolve_operand("DI1:0", kLookup), resolve_operand("DI1:1", kLookup),
                     resolve_operand("AI1", kLookup)});
    std::vector<WatchEvent> events;
    // The first poll has nothing to report, because the levels present at the start are the base
    // for later comparisons.
    watcher.poll(events);
    EXPECT_TRUE(events.empty()) << "the starting levels are no change";

    module(1).value = 0x2;  // line 0 falls, line 1 rises
    module(2).value = 0x801;
    // poll appends to the vector. The second call finds the levels of the first and must add
    // nothing, so three events remain in the order of the operands.
    watcher.poll(events);
    watcher.poll(events);
    ASSERT_EQ(events.size(), 3U);
    EXPECT_EQ(event_text(watcher.operand(0), events[0], "2024/03/07  9:05:02"),
              "2024/03/07  9:05:02 DI1:0 0 falling");
    EXPECT_EQ(event_text(watcher.operand(1), events[1], "T"), "T DI1:1 1 rising");
    // A whole module has no edge, so its event shows the new word as eight hexadecimal digits.
    EXPECT_EQ(event_text(watcher.operand(2), events[2], "T"), "T AI1 0x00000801");

    // ordered_json keeps the keys in the order they were added, which makes the dump comparable as
    // text.
    const nlohmann::ordered_json line = event_json(watcher.operand(1), events[1], "T", 42);
    EXPECT_EQ(line.dump(),
              R"({"time":"T","time_us":42,"operand":"DI1:1","level":1,"edge":"rising"})");
    EXPECT_EQ(event_json(watcher.operand(2), events[2], "T", 42)["value"], 0x801);
}

}  // namespace
}  // namespace zelkio::tool
