// SPDX-FileCopyrightText: 2026 The ZelkIo developers
//
// SPDX-License-Identifier: GPL-2.0-or-later

// split_eql: the exported function on a table of lines, and its core with an
// allocator that fails on demand for the paths where a copy cannot be made.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "control/split_line.h"
#include "rows.h"
#include "zelkio.h"

namespace {

using zelkio::test::PrintTo;

// What split_eql made of one line: the copies are moved into strings and
// released, so a leak shows in the sanitizer build.
struct Split {
    // Starts at -1, which is neither of the results 0 and 1 that the tables expect.
    int result = -1;
    std::optional<std::string> key;  // nullopt: nothing stored
    std::optional<std::string> value;
};

// Serves as a marker by its address, not its text: a pointer still equal to it after a call shows
// that nothing was stored. It is not heap memory and must never reach free.
char kUntouched[] = "untouched";

// Takes ownership of a stored copy and frees it, or returns nullopt when the pointer is still the
// marker.
std::optional<std::string> take(char *stored) {
    if (stored == kUntouched) {
        return std::nullopt;
    }
    std::string text(stored);
    std::free(stored);
    return text;
}

Split split(const std::string &line) {
    char *key = kUntouched;
    char *value = kUntouched;
    Split out;
    out.result = split_eql(line.c_str(), &key, &value);
    out.key = take(key);
    out.value = take(value);
    return out;
}

struct LineCase {
    const char *name;
    std::string line;
    int result;
    std::optional<std::string> key;
    std::optional<std::string> value;
};

class SplitEqlTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(SplitEqlTable, SplitsAndTrims) {
    const LineCase &c = GetParam();
    const Split got = split(c.line);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.key, c.key);
    EXPECT_EQ(got.value, c.value);
}

// The split is at the first '=', so "a=b=c" gives "a" and "b=c". Trimming covers blank, tab,
// vertical tab, form feed, carriage return and line feed at both ends of each part, and leaves
// inner blanks and bytes such as 0xa0 alone. A line without '=' gives 0 and stores nothing, while
// an empty key or value is stored as "".
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitEqlTable,
    ::testing::Values(
        LineCase{"TrimsBothPartsAndLineFeed", "  speed = 0x10 \n", 1, "speed", "0x10"},
        LineCase{"SplitsAtFirstEquals", "a=b=c", 1, "a", "b=c"},
        LineCase{"EmptyKey", "=5", 1, "", "5"}, LineCase{"EmptyValue", "name=", 1, "name", ""},
        LineCase{"BlankValueWithCrLf", "name=  \r\n", 1, "name", ""},
        LineCase{"OnlyBlanksAroundEquals", " = ", 1, "", ""},
        LineCase{"InnerBlanksKept", "x = y  z\n", 1, "x", "y  z"},
        LineCase{"InnerBlanksOfKeyKept", "\t a b \v= c\f", 1, "a b", "c"},
        LineCase{"EveryPosixSpaceTrimmed", " \t\v\f\rk\r\f\v\t =\r\f\v\t v\r\f\v\t \n", 1, "k",
                 "v"},
        LineCase{"NoEquals", "speed 5\n", 0, std::nullopt, std::nullopt},
        LineCase{"EmptyLine", "", 0, std::nullopt, std::nullopt},
        LineCase{"HighBytesNotTrimmed", "\xa0k\xff=\x85v\xa0\n", 1, "\xa0k\xff", "\x85v\xa0"}),
    zelkio::test::row_name);

TEST(SplitEql, NullAddressesAskForNoCopy) {
    // With no address to store to, the result still tells whether the line has an '='.
    EXPECT_EQ(split_eql("a=b", nullptr, nullptr), 1);
    EXPECT_EQ(split_eql("ab", nullptr, nullptr), 0);

    char *key = kUntouched;
    // Asserted rather than expected: if the split fails, the pointer may still be the marker, and
    // the test must stop before the free below.
    ASSERT_EQ(split_eql(" a = b ", &key, nullptr), 1);
    EXPECT_STREQ(key, "a");
    std::free(key);

    char *value = kUntouched;
    ASSERT_EQ(split_eql(" a = b ", nullptr, &value), 1);
    EXPECT_STREQ(value, "b");
    std::free(value);
}

// An allocator that fails its Nth call (1-based) and counts what is still
// allocated. Single-threaded use only.
struct FailingAllocator {
    static inline int calls = 0;
    static inline int fail_at = 0;  // 0: never
    static inline int outstanding = 0;

