// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// Reading check descriptors and binding their operands, against a table of
// hand-made descriptors in memory.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binding.h"
#include "quorb_fakes.h"
#include "startup.h"

namespace quorb::test {
namespace {

constexpr uint32_t kIn = ZELKIO_DIGITAL_INPUT;
constexpr uint32_t kOut = ZELKIO_DIGITAL_OUTPUT;
// The rows depend on this size: indexes 12 and 16 must exist, and 20 in "20:0=1:0" must be the
// first one past the end.
constexpr size_t kModuleCount = 20;

// Index i: an output when i is even, an input when odd; index 2 is analog.
// Index 4 is named "7up", which names module 7 when read as a number.
FakeDescriptor g_modules[kModuleCount];

// Rebuilds the whole table in place, so tests can run in any order. The loop gives every entry a
// type and a name, so the special cases have to be written after it or they would be overwritten.
void fill_modules() {
    std::memset(g_modules, 0, sizeof g_modules);
    for (size_t i = 0; i < kModuleCount; ++i) {
        g_modules[i].head.type = i % 2 == 0 ? kOut : kIn;
        (void)std::snprintf(g_modules[i].name, sizeof g_modules[i].name, "M%zu", i);
    }
    // The rows that refuse AI1 as an output and as an input both need this type to differ from
    // kOut and from kIn.
    g_modules[2].head.type = 3;
    std::strcpy(g_modules[0].name, "DO1");
    std::strcpy(g_modules[1].name, "DI1");
    std::strcpy(g_modules[2].name, "AI1");
    std::strcpy(g_modules[4].name, "7up");
    // Packs punctuation into one name, backslash, brackets and percent sign included. The row that
    // uses it expects index 6 with output bit 1, so none of these characters may end the name
    // early.
    std::strcpy(g_modules[6].name, "D[0]^\\/|{}$*+%.-_");
}

// The index is unsigned, so one comparison covers both ends: "-1" arrives as 2^32 - 1 and is
// refused just like 20. On null, *type is left unwritten.
ModuleDescriptor *fake_by_index(uint32_t index, ModuleType *type) {
    if (index >= kModuleCount) {
        return nullptr;
    }
    *type = g_modules[index].head.type;
    // Hands out the address inside g_modules rather than a copy, because index_of recovers the
    // index by comparing addresses.
    return &g_modules[index].head;
}

// Matches the whole name and its case, so "do1" does not find DO1. The scan stops at the first
// match, and *type is written only when there is one.
ModuleDescriptor *fake_by_name(const char *name, ModuleType *type) {
    for (FakeDescriptor &m : g_modules) {
        if (std::strcmp(m.name, name) == 0) {
            *type = m.head.type;
            return &m.head;
        }
    }
    return nullptr;
}

// The order matters: the index lookup comes first, then the name lookup.
constexpr ModuleLookup kFakeLookup{&fake_by_index, &fake_by_name};

// Turns a bound pointer back into its table index, so that rows can state plain numbers. A null or
// foreign pointer gives -1, which equals no expected index in the rows.
int index_of(const ModuleDescriptor *module) {
    for (size_t i = 0; i < kModuleCount; ++i) {
        if (module == &g_modules[i].head) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The module pointers in checks lead into the static g_modules, so they stay valid after build
// returns. A later build refills the same entries.
struct Built {
    bool ok;
    std::vector<LoopbackCheck> checks;
    std::string err;
};

// Runs build_checks on a freshly filled table and collects its result, records and messages. The
// arguments are taken by value because argv holds writable pointers into these strings, which must
// outlive the call and must not be resized meanwhile. argv holds descriptors only, with no program
// name in front.
Built build(std::vector<std::string> arguments) {
    fill_modules();
    std::vector<char *> argv;
    argv.reserve(arguments.size());
    for (std::string &a : arguments) {
        argv.push_back(a.data());
    }
    Built built;
    MemoryStream err;
    built.ok = build_checks(argv, kFakeLookup, err.file(), built.checks);
    built.err = err.text();
    return built;
}

// A descriptor that binds: which modules and bits it selects.
struct Bound {
    const char *argument;
    int out_index;
    // Bit numbers here are the expected magnitudes, without a sign. A minus on the input side
    // shows up only in `inverted`.
    int out_bit;
    int in_index;
    int in_bit;
    bool inverted;
};

class BindsDescriptor : public ::testing::TestWithParam<Bound> {};

// Checks every field of the one record. For "0: 3=1:\t-7" the output mask is 1 << 3 = 8, the input
// mask is 1 << 7 = 128, and in_invert is 128 as well. The timing fields must start at zero.
TEST_P(BindsDescriptor, FillsBothSidesAndStartsInRestart) {
    const Bound b = GetParam();
    const Built built = build({b.argument});
    ASSERT_TRUE(built.ok) << built.err;
    // Has to be an ASSERT: the next line takes checks[0], which does not exist in an empty vector.
    ASSERT_EQ(built.checks.size(), 1U);
    const LoopbackCheck &c = built.checks[0];
    EXPECT_EQ(index_of(c.out_module), b.out_index);
    EXPECT_EQ(index_of(c.in_module), b.in_index);
    EXPECT_EQ(c.out_bit, b.out_bit);
    EXPECT_EQ(c.in_bit, b.in_bit);
    EXPECT_EQ(c.out_mask, 1U << b.out_bit);
    EXPECT_EQ(c.in_mask, 1U << b.in_bit);
    // The inversion word is either zero or the same single bit as in_mask, never a plain flag of
    // 1.
    EXPECT_EQ(c.in_invert, b.inverted ? 1U << b.in_bit : 0U);
    EXPECT_EQ(c.out_level, 0U);
    EXPECT_EQ(c.phase_start, 0);
    EXPECT_EQ(c.out_latency, 0);
    EXPECT_EQ(c.in_latency, 0);
    EXPECT_EQ(c.prev_in_latency, 0);
    EXPECT_EQ(c.state, CHECK_RESTART);
    EXPECT_EQ(built.err, "");
}

// Module numbers follow C prefixes: "010" is octal 8, "011" is 9 and "0x10" is 16. In "08" the 8
// is no octal digit, so the number ends at 0. Each output index must be even and each input index
// odd to match the table. For the output bit, 4294967295 has the bits of -1, whose magnitude is 1.
INSTANTIATE_TEST_SUITE_P(
    Table, BindsDescriptor,
    ::testing::Values(Bound{"0:3=1:7", 0, 3, 1, 7, false},
                      Bound{"0:3=1:7xyz", 0, 3, 1, 7, false},  // the rest is ignored
                      Bound{"0: 3=1:\t-7", 0, 3, 1, 7, true},  // blanks before bit numbers
                      Bound{"DO1:5=DI1:6", 0, 5, 1, 6, false},
                      Bound{"D[0]^\\/|{}$*+%.-_:1=DI1:2", 6, 1, 1, 2, false},
                      Bound{"12abc:0=1:0", 12, 0, 1, 0, false},  // index 12
                      Bound{"08:0=1:0", 0, 0, 1, 0, false},      // octal stops at 8
                      Bound{"0x10:0=1:0", 16, 0, 1, 0, false},
                      Bound{"010:0=011:0", 8, 0, 9, 0, false},
                      Bound{"0:0=1:-0", 0, 0, 1, 0, false},           // -0 is not inverted
                      Bound{"0:-3=1:0", 0, 3, 1, 0, false},           // an output has no sign
                      Bound{"0:4294967295=1:0", 0, 1, 1, 0, false},   // the bits of -1
                      Bound{"0:-4294967295=1:0", 0, 1, 1, 0, false},  // negated modulo 2^32
                      Bound{"0:000000000000000000031=1:-000000000000000000031", 0, 31, 1, 31,
                            true},  // many digits, a small number
                      Bound{"0:31=1:-31", 0, 31, 1, 31, true}));

// A descriptor that fails: the one message on standard error.
struct Refused {
    const char *argument;
    // Compared whole, newline included, so a second message or a missing newline fails the row.
    const char *message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Refused.
// Without it a failing row would be shown as raw bytes instead of its descriptor.
void PrintTo(const Refused &r, std::ostream *os) {
    *os << '"' << r.argument << '"';
}

class RefusesDescriptor : public ::testing::TestWithParam<Refused> {};

TEST_P(RefusesDescriptor, WritesItsOneMessage) {
    const Refused r = GetParam();
    const Built built = build({r.argument});
    EXPECT_FALSE(built.ok);
    EXPECT_EQ(built.err, r.message);
    EXPECT_TRUE(built.checks.empty());
}

// These fail before any operand is looked at, and the message repeats the entire argument. Blanks
// are accepted before a bit number but not before a module, as " 0:0=1:0" and "0:0= 1:0" show.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusesDescriptor,
    ::testing::Values(Refused{"", "invalid check descriptor: \n"},
                      Refused{"D O1:0=DI1:0", "invalid check descriptor: D O1:0=DI1:0\n"},
                      Refused{" 0:0=1:0", "invalid check descriptor:  0:0=1:0\n"},
                      Refused{"0:0= 1:0", "invalid check descriptor: 0:0= 1:0\n"},
                      Refused{":0=1:0", "invalid check descriptor: :0=1:0\n"},
                      Refused{"0:0=:0", "invalid check descriptor: 0:0=:0\n"},
                      Refused{"0:0=1", "invalid check descriptor: 0:0=1\n"},
                      Refused{"0:0=1:", "invalid check descriptor: 0:0=1:\n"},
                      Refused{"0:x=1:0", "invalid check descriptor: 0:x=1:0\n"},
                      Refused{"a=b:0=1:0", "invalid check descriptor: a=b:0=1:0\n"},
                      Refused{"--help", "invalid check descriptor: --help\n"}));

// Valid bits run from 0 to 31, and the message gives the magnitude, so -40 is reported as 40. The
// rows with two errors fix the order: input bit, input module, input type, and only then the
// output side. "AI1:40=nothere:3" therefore reports the missing input module, although output bit
// 40 is invalid too.
INSTANTIATE_TEST_SUITE_P(
    Operands, RefusesDescriptor,
    ::testing::Values(Refused{"0:0=1:-40", "invalid bit number: 40\n"},
                      Refused{"0:32=1:0", "invalid bit number: 32\n"},
                      Refused{"0:0=1:-2147483648", "invalid bit number: 2147483648\n"},
                      Refused{"0:2147483648=1:0", "invalid bit number: 2147483648\n"},
                      Refused{"0:0=1:2147483647", "invalid bit number: 2147483647\n"},
                      Refused{"0:0=nothere:40", "invalid bit number: 40\n"},  // before the lookup
                      Refused{"0:0=-1:0", "invalid module: -1\n"},            // index 2^32 - 1
                      Refused{"0:0=do1:0", "invalid module: do1\n"},
                      Refused{"20:0=1:0", "invalid module: 20\n"},
                      Refused{"0:0=0:0", "module 0 is not digital input\n"},
                      Refused{"AI1:0=DI1:0", "module AI1 is not digital output\n"},
                      Refused{"7up:0=1:0",
                              "module 7up is not digital output\n"},  // index 7, not the name
                      // Both sides wrong: the input's error is the one reported.
                      Refused{"AI1:40=nothere:3", "invalid module: nothere\n"},
                      Refused{"0:99=1:-40", "invalid bit number: 40\n"},
                      Refused{"nothere:0=AI1:0", "module AI1 is not digital input\n"}));

// A bit number that does not fit its conversion (unsigned for the output,
// signed for the input) is invalid on every platform, and the message shows
// it as typed: formatted input would wrap it on one and saturate it on another.
INSTANTIATE_TEST_SUITE_P(
    Overflow, RefusesDescriptor,
    ::testing::Values(Refused{"0:4294967296=1:0", "invalid bit number: 4294967296\n"},
                      Refused{"0:99999999999=1:0", "invalid bit number: 99999999999\n"},
                      Refused{"0:-4294967296=1:0", "invalid bit number: -4294967296\n"},
                      Refused{"0:0=1:4294967296", "invalid bit number: 4294967296\n"},
                      Refused{"0:0=1:2147483648", "invalid bit number: 2147483648\n"},
                      Refused{"0:0=1:-2147483649", "invalid bit number: -2147483649\n"},
                      Refused{"0:0=1:+99999999999", "invalid bit number: +99999999999\n"},
                      Refused{"0:0=1: \t99999999999xyz", "invalid bit number: 99999999999\n"},
                      // Still in order: the input side's tests come first, and a
                      // side's bit number before its module.
                      Refused{"0:99999999999=nothere:0", "invalid module: nothere\n"},
                      Refused{"0:0=nothere:99999999999", "invalid bit number: 99999999999\n"},
                      Refused{"nothere:99999999999=1:0", "invalid bit number: 99999999999\n"}));

// The third argument would fail with a different message, "invalid module: nothere", so the exact
// comparison shows that processing stops at the second.
TEST(BuildChecks, FirstFailingArgumentDecidesAndEarlierChecksAreDiscarded) {
    const Built built = build({"0:0=1:0", "0:1=bad", "0:0=nothere:0"});
    EXPECT_FALSE(built.ok);
    EXPECT_EQ(built.err, "invalid check descriptor: 0:1=bad\n");
}

// DO1 and 0 must resolve to the same module pointer, while each argument still gets its own
// record, even the third, which repeats the first. Bit 1 gives the mask 1 << 1 = 2, and the minus
// in "1:-1" puts the same 2 into in_invert.
TEST(BuildChecks, DescriptorsNamingOneModuleGiveIndependentRecords) {
    const Built built = build({"DO1:0=DI1:0", "0:1=1:-1", "DO1:0=DI1:0"});
    ASSERT_TRUE(built.ok) << built.err;
    ASSERT_EQ(built.checks.size(), 3U);
    EXPECT_EQ(built.checks[0].out_module, built.checks[1].out_module);
    EXPECT_EQ(built.checks[1].out_mask, 2U);
    EXPECT_EQ(built.checks[1].in_invert, 2U);
    EXPECT_EQ(built.checks[2].out_mask, 1U);
    EXPECT_NE(&built.checks[0], &built.checks[2]);
}

TEST(BuildChecks, NoArgumentsGiveNoChecks) {
    const Built built = build({});
    EXPECT_TRUE(built.ok);
    EXPECT_TRUE(built.checks.empty());
}

// Calls bind_module directly, since build leaves no record to inspect after a failure. That also
// means the table has to be filled here. Module 0 is an output, so binding it as an input fails on
// the type.
TEST(BindModule, FailureLeavesTheCheckAsItWas) {
    fill_modules();
    LoopbackCheck check{};
    // A marker that a stray write would disturb: bit 1 would store 2, and 0x55 is not 2.
    check.in_mask = 0x55;
    EXPECT_EQ(bind_module(check, "0", 1, true, kFakeLookup).failure, BindFailure::kType);
    EXPECT_EQ(bind_module(check, "nothere", 1, true, kFakeLookup).failure, BindFailure::kModule);
    EXPECT_EQ(check.in_mask, 0x55U);
    EXPECT_EQ(check.in_module, nullptr);
}

TEST(BitMagnitude, HoldsEveryInt32) {
    EXPECT_EQ(bit_magnitude(0), 0U);
    EXPECT_EQ(bit_magnitude(-31), 31U);
    EXPECT_EQ(bit_magnitude(INT32_MAX), 2147483647U);
    // The magnitude 2147483648 does not fit in int32_t, so negating INT32_MIN as a signed value
    // would overflow. The result has to be unsigned.
    EXPECT_EQ(bit_magnitude(INT32_MIN), 2147483648U);
}

struct InitCase {
    int32_t result;
    bool ready;
    const char *message;
};

// A positive result means ready, zero means no modules, and a negative one is a negated errno: -13
// becomes 13, "Permission denied". INT32_MIN has no positive counterpart in 32 bits, and its
// message shows the number still negative. The texts are those of glibc in its default locale.
TEST(LibraryReady, ReportsFailedInitialisationAndNoModules) {
    const InitCase cases[] = {
        {5, true, ""},
        {0, false, "no modules exported by zelk-io\n"},
        {-13, false, "failed to init zelk-io: Permission denied\n"},
        {-22, false, "failed to init zelk-io: Invalid argument\n"},
        {INT32_MIN, false, "failed to init zelk-io: Unknown error -2147483648\n"},
    };
    for (const InitCase &c : cases) {
        // A new stream for each case, so that a message cannot carry over into the next
        // comparison.
        MemoryStream err;
        EXPECT_EQ(library_ready(c.result, err.file()), c.ready) << c.result;
        EXPECT_EQ(err.text(), c.message);
    }
}

// The record's fields lie in the order the tester's layout names them.
TEST(LoopbackCheckLayout, FieldsInOrder) {
    const size_t offsets[] = {
        offsetof(LoopbackCheck, out_module),  offsetof(LoopbackCheck, in_module),
        offsetof(LoopbackCheck, out_bit),     offsetof(LoopbackCheck, in_bit),
        offsetof(LoopbackCheck, out_mask),    offsetof(LoopbackCheck, out_level),
        offsetof(LoopbackCheck, in_mask),     offsetof(LoopbackCheck, in_invert),
        offsetof(LoopbackCheck, phase_start), offsetof(LoopbackCheck, out_latency),
        offsetof(LoopbackCheck, in_latency),  offsetof(LoopbackCheck, prev_in_latency),
        offsetof(LoopbackCheck, state),
    };
    // Comparing each neighbouring pair is enough to fix the whole order. Only the order is
    // checked, so padding between fields is allowed. The number in a failure counts from 0, so
    // field 1 is in_module.
    for (size_t i = 1; i < std::size(offsets); ++i) {
        EXPECT_LT(offsets[i - 1], offsets[i]) << "field " << i;
    }
    // The order alone does not fix the width of the state or its number, so both are pinned here:
    // four bytes, with CHECK_RESTART equal to 5.
    EXPECT_EQ(sizeof(LoopbackCheck::state), 4U);
    EXPECT_EQ(static_cast<int>(CHECK_RESTART), 5);
}

}  // namespace
}  // namespace quorb::test