    static void *allocate(size_t size) noexcept {
        // The failing call is counted as well. Counting starts at 1, so a fail_at of 0 is never
        // met.
        if (++calls == fail_at) {
            errno = ENOMEM;
            return nullptr;
        }
        ++outstanding;
        return std::malloc(size);
    }
    static void release(void *block) noexcept {
        // Null blocks are not counted, which matches allocate: it adds to the count only when it
        // does not refuse the call.
        if (block != nullptr) {
            --outstanding;
        }
        errno = EBADF;  // a release that disturbs errno must not show
        std::free(block);
    }
    // The counters are static and shared by all tests, so they must be reset before each exercise.
    static void arm(int nth) {
        calls = 0;
        fail_at = nth;
        outstanding = 0;
    }
};

constexpr zelkio::control::Allocator kFailing{FailingAllocator::allocate,
                                              FailingAllocator::release};

struct FailureCase {
    const char *name;
    const char *line;
    bool want_key;
    bool want_value;
    int fail_at;  // which allocation fails
};

class SplitAllocationFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SplitAllocationFailure, StoresNothingAndLeavesNothing) {
    const FailureCase &c = GetParam();
    char *key = kUntouched;
    char *value = kUntouched;
    FailingAllocator::arm(c.fail_at);
    errno = 0;
    // A null address marks a part as not wanted, so no copy is made for it.
    const int result = zelkio::control::split_key_value(c.line, c.want_key ? &key : nullptr,
                                                        c.want_value ? &value : nullptr, kFailing);
    EXPECT_EQ(result, 0);
    // Release sets errno to EBADF, so in the row where the key copy is released ENOMEM survives
    // only if the split preserves it.
    EXPECT_EQ(errno, ENOMEM) << "the allocator's error number";
    EXPECT_EQ(key, kUntouched);
    EXPECT_EQ(value, kUntouched);
    EXPECT_EQ(FailingAllocator::outstanding, 0);
    EXPECT_EQ(FailingAllocator::calls, c.fail_at) << "no allocation after the failure";
}

// With both parts wanted the key is copied first. In ValueCopyReleasesKey allocation 1 succeeds,
// allocation 2 fails, and the key copy must be released to bring the outstanding count from 1 back
// to 0. EmptyValueCopy shows that an empty value needs an allocation too.
INSTANTIATE_TEST_SUITE_P(Copies, SplitAllocationFailure,
                         ::testing::Values(FailureCase{"KeyCopy", " k = v ", true, true, 1},
                                           FailureCase{"ValueCopyReleasesKey", " k = v ", true,
                                                       true, 2},
                                           FailureCase{"EmptyValueCopy", "k=\r\n", true, true, 2},
                                           FailureCase{"OnlyKeyWanted", "k=v", true, false, 1},
                                           FailureCase{"OnlyValueWanted", "k=v", false, true, 1}),
                         zelkio::test::row_name);

TEST(SplitAllocation, OneCopyPerWantedPart) {
    struct Want {
        bool key;
        bool value;
        int copies;
    };
    for (const Want want :
         {Want{true, true, 2}, Want{true, false, 1}, Want{false, true, 1}, Want{false, false, 0}}) {
        // Null rather than the marker, because both pointers are released below even when a part
        // was not wanted.
        char *key = nullptr;
        char *value = nullptr;
        FailingAllocator::arm(0);
        EXPECT_EQ(zelkio::control::split_key_value(" k = v ", want.key ? &key : nullptr,
                                                   want.value ? &value : nullptr, kFailing),
                  1);
        EXPECT_EQ(FailingAllocator::calls, want.copies);
        // Released through the same allocator so that the outstanding count falls back to zero; a
        // plain free would leave it too high.
        FailingAllocator::release(key);
        FailingAllocator::release(value);
        EXPECT_EQ(FailingAllocator::outstanding, 0);
    }
}

TEST(SplitAllocation, NoEqualsAllocatesNothing) {
    char *key = kUntouched;
    char *value = kUntouched;
    FailingAllocator::arm(0);
    EXPECT_EQ(zelkio::control::split_key_value("no equals\n", &key, &value, kFailing), 0);
    // The '=' is looked for before anything is copied, so a line without one costs no allocation.
    EXPECT_EQ(FailingAllocator::calls, 0);
    EXPECT_EQ(key, kUntouched);
    EXPECT_EQ(value, kUntouched);
}

}  // namespace
